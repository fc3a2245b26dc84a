#include "filemeta/RestoreJob.h"

#include "filemeta/DescriptorBudget.h"
#include "filemeta/RestoreJobPrivate.h"
#include "filemeta/RestoreWalk.h"
#include "config/PlatformInfo.h"
#include "foundation/MountInfo.h"
#include "foundation/RandomDraw.h"
#include "foundation/UtfPath.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

uint64_t Rotate(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
}

// The thread's end gives back what every job kept for it.
struct SThreadEnd {
    bool began = false;
    ~SThreadEnd()
    {
        if (!began) return;
        const std::thread::id self = std::this_thread::get_id();
        std::vector<std::shared_ptr<CRestoreJob>> jobs;
        {
            std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
            jobs = CRestoreJobPrivate::s_jobs;
        }
        for (const std::shared_ptr<CRestoreJob>& job : jobs) CRestoreJobPrivate::Of(*job).ThreadEnded(self);
    }
};

thread_local SThreadEnd t_threadEnd;

} // namespace

uint64_t SHashKey::Of(const void* data, size_t size) const
{
    // SipHash-1-3.
    uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const size_t whole = size - size % 8;
    for (size_t at = 0; at < whole; at += 8) {
        uint64_t m;
        memcpy(&m, bytes + at, 8);
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(size) << 56;
    for (size_t at = whole; at < size; ++at) last |= static_cast<uint64_t>(bytes[at]) << (8 * (at - whole));
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t CFileRecords::KeyOf(uint64_t hash)
{
    const uint64_t key = (hash >> 8) & SFileRecord::kMask48;
    return key == 0 ? 1 : key;
}

uint32_t CFileRecords::Home(uint64_t key, uint32_t capacity)
{
    return static_cast<uint32_t>(((key >> 16) * capacity) >> 32);
}

uint32_t CFileRecords::Distance(uint32_t at, uint32_t home, uint32_t capacity)
{
    return at >= home ? at - home : at + capacity - home;
}

const SFileRecord* CFileRecords::Find(uint64_t hash) const
{
    const SPart& part = m_parts[hash >> 56];
    if (part.capacity == 0) return nullptr;
    const uint64_t key = KeyOf(hash);
    // Robin Hood order: a record lies no farther from its home than any
    // that passed it, so a probe ends at the first one nearer to its own.
    uint32_t at = Home(key, part.capacity);
    for (uint32_t distance = 0;; ++distance, at = at + 1 == part.capacity ? 0 : at + 1) {
        const SFileRecord& slot = part.slots[at];
        if (slot.Empty()) return nullptr;
        if (slot.Key() == key) return &slot;
        if (Distance(at, Home(slot.Key(), part.capacity), part.capacity) < distance) return nullptr;
    }
}

void CFileRecords::Place(SPart& part, SFileRecord record)
{
    uint32_t at = Home(record.Key(), part.capacity);
    for (uint32_t distance = 0;; ++distance, at = at + 1 == part.capacity ? 0 : at + 1) {
        SFileRecord& slot = part.slots[at];
        if (slot.Empty()) {
            slot = record;
            return;
        }
        const uint32_t theirs = Distance(at, Home(slot.Key(), part.capacity), part.capacity);
        if (theirs < distance) {
            std::swap(slot, record);
            distance = theirs;
        }
    }
}

void CFileRecords::Grow(SPart& part)
{
    // An eighth more each time: the records fill 83 to 94 hundredths of
    // their slots. A small part doubles, so that a job's first thousands of
    // files are not copied again at each few.
    const uint32_t capacity = part.capacity < 256 ? std::max<uint32_t>(8, part.capacity * 2)
                                                   : part.capacity + part.capacity / 8;
    SPart grown;
    grown.slots.reset(new SFileRecord[capacity]);
    grown.capacity = capacity;
    grown.used = part.used;
    for (uint32_t i = 0; i < part.capacity; ++i)
        if (!part.slots[i].Empty()) Place(grown, part.slots[i]);
    part = std::move(grown);
}

bool CFileRecords::Put(uint64_t hash, uint64_t tag)
{
    SPart& part = m_parts[hash >> 56];
    const uint64_t key = KeyOf(hash);
    if (const SFileRecord* found = Find(hash)) {
        const_cast<SFileRecord*>(found)->Set(key, tag);
        return false;
    }
    if (static_cast<uint64_t>(part.used + 1) * 100 > static_cast<uint64_t>(part.capacity) * 94) Grow(part);
    SFileRecord record;
    record.Set(key, tag);
    Place(part, record);
    ++part.used;
    ++m_size;
    return true;
}

void CFileRecords::Erase(uint64_t hash)
{
    SPart& part = m_parts[hash >> 56];
    const SFileRecord* found = Find(hash);
    if (found == nullptr) return;
    // Backward shift: each record after the hole that is not at its home
    // moves one nearer, which keeps the Robin Hood order.
    const uint32_t capacity = part.capacity;
    uint32_t hole = static_cast<uint32_t>(found - part.slots.get());
    for (;;) {
        const uint32_t next = hole + 1 == capacity ? 0 : hole + 1;
        const SFileRecord& slot = part.slots[next];
        if (slot.Empty() || Home(slot.Key(), capacity) == next) break;
        part.slots[hole] = slot;
        hole = next;
    }
    part.slots[hole] = SFileRecord();
    --part.used;
    --m_size;
}

size_t CFileRecords::Bytes() const
{
    size_t bytes = 0;
    for (const SPart& part : m_parts) bytes += part.capacity * sizeof(SFileRecord);
    return bytes;
}

CRestoreJobPrivate::~CRestoreJobPrivate()
{
    CDescriptorBudget::Leave(this);
    if (fd >= 0) close(fd);
    std::vector<int> kept;
    for (SHeldFile& file : held) kept.push_back(file.fd);
    for (SHeldFile& file : given) kept.push_back(file.fd);
    for (SThreadItems& mine : threads)
        if (mine.folder >= 0) kept.push_back(mine.folder);
    CDescriptorBudget::Give(kept.size());
    CDescriptorBudget::CloseAll(kept);
}

uint64_t CRestoreJobPrivate::TagOf(const FXFileIdentity& found, unsigned char how) const
{
    struct {
        uint64_t device, inode, generation;
        int64_t bornSeconds;
        uint32_t bornNanoseconds;
        uint32_t born;
    } fields = {found.device, found.inode, found.generation, found.born ? found.bornSeconds : 0,
                found.born ? found.bornNanoseconds : 0, found.born ? 1u : 0u};
    // The generation is compared whether the file system keeps one or not
    // (0 then), as SameFile compares it.
    const uint64_t print = key.Of(&fields, sizeof fields) & CFileRecords::kPrintMask;
    return print | (static_cast<uint64_t>(how & 7) << CFileRecords::kHowShift) |
           (found.TellsReuse() ? CFileRecords::kTellsReuse : 0);
}

SThreadItems& CRestoreJobPrivate::Mine()
{
    const std::thread::id self = std::this_thread::get_id();
    for (SThreadItems& mine : threads)
        if (mine.thread == self) return mine;
    t_threadEnd.began = true;
    threads.emplace_back();
    threads.back().thread = self;
    return threads.back();
}

bool CRestoreJobPrivate::Unhold(std::list<SHeldFile>::iterator file)
{
    heldByPath.Erase(file->pathHash, file);
    heldByInode.Erase(SInodeKey{file->identity.device, file->identity.inode}, file);
    if (file->lent == 0) return true;
    file->given = true;
    given.splice(given.end(), held, file);
    return false;
}

void CRestoreJobPrivate::Release(std::list<SHeldFile>::iterator file)
{
    if (Unhold(file)) {
        close(file->fd);
        CDescriptorBudget::Give();
        held.erase(file);
    }
    NoteOldest();
}

void CRestoreJobPrivate::GiveBackOldest(size_t count)
{
    std::vector<int> closed;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (; count > 0 && !held.empty(); --count) {
            std::list<SHeldFile>::iterator file = held.begin();
            if (!Unhold(file)) continue;
            closed.push_back(file->fd);
            held.erase(file);
        }
        NoteOldest();
    }
    CDescriptorBudget::CloseAll(closed);
    CDescriptorBudget::Give(closed.size());
}

void CRestoreJobPrivate::ForgetFile(const std::string& path)
{
    const uint64_t hash = PathHash(path);
    files.Erase(hash);
    if (std::list<SHeldFile>::iterator* named = heldByPath.Find(hash)) Release(*named);
}

const SHeldFile* CRestoreJobPrivate::HeldFor(uint64_t hash, const SFileRecord& record) const
{
    const std::list<SHeldFile>::iterator* named = heldByPath.Find(hash);
    return named != nullptr && (*named)->tag == record.Tag() ? &**named : nullptr;
}

void CRestoreJobPrivate::ThreadEnded(std::thread::id thread)
{
    std::lock_guard<std::mutex> guard(lock);
    streams.erase(std::remove(streams.begin(), streams.end(), thread), streams.end());
    for (auto mine = threads.begin(); mine != threads.end(); ++mine) {
        if (mine->thread != thread) continue;
        if (mine->folder >= 0) {
            close(mine->folder);
            CDescriptorBudget::Give();
            --keptFolders;
        }
        threads.erase(mine);
        return;
    }
}

bool CRestoreJobPrivate::Knows(const std::string& path) const
{
    const uint64_t hash = PathHash(path);
    std::lock_guard<std::mutex> guard(lock);
    return files.Find(hash) != nullptr || folders.count(path) != 0;
}

void CRestoreJobPrivate::ForgetFolder(const std::string& path)
{
    auto found = folders.find(path);
    if (found == folders.end()) return;
    auto named = names.find(SInodeKey{found->second.device, found->second.inode});
    if (named != names.end() && named->second == &found->first) names.erase(named);
    folders.erase(found);
}

std::shared_ptr<CRestoreJob> CRestoreJobPrivate::Make(uid_t user)
{
    std::shared_ptr<CRestoreJob> job(new CRestoreJob());
    job->d->serviceUser = user;
    return job;
}

CRestoreJob::CRestoreJob() : d(new CRestoreJobPrivate)
{
    d->key.k0 = FXRandomDraw::Next();
    d->key.k1 = FXRandomDraw::Next();
    CDescriptorBudget::ReadLimit();
    CDescriptorBudget::Join(d.get());
}

// What waits for an owner step that never came is given nothing: said, and
// counted.
CRestoreJob::~CRestoreJob() { d->grant.End(d->name); }

CRestoreGrant& CRestoreJob::Grant() const { return d->grant; }

int CRestoreJob::Identify(int fd, FXFileIdentity& identity, struct stat* status)
{
    return FXFileIdentity::Read(fd, FXFileIdentity::kGeneration | FXFileIdentity::kGenerationOfAnyDescriptor, identity,
                                status);
}

int CRestoreJob::Identify(int fd, const struct statx& made, FXFileIdentity& identity, struct stat* status)
{
    return FXFileIdentity::ReadFrom(fd, FXFileIdentity::kGeneration | FXFileIdentity::kGenerationOfAnyDescriptor, made,
                                    identity, status);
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

// How the job came to know the file of record (0: for its owner step alone).
unsigned HowOf(const SFileRecord& record)
{
    return static_cast<unsigned>((record.Tag() >> CFileRecords::kHowShift) & 7);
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

bool Serves(const std::shared_ptr<CRestoreJob>& job, uid_t user)
{
    return CRestoreJobPrivate::Of(*job).serviceUser == user;
}

// The whole tree's job for user, begun when there is none. Under the jobs'
// lock.
// The judgement of file systems reads the administrator's setting and
// logs its use through the platform, which lies above it.
void UseThePlatformsSettings()
{
    static std::once_flag settings;
    std::call_once(settings, [] {
        FXMountInfo::UseSettings(
            [](const char* section, const char* name) {
                std::string value;
                return KXPlatformInfo::getString(section, name, &value) != 0 ? value : std::string();
            },
            [](const std::string& text) { KXLOG(0, "%s", text.c_str()); });
    });
}

std::shared_ptr<CRestoreJob> TreeJob(uid_t user)
{
    UseThePlatformsSettings();
    for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs)
        if (job->DestinationFd() < 0 && Serves(job, user)) return job;
    CRestoreJobPrivate::s_jobs.push_back(CRestoreJobPrivate::Make(user));
    return CRestoreJobPrivate::s_jobs.back();
}

// The job of dest (normal form, not the whole tree) for user, walked
// afresh: the one there while the name leads to the folder it holds, else
// a new one in its place. Null with errno, logged.
std::shared_ptr<CRestoreJob> Reach(const std::string& dest, const std::string& given, EMissing missing,
                                   std::map<std::string, bool>* created, const std::string& path,
                                   struct stat* keptFolder, uid_t user)
{
    // Named again while the name leads to the folder a job holds: that
    // job. The folder is held open, so an inode number equal to its own is
    // that folder, whichever way the name leads there.
    {
        std::shared_ptr<CRestoreJob> held;
        {
            std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
            for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs)
                if (job->DestinationFd() >= 0 && job->Destination() == dest && Serves(job, user)) held = job;
        }
        if (held && keptFolder != nullptr && LookAtKeptFolder(*held, path.substr(0, path.rfind('/')), *keptFolder))
            return held;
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
    // A job this one replaces ends (and gives what waits for it) after the
    // lock every thread's step takes is let go.
    std::shared_ptr<CRestoreJob> replaced;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    std::vector<std::shared_ptr<CRestoreJob>>& jobs = CRestoreJobPrivate::s_jobs;
    const auto isNamed = [&dest, user](const std::shared_ptr<CRestoreJob>& job) {
        return job->DestinationFd() >= 0 && job->Destination() == dest && Serves(job, user);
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
    std::shared_ptr<CRestoreJob> job = CRestoreJobPrivate::Make(user);
    CRestoreJobPrivate& p = CRestoreJobPrivate::Of(*job);
    p.name = dest;
    p.fd = fd;
    p.identity = identity;
    if (named != jobs.end()) {
        replaced.swap(*named);
        *named = job;
    } else {
        jobs.push_back(job);
    }
    return job;
}

} // namespace

int CRestoreJob::Begin(const std::string& destination, std::map<std::string, bool>* created, bool stream)
{
    UseThePlatformsSettings();
    FXMountInfo::NewJob();
    RestoreWalk::JobBegins(destination);
    if (destination.empty()) {
        End();
        return 0;
    }
    std::shared_ptr<CRestoreJob> job = Serving(destination, "", EMissing::kMake, created);
    if (!job) return -1;
    if (!stream) return 0;
    // The calling thread's stream of the job, until it ends it.
    const std::thread::id self = std::this_thread::get_id();
    CRestoreJobPrivate& p = CRestoreJobPrivate::Of(*job);
    std::lock_guard<std::mutex> lock(p.lock);
    if (std::find(p.streams.begin(), p.streams.end(), self) == p.streams.end()) {
        p.Mine();
        p.streams.push_back(self);
    }
    return 0;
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
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::shared_ptr<CRestoreJob>> ended;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    std::vector<std::shared_ptr<CRestoreJob>>& jobs = CRestoreJobPrivate::s_jobs;
    // The destination's job of every effective user that served it.
    for (auto job = jobs.begin(); job != jobs.end();) {
        if ((*job)->Destination() != dest) {
            ++job;
            continue;
        }
        {
            // Another stream into the destination goes on: the job with it.
            CRestoreJobPrivate& p = CRestoreJobPrivate::Of(**job);
            std::lock_guard<std::mutex> streams(p.lock);
            p.streams.erase(std::remove(p.streams.begin(), p.streams.end(), self), p.streams.end());
            if (!p.streams.empty()) {
                ++job;
                continue;
            }
        }
        ended.push_back(*job);
        job = jobs.erase(job);
    }
}

namespace {

// The job that serves path for user (see CRestoreJob::Current).
std::shared_ptr<CRestoreJob> CurrentFor(const std::string& path, uid_t user)
{
    std::string other;
    {
        std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
        // Of the destinations that hold it (nested ones, the whole tree's
        // too), the deepest whose job made or heard of the item: a step
        // belongs to the job that knows its item, not to one begun inside
        // the other's later. Of two jobs of one destination, the user's own.
        const auto holds = [&path, user](const std::shared_ptr<CRestoreJob>& job) {
            const std::string& dest = job->Destination();
            return job->DestinationFd() < 0 ? Serves(job, user) : path == dest || RestoreWalk::IsBelow(dest, path);
        };
        const auto deeper = [user](const std::shared_ptr<CRestoreJob>& job, const std::shared_ptr<CRestoreJob>& than) {
            const size_t depth = job->Destination().size();
            return !than || depth > than->Destination().size() ||
                   (depth == than->Destination().size() && Serves(job, user));
        };
        std::shared_ptr<CRestoreJob> deepest, knowing;
        size_t holding = 0;
        for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs) {
            if (!holds(job)) continue;
            ++holding;
            if (deeper(job, deepest)) deepest = job;
        }
        if (holding > 1)
            for (const std::shared_ptr<CRestoreJob>& job : CRestoreJobPrivate::s_jobs)
                if (holds(job) && deeper(job, knowing) && CRestoreJobPrivate::Of(*job).Knows(path)) knowing = job;
        if (knowing) deepest = knowing;
        if (!deepest) return TreeJob(user);
        if (Serves(deepest, user)) return deepest;
        other = deepest->Destination();
    }
    // A destination named under another effective user: this one's own
    // job of it, walked as it walks (what it may not reach is refused
    // there, and its steps walk from "/" by the rule).
    std::shared_ptr<CRestoreJob> own = Reach(other, other, EMissing::kLeave, nullptr, path, nullptr, user);
    if (own) return own;
    std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
    return TreeJob(user);
}

// The effective user the calling thread's last step asked the kernel for;
// a forked child asks again.
thread_local bool t_userKnown = false;
thread_local uid_t t_user = 0;

void ForgetUserInChild() { t_userKnown = false; }

uid_t AskUser()
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, ForgetUserInChild); });
    t_user = geteuid();
    t_userKnown = true;
    return t_user;
}

