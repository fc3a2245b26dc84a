#include "filemeta/RestoreJob.h"

#include "filemeta/RestoreJobPrivate.h"
#include "filemeta/RestoreWalk.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using RestoreWalk::EMissing;

const char* const CRestoreJob::kNoDestination = "";

std::mutex CRestoreJobPrivate::s_jobsLock;
std::vector<std::shared_ptr<CRestoreJob>> CRestoreJobPrivate::s_jobs;

SKeptIdentity SKeptIdentity::Of(const FXFileIdentity& identity, unsigned char how)
{
    SKeptIdentity kept;
    kept.device = identity.device;
    kept.inode = identity.inode;
    kept.generation = identity.generation;
    kept.generationKept = identity.generationKept;
    kept.born = identity.born;
    kept.bornSeconds = identity.bornSeconds;
    kept.bornNanoseconds = identity.bornNanoseconds;
    kept.how = how;
    return kept;
}

FXFileIdentity SKeptIdentity::Identity() const
{
    FXFileIdentity identity;
    identity.device = device;
    identity.inode = inode;
    identity.generation = generation;
    identity.generationKept = generationKept;
    identity.born = born;
    identity.bornSeconds = bornSeconds;
    identity.bornNanoseconds = bornNanoseconds;
    return identity;
}

namespace {

void Close(SRecentItem& item)
{
    if (item.held >= 0) close(item.held);
    item.held = -1;
    item.heldReadable = false;
}

} // namespace

CRestoreJobPrivate::~CRestoreJobPrivate()
{
    if (fd >= 0) close(fd);
    for (SThreadItems& mine : threads) {
        for (SRecentItem& item : mine.recent) Close(item);
        if (mine.folder >= 0) close(mine.folder);
    }
}

SThreadItems& CRestoreJobPrivate::Mine()
{
    const std::thread::id self = std::this_thread::get_id();
    for (SThreadItems& mine : threads)
        if (mine.thread == self) return mine;
    threads.emplace_back();
    threads.back().thread = self;
    return threads.back();
}

void CRestoreJobPrivate::ForgetFiles(const std::string& path)
{
    for (SThreadItems& mine : threads) {
        for (auto item = mine.recent.begin(); item != mine.recent.end();) {
            if (item->path != path) {
                ++item;
                continue;
            }
            Close(*item);
            item = mine.recent.erase(item);
        }
    }
}

const SRecentItem* CRestoreJobPrivate::FileAt(const std::string& path) const
{
    for (const SThreadItems& mine : threads)
        for (const SRecentItem& item : mine.recent)
            if (item.path == path) return &item;
    return nullptr;
}

void CRestoreJobPrivate::ForgetFolder(const std::string& path)
{
    auto found = folders.find(path);
    if (found == folders.end()) return;
    auto named = names.find(SInodeKey{found->second.device, found->second.inode});
    if (named != names.end() && named->second == &found->first) names.erase(named);
    folders.erase(found);
}

std::shared_ptr<CRestoreJob> CRestoreJobPrivate::Make() { return std::shared_ptr<CRestoreJob>(new CRestoreJob()); }

CRestoreJob::CRestoreJob() : d(new CRestoreJobPrivate) {}

CRestoreJob::~CRestoreJob() = default;

int CRestoreJob::Identify(int fd, FXFileIdentity& identity, struct stat* status)
{
    return FXFileIdentity::Read(fd, FXFileIdentity::kGeneration | FXFileIdentity::kGenerationOfAnyDescriptor, identity,
                                status);
}

