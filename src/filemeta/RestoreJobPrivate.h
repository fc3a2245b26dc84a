// The restore job's state: its held destination and its records, one lock
// over them. Used by RestoreJob.cpp and the steps (RestoreWalk,
// RestoreDataStep, RestoreMetadataStep).
#pragma once

#include "filemeta/RestoreJob.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

// What the job keeps of an identity: what SameFile compares (the size and
// change time are left out; every item changes them as it is restored).
struct SKeptIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t generation = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    bool born = false;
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

class CRestoreJobPrivate {
public:
    // Set once when the job begins, read without the lock after.
    std::string name; // "" the whole tree
    int fd = -1;      // the held destination, -1 for the whole tree
    FXFileIdentity identity;

    // Guards every member below.
    mutable std::mutex lock;
    std::unordered_map<std::string, SKeptIdentity> items;
    // The name each recorded identity is held under (a key of items).
    std::unordered_map<SInodeKey, const std::string*, SInodeKeyHash> names;
    std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash> trustedFolders;
    std::unordered_map<SInodeKey, SKeptIdentity, SInodeKeyHash> links;
    std::unordered_set<SInodeKey, SInodeKeyHash> lookedAt;
    std::string keptPath;
    int keptFd = -1;
    std::string lastDataFolder;

    // The process's current job: begun, replaced and ended under its lock.
    static std::mutex s_currentLock;
    static std::shared_ptr<CRestoreJob> s_current;
    static std::shared_ptr<CRestoreJob> Make();
    static CRestoreJobPrivate& Of(CRestoreJob& job) { return *job.d; }
    static const CRestoreJobPrivate& Of(const CRestoreJob& job) { return *job.d; }
};
