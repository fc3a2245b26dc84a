/*
 * Packs files, folders and links into a 7z archive and unpacks such archives below a folder, both
 * through libarchive. Packing turns the listed paths into stored names, lets CArchiveBuilder feed
 * the entries to a writer, and gives the work file the archive's name last. Unpacking reads the
 * archive twice: once to judge all entries, once to extract them into a staging folder, whose
 * content is then checked against the destination and moved there. Folders below the destination
 * are opened one component at a time from open handles, so a link in the way stops the walk.
 * Initialize has to succeed before either.
 */
#include "archive/7zip.h"

#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The three deleters let unique_ptr own libarchive's objects, so the many early returns below free
// them without code of their own.
struct SArchiveReadCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct SArchiveWriteCloser {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct SEntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
typedef std::unique_ptr<struct archive, SArchiveReadCloser> ArchiveReader;
typedef std::unique_ptr<struct archive, SArchiveWriteCloser> ArchiveWriter;
typedef std::unique_ptr<struct archive_entry, SEntryFree> ArchiveEntry;

// Serves both as libarchive's read size for an archive and as the buffer size for a file being
// packed.
const size_t kBlockSize = 64 * 1024;

// A read failure: the system's errno where libarchive kept one, otherwise the
// archive is not what it claims to be (13).
CZuError ReadError(const FXCodeLocation& location, struct archive* a, const std::string& path)
{
    int code = archive_errno(a);
    const char* text = archive_error_string(a);
    // libarchive's code for an unspecified error is -1, so testing for a positive code sends that
    // case to 13 as well.
    if (code > 0 && code != EILSEQ) // libarchive says EILSEQ for a bad format
        return FXErrorUtil::ErrorErrNo(location, code, "Archive [%s]: %s", path.c_str(), text != nullptr ? text : "");
    return FXErrorUtil::ErrorWin32(location, 13, "Archive [%s] cannot be read: %s", path.c_str(),
                                   text != nullptr ? text : "");
}

// The components of a stored name; false for a name that could leave the
// folder it is extracted into (absolute, "..") or names nothing.
bool SplitStoredName(const std::string& name, std::vector<std::string>& parts)
{
    parts.clear();
    // Testing the first character is enough for absolute names; empty names stop here too, before
    // name[0] is read.
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    // The bound includes name.size(), so a trailing slash gives one last empty part, which is
    // dropped. "a//b/./c" gives a, b, c; "a/../b" is refused although it would stay inside; "."
    // gives no parts and is refused at the end.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return !parts.empty();
}

// A link target stays inside when it is relative and its ".." come first and
// climb no higher than the extraction folder. A ".." after a name is refused,
// since the name may itself be a link: only leading ".." from a real folder
// are sure to go where they read.
bool IsLinkTargetInside(const std::string& target, size_t linkDepth)
{
    if (target.empty() || target[0] == '/') return false;
    size_t climbs = 0;
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (part == "..") {
            // With the link at depth 1, "../x" passes, while "x/../y" is refused here whatever the
            // depth.
            if (named) return false;
            ++climbs;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = end + 1;
    }
    // linkDepth is the number of folders between the extraction folder and the link. For the link
    // a/b/l it is 2: "../../x" climbs 2 and passes, "../../../x" climbs 3 and does not.
    return climbs <= linkDepth;
}

// Why an entry may not be extracted, or "" when it may.
std::string RefusalOf(struct archive_entry* entry, std::vector<std::string>& parts)
{
    // A missing path name becomes empty text, which SplitStoredName refuses. On success parts
    // holds the entry's components, which the callers go on to use.
    const char* pathname = archive_entry_pathname(entry);
    std::string name = pathname != nullptr ? pathname : "";
    if (!SplitStoredName(name, parts)) return "its name leaves the destination";
    // Hard links are judged before the file type, and by their target alone; the type such an
    // entry states plays no part.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        std::vector<std::string> targetParts;
        if (!SplitStoredName(hardlink, targetParts)) return "its hard link points outside the destination";
        return "";
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return "";
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // The last component is the link itself, so the folders above it number one less than the
        // parts. parts is not empty here, so the subtraction cannot wrap.
        if (target == nullptr || !IsLinkTargetInside(target, parts.size() - 1))
            return "its symbolic link points outside the destination";
        return "";
    }
    default:
        return "it is neither a file, a folder nor a link";
    }
}

