#include "filemeta/RestoreWalk.h"

#include "filemeta/RestoreMadeItem.h"

#include "foundation/FileIdentity.h"
#include "foundation/MountInfo.h"
#include "foundation/ProcessState.h"
#include "foundation/TrustedPath.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace RestoreWalk {

bool IsBelow(const std::string& ancestor, const std::string& dir)
{
    return dir.size() > ancestor.size() && dir.compare(0, ancestor.size(), ancestor) == 0 && dir[ancestor.size()] == '/';
}

std::string RestBelow(const std::string& ancestor, const std::string& dir)
{
    // Nor the "/" of a doubled separator, which would make the rest absolute.
    size_t start = ancestor.size();
    while (start < dir.size() && dir[start] == '/') ++start;
    return dir.substr(start);
}

bool NormalDestination(const std::string& given, std::string& out)
{
    if (given.empty() || given[0] != '/') return false;
    out = given;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return true;
}

std::string WithoutTrailingSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

void CloseKeepingErrno(int fd)
{
    int error = errno;
    close(fd);
    errno = error;
}

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

// The process's /proc folder of descriptors and the process that opened it,
// in one word (the pid high, the descriptor low), so that no thread takes
// one without the other: a child finds its parent's pid there and opens its
// own, and of threads that open one at once only the first keeps its.
std::atomic<uint64_t> g_descriptors{0};

uint64_t Pair(pid_t pid, int fd) { return static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32 | static_cast<uint32_t>(fd); }
int FdOf(uint64_t pair) { return static_cast<int>(static_cast<uint32_t>(pair)); }
pid_t PidOf(uint64_t pair) { return static_cast<pid_t>(pair >> 32); }

int DescriptorsFolder()
{
    const pid_t self = FXProcessState::OwnPid();
    uint64_t seen = g_descriptors.load();
    if (PidOf(seen) == self) return FdOf(seen);
    const int opened = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return -1;
    if (!g_descriptors.compare_exchange_strong(seen, Pair(self, opened))) {
        // Another thread of this process opened one first; seen is its.
        close(opened);
        return FdOf(seen);
    }
    // The parent's, inherited (pid 0: none yet): no thread of this process
    // uses it, each finds another process recorded with it.
    if (PidOf(seen) != 0) close(FdOf(seen));
    return opened;
}

} // namespace

int Reopen(int fd, int flags)
{
    const int folder = DescriptorsFolder();
    if (folder < 0) return open(DescriptorName(fd).c_str(), flags);
    return openat(folder, std::to_string(fd).c_str(), flags);
}

bool IsServiceUser(uid_t uid) { return FXTrustedPath::IsTrustedUser(uid); }

namespace {

// Whether the kernel lacks openat2 (the walks then look at the mount of
// each folder they open).
std::atomic<bool> g_noOpenat2{false};

// openat2 of path at at, with flags and resolve.
int OpenAt2(int at, const char* path, int flags, unsigned long long resolve)
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = resolve;
    return static_cast<int>(syscall(SYS_openat2, at, path, &how, sizeof how));
}

void Record(std::map<std::string, bool>* created, const std::string& made)
{
    if (created != nullptr) (*created)[made] = true;
}

// A folder the walk made, known to the job for its whole life, and looked
// at already for what other runs left (nothing: it is new). lends: it kept
// what its folder lent it, which it lends on. 0, or -1 with errno where it
// cannot be examined: unrecorded, it would be taken for anyone's.
int RecordMade(CRestoreJob* job, int fd, const std::string& path, bool lends)
{
    FXFileIdentity identity;
    if (job == nullptr) return 0;
    if (CRestoreJob::Identify(fd, identity) != 0) {
        KXLOG(-1, "The folder [%s] made for the restore cannot be examined: %s", path.c_str(),
              FXErrorUtil::ErrNoText(errno).c_str());
        return -1;
    }
    job->RecordFolder(path, identity, CRestoreJob::kMade, lends);
    job->FirstLookAtFolder(identity);
    return 0;
}

