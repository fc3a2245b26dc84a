#include "filemeta/ATimePreserver.h"

#include "baseutil/KxNamedMutex.h"
#include "config/PlatformAccessors.h"
#include "foundation/BatchSort.h"
#include "foundation/FXFolder.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "foundation/MakeShared.h"
#include "foundation/ProcessState.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/WorkFile.h"
#include "foundation/ZuDirectory.h"
#include "guid/GuidApi.h"
#include "logging/LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMetaFolderName[] = "FSMetaFiles";
const char kDatabaseRoot[] = "FSMetaDB";

// An unsigned decimal number as FSMeta files write it: leading white space,
// then at least one digit; the number ends at the first other character. A
// field without a digit, or beyond 64 bits, is no number.
bool ParseNumber(const char* at, const char* end, uint64_t& value)
{
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == '\v' || *at == '\f')) ++at;
    if (at == end || *at < '0' || *at > '9') return false;
    uint64_t v = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// The key and ctime of one line: the first two TAB-separated fields.
bool ParseLine(const char* line, size_t length, uint64_t& key, uint64_t& ctime)
{
    const char* end = line + length;
    const char* tab = static_cast<const char*>(memchr(line, '\t', length));
    if (tab == nullptr) return false;
    const char* second = tab + 1;
    const char* secondEnd = static_cast<const char*>(memchr(second, '\t', static_cast<size_t>(end - second)));
    if (secondEnd == nullptr) secondEnd = end;
    return ParseNumber(line, tab, key) && ParseNumber(second, secondEnd, ctime);
}

// The entry's own status (lstat: a link is the link, never followed), read
// once into the find data; false when it cannot be read (errno kept).
bool ReadEntryStatus(FXFile::CFileData& data, const std::string& path)
{
    if (data.m_statState == 0) {
        if (::lstat(path.c_str(), &data.m_stat) == 0) {
            data.m_statState = 1;
            data.m_errno = 0;
        } else {
            data.m_statState = -1;
            data.m_errno = errno;
        }
    }
    return data.m_statState == 1;
}

