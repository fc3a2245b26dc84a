#include "filemeta/RestoreJob.h"

#include "filemeta/RestoreJobPrivate.h"
#include "filemeta/RestoreWalk.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using RestoreWalk::EMissing;

const char* const CRestoreJob::kNoDestination = "";

std::mutex CRestoreJobPrivate::s_currentLock;
std::shared_ptr<CRestoreJob> CRestoreJobPrivate::s_current;

SKeptIdentity SKeptIdentity::Of(const FXFileIdentity& identity, unsigned char how)
{
    SKeptIdentity kept;
    kept.device = identity.device;
    kept.inode = identity.inode;
    kept.generation = identity.generation;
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
    identity.born = born;
    identity.bornSeconds = bornSeconds;
    identity.bornNanoseconds = bornNanoseconds;
    return identity;
}

std::shared_ptr<CRestoreJob> CRestoreJobPrivate::Make() { return std::shared_ptr<CRestoreJob>(new CRestoreJob()); }

CRestoreJob::CRestoreJob() : d(new CRestoreJobPrivate) {}

CRestoreJob::~CRestoreJob()
{
    if (d->fd >= 0) close(d->fd);
    if (d->keptFd >= 0) close(d->keptFd);
}

namespace {

// A new job for dest (normal form; "" the whole tree), its destination
// reached by the rule of FXTrustedPath, made when missing with kMake; the
// current job when dest still leads to the folder it holds. Null with
// errno, logged. Called under the current job's lock.
std::shared_ptr<CRestoreJob> Reach(const std::string& dest, const std::string& given, EMissing missing,
                                   std::map<std::string, bool>* created)
{
    std::shared_ptr<CRestoreJob>& current = CRestoreJobPrivate::s_current;
    if (dest.empty()) {
        if (current && current->Destination().empty()) return current;
        return CRestoreJobPrivate::Make();
    }
    int fd = RestoreWalk::ReachByRule(dest, missing, created, nullptr, "The restore destination", given);
    if (fd < 0) {
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR)
            KXLOG(-1, "The restore destination [%s] cannot be %s: %s", given.c_str(),
                  missing == EMissing::kMake ? "made" : "reached", FXErrorUtil::ErrNoText(error).c_str());
        errno = error;
        return nullptr;
    }
    FXFileIdentity identity;
    if (FXFileIdentity::Read(fd, 0, identity) != 0) {
        RestoreWalk::CloseKeepingErrno(fd);
        return nullptr;
    }
    // Named again: the same job only while the name leads to the same
    // folder; a folder put at the name since is another job's.
    if (current && current->Destination() == dest && current->DestinationIdentity().SameFile(identity)) {
        close(fd);
        return current;
    }
    std::shared_ptr<CRestoreJob> job = CRestoreJobPrivate::Make();
    CRestoreJobPrivate& p = CRestoreJobPrivate::Of(*job);
    p.name = dest;
    p.fd = fd;
    p.identity = identity;
    return job;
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

} // namespace

int CRestoreJob::Begin(const std::string& destination, std::map<std::string, bool>* created)
{
    if (destination.empty()) {
        End();
        return 0;
    }
    std::string dest;
    if (!Normal(destination, dest)) return -1;
    // Held across the walk: two names given at once end as one of them,
    // whole.
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_currentLock);
    std::shared_ptr<CRestoreJob> job = Reach(dest, destination, EMissing::kMake, created);
    if (!job) return -1;
    CRestoreJobPrivate::s_current = job;
    return 0;
}

void CRestoreJob::End()
{
    std::shared_ptr<CRestoreJob> ended;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_currentLock);
    ended.swap(CRestoreJobPrivate::s_current);
}

std::shared_ptr<CRestoreJob> CRestoreJob::Current()
{
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_currentLock);
    if (!CRestoreJobPrivate::s_current) CRestoreJobPrivate::s_current = CRestoreJobPrivate::Make();
    return CRestoreJobPrivate::s_current;
}