uid_t ThreadsUser() { return t_userKnown ? t_user : AskUser(); }

} // namespace

std::shared_ptr<CRestoreJob> CRestoreJob::Current(const std::string& path) { return CurrentFor(path, AskUser()); }

std::shared_ptr<CRestoreJob> CRestoreJob::Serving(const std::string& destination, const std::string& path,
                                              EMissing missing, std::map<std::string, bool>* created,
                                              struct stat* keptFolder)
{
    if (keptFolder != nullptr) keptFolder->st_nlink = 0;
    // Each effective user its own jobs: a job judges by the user that began
    // it (root's and its items), which a process that changed its user, or
    // a child that took another, is not. A data step (keptFolder) takes the
    // user its thread's last step asked for: a user changed since makes its
    // new file another's than the job's, which its check of the file's
    // owner refuses, and the steps after it ask again.
    const uid_t user = keptFolder != nullptr ? ThreadsUser() : AskUser();
    if (destination.empty()) return CurrentFor(path, user);
    std::string dest;
    if (!Normal(destination, dest)) return nullptr;
    if (dest.empty()) {
        std::lock_guard<std::mutex> lock(CRestoreJobPrivate::s_jobsLock);
        return TreeJob(user);
    }
    return Reach(dest, destination, missing, created, path, keptFolder, user);
}