namespace {

// How a kept identity answers for the item found: the same file, another
// one, or (a file system that keeps neither a generation nor a birth time,
// the item not held open) no telling.
enum class EMatch { kSame, kOther, kCannotTell };

EMatch Match(const SKeptIdentity& kept, int held, const FXFileIdentity& found)
{
    // A file held open keeps its inode: no other file has its number.
    if (held >= 0) return kept.device == found.device && kept.inode == found.inode ? EMatch::kSame : EMatch::kOther;
    const FXFileIdentity identity = kept.Identity();
    if (!identity.SameFile(found)) return EMatch::kOther;
    return identity.TellsReuse() ? EMatch::kSame : EMatch::kCannotTell;
}

CRestoreJob::EStanding StandingOf(EMatch match)
{
    switch (match) {
    case EMatch::kSame: return CRestoreJob::EStanding::kJobs;
    case EMatch::kOther: return CRestoreJob::EStanding::kAnotherStands;
    case EMatch::kCannotTell: break;
    }
    return CRestoreJob::EStanding::kUnknown;
}

// The destination as given, in normal form; false (EINVAL, logged) for a
// relative one.
bool Normal(const std::string& given, std::string& dest)
{
    if (RestoreWalk::NormalDestination(given, dest)) return true;
    KXLOG(-1, "The restore destination [%s] is not an absolute path", given.c_str());
    errno = EINVAL;
    return false;
}

// The whole tree's job, begun when there is none. Under the jobs' lock.
std::shared_ptr<CRestoreJob> TreeJob()
{
    for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs)
        if (job->DestinationFd() < 0) return job;
    CRestoreJobPrivate::s_jobs.push_back(CRestoreJobPrivate::Make());
    return CRestoreJobPrivate::s_jobs.back();
}

// The job of dest (normal form, not the whole tree), walked afresh: the one
// there while the name leads to the folder it holds, else a new one in its
// place. Null with errno, logged.
std::shared_ptr<CRestoreJob> Reach(const std::string& dest, const std::string& given, EMissing missing,
                                   std::map<std::string, bool>* created)
{
    // Named again while the name leads to the folder a job holds: that
    // job. The folder is held open, so an inode number equal to its own is
    // that folder, whichever way the name leads there.
    {
        std::shared_ptr<CRestoreJob> held;
        {
            std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
            for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs)
                if (job->DestinationFd() >= 0 && job->Destination() == dest) held = job;
        }
        struct stat now;
        if (held && stat(dest.c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
            held->DestinationIdentity().device == static_cast<uint64_t>(now.st_dev) &&
            held->DestinationIdentity().inode == static_cast<uint64_t>(now.st_ino))
            return held;
    }
    // Walked without the lock: another thread's steps need not wait for it.
    // Two threads that name one destination at once end with one job, the
    // one of the folder the name led to last.
    int fd = RestoreWalk::ReachByRule(dest, missing, created, nullptr, "The restore destination", given);
    if (fd < 0) {
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR)
            KXLOG(-1, "The restore destination [%s] cannot be %s: %s", given.c_str(),
                  missing == EMissing::kMake ? "made" : "reached", FXErrorUtil::ErrNoText(error).c_str());
        errno = error;
        return nullptr;
    }
    // The folder held is open: an inode number equal to its own is that
    // folder, on any file system; the status alone tells (the common case,
    // at every step that names its destination).
    FXFileIdentity identity;
    if (FXFileIdentity::Read(fd, 0, identity) != 0) {
        RestoreWalk::CloseKeepingErrno(fd);
        return nullptr;
    }
    const auto holds = [&identity](const std::shared_ptr<CRestoreJob>& job) {
        return job->DestinationIdentity().device == identity.device && job->DestinationIdentity().inode == identity.inode;
    };
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    std::vector<std::shared_ptr<CRestoreJob>>& jobs = CRestoreJobPrivate::s_jobs;
    const auto isNamed = [&dest](const std::shared_ptr<CRestoreJob>& job) {
        return job->DestinationFd() >= 0 && job->Destination() == dest;
    };
    auto named = std::find_if(jobs.begin(), jobs.end(), isNamed);
    if (named != jobs.end() && holds(*named)) {
        close(fd);
        return *named;
    }
    // A new job: its destination as every identity is compared with it.
    if (CRestoreJob::Identify(fd, identity) != 0) {
        RestoreWalk::CloseKeepingErrno(fd);
        return nullptr;
    }
    std::shared_ptr<CRestoreJob> job = CRestoreJobPrivate::Make();
    CRestoreJobPrivate& p = CRestoreJobPrivate::Of(*job);
    p.name = dest;
    p.fd = fd;
    p.identity = identity;
    if (named != jobs.end()) {
        *named = job;
    } else {
        jobs.push_back(job);
    }
    return job;
}

} // namespace

