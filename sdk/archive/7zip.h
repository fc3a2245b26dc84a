// 7z archives of files and folders, over libarchive. The archives are real 7z
// files that any 7z reader (bsdtar, 7z) opens.
//
// Names in an archive are relative: AddFilesToArchive stores each item under
// its path relative to the folder above the archive's own folder, so that an
// archive "<dir>/<id>.7z" of items inside <dir> holds "<dir name>/..." and
// extracting it into the parent of <dir> puts every item back in its place.
//
// Extraction writes everything into a folder of its own inside the
// destination first and moves it into place only once the whole archive is
// out, so a failure part-way (a damaged entry, a full disk, the bound on
// what one extraction may write) keeps nothing of it.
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

#include <cstdint>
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
    // it is Win32 13 naming the entry, and then nothing at all is written.
    // Files take their place by a rename, so an existing file is either kept
    // or replaced whole; a folder that stands where the archive has one
    // takes its entries and keeps its mode. A folder of the archive where a
    // file or a link stands, or a file where a folder stands, is an errno
    // error (ENOTDIR, EISDIR) before anything moves.
    //
    // Bytes of file data beyond the bound (GetMaxExtractedBytes), counted
    // from the sizes the entries state and from what they hold, are Win32
    // 774, and nothing is kept.
    CZuError ExtractFilesWithFullPathsFromArchive(const std::string& archivePath, const std::string& destination);
    // The same, and every entry must be the folder within or lie below it
    // (Win32 774 naming the entry otherwise, and nothing is written).
    CZuError ExtractFilesWithFullPathsFromArchive(const std::string& archivePath, const std::string& destination,
                                                  const std::string& within);

    // The bound of one extraction: settings value "FileSystemAgent"
    // "nArchiveMaxExtractedBytes" when set and not 0, read at construction,
    // else kDefaultMaxExtractedBytes: a few times the largest file a job
    // keeps in its results folder.
    static constexpr uint64_t kDefaultMaxExtractedBytes = 512ull * 1024 * 1024;
    uint64_t GetMaxExtractedBytes() const { return m_nMaxExtractedBytes; }
    void SetMaxExtractedBytes(uint64_t bytes) { m_nMaxExtractedBytes = bytes; }

    const std::string& GetHomeDirectory() const { return m_sHomeDirectory; }

private:
    // Writes every entry below the folder staging of root.
    CZuError ExtractInto(const std::string& archivePath, int root, const std::string& staging);

    std::string m_sHomeDirectory;
    int m_nFormat;
    bool m_bRecursive;
    bool m_bInitialized;
    uint64_t m_nMaxExtractedBytes;
};