CZuError SyncFolder(const std::string& folder)
{
    auto_handle fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_valid() || FXSystemCall::Fsync(fd.get()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Cannot sync the folder [%s]", folder.c_str());
    return CZuError::Success();
}

// What a run of the fold holds of its refused records before it appends
// them to the rejects file.
const size_t kRejectsBatch = 1 << 20;

bool IsRelativeFolder(const std::string& name)
{
    return name == "." || name == "..";
}

const char kSortWorkFolderName[] = "ATimePreserver.tmp";
const char kSourceFileSuffix[] = "_SourceFile.kxf";
const char kDestFileSuffix[] = "_DestFile.kxf";
const char kSortFolderSuffix[] = "_Sort";
const char kCurrentSuffix[] = "_CurrentDB";

bool EndsWith(const std::string& text, const char* suffix, std::string& head)
{
    const size_t length = strlen(suffix);
    if (text.size() <= length || text.compare(text.size() - length, length, suffix) != 0) return false;
    head = text.substr(0, text.size() - length);
    return true;
}

// Why FXRegularFile::OpenOwn refused a name (its errno tells which).
const char kNotOwn[] = "no regular file of this process's own (a link, a FIFO, another user's file, a second name), "
                       "or cannot be made";

// Cuts the rejects file back to where its whole lines end: a last line
// without its line end is what a write cut short leaves (its run consumed
// nothing, so its records come again).
CZuError CutTornTail(int fd, uint64_t whole, const std::string& path)
{
    KXLOG(1, "Cutting a torn last line of the rejects file [%s] at %llu", path.c_str(),
          static_cast<unsigned long long>(whole));
    if (FXSystemCall::Ftruncate(fd, static_cast<off_t>(whole)) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot cut the rejects file [%s]", path.c_str());
    return CZuError::Success();
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid;
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> ListFolder(int folder)
{
    std::vector<std::string> names;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    rewinddir(dir);
    while (const struct dirent* entry = ::readdir(dir))
        if (!IsRelativeFolder(entry->d_name)) names.push_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// A folder below an open one, reached without following a link, and kept
// only when it is the caller's own; -1 otherwise.
int OpenOwnFolder(int parent, const std::string& name, struct stat* found = nullptr)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid()) {
        if (found != nullptr) *found = status;
        return fd;
    }
    ::close(fd);
    return -1;
}

// The database copy's temporary ("<file>.tmp.<pid>") of a process that has
// ended. The name keeps no start time: a process that got the id since
// keeps the file, which costs only its space.
bool IsDeadCopyTemporary(const std::string& name)
{
    const std::string prefix = "KxScanDB.sqlite.tmp.";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return false;
    const long pid = strtol(digits.c_str(), nullptr, 10);
    return pid > 0 && FXProcessState::IsGone(static_cast<pid_t>(pid));
}

// One work file or folder that a run left, as the look before the lock saw
// it: the name below one of the open folders.
struct SLeftover {
    int folder;
    std::string name;
    struct stat status;
    std::string shown; // for the log
};

// Whether the name below the folder still leads to what a look saw
// (identity, and content for a file that was read, whose bytes the run
// answers for) and that is a regular file of the caller's own, of one name;
// else errno tells why (ENOENT: nothing stands there any more; ESTALE:
// something else does; or what FXRegularFile::IsOwn answers).
bool StillOwnFile(int folder, const std::string& name, const struct stat& seen, bool sameContent)
{
    struct stat now;
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    int err = ESTALE;
    const bool same = SameEntry(now, seen) &&
                      (!sameContent || (now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                                        now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec));
    if (same && FXRegularFile::IsOwn(now, err)) return true;
    errno = err;
    return false;
}

// Removes a work file of the caller's own as StillOwnFile finds it; what else
// stands at the name stays (logged). True when nothing of it is left there;
// else errno tells why.
bool RemoveOwnFile(int folder, const std::string& name, const struct stat& seen, const std::string& shown,
                   bool sameContent = false)
{
    if (!StillOwnFile(folder, name, seen, sameContent)) {
        const int err = errno;
        if (err == ENOENT) return true;
        KXLOG(1, "Leaving [%s]: it is no work file of this service's own", shown.c_str());
        errno = err;
        return false;
    }
    if (FXSystemCall::UnlinkAt(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
        const int err = errno;
        KXLOG(-1, "Cannot remove the work file [%s], errno=%d", shown.c_str(), err);
        errno = err;
        return false;
    }
    return true;
}

// The same for a name no look has seen yet: a second look must find what
// the first one found.
bool RemoveOwnFile(int folder, const std::string& name, const std::string& shown)
{
    struct stat seen;
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return RemoveOwnFile(folder, name, seen, shown);
}

// Removes a left work file when the name still leads to what the look saw
// and that is a regular file of the caller's own, of one name: a file that
// another user put there, or put there since, stays.
bool RemoveLeftFile(const SLeftover& left)
{
    struct stat now;
    if (::fstatat(left.folder, left.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!RemoveOwnFile(left.folder, left.name, left.status, left.shown)) return false;
    KXLOG(1, "Removed the work file [%s] that an ended run left", left.shown.c_str());
    return true;
}

// A sort folder: the caller's own files in it, then the folder, which stays
// when anything else is in it. ended: one that an ended run left (logged).
bool RemoveLeftFolder(const SLeftover& left, bool ended = true)
{
    struct stat opened;
    auto_handle folder(OpenOwnFolder(left.folder, left.name, &opened));
    if (!folder.is_valid() || !SameEntry(opened, left.status)) {
        KXLOG(1, "Leaving [%s]: it is no work folder of this service's own", left.shown.c_str());
        return false;
    }
    for (const std::string& name : ListFolder(folder.get())) {
        RemoveOwnFile(folder.get(), name, left.shown + "/" + name);
    }
    struct stat now;
    if (::fstatat(left.folder, left.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(now, left.status))
        return false;
    if (FXSystemCall::UnlinkAt(left.folder, left.name.c_str(), AT_REMOVEDIR) != 0) {
        KXLOG(-1, "Cannot remove the left work folder [%s], errno=%d", left.shown.c_str(), errno);
        return false;
    }
    if (ended) KXLOG(1, "Removed the work folder [%s] that an ended run left", left.shown.c_str());
    return true;
}

} // namespace

CATimePreserver::CATimePreserver() : m_bInitialized(false), m_bSourceDBOpen(false), m_ullRejectedRecords(0) {}

CATimePreserver::~CATimePreserver()
{
    if (m_bInitialized && m_bSourceDBOpen && m_ptrLibrary) {
        CZuError e = m_ptrLibrary->KxScanDBObjectClose(m_ptrDB);
        if (e.IsError()) KXLOG(-1, "Cannot close the VolumeCTimeDB due to %s", e.AsString().c_str());
    }
    m_ptrDB.reset();
    m_ptrEmptyRecord.reset();
    m_ptrLibrary.reset();
}

CZuError CATimePreserver::initialize()
{
    m_bInitialized = false;
    m_ptrLibrary = make_shared_nothrow<KxScanDBImports>();
    if (!m_ptrLibrary) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Cannot initialize the Import Handle");
    m_ptrEmptyRecord = m_ptrLibrary->CreateEmptyBackupTimeRecordObject();
    if (!m_ptrEmptyRecord) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Cannot create a BackupTime record object");
    m_ptrDB = m_ptrLibrary->CreateScanObject(m_ptrEmptyRecord);
    if (!m_ptrDB) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Cannot create KxScanDB Object");
    m_bInitialized = true;
    return CZuError::Success();
}

CZuError CATimePreserver::GetJobResultsDirectory()
{
    KXPI_FileSystemAgent accessor;
    const char* client = KXPI_Focus::getFocusClientName(true);
    const char* folder = nullptr;
    if (KXPI_PlatformBase::invalidKXPlatform(accessor) == 0 && client != nullptr)
        folder = accessor.getJobResultsDirectory(client);
    if (folder == nullptr || *folder == '\0')
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Error %lx obtaining location of FileSystemAgent Directory",
                                       static_cast<unsigned long>(static_cast<unsigned int>(accessor.getLastError())));
    m_strJobResultsDir = folder;
    m_strSortWorkFolder = m_strJobResultsDir + "/ATimePreserver.tmp";
    KXLOG(0, "The Job Results Directory is %s", m_strJobResultsDir.c_str());
    return CZuError::Success();
}

CZuError CATimePreserver::FindAndApplyCTimeMetaFiles()
{
    if (!m_bInitialized) {
        CZuError e = initialize();
        if (e.IsError()) return e.Push(FXLOC, "Cannot initialize this class members");
    }
    CZuError e = GetJobResultsDirectory();
    if (e.IsError()) return e.Push(FXLOC);
    RemoveLeftovers();
    std::string root = m_strJobResultsDir;
    FXPath::Append(root, "2").IgnoreError(); // joining texts cannot fail
    std::vector<std::string> files;
    FindAllFiles(root, files);
    KXLOG(0, "Found %d FSMetaFiles", static_cast<int>(files.size()));
    std::map<std::string, std::vector<std::string> > byGuid;
    SplitFilesByGUID(files, byGuid);
    m_ullRejectedRecords = 0;
    e = ApplyAllFilesToDatabase(byGuid);
    if (m_ullRejectedRecords > 0)
        KXLOG(-1, "%llu FSMeta records could not be stored in their databases; they are kept in the rejects files "
                  "beside them",
              m_ullRejectedRecords);
    if (e.IsError()) return e.Push(FXLOC, "Cannot Apply CTime MetaFiles to the Databases");
    return CZuError::Success();
}

void CATimePreserver::RemoveLeftovers()
{
    auto_handle results(::open(m_strJobResultsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!results.is_valid()) return; // nothing left there; the run reports the folder itself
    struct stat sortingStatus;
    auto_handle sorting(OpenOwnFolder(results.get(), kSortWorkFolderName, &sortingStatus));
    auto_handle databases(OpenOwnFolder(results.get(), kDatabaseRoot));
    std::map<std::string, std::vector<SLeftover> > byGuid;
    auto look = [&](int folder, const std::string& name, const std::string& guid, const std::string& shown) {
        SLeftover left{folder, name, {}, shown};
        if (::fstatat(folder, name.c_str(), &left.status, AT_SYMLINK_NOFOLLOW) == 0)
            byGuid[guid].push_back(left);
    };
    std::string guid;
    for (const std::string& name : ListFolder(results.get()))
        if (EndsWith(name, kSourceFileSuffix, guid) || EndsWith(name, kDestFileSuffix, guid))
            look(results.get(), name, guid, m_strJobResultsDir + "/" + name);
    if (sorting.is_valid())
        for (const std::string& name : ListFolder(sorting.get()))
            if (EndsWith(name, kSortFolderSuffix, guid))
                look(sorting.get(), name, guid, m_strSortWorkFolder + "/" + name);
    // The sort output goes with the sort files of its GUID.
    for (auto& group : byGuid) {
        const std::string output = group.first + ".tmp";
        look(results.get(), output, group.first, m_strJobResultsDir + "/" + output);
    }
    std::vector<std::unique_ptr<auto_handle> > folders;
    if (databases.is_valid()) {
        for (const std::string& name : ListFolder(databases.get())) {
            if (!EndsWith(name, kCurrentSuffix, guid)) continue;
            folders.emplace_back(new auto_handle(OpenOwnFolder(databases.get(), name)));
            const int current = folders.back()->get();
            if (current < 0) continue;
            for (const std::string& file : ListFolder(current))
                if (IsDeadCopyTemporary(file)) look(current, file, guid, GetCTimeDBPaths(guid, 1) + "/" + file);
        }
    }
    for (const auto& group : byGuid) {
        // A run that holds the volume's mutex lives and answers for its own
        // files; without the mutex nobody does.
        KxNamedMutex mutex(group.first);
        if (!mutex.lock(0)) {
            KXLOG(2, "The work files of %s belong to the run that holds its mutex", group.first.c_str());
            continue;
        }
        for (const SLeftover& left : group.second) {
            // Only a sort folder is emptied; a folder at a work file's name
            // stays, as RemoveLeftFile leaves whatever is no regular file.
            if (S_ISDIR(left.status.st_mode) && left.folder == sorting.get())
                RemoveLeftFolder(left);
            else
                RemoveLeftFile(left);
        }
        mutex.unlock();
    }
    // As a clean-up does: the shared folder goes once no GUID sorts in it
    // (while one does, the removal fails and it stays), also where only a
    // clean-up's removal of it failed.
    struct stat now;
    if (sorting.is_valid() && ::fstatat(results.get(), kSortWorkFolderName, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(now, sortingStatus))
        FXSystemCall::UnlinkAt(results.get(), kSortWorkFolderName, AT_REMOVEDIR);
}

void CATimePreserver::FindAllFiles(const std::string& folder, std::vector<std::string>& files)
{
    std::string parent, name;
    FXPath::SplitParentPath(folder, parent, name).IgnoreError(); // splitting a text cannot fail
    const bool metaFolder = name == kMetaFolderName;
    std::string pattern = folder;
    FXPath::Append(pattern, "*").IgnoreError(); // joining texts cannot fail
    auto_find_handle search;
    FXFile::CFileData data;
    // A folder that cannot be listed holds nothing to apply.
    if (FXFile::KXFindFirstFile(pattern, search, data).IsError()) return;
    do {
        if (IsRelativeFolder(data.getFileNameAsString())) continue;
        std::string child = folder;
        FXPath::Append(child, data.getFileNameAsString()).IgnoreError(); // joining texts cannot fail
        if (!ReadEntryStatus(data, child)) {
            // Neither folder nor file is known; taking it as a file would
            // fail the whole volume on a file that may be gone already.
            KXLOG(1, "Skipping [%s]: its status cannot be read, errno=%d", child.c_str(), data.m_errno);
            continue;
        }
        if ((data.m_stat.st_mode & S_IFMT) == S_IFDIR) {
            KXLOG(3, "Queing this folder [%s] to search for Preserve ATime Meta files", child.c_str());
            FindAllFiles(child, files);
        } else if (metaFolder) {
            files.push_back(child);
            KXLOG(2, "Found Preserve ATime Meta File [%s]", child.c_str());
        }
    } while (!FXFile::KXFindNextFile(search, data).IsError());
}

void CATimePreserver::SplitFilesByGUID(std::vector<std::string> files,
                                       std::map<std::string, std::vector<std::string> >& byGuid)
{
    for (const std::string& file : files) {
        std::string parent, name;
        FXPath::SplitParentPath(file, parent, name).IgnoreError(); // splitting a text cannot fail
        std::vector<std::string> parts;
        FXString::Split(name, "_", parts, 0);
        byGuid[parts.empty() ? std::string() : parts[0]].push_back(file);
    }
}

CZuError CATimePreserver::ApplyAllFilesToDatabase(std::map<std::string, std::vector<std::string> > byGuid)
{
    for (const auto& group : byGuid) {
        CZuError e = ApplyFilesToDatabase(group.first, group.second);
        if (e.IsError()) return e.Push(FXLOC, "Cannot apply FSMetaFiles to the Database for %s", group.first.c_str());
    }
    return CZuError::Success();
}

CZuError CATimePreserver::ApplyFilesToDatabase(std::string guid, std::vector<std::string> files)
{
    KxNamedMutex mutex(guid);
    // Without the lock another process could fold the same volume at once
    // and one of the two runs would be lost: no run without it.
    if (!mutex.lock())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Cannot lock the named mutex of %s %s", guid.c_str(), mutex.getOpenError().c_str())
            .Push(FXLOC, "Apply Files to Database Failed");
    m_strRejectsGuid = guid;
    m_synced.clear();
    CZuError e = CutTornRejects(guid);
    if (!e.IsError()) e = OpenVolumeCTimeDB(guid);
    if (!e.IsError()) e = AppendAndSortMetaFiles(guid, files);
    if (!e.IsError()) e = ApplyVolumeCTimeDB(m_strDestFile);
    // Kept before the database and before any FSMeta file goes: after a stop
    // anywhere, each record is in the database, in the rejects file, or
    // still in its FSMeta file for the next run.
    if (!e.IsError()) e = SaveRejectedRecords(guid);
    if (!e.IsError()) e = CloseVolumeCTimeDB(guid);
    if (!e.IsError()) e = CleanupMetaFiles(files);
    m_strRejectsGuid.clear();
    mutex.unlock();
    if (e.IsError()) return e.Push(FXLOC).Push(FXLOC, "Apply Files to Database Failed");
    return CZuError::Success();
}

std::string CATimePreserver::GetSortFolder(const std::string& guid) const
{
    // A suffix, so that no GUID text ("..") names a folder outside.
    return m_strSortWorkFolder + "/" + guid + "_Sort";
}

CZuError CATimePreserver::AppendAndSortMetaFiles(std::string guid, std::vector<std::string> files)
{
    m_folded.clear();
    m_sourceMade = {};
    m_destMade = {};
    const std::string sourceName = guid + kSourceFileSuffix;
    const std::string destName = guid + kDestFileSuffix;
    const std::string outputName = guid + ".tmp";
    m_strSourceFile = m_strJobResultsDir;
    FXPath::Append(m_strSourceFile, sourceName).IgnoreError(); // joining texts cannot fail
    m_strDestFile = m_strJobResultsDir;
    FXPath::Append(m_strDestFile, destName).IgnoreError();
    std::string sortOutput = m_strJobResultsDir;
    FXPath::Append(sortOutput, outputName).IgnoreError();
    auto_handle results(::open(m_strJobResultsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!results.is_valid())
        return FXErrorUtil::ErrorErrNo(FXLOC, 5, "The output file cannot be opened for merging the files")
            .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open [%s]", m_strJobResultsDir.c_str()));
    // What a failed run of this volume left goes; the join makes the source
    // anew, and the sort its output and the destination by renames that
    // would replace whatever stands at their names: what is not a work file
    // of this service's own stays, and the run fails on it.
    for (const std::string* name : {&sourceName, &outputName, &destName}) {
        if (RemoveOwnFile(results.get(), *name, m_strJobResultsDir + "/" + *name)) continue;
        const int err = errno;
        return FXErrorUtil::ErrorErrNo(FXLOC, 5, "The output file cannot be opened for merging the files")
            .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, err, "[%s/%s] is %s", m_strJobResultsDir.c_str(),
                                                      name->c_str(), kNotOwn));
    }

    {
        // Made here, never a link, a FIFO or another user's file at the
        // name; the stream writes the file made, through its descriptor.
        auto_handle made(FXRegularFile::OpenOwn(m_strSourceFile, O_WRONLY | O_APPEND | O_CREAT, 0666, m_sourceMade));
        const int err = errno;
        if (!made.is_valid())
            return FXErrorUtil::ErrorErrNo(FXLOC, 5, "The output file cannot be opened for merging the files")
                .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, err, "[%s] is %s", m_strSourceFile.c_str(), kNotOwn));
        std::ofstream out(("/proc/self/fd/" + std::to_string(made.get())).c_str(),
                          std::ios::out | std::ios::app | std::ios::binary);
        if (!out.is_open())
            return FXErrorUtil::ErrorErrNo(FXLOC, 5, "The output file cannot be opened for merging the files");
        for (const std::string& file : files) {
            // Listed before this run held the mutex, and consumed by the
            // run that held it then: its records are in the database.
            if (!FXFile::Exists(file)) {
                KXLOG(1, "FSMetaFile [%s] was applied by another run", file.c_str());
                continue;
            }
            CZuError e = AppendMetaFiles(out, file);
            if (e.IsError()) return e.Push(FXLOC);
        }
        out.close();
        // A join cut short would apply part of the files and then delete
        // them all in the clean-up.
        if (out.fail())
            return FXErrorUtil::ErrorErrNo(FXLOC, 5, "The output file [%s] cannot be written",
                                           m_strSourceFile.c_str());
    }

    m_strSortWorkFolder = m_strJobResultsDir + "/ATimePreserver.tmp";
    m_strGuidSortFolder = GetSortFolder(guid);
    const std::string& sortFolder = m_strGuidSortFolder;
    bool sorted = !CZuDirectory::Create(sortFolder, true).IsError();
    if (sorted) {
        BatchSort sorter;
        sorted = sorter.init(m_strSourceFile, sortOutput, sortFolder, 0, 0, 1, 0) == 0 && sorter.sort() == 0;
    }
    if (sorted) {
        // A failed move leaves no destination work file, and the apply fails on it.
        FXFile::KXMoveFileEx(sortOutput, m_strDestFile, 1).IgnoreError();
        // What the clean-up removes at the destination's name.
        struct stat moved;
        int err = 0;
        if (::fstatat(results.get(), destName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
            FXRegularFile::IsOwn(moved, err))
            m_destMade = moved;
        KXLOG(0, "The FSMeta Files are merged and sorted using batch sort");
    } else {
        KXLOG(0, "Unable to sort FSMeta Files");
    }
    return CZuError::Success();
}

CZuError CATimePreserver::AppendMetaFiles(std::ofstream& out, const std::string& file)
{
    // Read only as a regular file of this service's own, of one name: a link
    // would fold another file's bytes, a FIFO would wait for ever, and
    // another user's file holds no records of this service. Such a file is
    // left as it stands, unread, and the clean-up leaves it too.
    struct stat status;
    const int fd = FXRegularFile::OpenOwn(file, O_RDONLY, 0, status);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == EINVAL || err == EMLINK || err == EPERM || err == ENXIO) {
            KXLOG(-1, "Leaving the FSMeta file [%s] unread: it is %s (errno=%d)", file.c_str(), kNotOwn, err);
            return CZuError::Success();
        }
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Open(%s) failed due to error=[%s]", file.c_str(), "fail bit")
            .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot open [%s]", file.c_str()));
    }
    auto_fileptr in(fdopen(fd, "rb"));
    if (!in.is_valid()) {
        const int err = errno;
        ::close(fd);
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Open(%s) failed due to error=[%s]", file.c_str(), "fail bit")
            .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot open [%s]", file.c_str()));
    }
    char block[65536];
    char last = '\n';
    for (;;) {
        const size_t got = fread(block, 1, sizeof block, in.get());
        if (got == 0) break;
        out.write(block, static_cast<std::streamsize>(got));
        if (!out)
            return FXErrorUtil::ErrorErrNo(FXLOC, 5, "Cannot append [%s] to the output file", file.c_str());
        last = block[got - 1];
    }
    if (ferror(in.get()))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Read(%s) failed due to error=[bad bit]", file.c_str());
    // Each file's lines are its own: a last line without its line end ends
    // here, and is never glued to the next file's first line.
    if (last != '\n') {
        out.put('\n');
        if (!out)
            return FXErrorUtil::ErrorErrNo(FXLOC, 5, "Cannot append [%s] to the output file", file.c_str());
    }
    // What the clean-up may delete: this file as it stood once read whole.
    if (::fstat(fd, &status) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Read(%s) failed due to error=[bad bit]", file.c_str())
            .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the status of [%s]", file.c_str()));
    m_folded[file] = status;
    return CZuError::Success();
}

std::string CATimePreserver::GetCTimeDBPaths(std::string guid, int kind)
{
    const char* suffix = kind == 0 ? "_TemporaryDB" : kind == 1 ? "_CurrentDB" : nullptr;
    if (suffix == nullptr) return std::string();
    std::string path = m_strJobResultsDir;
    FXPath::Append(path, kDatabaseRoot).IgnoreError(); // joining texts cannot fail
    FXPath::Append(path, guid + suffix).IgnoreError();
    return path;
}

CZuError CATimePreserver::OpenVolumeCTimeDB(std::string guid)
{
    const std::string temporary = GetCTimeDBPaths(guid, 0);
    if (FXFolder::DoesFolderExist(temporary)) {
        CZuError e = m_ptrLibrary->KxScanDBObjectRemove(m_ptrDB, temporary);
        if (e.IsError()) {
            KXLOG(-1, "Cannot remove Database files in %s directory", temporary.c_str());
            e = CZuDirectory::Remove(temporary, true, false);
            if (e.IsError())
                return e.Push(FXLOC, "Remove this directory [%s] for backup job to proceed", temporary.c_str());
            e = CZuDirectory::Create(temporary, true);
            if (e.IsError()) return e.Push(FXLOC, "Unable to create directory structure %s", temporary.c_str());
        }
    } else {
        CZuError e = CZuDirectory::Create(temporary, true);
        if (e.IsError()) return e.Push(FXLOC, "Unable to create the directory structure %s", temporary.c_str());
    }
    const std::string current = GetCTimeDBPaths(guid, 1);
    if (FXFolder::DoesFolderExist(current)) {
        CZuError e = m_ptrLibrary->KxScanDBObjectCopy(m_ptrDB, current, temporary);
        if (e.IsError()) return e.Push(FXLOC, "Cannot copy DB files from %s to %s", current.c_str(), temporary.c_str());
    }
    CZuError e = m_ptrLibrary->KxScanDBObjectInitialize(m_ptrDB, temporary);
    if (e.IsError()) return e.Push(FXLOC, "Cannot Initialize the Database in Directory %s", temporary.c_str());
    KXLOG(0, "Opened VolumeCTimeDB for Volume with GUID=[%s]", guid.c_str());
    return CZuError::Success();
}

CZuError CATimePreserver::ApplyVolumeCTimeDB(std::string file)
{
    KXLOG(0, "Applying FSMetaFile=[%s] to VolumeCTimeDB", file.c_str());
    CLineReader reader;
    CZuError e = reader.Open(file);
    if (e.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "open(%s) failed. error=[%s]", file.c_str(), "fail bit")
            .PushCause(FXLOC, e);
    KxScanDBImports& library = *m_ptrLibrary;
    m_vecRejected.clear();
    m_setRejected.clear();
    m_sizeRejected = 0;
    const char* line = nullptr;
    size_t length = 0;
    for (;;) {
        e = reader.ReadLineInPlace(line, length);
        if (e.IsError()) break;
        if (length > 0 && line[length - 1] == '\n') --length;
        if (length == 0) continue;
        uint64_t key = 0, ctime = 0;
        if (!ParseLine(line, length, key, ctime)) {
            KXLOG(3, "Rejecting the line [%.*s]: it holds no file key and ctime", static_cast<int>(length), line);
            e = KeepRejected(std::string(line, length));
            if (e.IsError()) return e.Push(FXLOC);
            continue;
        }
        KxScanDBRecordBasePtr candidate = library.CreateBackupTimeRecordObject(key, ctime);
        if (!candidate) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Cannot create new BackupTime Record Object");
        KxScanDBRecordBasePtr holder = candidate->MakeHolder();
        bool found = false;
        e = holder ? library.KxScanDBObjectCheckDBRecord(m_ptrDB, candidate, holder, found)
                   : FXErrorUtil::ErrorWin32(FXLOC, 14, "Cannot create a holder record");
        if (e.IsError())
            return e.Push(FXLOC, "Cannot check whether the record exists in the Database %s",
                          candidate->AsString().c_str());
        if (!found) {
            if (library.KxScanDBObjectAddDBRecord(m_ptrDB, candidate).IsError()) {
                KXLOG(-1, "Cannot add the DB Record [%s] to CTimeDB", candidate->AsString().c_str());
                e = KeepRejected(std::string(line, length));
                if (e.IsError()) return e.Push(FXLOC);
            }
            continue;
        }
        CBackupTimeRecordPtr stored = library.ConvertBaseToBackupTimeRecord(holder);
        if (stored && stored->getCTime() < ctime) {
            if (library.KxScanDBObjectUpdateDBRecord(m_ptrDB, candidate).IsError()) {
                KXLOG(-1, "Update record from [%s] to [%s] Failed", stored->AsString().c_str(),
                      candidate->AsString().c_str());
                e = KeepRejected(std::string(line, length));
                if (e.IsError()) return e.Push(FXLOC);
            } else
                KXLOG(7, "Update record from [%s] to [%s] completed successfully", stored->AsString().c_str(),
                      candidate->AsString().c_str());
        }
    }
    if (!FXErrorUtil::IsWin32(e, 259))
        return e.Push(FXLOC, "Reading [%s] failed", file.c_str());
    reader.Close();
    KXLOG(0, "Apply FSMetaFile=[%s] to VolumeCTimeDB is successful", file.c_str());
    return CZuError::Success();
}

std::string CATimePreserver::GetRejectsFilePath(const std::string& guid) const
{
    std::string path = m_strJobResultsDir;
    FXPath::Append(path, kDatabaseRoot).IgnoreError(); // joining texts cannot fail
    FXPath::Append(path, guid + "_Rejects.kxf").IgnoreError();
    return path;
}

CZuError CATimePreserver::KeepRejected(const std::string& line)
{
    if (!m_setRejected.insert(line).second) {
        ++m_ullRejectedRecords; // refused again in this run: kept once
        return CZuError::Success();
    }
    m_vecRejected.push_back(line);
    m_sizeRejected += line.size() + 1;
    // A run holds at most one batch: the rest is in the rejects file, which
    // is synced before any FSMeta file goes.
    if (m_sizeRejected < kRejectsBatch || m_strRejectsGuid.empty()) return CZuError::Success();
    CZuError e = AppendRejectedRecords(m_strRejectsGuid);
    return e.IsError() ? e.Push(FXLOC) : e;
}

CZuError CATimePreserver::SaveRejectedRecords(const std::string& guid)
{
    CZuError e = AppendRejectedRecords(guid);
    if (e.IsError()) return e.Push(FXLOC);
    if (m_synced.empty()) return CZuError::Success();
    // Durable before the caller consumes anything: the appends of this run,
    // and the file's name (a run that made it may have stopped before it
    // synced the folder).
    auto_handle fd(open(m_synced.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_valid() || FXSystemCall::Fsync(fd.get()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Cannot sync the rejects file [%s]", m_synced.c_str());
    std::string folder, name;
    FXPath::SplitParentPath(m_synced, folder, name).IgnoreError(); // splitting a text cannot fail
    CZuError synced = SyncFolder(folder);
    if (synced.IsError()) return synced.Push(FXLOC, "Cannot keep the rejects file [%s]", m_synced.c_str());
    KXLOG(0, "Kept the refused FSMeta records of %s in [%s]", guid.c_str(), m_synced.c_str());
    m_synced.clear();
    return CZuError::Success();
}

// A stopped run's torn last line goes at the start of every run, whatever it
// refuses, so that a run that refuses nothing answers for a file of whole
// lines too. Only the tail is read. Nothing at the name, or something that
// is no file of this service's own, is left as it stands: an append to it
// fails on its own.
CZuError CATimePreserver::CutTornRejects(const std::string& guid)
{
    const std::string path = GetRejectsFilePath(guid);
    struct stat status;
    auto_handle fd(FXRegularFile::OpenOwn(path, O_RDWR, 0, status));
    if (!fd.is_valid()) {
        if (errno != ENOENT)
            KXLOG(1, "Leaving the rejects file [%s] as it stands: it is %s (errno=%d)", path.c_str(), kNotOwn, errno);
        return CZuError::Success();
    }
    // Where the whole lines end: after the last line end.
    char block[4096];
    off_t end = status.st_size;
    off_t whole = 0;
    for (off_t at = end; at > 0 && whole == 0;) {
        const size_t length = static_cast<size_t>(std::min<off_t>(at, static_cast<off_t>(sizeof block)));
        at -= static_cast<off_t>(length);
        ssize_t got;
        do {
            got = ::pread(fd.get(), block, length, at);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(length))
            return FXErrorUtil::ErrorErrNo(FXLOC, got < 0 ? errno : EIO, "Cannot read the rejects file [%s]", path.c_str());
        const void* last = memrchr(block, '\n', length);
        if (last != nullptr) whole = at + (static_cast<const char*>(last) - block) + 1;
    }
    if (whole == end) return CZuError::Success();
    CZuError e = CutTornTail(fd.get(), static_cast<uint64_t>(whole), path);
    if (e.IsError()) return e.Push(FXLOC);
    // A run that refuses nothing syncs nothing else there.
    if (FXSystemCall::Fsync(fd.get()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot sync the rejects file [%s]", path.c_str());
    return CZuError::Success();
}

// Appends the batch to the rejects file: each line once (a line the file
// holds already, as after a run that stopped before consuming its FSMeta
// files, is not added again), after the last whole line of the file. The
// file is read one line at a time, never whole; a last line without its
// line end is what a write cut short leaves (its run consumed nothing, so
// its records come again) and is cut away. A failed append is cut back, so
// the file holds whole lines only.
CZuError CATimePreserver::AppendRejectedRecords(const std::string& guid)
{
    if (m_vecRejected.empty()) return CZuError::Success();
    const std::string path = GetRejectsFilePath(guid);
    KXLOG(0, "Keeping %zu FSMeta records that the VolumeCTimeDB of %s refused in [%s]", m_vecRejected.size(), guid.c_str(),
          path.c_str());
    struct stat status;
    int fd = FXRegularFile::OpenOwn(path, O_RDWR | O_APPEND | O_CREAT, 0666, status);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "The rejects file [%s] is %s", path.c_str(),
                                       kNotOwn);
    auto_fileptr stream;
    stream.reset(fdopen(fd, "a+"));
    if (!stream.get()) {
        int error = errno;
        ::close(fd);
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot open the rejects file [%s]", path.c_str());
    }

    uint64_t whole = 0; // where the file's whole lines end
    {
        CLineReader reader;
        reader.Attach(stream.get(), 0);
        std::string line;
        uint64_t at = 0;
        bool newline = false;
        for (;;) {
            CZuError e = reader.ReadLine(line, &at, &newline);
            if (FXErrorUtil::IsWin32(e, 259)) break;
            if (e.IsError()) return e.Push(FXLOC, "Cannot read the rejects file [%s]", path.c_str());
            if (!newline) break; // a torn tail
            whole = reader.Offset();
            m_setRejected.erase(line);
        }
    }
    if (whole < static_cast<uint64_t>(status.st_size)) {
        CZuError e = CutTornTail(fd, whole, path);
        if (e.IsError()) return e.Push(FXLOC);
    }
    std::string content;
    size_t added = 0;
    for (const std::string& line : m_vecRejected) {
        if (m_setRejected.count(line) == 0) continue; // the file holds it
        content += line + "\n";
        ++added;
    }
    if (!content.empty()) {
        FXWorkFile writer;
        fseeko(stream.get(), 0, SEEK_END);
        writer.Attach(stream.get(), path);
        CZuError e = writer.Write(content);
        if (!e.IsError()) e = writer.Commit();
        if (e.IsError()) {
            clearerr(stream.get());
            if (FXSystemCall::Ftruncate(fd, static_cast<off_t>(whole)) != 0)
                KXLOG(-1, "Cannot cut the rejects file [%s] back to %llu bytes", path.c_str(),
                      static_cast<unsigned long long>(whole));
            return e.Push(FXLOC, "Cannot keep the refused FSMeta records in [%s]", path.c_str());
        }
    }
    m_ullRejectedRecords += m_vecRejected.size();
    KXLOG(0, "Added %zu refused FSMeta records of %s to [%s]", added, guid.c_str(), path.c_str());
    m_synced = path;
    m_vecRejected.clear();
    m_setRejected.clear();
    m_sizeRejected = 0;
    return CZuError::Success();
}

CZuError CATimePreserver::CloseVolumeCTimeDB(std::string guid)
{
    CZuError e = m_ptrLibrary->KxScanDBObjectClose(m_ptrDB);
    if (e.IsError()) return e.Push(FXLOC, "Cannot close the VolumeCTimeDB for %s", guid.c_str());
    const std::string current = GetCTimeDBPaths(guid, 1);
    if (!FXFolder::DoesFolderExist(current)) {
        e = CZuDirectory::Create(current, true);
        if (e.IsError()) return e.Push(FXLOC, "Unable to create the directory structure %s", current.c_str());
    }
    const std::string temporary = GetCTimeDBPaths(guid, 0);
    e = m_ptrLibrary->KxScanDBObjectCopy(m_ptrDB, temporary, current);
    if (e.IsError())
        return e.Push(FXLOC, "Copying VolumeCTimeDB from [%s] to [%s] failed", temporary.c_str(), current.c_str());
    if (CZuDirectory::Remove(temporary, true, false).IsError())
        KXLOG(-1, "Cannot Remote Directory Structure %s", temporary.c_str());
    return CZuError::Success();
}

CZuError CATimePreserver::CleanupMetaFiles(std::vector<std::string> files)
{
    // Each FSMeta folder once, by the descriptor its deletions and its sync
    // go through.
    std::vector<std::pair<std::string, std::unique_ptr<auto_handle> > > folders;
    for (const std::string& file : files) {
        // Only a file that this run folded goes, and only while its name
        // leads to that file as it was read: what was left unread, or was
        // put at the name or written to since, holds records that are not
        // in the database. The exact path: a name holding "*", "?" or "["
        // taken as a pattern would delete other FSMeta files.
        const auto folded = m_folded.find(file);
        if (folded == m_folded.end()) continue;
        std::string folder, name;
        FXPath::SplitParentPath(file, folder, name).IgnoreError(); // splitting a text cannot fail
        auto open = std::find_if(folders.begin(), folders.end(),
                                 [&](const std::pair<std::string, std::unique_ptr<auto_handle> >& f) { return f.first == folder; });
        if (open == folders.end()) {
            std::unique_ptr<auto_handle> fd(
                new auto_handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
            if (!fd->is_valid())
                return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open the folder [%s]", folder.c_str())
                    .Push(FXLOC, "Cannot delete %s in Cleanup Phase", file.c_str());
            folders.emplace_back(folder, std::move(fd));
            open = folders.end() - 1;
        }
        const int at = open->second->get();
        if (!StillOwnFile(at, name, folded->second, true)) {
            if (errno != ENOENT)
                KXLOG(1, "Leaving the FSMeta file [%s]: it is no longer the file this run folded", file.c_str());
            continue;
        }
        if (FXSystemCall::UnlinkAt(at, name.c_str(), 0) != 0 && errno != ENOENT)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "unlink failed, file=[%s]", file.c_str())
                .Push(FXLOC, "Cannot delete %s in Cleanup Phase", file.c_str());
        KXLOG(7, "Deleted the applied FSMetaFile [%s]", file.c_str());
    }
    m_folded.clear();
    // A deletion lost in a crash applies its file again, which changes
    // nothing; one that stands is one the run answered for.
    for (const auto& folder : folders) {
        if (FXSystemCall::Fsync(folder.second->get()) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot sync the folder [%s]", folder.first.c_str())
                .Push(FXLOC, "Cannot delete the FSMeta files of %s in Cleanup Phase", folder.first.c_str());
    }
    // Leftovers only, each while it is still the file or folder this run
    // made: the next run removes what stays.
    auto_handle results(::open(m_strJobResultsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!results.is_valid()) return CZuError::Success();
    std::string folder, name;
    for (const auto& made : {std::make_pair(&m_strSourceFile, &m_sourceMade), std::make_pair(&m_strDestFile, &m_destMade)}) {
        if (made.second->st_ino == 0) continue;
        FXPath::SplitParentPath(*made.first, folder, name).IgnoreError();
        RemoveOwnFile(results.get(), name, *made.second, *made.first);
    }
    m_sourceMade = {};
    m_destMade = {};
    struct stat sortingStatus;
    auto_handle sorting(OpenOwnFolder(results.get(), kSortWorkFolderName, &sortingStatus));
    if (!sorting.is_valid() || m_strGuidSortFolder.empty()) return CZuError::Success();
    FXPath::SplitParentPath(m_strGuidSortFolder, folder, name).IgnoreError();
    SLeftover sortFolder{sorting.get(), name, {}, m_strGuidSortFolder};
    if (::fstatat(sorting.get(), name.c_str(), &sortFolder.status, AT_SYMLINK_NOFOLLOW) == 0)
        RemoveLeftFolder(sortFolder, false);
    // The shared parent goes only once no other GUID sorts in it.
    struct stat now;
    if (::fstatat(results.get(), kSortWorkFolderName, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, sortingStatus))
        FXSystemCall::UnlinkAt(results.get(), kSortWorkFolderName, AT_REMOVEDIR);
    return CZuError::Success();
}

CZuError CATimePreserver::OpenSourceVolumeCTimeDB(std::string volumePath)
{
    if (!m_bInitialized) {
        CZuError e = initialize();
        if (e.IsError()) return e.Push(FXLOC, "Cannot initialize this class members");
    }
    std::string guid;
    GetObjectGuid(volumePath, false, '/', &guid);
    KXLOG(0, "The Given Source Volume [%s] is converted to GUID [%s]", volumePath.c_str(), guid.c_str());
    CZuError e = GetJobResultsDirectory();
    if (e.IsError()) return e.Push(FXLOC, "Cannot Obtain the Job Results Directory");
    const std::string folder = GetCTimeDBPaths(guid, 1);
    if (!FXFolder::DoesFolderExist(folder)) {
        KXLOG(0, "The Database at %s Doesn't exist : So This evaluator will always return true", folder.c_str());
        m_bSourceDBOpen = false;
        return CZuError::Success();
    }
    e = m_ptrLibrary->KxScanDBObjectInitialize(m_ptrDB, folder);
    if (e.IsError()) {
        m_bSourceDBOpen = false;
        return e.Push(FXLOC, "Cannot Initialize the Database in Directory %s. The Evaluator will return true always.",
                      folder.c_str());
    }
    KXLOG(0, "Opened VolumeCTimeDB for Volume with GUID=[%s]", guid.c_str());
    m_bSourceDBOpen = true;
    return CZuError::Success();
}

bool CATimePreserver::IsSelected(CItemPtr item)
{
    if (!m_bSourceDBOpen || !item) return true;
    const uint64_t ctime = static_cast<uint64_t>(item->GetChangeTime().AsUnixTime());
    KxScanDBImports& library = *m_ptrLibrary;
    KxScanDBRecordBasePtr candidate = library.CreateBackupTimeRecordObject(item->GetFileKey(), ctime);
    if (!candidate) {
        KXLOG(-1, "Cannot create new BackupTime Record Object");
        return true;
    }
    KxScanDBRecordBasePtr holder = candidate->MakeHolder();
    bool found = false;
    CZuError e = holder ? library.KxScanDBObjectCheckDBRecord(m_ptrDB, candidate, holder, found)
                        : FXErrorUtil::ErrorWin32(FXLOC, 14, "Cannot create a holder record");
    if (e.IsError()) {
        KXLOG(-1, "Cannot check whether the record exists in the Database %s due to %s", candidate->AsString().c_str(),
              e.AsString().c_str());
        return true;
    }
    if (!found) return true;
    CBackupTimeRecordPtr stored = library.ConvertBaseToBackupTimeRecord(holder);
    if (!stored) return true;
    if (stored->getCTime() == ctime) {
        KXLOG(3, "FS Item CTime [%s] == DB Item [%s]. This Item does not qualifies by DBCTime Check",
              candidate->AsString().c_str(), holder->AsString().c_str());
        return false;
    }
    if (ctime > stored->getCTime())
        KXLOG(3, "FS Item CTime [%s] > DB Item [%s]. This Item qualifies by DBCTime Check", candidate->AsString().c_str(),
              holder->AsString().c_str());
    return true;
}

CZuError CATimePreserver::CloseSourceVolumeCTimeDB(std::string volumePath)
{
    std::string guid;
    GetObjectGuid(volumePath, false, '/', &guid);
    KXLOG(0, "The Given Source Volume [%s] is converted to GUID [%s]", volumePath.c_str(), guid.c_str());
    if (!m_ptrLibrary) return FXErrorUtil::ErrorWin32(FXLOC, 6, "Cannot close the VolumeCTimeDB for %s", guid.c_str());
    CZuError e = m_ptrLibrary->KxScanDBObjectClose(m_ptrDB);
    if (e.IsError()) return e.Push(FXLOC, "Cannot close the VolumeCTimeDB for %s", guid.c_str());
    m_bSourceDBOpen = false;
    return CZuError::Success();
}