int CRestoreJob::Begin(const std::string& destination, std::map<std::string, bool>* created)
{
    if (destination.empty()) {
        End();
        return 0;
    }
    return Serving(destination, "", EMissing::kMake, created) ? 0 : -1;
}

void CRestoreJob::End()
{
    std::vector<std::shared_ptr<CRestoreJob>> ended;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    ended.swap(CRestoreJobPrivate::s_jobs);
}

void CRestoreJob::End(const std::string& destination)
{
    std::string dest;
    if (!RestoreWalk::NormalDestination(destination, dest)) return;
    std::shared_ptr<CRestoreJob> ended;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    std::vector<std::shared_ptr<CRestoreJob>>& jobs = CRestoreJobPrivate::s_jobs;
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
        if ((*job)->Destination() != dest) continue;
        ended = *job;
        jobs.erase(job);
        return;
    }
}

std::shared_ptr<CRestoreJob> CRestoreJob::Current(const std::string& path)
{
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    std::shared_ptr<CRestoreJob> deepest;
    for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs) {
        const std::string& dest = job->Destination();
        if (job->DestinationFd() < 0 || (path != dest && !RestoreWalk::IsBelow(dest, path))) continue;
        if (!deepest || dest.size() > deepest->Destination().size()) deepest = job;
    }
    return deepest ? deepest : TreeJob();
}

std::shared_ptr<CRestoreJob> CRestoreJob::Serving(const std::string& destination, const std::string& path,
                                              EMissing missing, std::map<std::string, bool>* created)
{
    if (destination.empty()) return Current(path);
    std::string dest;
    if (!Normal(destination, dest)) return nullptr;
    if (dest.empty()) {
        std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
        return TreeJob();
    }
    return Reach(dest, destination, missing, created);
}

const std::string& CRestoreJob::Destination() const { return d->name; }

int CRestoreJob::DestinationFd() const { return d->fd; }

const FXFileIdentity& CRestoreJob::DestinationIdentity() const { return d->identity; }

void CRestoreJob::Record(const std::string& path, const FXFileIdentity& identity, EHow how)
{
    std::lock_guard<std::mutex> lock(d->lock);
    d->ForgetFolder(path);
    SThreadItems& mine = d->Mine();
    auto item = mine.recent.begin();
    while (item != mine.recent.end() && item->path != path) ++item;
    SRecentItem recorded;
    if (item != mine.recent.end()) {
        recorded = std::move(*item);
        mine.recent.erase(item);
    } else if (mine.recent.size() == SThreadItems::kRecent) {
        Close(mine.recent.back());
        mine.recent.pop_back();
    }
    // Another file at the name: what held the last one open goes.
    if (recorded.held >= 0 && !(recorded.identity.device == identity.device && recorded.identity.inode == identity.inode))
        Close(recorded);
    recorded.path = path;
    recorded.identity = SKeptIdentity::Of(identity, how);
    mine.recent.insert(mine.recent.begin(), std::move(recorded));
}