CZuError OpenArchive(const std::string& path, ArchiveReader& reader)
{
    reader.reset(archive_read_new());
    if (!reader) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Archive [%s]", path.c_str());
    // No other format is enabled, so an archive of another kind fails to read even where
    // libarchive knows its format.
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), kBlockSize) != ARCHIVE_OK)
        return ReadError(FXLOC, reader.get(), path);
    return CZuError::Success();
}

// The folder below parent, made when missing; never through a link.
CZuError OpenFolder(int parent, const std::string& name, bool create, auto_handle& folder, const std::string& shown)
{
    // An entry that already exists is no error yet: the openat below decides whether it is a real
    // folder. O_DIRECTORY turns away a file, and O_NOFOLLOW a link, even one that leads to a
    // folder.
    if (create && mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s is no folder of its own", shown.c_str());
    folder.reset(fd);
    return CZuError::Success();
}

// The folder that holds the last component of parts, below root.
CZuError OpenParent(int root, const std::vector<std::string>& parts, bool create, auto_handle& parent,
                    const std::string& shown)
{
    // Works on a duplicate, so the caller's root stays open when parent is closed or replaced. A
    // name with a single component skips the loop and gets this duplicate of root.
    int fd = dup(root);
    if (fd < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    parent.reset(fd);
    // Stops before the last component: for a/b/c it opens a, then b inside it, and leaves c to the
    // caller. With create set, folders that the archive has no entry for are made on the way.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto_handle next;
        CZuError err = OpenFolder(parent.get(), parts[i], create, next, shown);
        if (err.IsError()) return err.Push(FXLOC);
        // next closes its handle at the end of this round, so parent needs a descriptor of its
        // own.
        fd = dup(next.get());
        if (fd < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
        parent.reset(fd);
    }
    return CZuError::Success();
}

// A name in the entry's folder for the data on its way; unique in the process.
std::string TemporaryName()
{
    // Atomic, so two threads extracting at once get different numbers. The first name in process
    // 1234 is ".7zx-1234-1.tmp".
    static std::atomic<unsigned long> counter(0);
    return ".7zx-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

// What one extraction may still write, and the bound it started from.
struct SBudget {
    // left shrinks as data is written; bound and archive stay as they were and serve the error
    // text.
    uint64_t left;
    uint64_t bound;
    std::string archive;
};

// Takes bytes of file data from the budget; 774 once the bound is passed.
CZuError Spend(SBudget& budget, uint64_t bytes, const std::string& shown)
{
    // Compared before subtracting, since left is unsigned and would wrap. With 10 left, 10 bytes
    // pass and leave 0, while 11 fail and leave the 10 untouched.
    if (bytes > budget.left)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Archive [%s]: entry [%s] would make the extraction write more than %llu bytes",
                                       budget.archive.c_str(), shown.c_str(),
                                       static_cast<unsigned long long>(budget.bound));
    budget.left -= bytes;
    return CZuError::Success();
}

// Writes the data under a temporary name in the target's folder, completes length, mode, time and
// sync there, and renames last, so the final name does not show a half-written file. After the
// first error the remaining steps are skipped, the file is closed and the temporary removed.
CZuError WriteFileEntry(struct archive* a, int parent, const std::string& name, struct archive_entry* entry,
                        const std::string& shown, SBudget& budget)
{
    // The file's length so far: what it takes from the budget is what it
    // grows by, holes included, since a hole is written as a length too.
    uint64_t length = 0;
    std::string temporary = TemporaryName();
    // O_EXCL makes the open fail if anything stands at the temporary name, a link included. Mode
    // 0600 holds until the stored mode is set further down.
    auto_handle file(openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    CZuError err;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            err = ReadError(FXLOC, a, shown);
            break;
        }
        // Checked before the cast below, where a negative offset would become a huge unsigned one.
        if (offset < 0) {
            err = FXErrorUtil::ErrorWin32(FXLOC, 13, "Archive [%s]: entry [%s] has data before its start",
                                          budget.archive.c_str(), shown.c_str());
            break;
        }
        // Example with a budget of 100: 40 bytes at offset 0 spend 40; 10 bytes at offset 90 end
        // at 100 and spend 60, of which 50 are the hole. A block that ends within the length so
        // far spends nothing.
        const uint64_t end = static_cast<uint64_t>(offset) + size;
        if (end > length) {
            err = Spend(budget, end - length, shown);
            if (err.IsError()) break;
            length = end;
        }
        // 7z data comes in order; a hole is written as a seek past it.
        if (lseek(file.get(), offset, SEEK_SET) < 0) {
            err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
            break;
        }
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t n = write(file.get(), p, size);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes no bytes ends the loop as EIO; carrying on would repeat it
            // without end.
            if (n <= 0) {
                err = FXErrorUtil::ErrorErrNo(FXLOC, n < 0 ? errno : EIO, "%s", shown.c_str());
                break;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        if (err.IsError()) break;
    }
    // -1 stands for an entry without a stated size: its file keeps the length that the data gave
    // it.
    la_int64_t stated = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    // A hole at the end has no data block to pay for it. With data up to 60 and a stated size of
    // 100, the missing 40 are taken from the budget before ftruncate adds them.
    if (!err.IsError() && stated > 0 && static_cast<uint64_t>(stated) > length)
        err = Spend(budget, static_cast<uint64_t>(stated) - length, shown);
    // Brings the file to its stated size in both directions: it adds a hole at the end or cuts off
    // data beyond the size.
    if (!err.IsError() && stated >= 0 && ftruncate(file.get(), stated) != 0)
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    // The mask drops the set-user-id, set-group-id and sticky bits that an archive may carry.
    if (!err.IsError() && fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0)
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    // Set after the last write and the length change, since either would move the modification
    // time again. UTIME_OMIT leaves the access time alone.
    if (!err.IsError() && archive_entry_mtime_is_set(entry)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = archive_entry_mtime(entry);
        times[1].tv_nsec = archive_entry_mtime_nsec(entry);
        if (futimens(file.get(), times) != 0) err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    }
    // Synced before the rename, so that the final name is not given to data that has yet to reach
    // the disk.
    if (!err.IsError() && fsync(file.get()) != 0) err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    // Closed by hand because close can still report a failed write, and that must stop the rename.
    // errno is kept at once, before another call can change it.
    int closed = close(file.get());
    int closeErrno = errno;
    file.reset(-1);
    if (!err.IsError() && closed != 0) err = FXErrorUtil::ErrorErrNo(FXLOC, closeErrno, "%s", shown.c_str());
    // renameat replaces a link standing at the name, never what it points at.
    if (!err.IsError() && renameat(parent, temporary.c_str(), parent, name.c_str()) != 0)
        err = FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    if (err.IsError()) unlinkat(parent, temporary.c_str(), 0);
    return err;
}

// Puts one judged entry below root. RefusalOf must have passed it and filled parts: the code
// relies on parts not being empty, on a link target that is not null and on the type being one of
// the three it accepts.
CZuError ExtractEntry(struct archive* a, int root, struct archive_entry* entry, const std::vector<std::string>& parts,
                      SBudget& budget)
{
    const char* pathname = archive_entry_pathname(entry);
    const std::string shown = pathname != nullptr ? pathname : "";
    auto_handle parent;
    CZuError err = OpenParent(root, parts, true, parent, shown);
    if (err.IsError()) return err.Push(FXLOC);
    const std::string& name = parts.back();

    // A hard link needs no data from the archive; it is made from the file already extracted, so
    // its target has to come earlier in the archive.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        std::vector<std::string> targetParts;
        if (!SplitStoredName(hardlink, targetParts))
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Archive entry [%s] links outside", shown.c_str());
        auto_handle targetParent;
        // Folders are not created for the target: a missing one means the target is not there, and
        // the entry fails.
        err = OpenParent(root, targetParts, false, targetParent, hardlink);
        if (err.IsError()) return err.Push(FXLOC);
        std::string temporary = TemporaryName();
        // linkat fails on a name that is taken, so the link is made under a temporary name and
        // renamed over what stands there. Flag 0 links a symbolic link itself and does not follow
        // it.
        if (linkat(targetParent.get(), targetParts.back().c_str(), parent.get(), temporary.c_str(), 0) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
        if (renameat(parent.get(), temporary.c_str(), parent.get(), name.c_str()) != 0) {
            // Kept before the cleanup, as unlinkat may set errno itself.
            int code = errno;
            unlinkat(parent.get(), temporary.c_str(), 0);
            return FXErrorUtil::ErrorErrNo(FXLOC, code, "%s", shown.c_str());
        }
        return CZuError::Success();
    }

    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: {
        auto_handle folder;
        err = OpenFolder(parent.get(), name, true, folder, shown);
        if (err.IsError()) return err.Push(FXLOC);
        // The owner keeps the right to fill the folder it made.
        if (fchmod(folder.get(), (archive_entry_perm(entry) & 0777) | 0700) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
        return CZuError::Success();
    }
    case AE_IFLNK: {
        struct stat st;
        // symlinkat does not replace anything, so a file or link from an earlier entry of the same
        // name is removed first. A folder there is an error, as its content would be lost.
        if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                return FXErrorUtil::ErrorErrNo(FXLOC, EISDIR, "%s", shown.c_str());
            if (unlinkat(parent.get(), name.c_str(), 0) != 0)
                return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
        }
        if (symlinkat(archive_entry_symlink(entry), parent.get(), name.c_str()) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
        return CZuError::Success();
    }
    // Regular files: RefusalOf lets no other remaining type through.
    default:
        err = WriteFileEntry(a, parent.get(), name, entry, shown, budget);
        if (err.IsError()) return err.Push(FXLOC);
        return CZuError::Success();
    }
}

// The names in the folder fd, "." and ".." left out; its errno error when it
// cannot be read.
CZuError ListFolder(int fd, std::vector<std::string>& names, const std::string& shown)
{
    names.clear();
    // closedir closes the descriptor it was given, so the stream gets a copy and fd stays open for
    // the caller.
    int copy = dup(fd);
    if (copy < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", shown.c_str());
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        int code = errno;
        // fdopendir takes over the descriptor only when it succeeds; after a failure the copy is
        // still ours to close.
        close(copy);
        return FXErrorUtil::ErrorErrNo(FXLOC, code, "%s", shown.c_str());
    }
    // The copy shares the folder's read position with fd: from the start.
    rewinddir(dir);
    // readdir returns null both at the end and on a failure, and errno alone tells them apart. It
    // is cleared before each call, because the work in the loop may have set it.
    errno = 0;
    while (struct dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
        errno = 0;
    }
    int code = errno;
    closedir(dir);
    if (code != 0) return FXErrorUtil::ErrorErrNo(FXLOC, code, "%s", shown.c_str());
    // Sorted, so the order of packing, checking and moving does not depend on how the file system
    // lists the folder.
    std::sort(names.begin(), names.end());
    return CZuError::Success();
}

// Removes name below parent with everything in it, never through a link.
void RemoveTree(int parent, const std::string& name)
{
    // Removes a file or link in one step and fails for a folder, which then goes the longer way.
    // Failures are not reported: what cannot be removed stays, and so do the folders above it.
    if (unlinkat(parent, name.c_str(), 0) == 0) return;
    auto_handle folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return;
    std::vector<std::string> names;
    if (!ListFolder(folder.get(), names, name).IsError())
        for (const std::string& child : names) RemoveTree(folder.get(), child);
    // Works once the folder is empty, hence after its children.
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Whether the extracted tree below from can take its place below to: a
// folder only where no entry or a folder of its own stands (a link to a
// folder is no folder of its own), anything else only where no folder
// stands. Checked whole before anything moves.
CZuError CheckPlaces(int from, int to, const std::string& shown)
{
    std::vector<std::string> names;
    CZuError err = ListFolder(from, names, shown);
    if (err.IsError()) return err.Push(FXLOC);
    for (const std::string& name : names) {
        const std::string path = shown.empty() ? name : shown + "/" + name;
        struct stat made;
        if (fstatat(from, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        struct stat there;
        if (fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing stands there, so the whole subtree can be moved by one rename and needs no
            // look inside.
            if (errno == ENOENT) continue;
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        }
        // A file or link may replace a file or link. Over a folder it ends in EISDIR, before
        // MoveIntoPlace has touched anything.
        if (!S_ISDIR(made.st_mode)) {
            if (S_ISDIR(there.st_mode)) return FXErrorUtil::ErrorErrNo(FXLOC, EISDIR, "%s", path.c_str());
            continue;
        }
        if (!S_ISDIR(there.st_mode))
            return FXErrorUtil::ErrorErrNo(FXLOC, ENOTDIR, "%s is no folder of its own", path.c_str());
        // Both sides are real folders that will be merged, so the same question is asked one level
        // down. path grows with the recursion to name the exact entry in an error.
        auto_handle fromFolder;
        auto_handle toFolder;
        err = OpenFolder(from, name, false, fromFolder, path);
        if (!err.IsError()) err = OpenFolder(to, name, false, toFolder, path);
        if (!err.IsError()) err = CheckPlaces(fromFolder.get(), toFolder.get(), path);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}

// Moves the extracted tree into place: a folder that is missing there moves
// whole, one that stands there takes the entries below it; a file or link
// replaces what stands at its name. Existing folders keep their modes.
CZuError MoveIntoPlace(int from, int to, const std::string& shown)
{
    std::vector<std::string> names;
    CZuError err = ListFolder(from, names, shown);
    if (err.IsError()) return err.Push(FXLOC);
    for (const std::string& name : names) {
        const std::string path = shown.empty() ? name : shown + "/" + name;
        struct stat there;
        // lstat-like, so a link to a folder does not count as a folder to merge into.
        bool merge = fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode);
        struct stat made;
        if (fstatat(from, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        // Merging empties the folder in the staging tree but leaves it there; RemoveTree clears
        // such remains at the end.
        if (merge && S_ISDIR(made.st_mode)) {
            auto_handle fromFolder;
            auto_handle toFolder;
            err = OpenFolder(from, name, false, fromFolder, path);
            if (!err.IsError()) err = OpenFolder(to, name, false, toFolder, path);
            if (!err.IsError()) err = MoveIntoPlace(fromFolder.get(), toFolder.get(), path);
            if (err.IsError()) return err.Push(FXLOC);
            continue;
        }
        // Source and target are given relative to open handles, so the names are looked up in the
        // very folders that were opened above.
        if (renameat(from, name.c_str(), to, name.c_str()) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
    }
    return CZuError::Success();
}

// The archive's bytes go through a work file, so the archive appears whole
// under its name or not at all.
struct SArchiveSink {
    FXWorkFile file;
    // Keeps the full error of the work file, because libarchive can carry just a number and a
    // text; the code that sees the writer fail looks here first.
    CZuError error;
};

// libarchive's write callback. A return of -1 makes the running libarchive call fail, and
// sink->error then holds the cause. On success the full length is returned, as Write reports no
// partial count.
la_ssize_t WriteToSink(struct archive* a, void* client, const void* buffer, size_t length)
{
    SArchiveSink* sink = static_cast<SArchiveSink*>(client);
    CZuError err = sink->file.Write(static_cast<const char*>(buffer), length);
    if (err.IsError()) {
        sink->error = err;
        archive_set_error(a, FXErrorUtil::ErrNoOf(err), "%s", "the archive cannot be written");
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

// Device and inode together name a file whatever path leads to it, so a second hard link to the
// archive is recognised as well.
struct SFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// Writes entries to an open libarchive writer: Add stores one path and, for a folder in recursive
// mode, goes through AddChildren back to Add for what lies inside. Exclude has to be called before
// the first Add. The writer and the sink belong to the caller and must outlive the builder.
class CArchiveBuilder {
public:
    CArchiveBuilder(struct archive* a, SArchiveSink& sink, bool recursive)
        : m_archive(a), m_sink(sink), m_recursive(recursive)
    {
    }

    // Files never to be put into the archive: the archive and its temporary.
    void Exclude(const std::string& path)
    {
        struct stat st;
        // A path where nothing stands excludes nothing; that is the target's case when the archive
        // is made for the first time.
        if (lstat(path.c_str(), &st) != 0) return;
        SFileIdentity id;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.known = true;
        m_excluded.push_back(id);
    }

    // listed: the caller named the path (not found by a folder walk).
    CZuError Add(const std::string& path, const std::string& name, bool listed)
    {
        struct stat st;
        // lstat, so a link is stored as a link and not as what it points at.
        if (lstat(path.c_str(), &st) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        for (const SFileIdentity& id : m_excluded) {
            if (id.device != st.st_dev || id.inode != st.st_ino) continue;
            // Left out silently, a listed archive would be replaced by an
            // archive without it: the caller must hear of it.
            if (listed) return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] is the archive being written", path.c_str());
            KXLOG(1, "Not archiving the archive [%s] into itself", path.c_str());
            return CZuError::Success();
        }
        // A name is stored once. If a file is listed and also lies in a listed folder, the first
        // entry counts and the second is passed over as a success.
        if (!m_names.insert(name).second) return CZuError::Success();

        ArchiveEntry entry(archive_entry_new());
        if (!entry) return FXErrorUtil::ErrorWin32(FXLOC, 14, "%s", path.c_str());
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_perm(entry.get(), st.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) return AddFile(path, entry.get());
        if (S_ISLNK(st.st_mode)) {
            // readlink does not add a NUL and returns the length it wrote, so the text is cut to n
            // afterwards.
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            ssize_t n = readlink(path.c_str(), &target[0], target.size());
            if (n < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
            target.resize(static_cast<size_t>(n));
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), target.c_str());
            return WriteHeader(entry.get(), path);
        }
        if (S_ISDIR(st.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            CZuError err = WriteHeader(entry.get(), path);
            // Without recursion a folder gives just its own entry. With it, that entry comes
            // before those of its children.
            if (err.IsError() || !m_recursive) return err;
            return AddChildren(path, name);
        }
        // Sockets, pipes and devices end the whole run, even when they were found by a folder
        // walk.
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] is neither a file, a folder nor a link", path.c_str());
    }

private:
    CZuError WriteHeader(struct archive_entry* entry, const std::string& path)
    {
        // A mere warning from libarchive counts as a failure too, since anything but ARCHIVE_OK
        // does.
        if (archive_write_header(m_archive, entry) != ARCHIVE_OK) return WriteError(FXLOC, path);
        return CZuError::Success();
    }

    CZuError WriteError(const FXCodeLocation& location, const std::string& path)
    {
        // The sink's error goes first because it holds the real cause; libarchive then knows no
        // more than that its callback failed.
        if (m_sink.error.IsError()) return m_sink.error.Copy().Push(location, "%s", path.c_str());
        const char* text = archive_error_string(m_archive);
        return FXErrorUtil::ErrorWin32(location, 1627, "Archiving [%s]: %s", path.c_str(), text != nullptr ? text : "");
    }

    CZuError AddFile(const std::string& path, struct archive_entry* entry)
    {
        // The path may have changed since Add looked at it: O_NOFOLLOW refuses a link that has
        // taken its place, and the size is read again from the open file.
        auto_handle file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        struct stat st;
        if (fstat(file.get(), &st) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header before any data, so the loop below has to deliver that
        // many bytes.
        archive_entry_set_size(entry, st.st_size);
        CZuError err = WriteHeader(entry, path);
        if (err.IsError()) return err;
        std::vector<char> buffer(kBlockSize);
        // Counts down from the size in the header. A file of 100 bytes that grows to 150 meanwhile
        // is stored with its first 100; one that shrinks ends in an error, as the promised bytes
        // cannot be supplied.
        off_t left = st.st_size;
        while (left > 0) {
            ssize_t n = read(file.get(), buffer.data(), std::min<off_t>(left, static_cast<off_t>(buffer.size())));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
            if (n == 0) return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "[%s] shrank while it was archived", path.c_str());
            if (archive_write_data(m_archive, buffer.data(), static_cast<size_t>(n)) < 0) return WriteError(FXLOC, path);
            left -= n;
        }
        return CZuError::Success();
    }

    CZuError AddChildren(const std::string& path, const std::string& name)
    {
        std::vector<std::string> children;
        auto_handle folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", path.c_str());
        CZuError listed = ListFolder(folder.get(), children, path);
        if (listed.IsError()) return listed.Push(FXLOC);
        for (const std::string& child : children) {
            // Path and stored name grow by the same component, so names stay relative to the same
            // root. false marks the child as found by the walk: if it is the archive itself, it is
            // left out and logged, not an error.
            CZuError err = Add(path + "/" + child, name + "/" + child, false);
            if (err.IsError()) return err.Push(FXLOC);
        }
        return CZuError::Success();
    }

    struct archive* m_archive;
    SArchiveSink& m_sink;
    bool m_recursive;
    std::vector<SFileIdentity> m_excluded;
    // Stored names written so far, used to skip repeats.
    std::set<std::string> m_names;
};

// The item's name below root, or false when it does not lie below it in
// plain components.
bool StoredNameOf(const std::string& root, const std::string& item, std::string& name)
{
    // Trailing slashes are taken off, but a lone "/" is kept. With the root /data, the item
    // /data/jobs/ gives the name "jobs".
    std::string path = item;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!FXPath::IsAncestorOf(root, path, false)) return false;
    // Cuts off the root and the slash after it; for the root "/" that is one character, as the
    // root is the slash itself.
    name = path.substr(root == "/" ? 1 : root.size() + 1);
    std::vector<std::string> parts;
    if (!SplitStoredName(name, parts)) return false;
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    // Joining the parts again shows whether anything was dropped: "jobs//1" comes back as
    // "jobs/1", differs and is refused. Otherwise one file could be stored under two spellings.
    if (joined != name) return false;
    return true;
}

} // namespace

C7zip::C7zip(const std::string& homeDirectory, int format)
    : m_sHomeDirectory(homeDirectory), m_nFormat(format), m_bRecursive(false), m_bInitialized(false),
      m_nMaxExtractedBytes(kDefaultMaxExtractedBytes)
{
    // Stays 0 when nothing is configured, which keeps the default; a configured 0 therefore does
    // not mean "no bytes". The bound is read once, so a later change affects new objects only.
    uint64_t bound = 0;
    KXPlatformInfo::getNumber("FileSystemAgent", "nArchiveMaxExtractedBytes", &bound);
    if (bound != 0) m_nMaxExtractedBytes = bound;
}

C7zip::~C7zip() {}

// Checks the format and opens nothing. Packing and extracting both refuse with 87 until this has
// succeeded.
CZuError C7zip::Initialize()
{
    if (m_nFormat != FORMAT_7Z) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Unknown archive format %d", m_nFormat);
    m_bInitialized = true;
    return CZuError::Success();
}

CZuError C7zip::AddFilesToArchive(const std::string& basePath, const std::vector<std::string>& items,
                                  const std::map<std::wstring, std::wstring>& renames)
{
    if (!m_bInitialized) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The archiver is not initialized");
    if (!renames.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 50, "Renaming archived items is not supported");
    if (basePath.empty() || basePath[0] != '/')
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "The archive path [%s] is not absolute", basePath.c_str());

    // Stored names start one level above the archive's folder. For the base path
    // /data/jobs/1/results the archive is /data/jobs/1/results.7z, folder is /data/jobs/1 and root
    // is /data/jobs, so /data/jobs/1/log.txt is stored as "1/log.txt".
    const std::string target = basePath + ".7z";
    std::string folder, root, name;
    CZuError err = FXPath::SplitParentPath(target, folder, name);
    if (err.IsError()) return err.Push(FXLOC);
    err = FXPath::SplitParentPath(folder, root, name);
    if (err.IsError()) return err.Push(FXLOC);
    if (root.empty()) root = "/";

    // All items are checked before the work file is created, so a wrong one ends the call with
    // nothing written. names runs parallel to items and is read by the same index below.
    std::vector<std::string> names;
    for (const std::string& item : items) {
        if (!StoredNameOf(root, item, name))
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "[%s] does not lie below [%s]", item.c_str(), root.c_str());
        names.push_back(name);
    }

    SArchiveSink sink;
    err = sink.file.Create(target);
    if (err.IsError()) return err.Push(FXLOC);
    // Declared after sink and so destroyed before it: freeing a writer that is still open may call
    // WriteToSink, which needs the sink alive.
    ArchiveWriter writer(archive_write_new());
    if (!writer) return FXErrorUtil::ErrorWin32(FXLOC, 14, "%s", target.c_str());
    // LZMA at its fastest level: job results are mostly text that packs well
    // at any level, and the default level packs at a few hundred kB/s.
    if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_option(writer.get(), "7zip", "compression-level", "1") != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
        archive_write_open(writer.get(), &sink, nullptr, WriteToSink, nullptr) != ARCHIVE_OK)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "%s: %s", target.c_str(), archive_error_string(writer.get()));

    CArchiveBuilder builder(writer.get(), sink, m_bRecursive);
    // An older archive and the work file can both lie in a folder that is being packed; the work
    // file would grow while it was read.
    builder.Exclude(target);
    builder.Exclude(sink.file.GetTemporaryPath());
    for (size_t i = 0; i < items.size(); ++i) {
        err = builder.Add(items[i], names[i], true);
        if (err.IsError()) return err.Push(FXLOC);
    }
    // The 7z writer puts the compressed streams and the header out at close.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        if (sink.error.IsError()) return sink.error.Copy().Push(FXLOC, "%s", target.c_str());
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "%s: %s", target.c_str(), archive_error_string(writer.get()));
    }
    // Comes after the close, because until then the file lacks its header. An earlier return
    // leaves the target name as it was.
    err = sink.file.Commit();
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError C7zip::ExtractFilesWithFullPathsFromArchive(const std::string& archivePath, const std::string& destination)
{
    // An empty within places no limit on the top folder.
    CZuError err = ExtractFilesWithFullPathsFromArchive(archivePath, destination, std::string());
    if (err.IsError()) return err.Push(FXLOC);
    return err;
}

CZuError C7zip::ExtractFilesWithFullPathsFromArchive(const std::string& archivePath, const std::string& destination,
                                                     const std::string& within)
{
    if (!m_bInitialized) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The archiver is not initialized");

    // First every entry is judged, so a hostile archive writes nothing.
    ArchiveReader reader;
    CZuError err = OpenArchive(archivePath, reader);
    if (err.IsError()) return err.Push(FXLOC);
    std::vector<std::string> parts;
    std::set<std::string> topNames;
    uint64_t stated = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return ReadError(FXLOC, reader.get(), archivePath);
        const char* pathname = archive_entry_pathname(entry);
        std::string refusal = RefusalOf(entry, parts);
        if (!refusal.empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Archive [%s]: entry [%s] is refused: %s", archivePath.c_str(),
                                           pathname != nullptr ? pathname : "", refusal.c_str());
        // within is compared with the first component as a whole. For "1", the entry "1/log.txt"
        // passes, "10/log.txt" does not, and "1" itself passes only as a folder.
        bool inside = parts.front() == within &&
                      (parts.size() > 1 || (archive_entry_filetype(entry) == AE_IFDIR && !archive_entry_hardlink(entry)));
        if (!within.empty() && !inside)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Archive [%s]: entry [%s] lies outside [%s/]", archivePath.c_str(),
                                           pathname != nullptr ? pathname : "", within.c_str());
        // Collected to keep the staging folder's name clear of them.
        topNames.insert(parts.front());
        // An entry without a stated size adds nothing here; its data is counted in the second
        // pass, when Spend takes what is really written.
        la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (size > 0) stated += static_cast<uint64_t>(size);
        // Tested after each entry, so reading stops at the first one that passes the bound. A sum
        // equal to the bound is allowed.
        if (stated > m_nMaxExtractedBytes)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Archive [%s] would write more than %llu bytes",
                                           archivePath.c_str(), static_cast<unsigned long long>(m_nMaxExtractedBytes));
    }

    // The destination has to exist. The steps below work from this handle, so they stay in the
    // same folder even if its path is renamed meanwhile.
    auto_handle root(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", destination.c_str());
    // Everything lands in a folder of its own first and moves into place only
    // once the whole archive is out: a failure part-way keeps nothing. The
    // folder's name is none of the archive's top names.
    std::string staging;
    for (;;) {
        // A name that is taken, by the archive or on the disk, leads to another round with the
        // next number; any other mkdirat failure ends the call.
        staging = TemporaryName();
        if (topNames.count(staging) != 0) continue;
        if (mkdirat(root.get(), staging.c_str(), 0700) == 0) break;
        if (errno != EEXIST) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s/%s", destination.c_str(), staging.c_str());
    }
    err = ExtractInto(archivePath, root.get(), staging);
    if (!err.IsError()) {
        auto_handle from;
        err = OpenFolder(root.get(), staging, false, from, staging);
        // An empty shown makes the error texts name paths relative to the destination. The check
        // must come first: once MoveIntoPlace has renamed something, it does not put it back.
        if (!err.IsError()) err = CheckPlaces(from.get(), root.get(), std::string());
        if (!err.IsError()) err = MoveIntoPlace(from.get(), root.get(), std::string());
    }
    // Runs after success too, when the staging folder and the emptied folders of a merge are left
    // over. from has gone out of scope by then, and err still holds the result.
    RemoveTree(root.get(), staging);
    if (err.IsError()) return err.Push(FXLOC, "Archive [%s]", archivePath.c_str());
    return CZuError::Success();
}

// The second pass. It opens the archive anew, because the first reader has already run to the end
// and reads forward only.
CZuError C7zip::ExtractInto(const std::string& archivePath, int root, const std::string& staging)
{
    auto_handle folder;
    CZuError err = OpenFolder(root, staging, false, folder, staging);
    if (err.IsError()) return err.Push(FXLOC);
    ArchiveReader reader;
    err = OpenArchive(archivePath, reader);
    if (err.IsError()) return err.Push(FXLOC);
    // One budget for the whole archive: what one file spends is missing for the next. It counts
    // real data, so entries that stated too little or nothing are held to the bound here.
    SBudget budget{m_nMaxExtractedBytes, m_nMaxExtractedBytes, archivePath};
    std::vector<std::string> parts;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return ReadError(FXLOC, reader.get(), archivePath);
        // Judged before; split again for this entry's components.
        if (!RefusalOf(entry, parts).empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 13, "Archive [%s] changed while it was extracted", archivePath.c_str());
        // An error leaves the part extracted so far in the staging folder, which the caller
        // removes.
        err = ExtractEntry(reader.get(), folder.get(), entry, parts, budget);
        if (err.IsError()) return err.Push(FXLOC);
    }
    return CZuError::Success();
}