// The folder held by made, just made at name in folder and refused before
// anything was put in it, removed where the name still leads to it and it
// is still empty; else left, and logged.
void RemoveMadeFolder(int folder, const std::string& name, int made, const std::string& path)
{
    const int error = errno;
    struct stat status, at;
    if (fstat(made, &status) != 0 || fstatat(folder, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != at.st_dev || status.st_ino != at.st_ino || unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
        KXLOG(-1, "The folder [%s] the restore made and refused is left", path.c_str());
    errno = error;
}

} // namespace

int OpenBeneath(int at, const std::string& rest)
{
    if (rest.empty()) return fcntl(at, F_DUPFD_CLOEXEC, 0);
    return OpenAt2(at, utfToMbe(rest).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
}

namespace {

// The refusals of file systems said since the job began (their reasons),
// so that each is said once a job, not at every step of every item below
// it; and, of each thread, the item its last refusal named and the item
// its walk is for now.
struct SSaid {
    std::mutex lock;
    std::unordered_set<std::string> reasons; // guarded by lock
    std::string destination;                 // guarded by lock: of the job that began last
};

SSaid& Said()
{
    static SSaid* said = new SSaid; // never destroyed: used until the process ends
    return *said;
}

// Reasons said this many are forgotten: a service's jobs go on for years.
constexpr size_t kMostReasons = 1024;
thread_local std::string t_lastRefused;
thread_local const std::string* t_item = nullptr;

// The walk of a step for item: its refusal names item.
struct SForItem {
    explicit SForItem(const std::string& item) : previous(t_item) { t_item = &item; }
    ~SForItem() { t_item = previous; }
    const std::string* previous;
};

// The point a refusal of a file system names ("[point] is a file
// system ..."), else the reason whole.
std::string PointOf(const std::string& why)
{
    const size_t end = why.find("] is a file system");
    return !why.empty() && why[0] == '[' && end != std::string::npos ? why.substr(0, end + 1) : why;
}

// Logs a refusal of item's step by a file system: the reason in full the
// first time the job meets it, then one short line an item.
void SayRefused(const char* what, const std::string& item, const std::string& why)
{
    if (item == t_lastRefused) return;
    t_lastRefused = item;
    SSaid& said = Said();
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(said.lock);
        if (said.reasons.size() >= kMostReasons) said.reasons.clear();
        first = said.reasons.insert(why).second;
    }
    if (first)
        KXLOG(-1, "%s [%s] cannot be reached: %s", what, item.c_str(), why.c_str());
    else
        KXLOG(-1, "%s [%s] cannot be reached: the file system of %s is refused, as logged before", what, item.c_str(),
              PointOf(why).c_str());
}

} // namespace

void JobBegins(const std::string& destination)
{
    t_lastRefused.clear();
    SSaid& said = Said();
    std::lock_guard<std::mutex> hold(said.lock);
    if (said.destination == destination) return;
    said.destination = destination;
    said.reasons.clear();
}

int OpenEntry(int folder, const char* name, int flags, const std::string& path, bool* refused)
{
    if (refused != nullptr) *refused = false;
    // The kernel refuses to cross a mount (EXDEV) at no cost of its own:
    // only an entry where a file system is mounted is looked at.
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        int fd = OpenAt2(folder, name, flags, RESOLVE_NO_XDEV);
        if (fd >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EPERM)) return fd;
        if (errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    int fd = openat(folder, name, flags);
    if (fd < 0) return -1;
    std::string why;
    if (const int error = FXMountInfo::CheckMounter(fd, why)) {
        close(fd);
        if (t_item != nullptr)
            SayRefused("The restore path", *t_item, "nothing is restored at [" + path + "]: " + why);
        else
            KXLOG(-1, "Nothing is restored at [%s]: %s", path.c_str(), why.c_str());
        if (refused != nullptr) *refused = true;
        errno = error;
        return -1;
    }
    return fd;
}

int OpenFolderFromRoot(const std::string& path, int flags, FXFileIdentity* identity, struct stat* status,
                       bool* identified)
{
    if (identified != nullptr) *identified = false;
    if (path.empty() || path[0] != '/' || g_noOpenat2.load(std::memory_order_relaxed)) return -1;
    const int fd = OpenAt2(AT_FDCWD, path.c_str(), flags, RESOLVE_NO_SYMLINKS);
    if (fd < 0) return -1;
    // Its own mount and every one above it: those the walk crossed, and the
    // one at its name, which the walk to its folder looks at apart. The
    // folder's identity comes from the same look, which asks no file system
    // (a FUSE daemon that stopped answering would hold the step).
    std::string why;
    struct statx made;
    const bool looked =
        identity != nullptr &&
        statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_BASIC_STATS | STATX_BTIME | FXMountInfo::kUniqueMountIdMask, &made) == 0 &&
        (made.stx_mask & FXMountInfo::kUniqueMountIdMask) != 0;
    if ((looked ? FXMountInfo::CheckMounterOf(fd, made, why) : FXMountInfo::CheckMounter(fd, why)) == 0) {
        if (looked && CRestoreJob::Identify(fd, made, *identity, status) == 0 && identified != nullptr)
            *identified = true;
        return fd;
    }
    close(fd);
    return -1;
}

