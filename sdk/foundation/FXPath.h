// Path helpers ("/" is the delimiter) and Windows-style file calls on Unix.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <list>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class FXPath {
public:
    // Joins the component to the path with exactly one "/" between them: the
    // component's leading "/" are dropped, the path's trailing "/" kept as the
    // seam. An empty component changes nothing; an empty path takes the
    // component as it stands ("" + "/a" is "/a", "" + "a" is "a"); the
    // component "/" only ensures a trailing delimiter. Never fails.
    static CZuError Append(std::string& path, const std::string& component, int option = 0);
    static CZuError SplitParentPath(const std::string& path, std::string& parent, std::string& name);
    // a is a folder above b; with orEqual also when b equals a.
    static bool IsAncestorOf(const std::string& a, const std::string& b, bool orEqual);
    static bool IsDescendantOf(const std::string& a, const std::string& b, bool orEqual) { return IsAncestorOf(b, a, orEqual); }
    // The same path, byte for byte, once trailing "/" are left out ("/a/" is
    // "/a"; "/" stays the root, which is not the empty path).
    static bool IsSamePathAs(const std::string& a, const std::string& b);
    static CZuError RemoveTrailingDelimiter(std::string& path);
    // Leaves the path relative to the prefix, a folder above it or the path
    // itself (whole components, trailing "/" of the prefix ignored): the part
    // below the prefix without a leading "/" ("" for the prefix itself).
    // Win32 13 with the path untouched when it does not lie there.
    static CZuError RemovePathFromFileName(std::string& path, const std::string& prefix);
    static CZuError AppendTrailingDelimiter(std::string& path) { return Append(path, "/", 0); }
    // Success when the path exists (links followed); isFolder tells whether it
    // is a folder. Otherwise the errno error of stat (2 when missing).
    static CZuError DoesPathExist(const std::string& path, bool& isFolder);
    // Whether the path exists (links followed).
    static bool DoesPathExist(const std::string& path);
    // The absolute path with every link resolved (realpath); the errno error
    // of realpath, with the output untouched, when a component is missing.
    static CZuError MakeRealPath(const std::string& path, std::string& realPath);
    // When the path is the folder "from" or lies below it (whole components,
    // trailing "/" of "from" ignored), puts "to" in place of that part and
    // answers true; otherwise leaves the path alone and answers false.
    static bool ReplacePath(std::string& path, const std::string& from, const std::string& to);
};

class FXFile {
public:
    // The find data that the foundation's directory search fills for one
    // entry. A new record holds empty names and no status.
    class CFileData {
    public:
        CFileData() : m_folderSelector(0), m_statState(0), m_stat(), m_errno(0) {}
        ~CFileData() {}

        // The entry's name, without the folder.
        const std::string& getFileNameAsString() const { return m_fileName; }

        std::string m_fileName;
        std::string m_folder;
        int32_t m_folderSelector; // 1: the entry's path is the folder joined with the name
        int32_t m_statState;      // 0 not read, 1 read, -1 failed
        struct stat m_stat;
        int32_t m_errno;
    };

