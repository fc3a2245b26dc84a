// The file-system subclient configuration's resolver of symbolic links in
// content paths. This stand-in resolves through the real file system
// (realpath): every component must exist, and a loop, a missing component or
// a path under a regular file cannot be resolved. It adds nothing to the list
// of reports, and its two flags are accepted and not used.
#pragma once

#include <list>
#include <string>

class UnixSymbolicLink {
public:
    // True with the physical path (absolute, every link resolved); false with
    // the physical path untouched.
    static bool getPhysicalPath(const std::string& path, std::string& physicalPath, std::list<std::string>& reports,
                                bool flag1, bool flag2);
};
