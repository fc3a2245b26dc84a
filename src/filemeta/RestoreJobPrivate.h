// The restore jobs' state: each job's held destination and its records, one
// lock over them, and the process's jobs, one per destination and effective
// user (the descriptors they keep count in CDescriptorBudget). Used by
// RestoreJob.cpp and the steps (RestoreWalk, RestoreDataStep,
// RestoreMetadataStep).
#pragma once

#include "filemeta/RestoreGrant.h"
#include "filemeta/RestoreJob.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What the job keeps of an identity: what SameFile compares (the size and
// change time are left out; every item changes them as it is restored).
struct SKeptIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t generation = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    bool born = false;
    bool generationKept = false;
    unsigned char how = 0; // CRestoreJob::EHow bits
    bool lendsDefaultAcl = false; // a folder the job made: see CRestoreJob::MadeFolderLends

    static SKeptIdentity Of(const FXFileIdentity& identity, unsigned char how);
    FXFileIdentity Identity() const;
};

struct SInodeKey {
    uint64_t device;
    uint64_t inode;
    bool operator==(const SInodeKey& other) const { return device == other.device && inode == other.inode; }
};

struct SInodeKeyHash {
    size_t operator()(const SInodeKey& key) const { return std::hash<uint64_t>()(key.inode * 31 + key.device); }
};

// The job's secret for its keyed hashes: no other user can choose a path
// whose record is another's, nor a file whose identity prints as another's.
struct SHashKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
    // The keyed 64-bit hash (SipHash-1-3) of size bytes at data.
    uint64_t Of(const void* data, size_t size) const;
};

// One file's record, 12 bytes: 48 bits of the keyed hash of its path (8
// more choose its part of the table), and 48 of what it is: a keyed print of
// its identity (device, inode, generation, birth time; 42 bits), what its
// owner step left (2 bits: one succeeded; a user other than root and its
// owner owned it since the job knew it, or a mode step let others write
// it), how the job came to know it (none: a file that is not the job's,
// known for its owner step alone; a record of the same file again keeps
// what it had), and whether that identity tells the file from one made
// later in its freed inode. A path whose hash meets another's takes that
// record's place (see the odds in RestoreJob.h: the older file is forgotten,
// and the job's file recorded there is taken as the job's at either path);
// an item is the job's at a path only where the identity found there prints
// as the one recorded.
struct SFileRecord {
    uint32_t w[3] = {0, 0, 0};

    static constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
    uint64_t Key() const { return w[0] | (uint64_t{w[1] & 0xffffu} << 32); }
    uint64_t Tag() const { return (w[1] >> 16) | (uint64_t{w[2]} << 16); }
    void Set(uint64_t key, uint64_t tag)
    {
        w[0] = static_cast<uint32_t>(key);
        w[1] = static_cast<uint32_t>((key >> 32) & 0xffffu) | static_cast<uint32_t>((tag & 0xffffu) << 16);
        w[2] = static_cast<uint32_t>(tag >> 16);
    }
    bool Empty() const { return Key() == 0; }
};

// The files the job recorded, one record a path whichever thread made it,
// for the job's whole life: 256 open-addressing tables (Robin Hood), chosen
// by the path hash's top byte, each grown by an eighth (doubled while
// small) when 94 hundredths full, so that no growth holds two copies of the
// whole.
class CFileRecords {
public:
    static constexpr uint64_t kPrintMask = (uint64_t{1} << 42) - 1;
    static constexpr uint64_t kOthersMayHaveWritten = uint64_t{1} << 42;
    static constexpr uint64_t kOwnerStepCame = uint64_t{1} << 43;
    static constexpr uint64_t kOwnerStepBits = kOthersMayHaveWritten | kOwnerStepCame;
    static constexpr unsigned kHowShift = 44;
    static constexpr uint64_t kTellsReuse = uint64_t{1} << 47;
    // Whether two tags print one identity: another print is another file,
    // whatever the path's hash met.
    static bool SamePrint(uint64_t a, uint64_t b) { return ((a ^ b) & kPrintMask) == 0; }

    // The tag recorded for the path of hash, or null.
    const SFileRecord* Find(uint64_t hash) const;
    // Records tag for the path of hash, in place of what was there; true
    // when nothing was.
    bool Put(uint64_t hash, uint64_t tag);
    void Erase(uint64_t hash);
    size_t Size() const { return m_size; }
    // Bytes the tables hold.
    size_t Bytes() const;

private:
    struct SPart {
        std::unique_ptr<SFileRecord[]> slots;
        uint32_t capacity = 0;
        uint32_t used = 0;
    };
    static uint64_t KeyOf(uint64_t hash);
    static uint32_t Home(uint64_t key, uint32_t capacity);
    static uint32_t Distance(uint32_t at, uint32_t home, uint32_t capacity);
    static void Place(SPart& part, SFileRecord record);
    static void Grow(SPart& part);
    SPart m_parts[256];
    size_t m_size = 0;
};