    static CZuError kxfopen(auto_fileptr& file, const std::string& path, const char* mode);
    static CZuError RemoveFile(const std::string& path);
    // Flag 1 replaces an existing target.
    static CZuError KXMoveFileEx(const std::string& from, const std::string& to, int flags);
    static bool IsVolumeUnc(const std::string& path);
    static bool IsVolumeUnc(const std::wstring& path);
    static bool Exists(const std::string& path);
    // A regular file (links followed) exists at the path.
    static bool DoesFileExist(const std::string& path);
    // Copies the source's bytes to the target through a work file (a
    // temporary name beside the target, fsync, rename over it), so the target
    // is either as it was or the whole copy. Flags 0 replaces an existing
    // target; flag 1 fails with EEXIST when one exists.
    static CZuError KXCopyFile(const std::string& from, const std::string& to, int flags);
    // The full paths of the folder's entries of any kind (sub-folders too,
    // nothing below them) whose names match the pattern ("*" any run of
    // characters, every other character itself), appended in name order.
    // The errno error of opening the folder, if any.
    static CZuError GetMatchingFiles(const std::string& folder, const std::string& pattern,
                                     std::list<std::string>& matches, bool recursive);
    // Removes every entry of the folder that is not a folder and whose name
    // matches the pattern (as GetMatchingFiles). Flags 0 is the only form.
    // Success when nothing matched or the folder is missing (Win32 2 and 3
    // are not failures here); otherwise the first removal's errno error,
    // after the others were tried.
    static CZuError DeleteMatchingFiles(const std::string& folder, const std::string& pattern, int flags);
    // The foundation's directory search over the real file system. The
    // pattern is a folder and a name pattern ("/jr/TrueUp/StubGUID_*"; "*" any
    // run of characters, every other character itself); the search hands out
    // the folder's entries of any kind whose names match, "." and ".." left
    // out, in the order the folder lists them, and may run while the entries
    // it handed out are removed. First: the search in the owner and the first
    // match in the data; Win32 3 (path not found) when the folder is missing
    // or a component of it is no folder, Win32 2 (file not found) when no
    // entry matches, the errno error of opening the folder otherwise (the
    // owner then stays empty). Next: the following match; Win32 18 (no more
    // files) past the last, Win32 6 (invalid handle) for an empty owner.
    static CZuError KXFindFirstFile(const std::string& pattern, auto_find_handle& search, CFileData& data);
    static CZuError KXFindNextFile(const auto_find_handle& search, CFileData& data);
    // The device and inode of the file that the path names (links followed);
    // false when it cannot be read. Two paths name one file when both match.
    static bool GetFileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);
    // Writes a file whole through an FXWorkFile, so a crash leaves either the
    // old or the new content. The temporary file is a new one of its own
    // name (FXWorkFile::CreateExclusive): a link or a file planted beside
    // the target is never written through; the target's name is replaced by
    // the rename, so a link at the target is replaced, not followed.
    static CZuError WriteFileAtomically(const std::string& path, const std::string& content);
    // fflush + fsync of a stream; errno error on failure.
    static CZuError FlushToDisk(FILE* f, const std::string& path);
    // Makes the folder and every missing folder above it, one at a time
    // (CZuDirectory::Create with its parents); the security attributes are
    // accepted and not used. An existing folder is success.
    static CZuError CreateFoldersIteratively(const std::string& path, void* securityAttributes);

    // Windows-style calls on a file descriptor held by an auto_handle. The
    // access is KX_GENERIC_READ and/or KX_GENERIC_WRITE; sharing, security
    // and the attributes are accepted and not used (no mandatory locks here);
    // the disposition is one of KX_CREATE_NEW .. KX_TRUNCATE_EXISTING. A new
    // file gets mode 0666 less the umask, as fopen gives it. Errors are errno
    // errors naming the path; on failure the handle is left as it was. Tests
    // make a call fail with zutest::CScopedFileCallFault
    // (testing/FileCallFault.h).
    enum : uint32_t {
        KX_GENERIC_READ = 0x80000000u,
        KX_GENERIC_WRITE = 0x40000000u,
        KX_CREATE_NEW = 1,        // fails with EEXIST when the file exists
        KX_CREATE_ALWAYS = 2,     // an existing file is emptied
        KX_OPEN_EXISTING = 3,     // fails with ENOENT when it does not exist
        KX_OPEN_ALWAYS = 4,       // creates a missing file, keeps an existing one
        KX_TRUNCATE_EXISTING = 5, // an existing file, emptied
        KX_FILE_ATTRIBUTE_NORMAL = 0x80,
    };
    static CZuError KXCreateFile(auto_handle& handle, const std::string& path, uint32_t access, uint32_t share,
                                 void* security, uint32_t disposition, uint32_t attributes);
    // Writes the bytes at the file's position, retrying after EINTR and
    // partial writes; written tells how many reached the file, also when it
    // fails (ENOSPC, EFBIG, ...).
    static CZuError KXWriteFile(const auto_handle& handle, const void* buffer, uint32_t length, uint32_t& written);
    // Reads up to length bytes, as many as the file holds from its position;
    // fewer only at its end (read tells how many; 0 at the end is success).
    static CZuError KXReadFile(const auto_handle& handle, void* buffer, uint32_t length, uint32_t& read);
    // fsync of the file.
    static CZuError KXFlushFileBuffers(const auto_handle& handle);
};

class CZuUTFOSAPI {
public:
    static CZuError mkdir(const std::string& path, mode_t mode);
    static CZuError rename(const std::string& from, const std::string& to);
    static CZuError unlink(const std::string& path);
};