int WalkDown(int at, const std::string& from, const std::string& dir, EMissing missing,
             std::map<std::string, bool>* created, const std::string& shownDestination, CRestoreJob* job)
{
    const char* shown = shownDestination.empty() ? "/" : shownDestination.c_str();
    std::vector<std::pair<std::string, std::string>> components; // as given, and for the system
    const std::string rest = RestBelow(from, dir);
    for (size_t pos = 0; pos < rest.size();) {
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        std::string component = rest.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            KXLOG(-1, "The restore path [%s] climbs out of its folder below the restore destination [%s]", dir.c_str(),
                  shown);
            errno = EINVAL;
            return -1;
        }
        components.emplace_back(component, utfToMbe(component));
    }
    // Where every folder is there and no link stands in the way, the kernel
    // walks it in one call; anything else (a link, a missing folder, a name
    // too long, an older kernel) takes the walk below, which says what stood
    // in the way.
    int fd = OpenBeneath(at, rest);
    if (fd >= 0) return fd;
    int current = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return -1;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    std::string sofar = from;
    for (const auto& named : components) {
        const std::string& component = named.second;
        sofar += "/" + named.first;
        int error = 0;
        bool made = false;
        int next = OpenEntry(current, component.c_str(), flags, sofar);
        if (next < 0 && errno == ENOENT && missing == EMissing::kMake) {
            if (mkdirat(current, component.c_str(), 0700) == 0) {
                Record(created, sofar);
                made = true;
            } else if (errno != EEXIST) {
                error = errno;
            }
            if (error == 0) next = OpenEntry(current, component.c_str(), flags, sofar);
        }
        if (next < 0) {
            if (error == 0) error = errno;
            struct stat status;
            if (fstatat(current, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                KXLOG(-1, "A link stands at [%s] below the restore destination [%s]: nothing is restored through it",
                      sofar.c_str(), shown);
                error = ELOOP;
            }
            close(current);
            errno = error;
            return -1;
        }
        bool lent = false;
        const bool refused =
            made && RestoreMadeItem::TakeNothingFromFolder(job, current, next, RestoreMadeItem::EItem::kFolder, 0700,
                                                           sofar, nullptr, nullptr, nullptr, &lent) != 0;
        if (refused) {
            RemoveMadeFolder(current, component, next, sofar);
            if (created != nullptr) created->erase(sofar);
        }
        if (refused || (made && RecordMade(job, next, sofar, lent) != 0)) {
            CloseKeepingErrno(next);
            CloseKeepingErrno(current);
            return -1;
        }
        close(current);
        current = next;
    }
    return current;
}

