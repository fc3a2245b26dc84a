// The foundation's folder object: creation and removal of folder trees, and a
// listing of one folder's entries. Paths are bytes; nothing is converted.
#pragma once

#include "foundation/ZuDirEntry.h"
#include "foundation/ZuError.h"

#include <dirent.h>
#include <string>

class CZuDirectory {
public:
    CZuDirectory() : m_dir(nullptr) {}
    ~CZuDirectory() { Close(); }
    CZuDirectory(const CZuDirectory&) = delete;
    CZuDirectory& operator=(const CZuDirectory&) = delete;

    // Makes the folder (mode 0777 less the umask); with createParents the
    // missing folders above it too. An existing folder is success; an
    // existing entry of another kind is the errno error EEXIST (ENOTDIR
    // when it is above the folder).
    static CZuError Create(const std::string& path, bool createParents);
    // recursive: the folder's whole content goes first (links are removed,
    // never followed); contentsOnly keeps the folder itself. Win32 3 for a
    // folder that is missing; otherwise the errno error of the first entry
    // that cannot be removed, after the others were tried.
    static CZuError Remove(const std::string& path, bool recursive, bool contentsOnly);

    // Starts a listing; a listing already open is closed first. The errno
    // error of opening the folder (Win32 3 when it is missing).
    CZuError Open(const std::string& path);
    // The next entry, "." and ".." left out, in the folder's own order;
    // Win32 18 past the last, Win32 6 when nothing is open, the errno error
    // of a failed read.
    CZuError GetEntry(SZuDirEntry& entry);
    void Close();

    // The platform's form of the listing: only the names that match the
    // pattern (fnmatch, no flags: "*" all of them), the flag accepted and not
    // used; GetEntry sets done, with success and the entry untouched, once
    // no entry is left, and answers the errno error of a failed read.
    CZuError Open(const std::string& path, const std::string& pattern, bool flag);
    CZuError GetEntry(SZuDirEntry& entry, bool& done);

private:
    DIR* m_dir;
    std::string m_path;
    std::string m_pattern; // "" for the plain Open: every entry
};