bool CRestoreJob::IsServiceUser(uid_t uid) const { return uid == 0 || uid == d->serviceUser; }

const std::string& CRestoreJob::Destination() const { return d->name; }

int CRestoreJob::DestinationFd() const { return d->fd; }

const FXFileIdentity& CRestoreJob::DestinationIdentity() const { return d->identity; }

void CRestoreJob::Record(const std::string& path, const FXFileIdentity& identity, EHow how)
{
    const uint64_t hash = d->PathHash(path);
    uint64_t tag = d->TagOf(identity, how);
    std::lock_guard<std::mutex> lock(d->lock);
    d->ForgetFolder(path);
    // The same file known again (a writing call that takes it as it
    // stands): what the job knew of it stays, an owner step's and whoever
    // else may have written it with it.
    if (const SFileRecord* before = d->files.Find(hash))
        if (CFileRecords::SamePrint(before->Tag(), tag))
            tag |= before->Tag() & (CFileRecords::kOwnerStepBits | (uint64_t{7} << CFileRecords::kHowShift));
    const bool added = d->files.Put(hash, tag);
    // Another file at the name: what held the last one open goes; the same
    // one stays held for this record. A file is held only for a path
    // recorded (the record goes with it): none for a new one.
    std::list<SHeldFile>::iterator* named = added ? nullptr : d->heldByPath.Find(hash);
    if (named != nullptr) {
        SHeldFile& file = **named;
        if (file.identity.device == identity.device && file.identity.inode == identity.inode) {
            file.tag = tag;
        } else {
            d->Release(*named);
        }
    }
    SThreadItems& mine = d->Mine();
    mine.lastHash = hash;
    mine.last = SKeptIdentity::Of(identity, how);
    mine.lastTag = tag;
    mine.lastNew = added;
}