int ReachByRule(const std::string& dir, EMissing missing, std::map<std::string, bool>* created, CRestoreJob* job,
                const char* what, const std::string& path)
{
    const std::string shown = dir.empty() ? "/" : dir;
    // A link of the job's own leads where the backup or the caller said,
    // wherever it stands now and whoever owns it.
    FXTrustedPath::FRefuseLink refuse;
    if (job != nullptr)
        refuse = [job](int fd, const struct stat&) {
            FXFileIdentity identity;
            if (CRestoreJob::Identify(fd, identity) != 0) return std::string("is a link that cannot be examined");
            return job->IsJobsLink(identity) ? std::string("is a link of this restore's own, which leads where the "
                                                           "backup or the caller said")
                                             : std::string();
        };
    STrustedWalk walk = FXTrustedPath::Walk(shown, refuse);
    if (walk.error != 0) {
        // A refused link is named as a link below a destination is.
        const size_t end = walk.why.find("] is a link");
        if (walk.error == ELOOP && !walk.why.empty() && walk.why[0] == '[' && end != std::string::npos)
            KXLOG(-1, "A link stands at [%s] on the way to [%s]: nothing is restored through it (%s)",
                  walk.why.substr(1, end - 1).c_str(), path.c_str(), walk.why.c_str());
        else if (walk.error == EPERM)
            SayRefused(what, path, walk.why);
        else
            KXLOG(-1, "%s [%s] cannot be reached: %s", what, path.c_str(), walk.why.c_str());
        errno = walk.error;
        return -1;
    }
    if (walk.rest.empty()) return walk.fd;
    if (missing == EMissing::kLeave) {
        close(walk.fd);
        errno = ENOENT;
        return -1;
    }
    const std::string& rest = walk.rest;
    const bool named = dir.size() > rest.size() && dir.compare(dir.size() - rest.size(), rest.size(), rest) == 0 &&
                       dir[dir.size() - rest.size() - 1] == '/';
    if (!named) {
        // A link that leads nowhere yet: what the job names is not made at
        // the place it happens to point to.
        close(walk.fd);
        KXLOG(-1, "%s [%s] leads through a link to a folder that does not exist: nothing is made", what, path.c_str());
        errno = ENOENT;
        return -1;
    }
    const std::string from = dir.substr(0, dir.size() - rest.size() - 1);
    int fd = WalkDown(walk.fd, from, dir, EMissing::kMake, created, from, job);
    CloseKeepingErrno(walk.fd);
    return fd;
}

int JobFolder(CRestoreJob& job, const std::string& dir, EMissing missing, std::map<std::string, bool>* created,
              const std::string& path, EOutside outside)
{
    const std::string& dest = job.Destination();
    const SForItem item(path);
    if (job.DestinationFd() >= 0 && (dir == dest || IsBelow(dest, dir)))
        return WalkDown(job.DestinationFd(), dest, dir, missing, created, dest, &job);
    if (job.DestinationFd() >= 0 && outside == EOutside::kRefused) {
        KXLOG(-1, "The restore path [%s] lies outside the restore destination [%s]", path.c_str(), dest.c_str());
        errno = EINVAL;
        return -1;
    }
    return ReachByRule(dir, missing, created, &job, "The restore path", path);
}

int ItemFolder(CRestoreJob& job, const std::string& path, std::string& name, bool* borrowed)
{
    size_t slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        KXLOG(-1, "The restore path [%s] names no item", path.c_str());
        errno = EINVAL;
        return -1;
    }
    if (job.DestinationFd() >= 0 && path == job.Destination()) {
        name = ".";
        return fcntl(job.DestinationFd(), F_DUPFD_CLOEXEC, 0);
    }
    // The folder the item's data step wrote it into: the item it made is
    // there, wherever the folder went since.
    int folder = borrowed != nullptr ? job.MyKeptFolder(path) : -1;
    if (borrowed != nullptr) *borrowed = folder >= 0;
    if (folder < 0) folder = job.KeptFolder(path);
    if (folder < 0) folder = JobFolder(job, path.substr(0, slash), EMissing::kLeave, nullptr, path, EOutside::kFromRoot);
    if (folder >= 0) name = utfToMbe(last);
    return folder;
}