std::shared_ptr<CRestoreJob> CRestoreJob::Serving(const std::string& destination, EMissing missing,
                                              std::map<std::string, bool>* created)
{
    if (destination.empty()) return Current();
    std::string dest;
    if (!Normal(destination, dest)) return nullptr;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_currentLock);
    std::shared_ptr<CRestoreJob>& current = CRestoreJobPrivate::s_current;
    // The steps of a job name its destination at every call: the job's own
    // name is the job, not walked again.
    if (current && current->Destination() == dest) return current;
    std::shared_ptr<CRestoreJob> job = Reach(dest, destination, missing, created);
    if (job) current = job;
    return job;
}

const std::string& CRestoreJob::Destination() const { return d->name; }

int CRestoreJob::DestinationFd() const { return d->fd; }

const FXFileIdentity& CRestoreJob::DestinationIdentity() const { return d->identity; }

void CRestoreJob::Record(const std::string& path, const FXFileIdentity& identity, EHow how)
{
    const SInodeKey key{identity.device, identity.inode};
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->items.find(path);
    if (found != d->items.end()) {
        // The name now holds another item of the job's own making.
        auto named = d->names.find(SInodeKey{found->second.device, found->second.inode});
        if (named != d->names.end() && named->second == &found->first) d->names.erase(named);
        found->second = SKeptIdentity::Of(identity, how);
    } else {
        found = d->items.emplace(path, SKeptIdentity::Of(identity, how)).first;
    }
    d->names[key] = &found->first;
}

CRestoreJob::EStanding CRestoreJob::Look(const std::string& path, const FXFileIdentity& identity,
                                         std::string* otherName) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->items.find(path);
    if (found != d->items.end())
        return found->second.Identity().SameFile(identity) ? EStanding::kJobs : EStanding::kAnotherStands;
    auto named = d->names.find(SInodeKey{identity.device, identity.inode});
    if (named != d->names.end()) {
        const SKeptIdentity& kept = d->items.at(*named->second);
        if (kept.Identity().SameFile(identity)) {
            if (otherName != nullptr) *otherName = *named->second;
            return EStanding::kJobsUnderAnotherName;
        }
    }
    return EStanding::kUnknown;
}

unsigned CRestoreJob::HowKnown(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->items.find(path);
    return found == d->items.end() ? 0u : found->second.how;
}

namespace {

using KeptIdentities = std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash>;

void Keep(KeptIdentities& kept, const FXFileIdentity& identity)
{
    kept[SInodeKey{identity.device, identity.inode}] = SKeptIdentity::Of(identity, 0);
}

bool Holds(const KeptIdentities& kept, const FXFileIdentity& identity)
{
    auto found = kept.find(SInodeKey{identity.device, identity.inode});
    return found != kept.end() && found->second.Identity().SameFile(identity);
}

} // namespace

void CRestoreJob::RecordTrustedFolder(const FXFileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(d->lock);
    Keep(d->trustedFolders, identity);
}

bool CRestoreJob::IsTrustedFolder(const FXFileIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    return Holds(d->trustedFolders, identity);
}

void CRestoreJob::RecordLink(const FXFileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(d->lock);
    Keep(d->links, identity);
}

bool CRestoreJob::IsJobsLink(const FXFileIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    return Holds(d->links, identity);
}

void CRestoreJob::KeepFolder(const std::string& path, int fd)
{
    int previous = -1;
    {
        std::lock_guard<std::mutex> lock(d->lock);
        previous = d->keptFd;
        d->keptFd = fd;
        d->keptPath = fd < 0 ? std::string() : path;
    }
    if (previous >= 0) close(previous);
}

int CRestoreJob::KeptFolder(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    return d->keptFd >= 0 && d->keptPath == path ? fcntl(d->keptFd, F_DUPFD_CLOEXEC, 0) : -1;
}

bool CRestoreJob::OtherFolderThanLast(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(d->lock);
    if (d->lastDataFolder == dir) return false;
    d->lastDataFolder = dir;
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
    return d->items.size();
}