// A file the job holds open (O_PATH; for reading where no other user can
// put anything at its name): its inode cannot be freed meanwhile, so no
// other file takes its number; and its name, for a step that finds it at
// another.
struct SHeldFile {
    uint64_t pathHash = 0;
    std::string path;
    SKeptIdentity identity;
    uint64_t tag = 0; // the record it was held for (another record at the path makes it stale)
    int fd = -1;
    uint64_t age = 0; // CDescriptorBudget::NextAge when it was held
    bool readable = false;
    unsigned lent = 0;  // steps in flight that act through fd (CRestoreJob::LendHeld)
    bool given = false; // given up while lent: closed at its last return
};

// The held files found by a key (a path's hash, an inode): open
// addressing in one array, at most half full, so that a step finds its
// file in a line or two of memory whatever the steps between touched.
// Keys are spread by Spread (the path hashes are keyed; inode numbers are
// mixed, so that numbers a file system gives one after another do not
// crowd one run of slots).
template <typename TKey, typename FSpread>
class CHeldIndex {
public:
    using Iterator = std::list<SHeldFile>::iterator;

    // The file of key, or null.
    Iterator* Find(const TKey& key)
    {
        const size_t at = SlotOf(key);
        return at == kNone ? nullptr : &m_slots[at].file;
    }
    const Iterator* Find(const TKey& key) const
    {
        const size_t at = SlotOf(key);
        return at == kNone ? nullptr : &m_slots[at].file;
    }
    // file for key, in place of what was there.
    void Put(const TKey& key, Iterator file)
    {
        if ((m_used + 1) * 2 > m_slots.size()) Grow();
        size_t at = Home(key);
        while (m_slots[at].used && !(m_slots[at].key == key)) at = (at + 1) & m_mask;
        SSlot& slot = m_slots[at];
        if (!slot.used) ++m_used;
        slot.used = true;
        slot.key = key;
        slot.file = file;
    }
    // Forgets key where it leads to file.
    void Erase(const TKey& key, Iterator file)
    {
        size_t hole = SlotOf(key);
        if (hole == kNone || m_slots[hole].file != file) return;
        // Backward shift: each slot after the hole that may move nearer to
        // its home does, so that no search stops short of its key.
        for (size_t next = (hole + 1) & m_mask; m_slots[next].used; next = (next + 1) & m_mask) {
            const size_t home = Home(m_slots[next].key);
            if (((next - home) & m_mask) >= ((next - hole) & m_mask)) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole].used = false;
        --m_used;
    }

private:
    struct SSlot {
        TKey key{};
        Iterator file;
        bool used = false;
    };
    static constexpr size_t kNone = ~size_t{0};
    size_t Home(const TKey& key) const { return static_cast<size_t>(FSpread()(key)) & m_mask; }
    size_t SlotOf(const TKey& key) const
    {
        if (m_used == 0) return kNone;
        for (size_t at = Home(key);; at = (at + 1) & m_mask) {
            if (!m_slots[at].used) return kNone;
            if (m_slots[at].key == key) return at;
        }
    }
    void Grow()
    {
        std::vector<SSlot> old(m_slots.empty() ? 32 : m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        m_used = 0;
        for (const SSlot& slot : old)
            if (slot.used) Put(slot.key, slot.file);
    }
    std::vector<SSlot> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
};

struct SPathHashSpread {
    uint64_t operator()(uint64_t hash) const { return hash; }
};
struct SInodeSpread {
    uint64_t operator()(const SInodeKey& key) const
    {
        const uint64_t mixed = (key.inode ^ (key.device * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
        return mixed ^ (mixed >> 31);
    }
};

// What the job keeps of one thread's steps: the folder its last data step
// wrote into, and its last record (for the HoldOpen after it).
struct SThreadItems {
    std::thread::id thread;
    std::string folderPath; // the item the folder was kept for
    int folder = -1;
    bool folderClosedWay = false; // see CRestoreJob::TakeKeptFolder
    bool folderLacksAcl = false;  // see CRestoreJob::KeepFolder
    FXFileIdentity folderIdentity;
    std::string lastDataFolder;
    uint64_t lastHash = 0; // the path of the thread's last Record, its identity and tag
    SKeptIdentity last;
    uint64_t lastTag = 0;
    bool lastNew = false; // the path had no record before (so no file held for it)
};

// Whether the name of dir leads to the folder the calling thread keeps
// for an item in it (see CRestoreJob::Serving): its status in now.
bool LookAtKeptFolder(CRestoreJob& job, const std::string& dir, struct stat& now);

class CRestoreJobPrivate {
public:
    ~CRestoreJobPrivate();

    // Set once when the job begins, read without the lock after.
    std::string name; // "" the whole tree
    int fd = -1;      // the held destination, -1 for the whole tree
    FXFileIdentity identity;
    SHashKey key;
    uid_t serviceUser = 0; // the effective user that began the job, the only one it serves

    // The age of the oldest file held (kNoAge for none), for the budget to
    // choose whose held files go first; written under the lock.
    static constexpr uint64_t kNoAge = ~uint64_t{0};
    std::atomic<uint64_t> oldestHeld{kNoAge};

    // Its own lock.
    CRestoreGrant grant;

    // Guards every member below.
    mutable std::mutex lock;
    // The folders the job made or reached, for its whole life.
    std::unordered_map<std::string, SKeptIdentity> folders;
    // The name each recorded folder is held under (a key of folders).
    std::unordered_map<SInodeKey, const std::string*, SInodeKeyHash> names;
    std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash> trustedFolders;
    std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash> links;
    std::unordered_set<SInodeKey, SInodeKeyHash> lookedAt;
    CFileRecords files;
    // The files held open, the oldest first, found by path hash and by
    // inode (the newest held of it).
    std::list<SHeldFile> held;
    CHeldIndex<uint64_t, SPathHashSpread> heldByPath;
    CHeldIndex<SInodeKey, SInodeSpread> heldByInode;
    // The held files lent to steps in flight, by descriptor (in held, or in
    // given once given up), and those given up while lent.
    std::unordered_map<int, std::list<SHeldFile>::iterator> lent;
    std::list<SHeldFile> given;
    // One per live thread that made a step of the job (given back when it
    // ends); keptFolders counts their kept folders.
    std::vector<SThreadItems> threads;
    size_t keptFolders = 0;
    // The threads that began a stream of the job (CRestoreJob::Begin) and
    // have not ended it.
    std::vector<std::thread::id> streams;

    uint64_t PathHash(const std::string& path) const { return key.Of(path.data(), path.size()); }
    // The tag of identity known so.
    uint64_t TagOf(const FXFileIdentity& identity, unsigned char how) const;
    // The calling thread's items (made when missing). Under the lock.
    SThreadItems& Mine();
    // Whether the calling thread keeps a folder for an item in dir with its
    // way closed to others (see CRestoreJob::TakeKeptFolder): its identity.
    // Takes the lock.
    bool KeptFor(const std::string& dir, FXFileIdentity& identity);
    // Sets bits (CFileRecords' owner-step bits) on the record of the
    // regular file at path, of identity: one of its own where the record is
    // another file's (with givenAway, known kOpened). Takes the lock.
    void MarkFile(const std::string& path, const FXFileIdentity& identity, uint64_t bits, bool givenAway);
    // Whether the job made or heard of the item at path: a record of it.
    // Takes the lock.
    bool Knows(const std::string& path) const;
    // Forgets a folder recorded at path. Under the lock.
    void ForgetFolder(const std::string& path);
    // Forgets the file recorded at path and what held it. Under the lock.
    void ForgetFile(const std::string& path);
    // The file held for the record at the path of hash (not a stale one),
    // or null. Under the lock.
    const SHeldFile* HeldFor(uint64_t hash, const SFileRecord& record) const;
    // Forgets a held file: true where it may be closed now (no step has it
    // lent; else it is closed at its last return). Under the lock.
    bool Unhold(std::list<SHeldFile>::iterator held);
    // Closes and forgets a held file (once no step has it lent). Under the
    // lock.
    void Release(std::list<SHeldFile>::iterator held);
    // Gives the budget back up to count of the oldest held files. Takes the
    // lock.
    void GiveBackOldest(size_t count);
    // Publishes the age of the oldest held file. Under the lock.
    void NoteOldest() { oldestHeld.store(held.empty() ? kNoAge : held.front().age, std::memory_order_relaxed); }
    // What a thread that ends leaves: its kept folder and its stream.
    void ThreadEnded(std::thread::id thread);

    // The process's jobs: the named destinations, and the whole tree's
    // (named "") at most once; begun, replaced and ended under its lock.
    static std::mutex s_jobsLock;
    static std::vector<std::shared_ptr<CRestoreJob>> s_jobs;
    // A job that serves user (the effective user that begins it).
    static std::shared_ptr<CRestoreJob> Make(uid_t user);
    static CRestoreJobPrivate& Of(CRestoreJob& job) { return *job.d; }
    static const CRestoreJobPrivate& Of(const CRestoreJob& job) { return *job.d; }
};