namespace {

// No other user can put or move an entry in or out of the folder of status
// parent: it is root's or the effective user's (or owner's, where one is
// given) and writable by no one else; or (kTrusted) it is theirs and
// sticky, and the entry of status child is theirs too, which no one else
// may rename there.
constexpr uid_t kNoOwner = static_cast<uid_t>(-1);
bool NoOtherUserChanges(const CRestoreJob& job, const struct stat& parent, const struct stat& child, ESticky sticky,
                        uid_t owner = kNoOwner)
{
    const auto theirs = [&](uid_t uid) { return job.IsServiceUser(uid) || (owner != kNoOwner && uid == owner); };
    if (!theirs(parent.st_uid)) return false;
    if ((parent.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return sticky == ESticky::kTrusted && (parent.st_mode & S_ISVTX) != 0 && theirs(child.st_uid);
}

// The deepest folders of a chain walked up, at most: more is a loop.
constexpr int kDeepestChain = 4096;

} // namespace

bool LiesWhereNoOtherUserCouldMoveIt(CRestoreJob& job, int folder, const struct stat& status, ESticky sticky,
                                     bool ownersFolders)
{
    const uid_t owner = ownersFolders && !job.IsServiceUser(status.st_uid) ? status.st_uid : kNoOwner;
    struct stat child;
    FXFileIdentity identity;
    if (CRestoreJob::Identify(folder, identity, &child) != 0) return false;
    if (!NoOtherUserChanges(job, child, status, sticky, owner)) return false;
    // In a folder the job made that no other user can write, only root put
    // the item, wherever others moved the folder (a file's other name aside:
    // root may have been led to make it).
    if ((child.st_mode & (S_IWGRP | S_IWOTH)) == 0 && !(S_ISREG(status.st_mode) && status.st_nlink > 1) &&
        job.IsMadeFolder(identity))
        return true;
    // Up from the item's folder by the kernel's own "..": the folders that
    // hold it now, whatever names led there. Those at or below a folder that
    // holds the chain only as the owner's are not remembered: theirs is no
    // chain for a root's item.
    std::vector<FXFileIdentity> walked;
    size_t ownersOnly = 0;
    int current = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    bool trusted = false;
    for (int depth = 0; current >= 0 && depth < kDeepestChain; ++depth) {
        if ((job.DestinationFd() >= 0 && identity.SameFile(job.DestinationIdentity())) || job.IsTrustedFolder(identity)) {
            trusted = true;
            break;
        }
        walked.push_back(identity);
        int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(current);
        current = parent;
        struct stat above;
        FXFileIdentity aboveIdentity;
        if (current < 0 || CRestoreJob::Identify(current, aboveIdentity, &above) != 0) break;
        if (aboveIdentity.SameFile(identity)) { // "/"
            trusted = true;
            break;
        }
        if (!NoOtherUserChanges(job, above, child, ESticky::kTrusted)) {
            if (owner == kNoOwner || !NoOtherUserChanges(job, above, child, ESticky::kTrusted, owner)) break;
            ownersOnly = walked.size();
        }
        child = above;
        identity = aboveIdentity;
    }
    if (current >= 0) close(current);
    if (trusted)
        for (size_t k = ownersOnly; k < walked.size(); ++k) job.RecordTrustedFolder(walked[k]);
    return trusted;
}

bool WayClosedToOthers(CRestoreJob& job, int folder, const FXFileIdentity& identity, const struct stat& status)
{
    if (job.DestinationFd() >= 0 && identity.device == job.DestinationIdentity().device &&
        identity.inode == job.DestinationIdentity().inode)
        return true;
    int parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    const bool closed = LiesWhereNoOtherUserCouldMoveIt(job, parent, status, ESticky::kTrusted);
    close(parent);
    return closed;
}

} // namespace RestoreWalk
