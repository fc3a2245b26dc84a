// 7z archives of files and folders, over libarchive. The archives are real 7z
// files that any 7z reader (bsdtar, 7z) opens.
//
// Names in an archive are relative: AddFilesToArchive stores each item under
// its path relative to the folder above the archive's own folder, so that an
// archive "<dir>/<id>.7z" of items inside <dir> holds "<dir name>/..." and
// extracting it into the parent of <dir> puts every item back in its place.
//
// Extraction never writes outside the folder it is given: names that are
// absolute or hold "..", links whose target leaves the folder, and entries of
// kinds other than files, folders and links are refused before anything is
// written; every folder on the way is opened without following a link, so an
// entry never lands behind a symbolic link (one in the archive or one already
// on disk).
//
// One object serves one thread at a time.
#pragma once

#include "foundation/ZuError.h"

#include <map>
#include <string>
#include <vector>

class C7zip {
public:
    // The only archive format: 7z with LZMA compression (level 1).
    enum { FORMAT_7Z = 2 };

    C7zip(const std::string& homeDirectory, int format);
    ~C7zip();
    C7zip(const C7zip&) = delete;
    C7zip& operator=(const C7zip&) = delete;

    // Folders among the items are archived with everything below them
    // (links are stored as links, never followed); otherwise only the folder
    // entry itself.
    void SetRecursive(bool recursive) { m_bRecursive = recursive; }

    // Win32 87 for a format other than FORMAT_7Z. Required before the rest.
    CZuError Initialize();

    // Writes "<basePath>.7z" whole or not at all (a work file renamed into
    // place). Each item must lie below the folder above the archive's folder
    // (Win32 87 otherwise); a missing item is its errno error; sockets, pipes
    // and devices are refused (87). The archive itself and its temporary file
    // are never archived: a folder walk passes over them, and an item that is
    // one of them is Win32 87 (the old archive is kept). renames must be
    // empty (Win32 50: not supported).
    CZuError AddFilesToArchive(const std::string& basePath, const std::vector<std::string>& items,
                               const std::map<std::wstring, std::wstring>& renames);

    // Recreates every entry of the archive at its stored path below the
    // destination folder, which must exist. An entry that would write outside
    // it is Win32 13 naming the entry, and then nothing at all is written. A
    // file is written beside its place and renamed over it, so an existing
    // file is either kept or replaced whole.
    CZuError ExtractFilesWithFullPathsFromArchive(const std::string& archivePath, const std::string& destination);

    const std::string& GetHomeDirectory() const { return m_sHomeDirectory; }

private:
    std::string m_sHomeDirectory;
    int m_nFormat;
    bool m_bRecursive;
    bool m_bInitialized;
};