void CRestoreJob::HoldOpen(const std::string& path, int fd, bool closedFolder)
{
    // A descriptor of the file itself (O_PATH: no writer is kept open, which
    // would make running it fail), whatever its name leads to now: at its
    // name in the folder the data step kept, when that is the very file (fd
    // holds it: no other has its number), else through the kernel's own link
    // to it, which costs a walk of /proc.
    int folder = -1;
    SKeptIdentity made;
    {
        std::lock_guard<std::mutex> lock(d->lock);
        SThreadItems& mine = d->Mine();
        if (mine.folder >= 0 && mine.folderPath == path && !mine.recent.empty() && mine.recent.front().path == path) {
            folder = mine.folder;
            made = mine.recent.front().identity;
        }
    }
    int held = -1;
    bool readable = false;
    if (folder >= 0) {
        // The folder is this thread's own, replaced only by its next data
        // step. What stands at the name is opened for reading only where no
        // other user could have put anything there (never a device or a
        // FIFO of theirs).
        readable = closedFolder;
        held = openat(folder, utfToMbe(path.substr(path.rfind('/') + 1)).c_str(),
                      (readable ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH) | O_NOFOLLOW | O_CLOEXEC);
        struct stat found;
        if (held >= 0 && (fstat(held, &found) != 0 || static_cast<uint64_t>(found.st_dev) != made.device ||
                          static_cast<uint64_t>(found.st_ino) != made.inode)) {
            close(held);
            held = -1;
        }
    }
    if (held < 0) {
        readable = false;
        held = open(RestoreWalk::DescriptorName(fd).c_str(), O_PATH | O_CLOEXEC);
    }
    if (held < 0) return;
    std::lock_guard<std::mutex> lock(d->lock);
    SThreadItems& mine = d->Mine();
    for (SRecentItem& item : mine.recent) {
        if (item.path != path) continue;
        Close(item);
        item.held = held;
        item.heldReadable = readable;
        return;
    }
    close(held);
}

void CRestoreJob::RecordFolder(const std::string& path, const FXFileIdentity& identity, EHow how)
{
    const SInodeKey key{identity.device, identity.inode};
    std::lock_guard<std::mutex> lock(d->lock);
    // What any thread held at the name is gone: a folder stands there now.
    d->ForgetFiles(path);
    auto found = d->folders.find(path);
    if (found != d->folders.end()) {
        // The name now holds another folder of the job's own making.
        auto named = d->names.find(SInodeKey{found->second.device, found->second.inode});
        if (named != d->names.end() && named->second == &found->first) d->names.erase(named);
        found->second = SKeptIdentity::Of(identity, how);
    } else {
        found = d->folders.emplace(path, SKeptIdentity::Of(identity, how)).first;
    }
    d->names[key] = &found->first;
}

CRestoreJob::EStanding CRestoreJob::Look(const std::string& path, const FXFileIdentity& identity,
                                         std::string* otherName) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    if (const SRecentItem* file = d->FileAt(path)) return StandingOf(Match(file->identity, file->held, identity));
    auto found = d->folders.find(path);
    if (found != d->folders.end()) return StandingOf(Match(found->second, -1, identity));
    for (const SThreadItems& mine : d->threads) {
        for (const SRecentItem& item : mine.recent) {
            if (Match(item.identity, item.held, identity) != EMatch::kSame) continue;
            if (otherName != nullptr) *otherName = item.path;
            return EStanding::kJobsUnderAnotherName;
        }
    }
    auto named = d->names.find(SInodeKey{identity.device, identity.inode});
    if (named != d->names.end() && Match(d->folders.at(*named->second), -1, identity) == EMatch::kSame) {
        if (otherName != nullptr) *otherName = *named->second;
        return EStanding::kJobsUnderAnotherName;
    }
    return EStanding::kUnknown;
}

unsigned CRestoreJob::HowKnown(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    if (const SRecentItem* file = d->FileAt(path)) return file->identity.how;
    auto found = d->folders.find(path);
    return found == d->folders.end() ? 0u : found->second.how;
}

void CRestoreJob::RecordTrustedFolder(const FXFileIdentity& identity)
{
    // One that a folder made later in its freed inode could be taken for
    // is looked at again each time.
    if (!identity.TellsReuse()) return;
    std::lock_guard<std::mutex> lock(d->lock);
    d->trustedFolders[SInodeKey{identity.device, identity.inode}] = SKeptIdentity::Of(identity, 0);
}

bool CRestoreJob::IsTrustedFolder(const FXFileIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->trustedFolders.find(SInodeKey{identity.device, identity.inode});
    return found != d->trustedFolders.end() && Match(found->second, -1, identity) == EMatch::kSame;
}

void CRestoreJob::RecordLink(const FXFileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(d->lock);
    d->links[SInodeKey{identity.device, identity.inode}] = SKeptIdentity::Of(identity, 0);
}