void CRestoreJob::HoldOpen(const std::string& path, int fd, bool closedFolder, int opened)
{
    // A descriptor of the file itself, whatever its name leads to now: the
    // caller's, proved that file, or one by the kernel's own link to the
    // file fd holds, which leads to that very file (no look after is
    // needed). O_PATH (no writer is kept open, which would make running it
    // fail), or for reading where the data step's folder is one no other
    // user could have put anything in (never a device or a FIFO of theirs).
    const uint64_t hash = d->PathHash(path);
    bool recorded = false;
    bool kept = false;
    bool fresh = false;
    SKeptIdentity made;
    uint64_t tag = 0;
    {
        std::lock_guard<std::mutex> lock(d->lock);
        SThreadItems& mine = d->Mine();
        recorded = mine.lastHash == hash;
        made = mine.last;
        tag = mine.lastTag;
        fresh = mine.lastNew;
        kept = mine.folder >= 0 && mine.folderPath == path;
    }
    bool readable = recorded && kept && closedFolder;
    if (!readable && opened >= 0) close(opened);
    if (!recorded) return;
    int held = readable ? opened : -1;
    if (readable && held < 0) held = RestoreWalk::Reopen(fd, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (held < 0) {
        readable = false;
        held = RestoreWalk::Reopen(fd, O_PATH | O_CLOEXEC);
    }
    if (held < 0) return;
    // Within the budget, the oldest held files of any job given back first.
    if (!CDescriptorBudget::Take()) {
        close(held);
        return;
    }
    std::lock_guard<std::mutex> lock(d->lock);
    // Held only for the record it was opened for (another thread may have
    // recorded another file at the path since).
    const SFileRecord* record = d->files.Find(hash);
    // A path first recorded by the thread's last Record had no file held
    // (one another thread held for it since is given back in its turn).
    std::list<SHeldFile>::iterator* named = fresh ? nullptr : d->heldByPath.Find(hash);
    if (named != nullptr) d->Release(*named);
    // What an owner step left on the record since is no other record.
    if (record == nullptr || (record->Tag() & ~CFileRecords::kOwnerStepBits) != (tag & ~CFileRecords::kOwnerStepBits)) {
        close(held);
        CDescriptorBudget::Give();
        return;
    }
    SHeldFile file;
    file.pathHash = hash;
    file.path = path;
    file.identity = made;
    file.tag = record->Tag();
    file.fd = held;
    file.age = CDescriptorBudget::NextAge();
    file.readable = readable;
    auto added = d->held.insert(d->held.end(), std::move(file));
    d->heldByPath.Put(hash, added);
    d->heldByInode.Put(SInodeKey{made.device, made.inode}, added);
    if (d->held.size() == 1) d->NoteOldest();
}

void CRestoreJob::RecordFolder(const std::string& path, const FXFileIdentity& identity, EHow how,
                               bool lendsDefaultAcl)
{
    const SInodeKey key{identity.device, identity.inode};
    std::lock_guard<std::mutex> lock(d->lock);
    // What was recorded at the name is gone: a folder stands there now.
    d->ForgetFile(path);
    auto found = d->folders.find(path);
    if (found != d->folders.end()) {
        // The name now holds another folder of the job's own making.
        auto named = d->names.find(SInodeKey{found->second.device, found->second.inode});
        if (named != d->names.end() && named->second == &found->first) d->names.erase(named);
        found->second = SKeptIdentity::Of(identity, how);
    } else {
        found = d->folders.emplace(path, SKeptIdentity::Of(identity, how)).first;
    }
    found->second.lendsDefaultAcl = lendsDefaultAcl && (how & kMade) != 0;
    d->names[key] = &found->first;
}

CRestoreJob::EStanding CRestoreJob::Look(const std::string& path, const FXFileIdentity& identity,
                                         std::string* otherName) const
{
    const uint64_t hash = d->PathHash(path);
    std::lock_guard<std::mutex> lock(d->lock);
    // A record of an owner step alone says nothing of whose the file is.
    const SFileRecord* file = d->files.Find(hash);
    if (file != nullptr && HowOf(*file) != 0) {
        if (const SHeldFile* held = d->HeldFor(hash, *file)) return StandingOf(Match(held->identity, held->fd, identity));
        // The identity found, printed as the record was: another print is
        // another file, whatever the path's hash met.
        if (!CFileRecords::SamePrint(d->TagOf(identity, 0), file->Tag()))
            return EStanding::kAnotherStands;
        return (file->Tag() & CFileRecords::kTellsReuse) != 0 ? EStanding::kJobs : EStanding::kUnknown;
    }
    auto found = d->folders.find(path);
    if (found != d->folders.end()) return StandingOf(Match(found->second, -1, identity));
    // A file the job holds is known by its name too; any other only at its
    // own.
    if (const std::list<SHeldFile>::iterator* numbered =
            d->heldByInode.Find(SInodeKey{identity.device, identity.inode})) {
        const SHeldFile& held = **numbered;
        const SFileRecord* record = d->files.Find(held.pathHash);
        if (record != nullptr && record->Tag() == held.tag && Match(held.identity, held.fd, identity) == EMatch::kSame) {
            if (otherName != nullptr) *otherName = held.path;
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
    const uint64_t hash = d->PathHash(path);
    std::lock_guard<std::mutex> lock(d->lock);
    if (const SFileRecord* file = d->files.Find(hash)) return HowOf(*file);
    auto found = d->folders.find(path);
    return found == d->folders.end() ? 0u : found->second.how;
}

CRestoreJob::ELends CRestoreJob::MadeFolderLends(const std::string& path, bool serviceOwned)
{
    const uint64_t hash = d->PathHash(path);
    std::lock_guard<std::mutex> lock(d->lock);
    // A file recorded at the name: the job made what stands there, which
    // lends nothing.
    if (const SFileRecord* file = d->files.Find(hash))
        return ((file->Tag() >> CFileRecords::kHowShift) & kMade) != 0 ? ELends::kNothing : ELends::kNotMade;
    auto found = d->folders.find(path);
    if (found == d->folders.end() || (found->second.how & kMade) == 0) return ELends::kNotMade;
    if (!serviceOwned) found->second.lendsDefaultAcl = false;
    return found->second.lendsDefaultAcl ? ELends::kDefaultAcl : ELends::kNothing;
}

void CRestoreJob::ForgetLentDefaultAcl(const std::string& path, const FXFileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->folders.find(path);
    if (found != d->folders.end()) found->second.lendsDefaultAcl = false;
    auto named = d->names.find(SInodeKey{identity.device, identity.inode});
    if (named != d->names.end()) d->folders.at(*named->second).lendsDefaultAcl = false;
}

bool CRestoreJob::IsMadeFolder(const FXFileIdentity& identity) const
{
    const SInodeKey key{identity.device, identity.inode};
    std::lock_guard<std::mutex> lock(d->lock);
    auto named = d->names.find(key);
    if (named == d->names.end()) return false;
    const SKeptIdentity& kept = d->folders.at(*named->second);
    if ((kept.how & kMade) == 0) return false;
    // A folder a thread keeps open keeps its inode: no other folder has its
    // number.
    int held = -1;
    for (const SThreadItems& mine : d->threads)
        if (mine.folder >= 0 && mine.folderClosedWay && mine.folderIdentity.device == key.device &&
            mine.folderIdentity.inode == key.inode)
            held = mine.folder;
    return Match(kept, held, identity) == EMatch::kSame;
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

void CRestoreJob::KeepFolder(const std::string& path, int fd, const FXFileIdentity* closedWay, bool lacksDefaultAcl)
{
    int previous = -1;
    int refused = -1;
    // Within the budget, the oldest held files of any job given back first;
    // a folder not kept is reached again by its name.
    bool counted = fd >= 0 && CDescriptorBudget::Take();
    {
        std::lock_guard<std::mutex> lock(d->lock);
        SThreadItems& mine = d->Mine();
        previous = mine.folder;
        if (previous >= 0) --d->keptFolders;
        mine.folder = -1;
        // The one kept already stays counted once.
        if (fd >= 0 && fd == previous && counted) CDescriptorBudget::Give();
        if (fd >= 0 && (fd == previous || counted)) {
            mine.folder = fd;
            ++d->keptFolders;
        } else if (fd >= 0) {
            refused = fd;
        }
        mine.folderPath = mine.folder < 0 ? std::string() : path;
        mine.folderClosedWay = mine.folder >= 0 && closedWay != nullptr;
        mine.folderLacksAcl = mine.folderClosedWay && lacksDefaultAcl;
        if (mine.folderClosedWay) mine.folderIdentity = *closedWay;
    }
    if (previous >= 0 && previous != fd) {
        close(previous);
        CDescriptorBudget::Give();
    }
    if (refused >= 0) close(refused);
}

int CRestoreJob::MyKeptFolder(const std::string& path) const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(d->lock);
    for (const SThreadItems& mine : d->threads)
        if (mine.thread == self) return mine.folder >= 0 && mine.folderPath == path ? mine.folder : -1;
    return -1;
}

int CRestoreJob::LendHeld(const std::string& path, const struct stat& found, FXFileIdentity& identity) const
{
    const uint64_t hash = d->PathHash(path);
    std::lock_guard<std::mutex> lock(d->lock);
    const SFileRecord* record = d->files.Find(hash);
    if (record == nullptr) return -1;
    std::list<SHeldFile>::iterator* named = d->heldByPath.Find(hash);
    if (named == nullptr || (*named)->tag != record->Tag()) return -1;
    SHeldFile& file = **named;
    if (!file.readable || file.identity.device != static_cast<uint64_t>(found.st_dev) ||
        file.identity.inode != static_cast<uint64_t>(found.st_ino))
        return -1;
    identity = file.identity.Identity();
    if (file.lent++ == 0) d->lent[file.fd] = *named;
    return file.fd;
}

void CRestoreJob::ReturnHeld(int fd) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    auto found = d->lent.find(fd);
    if (found == d->lent.end()) return;
    std::list<SHeldFile>::iterator file = found->second;
    if (--file->lent > 0) return;
    d->lent.erase(found);
    if (!file->given) return;
    close(file->fd);
    CDescriptorBudget::Give();
    d->given.erase(file);
}

bool CRestoreJobPrivate::KeptFor(const std::string& dir, FXFileIdentity& identity)
{
    if (fd < 0 || !(dir == name || RestoreWalk::IsBelow(name, dir))) return false;
    std::lock_guard<std::mutex> guard(lock);
    SThreadItems& mine = Mine();
    const size_t slash = mine.folderPath.rfind('/');
    if (mine.folder < 0 || !mine.folderClosedWay || slash == std::string::npos || slash != dir.size() ||
        mine.folderPath.compare(0, slash, dir) != 0)
        return false;
    identity = mine.folderIdentity;
    return true;
}

namespace {

// Whether status is the folder of identity (held open, so its number is no
// other's).
bool IsFolder(const struct stat& status, const FXFileIdentity& identity)
{
    return S_ISDIR(status.st_mode) && static_cast<uint64_t>(status.st_dev) == identity.device &&
           static_cast<uint64_t>(status.st_ino) == identity.inode;
}

} // namespace

bool LookAtKeptFolder(CRestoreJob& job, const std::string& dir, struct stat& now)
{
    CRestoreJobPrivate& p = CRestoreJobPrivate::Of(job);
    FXFileIdentity identity;
    if (!p.KeptFor(dir, identity)) return false;
    // The destination itself is looked at as Reach does, through a link at
    // its name; a folder below it with no link at its last component, as
    // TakeKeptFolder does from the destination.
    const int found = RestoreWalk::RestBelow(p.name, dir).empty()
                          ? stat(p.name.c_str(), &now)
                          : fstatat(AT_FDCWD, utfToMbe(dir).c_str(), &now, AT_SYMLINK_NOFOLLOW);
    if (found == 0 && IsFolder(now, identity)) return true;
    now.st_nlink = 0;
    return false;
}

int CRestoreJob::TakeKeptFolder(const std::string& dir, FXFileIdentity& identity, struct stat& now,
                                bool* lacksDefaultAcl, const struct stat* looked)
{
    if (lacksDefaultAcl != nullptr) *lacksDefaultAcl = false;
    if (!d->KeptFor(dir, identity)) return -1;
    // The folder the name leads to now: the very one kept.
    const std::string rest = looked != nullptr ? std::string() : RestoreWalk::RestBelow(d->name, dir);
    if (looked != nullptr) {
        now = *looked;
    } else if ((rest.empty() ? fstat(d->fd, &now)
                             : fstatat(d->fd, utfToMbe(rest).c_str(), &now, AT_SYMLINK_NOFOLLOW)) != 0) {
        return -1;
    }
    if (!IsFolder(now, identity)) return -1;
    std::lock_guard<std::mutex> lock(d->lock);
    SThreadItems& mine = d->Mine();
    if (mine.folder < 0 || !mine.folderClosedWay || mine.folderIdentity.inode != identity.inode) return -1;
    // The caller's now, for the step in flight.
    const int fd = mine.folder;
    mine.folder = -1;
    --d->keptFolders;
    CDescriptorBudget::Give();
    mine.folderPath.clear();
    mine.folderClosedWay = false;
    if (lacksDefaultAcl != nullptr) *lacksDefaultAcl = mine.folderLacksAcl;
    mine.folderLacksAcl = false;
    return fd;
}

void CRestoreJob::ForgetDefaultAcl(const FXFileIdentity& identity, const struct stat* status)
{
    const bool othersFolder = status != nullptr && !IsServiceUser(status->st_uid);
    std::lock_guard<std::mutex> lock(d->lock);
    if (othersFolder) {
        auto named = d->names.find(SInodeKey{identity.device, identity.inode});
        if (named != d->names.end()) d->folders.at(*named->second).lendsDefaultAcl = false;
    }
    for (SThreadItems& mine : d->threads)
        if (mine.folderLacksAcl && mine.folderIdentity.device == identity.device &&
            mine.folderIdentity.inode == identity.inode)
            mine.folderLacksAcl = false;
}

int CRestoreJob::KeptFolder(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    for (const SThreadItems& mine : d->threads)
        if (mine.folder >= 0 && mine.folderPath == path) return fcntl(mine.folder, F_DUPFD_CLOEXEC, 0);
    return -1;
}

bool CRestoreJob::KeepsFolderFor(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->lock);
    for (const SThreadItems& mine : d->threads)
        if (mine.folder >= 0 && mine.folderPath == path) return true;
    return false;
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
    return d->folders.size() + d->files.Size();
}

size_t CRestoreJob::HeldDescriptors() const
{
    std::lock_guard<std::mutex> lock(d->lock);
    return d->held.size() + d->keptFolders;
}

size_t CRestoreJob::DescriptorBudget() { return CDescriptorBudget::Limit(); }

size_t CRestoreJob::DescriptorsKept() { return CDescriptorBudget::Kept(); }

unsigned CRestoreJob::OwnerStep(const std::string& path, const FXFileIdentity& identity) const
{
    const uint64_t hash = d->PathHash(path);
    std::lock_guard<std::mutex> lock(d->lock);
    const SFileRecord* file = d->files.Find(hash);
    if (file == nullptr) return 0;
    // That very file: as Look tells it, or (a record of the owner step
    // alone) by a print of an identity that tells reuse.
    const SHeldFile* held = d->HeldFor(hash, *file);
    if (held != nullptr) {
        if (Match(held->identity, held->fd, identity) != EMatch::kSame) return 0;
    } else if (!CFileRecords::SamePrint(d->TagOf(identity, 0), file->Tag()) ||
               (file->Tag() & CFileRecords::kTellsReuse) == 0) {
        return 0;
    }
    const uint64_t tag = file->Tag();
    unsigned known = 0;
    if ((tag & CFileRecords::kOwnerStepCame) != 0) known |= kOwnerStepCame;
    if ((tag & CFileRecords::kOthersMayHaveWritten) != 0) known |= kOthersMayHaveWritten;
    if ((HowOf(*file) & (kMade | kWritten)) != 0) known |= kJobMadeIt;
    return known;
}

void CRestoreJobPrivate::MarkFile(const std::string& path, const FXFileIdentity& identity, uint64_t bits,
                                  bool givenAway)
{
    const uint64_t hash = PathHash(path);
    std::lock_guard<std::mutex> guard(lock);
    const SFileRecord* file = files.Find(hash);
    // The record of this very file keeps how the job knows it and what an
    // owner step left before; any other (the step found another file, one
    // that is not the job's) is replaced by one of the owner step alone.
    uint64_t kept = 0;
    const bool same = file != nullptr && CFileRecords::SamePrint(TagOf(identity, 0), file->Tag());
    if (same) kept = file->Tag() & ~CFileRecords::kPrintMask & ~CFileRecords::kTellsReuse;
    if (givenAway) kept &= ~(uint64_t{7} << CFileRecords::kHowShift);
    const uint64_t old = file != nullptr ? file->Tag() : 0;
    const uint64_t tag = TagOf(identity, givenAway ? CRestoreJob::kOpened : 0) | kept | bits;
    if (tag == old) return;
    files.Put(hash, tag);
    // The file held for the record is held for it still.
    std::list<SHeldFile>::iterator* named = heldByPath.Find(hash);
    if (named != nullptr && (*named)->tag == old && same) {
        (*named)->tag = tag;
    } else if (named != nullptr) {
        Release(*named);
    }
}

void CRestoreJob::RecordOwnerStep(const std::string& path, const FXFileIdentity& identity, bool othersMayHaveWritten,
                                  bool givenAway)
{
    d->MarkFile(path, identity,
                CFileRecords::kOwnerStepCame | (othersMayHaveWritten ? CFileRecords::kOthersMayHaveWritten : 0),
                givenAway);
}

void CRestoreJob::RecordOthersMayWrite(const std::string& path, const FXFileIdentity& identity)
{
    d->MarkFile(path, identity, CFileRecords::kOthersMayHaveWritten, false);
}
