// The restore jobs' state: each job's held destination and its records, one
// lock over them, and the process's jobs, one per destination. Used by
// RestoreJob.cpp and the steps (RestoreWalk, RestoreDataStep,
// RestoreMetadataStep).
#pragma once

#include "filemeta/RestoreJob.h"

#include <cstdint>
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

// A file a thread's data step made (or the caller's file it was told of).
struct SRecentItem {
    std::string path;
    SKeptIdentity identity;
    int held = -1; // the file itself (O_PATH): its inode cannot be freed, so no other file takes its number
    bool heldReadable = false; // held open for reading (see CRestoreJob::HoldOpen)
};

// What the job keeps of one thread's steps: its last files, the newest
// first (their steps come right after their data), and the folder its last
// data step wrote into.
struct SThreadItems {
    static constexpr size_t kRecent = 16;
    std::thread::id thread;
    std::vector<SRecentItem> recent;
    std::string folderPath; // the item the folder was kept for
    int folder = -1;
    bool folderClosedWay = false; // see CRestoreJob::TakeKeptFolder
    FXFileIdentity folderIdentity;
    std::string lastDataFolder;
};

class CRestoreJobPrivate {
public:
    ~CRestoreJobPrivate();

    // Set once when the job begins, read without the lock after.
    std::string name; // "" the whole tree
    int fd = -1;      // the held destination, -1 for the whole tree
    FXFileIdentity identity;

    // Guards every member below.
    mutable std::mutex lock;
    // The folders the job made or reached, for its whole life.
    std::unordered_map<std::string, SKeptIdentity> folders;
    // The name each recorded folder is held under (a key of folders).
    std::unordered_map<SInodeKey, const std::string*, SInodeKeyHash> names;
    std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash> trustedFolders;
    std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash> links;
    std::unordered_set<SInodeKey, SInodeKeyHash> lookedAt;
    // One per thread that made a step of the job.
    std::vector<SThreadItems> threads;

    // The calling thread's items (made when missing). Under the lock.
    SThreadItems& Mine();
    // Forgets a folder recorded at path. Under the lock.
    void ForgetFolder(const std::string& path);
    // Forgets the files any thread holds at path. Under the lock.
    void ForgetFiles(const std::string& path);
    // The file a thread holds at path, the newest first, or null. Under the
    // lock.
    const SRecentItem* FileAt(const std::string& path) const;

    // The process's jobs: the named destinations, and the whole tree's
    // (named "") at most once; begun, replaced and ended under its lock.
    static std::mutex s_jobsLock;
    static std::vector<std::shared_ptr<CRestoreJob>> s_jobs;
    static std::shared_ptr<CRestoreJob> Make();
    static CRestoreJobPrivate& Of(CRestoreJob& job) { return *job.d; }
    static const CRestoreJobPrivate& Of(const CRestoreJob& job) { return *job.d; }
};