bool CRestoreJob::IsJobsLink(const FXFileIdentity& identity) const
{
    // Any link that may be one of the job's is refused: an identity that
    // cannot tell reuse is taken for it.
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->links.find(SInodeKey{identity.device, identity.inode});
    return found != d->links.end() && found->second.Identity().SameFile(identity);
}

void CRestoreJob::KeepFolder(const std::string& path, int fd, const FXFileIdentity* closedWay)
{
    int previous = -1;
    {
        std::lock_guard<std::mutex> lock(d->lock);
        SThreadItems& mine = d->Mine();
        previous = mine.folder;
        mine.folder = fd;
        mine.folderPath = fd < 0 ? std::string() : path;
        mine.folderClosedWay = fd >= 0 && closedWay != nullptr;
        if (mine.folderClosedWay) mine.folderIdentity = *closedWay;
    }
    if (previous >= 0 && previous != fd) close(previous);
}

int CRestoreJob::MyKeptFolder(const std::string& path) const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(d->lock);
    for (const SThreadItems& mine : d->threads)
        if (mine.thread == self) return mine.folder >= 0 && mine.folderPath == path ? mine.folder : -1;
    return -1;
}

int CRestoreJob::ReadableHeld(const std::string& path, const struct stat& found, FXFileIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    const SRecentItem* file = d->FileAt(path);
    if (file == nullptr || file->held < 0 || !file->heldReadable ||
        file->identity.device != static_cast<uint64_t>(found.st_dev) ||
        file->identity.inode != static_cast<uint64_t>(found.st_ino))
        return -1;
    identity = file->identity.Identity();
    return fcntl(file->held, F_DUPFD_CLOEXEC, 0);
}

int CRestoreJob::TakeKeptFolder(const std::string& dir, FXFileIdentity& identity, struct stat& now)
{
    if (d->fd < 0 || !(dir == d->name || RestoreWalk::IsBelow(d->name, dir))) return -1;
    {
        std::lock_guard<std::mutex> lock(d->lock);
        SThreadItems& mine = d->Mine();
        const size_t slash = mine.folderPath.rfind('/');
        if (mine.folder < 0 || !mine.folderClosedWay || slash == std::string::npos || slash != dir.size() ||
            mine.folderPath.compare(0, slash, dir) != 0)
            return -1;
        identity = mine.folderIdentity;
    }
    // The folder the name leads to now: the very one kept (it is held open,
    // so its number is no other's).
    const std::string rest = RestoreWalk::RestBelow(d->name, dir);
    const int found = rest.empty() ? fstat(d->fd, &now)
                                   : fstatat(d->fd, utfToMbe(rest).c_str(), &now, AT_SYMLINK_NOFOLLOW);
    if (found != 0 || !S_ISDIR(now.st_mode) || static_cast<uint64_t>(now.st_dev) != identity.device ||
        static_cast<uint64_t>(now.st_ino) != identity.inode)
        return -1;
    std::lock_guard<std::mutex> lock(d->lock);
    SThreadItems& mine = d->Mine();
    if (mine.folder < 0 || !mine.folderClosedWay || mine.folderIdentity.inode != identity.inode) return -1;
    const int fd = mine.folder;
    mine.folder = -1;
    mine.folderPath.clear();
    mine.folderClosedWay = false;
    return fd;
}

int CRestoreJob::KeptFolder(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    for (const SThreadItems& mine : d->threads)
        if (mine.folder >= 0 && mine.folderPath == path) return fcntl(mine.folder, F_DUPFD_CLOEXEC, 0);
    return -1;
}

bool CRestoreJob::OtherFolderThanLast(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(d->lock);
    SThreadItems& mine = d->Mine();
    if (mine.lastDataFolder == dir) return false;
    mine.lastDataFolder = dir;
    return true;
}

bool CRestoreJob::FirstLookAtFolder(const FXFileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(d->lock);
    return d->lookedAt.insert(SInodeKey{identity.device, identity.inode}).second;
}

size_t CRestoreJob::RecordedItems() const
{
    std::lock_guard<std::mutex> lock(d->lock);
    size_t files = 0;
    for (const SThreadItems& mine : d->threads) files += mine.recent.size();
    return d->folders.size() + files;
}
