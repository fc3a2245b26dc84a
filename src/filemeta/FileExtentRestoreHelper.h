// The result line of one item of an extent restore (a restore of byte ranges
// of a file).
#pragma once

#include <string>

class CFileExtentRestoreHelper {
public:
    CFileExtentRestoreHelper() {}
    ~CFileExtentRestoreHelper() {}

    // "<path>   <tag>   -> <status>" for a plain success (code 0), else
    // "<path>   <tag>   [ <text of 0x17000070>     <text of the code's
    // message> ]   -> <status>"; no line end.
    static std::string GetItemRestoredStatusString(const std::string& path, int code, const std::string& tag);
};
