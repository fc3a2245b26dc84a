// The one place a restore puts set-id bits and file capabilities on a
// file: after an owner step that succeeded, through that step's descriptor
// (or by a later mode or attribute step on the same inode, the owner step
// having come), and only on bytes no one but root and the file's final
// owner could have written (judged by FXOtherWriters, one name, and no
// other user owning it in this job). Before its owner step a file's mode
// step gives the rest of the mode and what it would run as waits here,
// whether the job made the file or found it; a capability waits so too.
// Nothing is given at the job's end: what still waits then (an owner step
// that failed, was refused or never came) is said once in the log with its
// path and counted (Withheld, WithheldInProcess).
//
// One per job, held by it (CRestoreJob::Grant); every call may run on
// several threads at once (one lock over the table).
#pragma once

#include "filemeta/RestoreMetadataStep.h"
#include "foundation/FileIdentity.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

class CRestoreGrant {
public:
    CRestoreGrant() = default;
    CRestoreGrant(const CRestoreGrant&) = delete;
    CRestoreGrant& operator=(const CRestoreGrant&) = delete;

    // The mode step on the item reached (any kind): set-id bits it adds to
    // a regular file wait for the owner step unless it came; they go on at
    // once only then, where MayRunAs lets them. 0, or -1 with errno.
    static int ModeStep(RestoreMetadataStep::CReachedItem& item, unsigned mode);
    // After an owner step that succeeded on a regular file (its status
    // before in before): the kernel took its set-id bits and capability
    // off, and what the job keeps for it goes on through its descriptor,
    // where the mode step left the mode as it is and MayAct and MayRunAs
    // let it on the file with its new owner. 0, or -1 with errno (what
    // waited and could not go on is withheld, logged).
    static int AfterOwnerStep(RestoreMetadataStep::CReachedItem& item, const struct stat& before);
    // An owner step that failed or was refused on the item: what waited for
    // it is withheld.
    static void OwnerStepFailed(RestoreMetadataStep::CReachedItem& item, const char* why);
    // Whether the regular file of item may run as its owner or group (a
    // set-id bit of mode, the mode it would have; a capability): no user
    // but root and its owner owned it in this job since the job knew it, it
    // has one name, and FXOtherWriters finds no one else who may write it
    // with either mode. 0, or EPERM (logged, LastRefusal()).
    static int MayRunAs(RestoreMetadataStep::CReachedItem& item, RestoreMetadataStep::EStep step, unsigned mode);
    // A capability the ACL helper gives a regular file whose owner step has
    // not come: kept for that step, not put on. True when kept so.
    static bool CapabilityWaits(RestoreMetadataStep::CReachedItem& item, const std::string& value);
    // Whether item is the job's own file that an owner step of the job gave
    // its owner: what root alone sets on it (a capability) is the backup's,
    // whoever owns it now.
    static bool OwnerGivenByJob(const RestoreMetadataStep::CReachedItem& item);

    // The files the jobs of the process left without the set-id bits or
    // capability the backup gave them, since the process began.
    static size_t WithheldInProcess();
    // This job's.
    size_t Withheld() const;
    // The job ends (destination as shown): what still waits is withheld,
    // each file logged, and the count said once.
    void End(const std::string& destination);

private:
    // What a file is to run as: a set-id mode and a capability, kept while
    // its owner step has not come (waiting), and after it for a later
    // owner step (the kernel takes them off at a chown). onFile: the mode
    // the mode step left on it.
    struct SRunAs {
        FXFileIdentity identity;
        std::string path;
        unsigned mode = 0; // with a set-id bit; 0 for none
        unsigned onFile = 0;
        bool hasCapability = false;
        std::string capability;
        bool waiting = false;
    };
    struct SInode {
        uint64_t device, inode;
        bool operator==(const SInode& other) const { return device == other.device && inode == other.inode; }
    };
    struct SInodeHash {
        size_t operator()(const SInode& key) const { return std::hash<uint64_t>()(key.inode * 31 + key.device); }
    };

    // What is kept for the file of identity (at path), made anew for
    // another file in its inode. Under the lock.
    SRunAs& Of(const FXFileIdentity& identity, const std::string& path, bool waiting);
    void KeepSetIdMode(const FXFileIdentity& identity, const std::string& path, unsigned mode, unsigned onFile,
                       bool waiting);
    void KeepCapability(const FXFileIdentity& identity, const std::string& path, const std::string& value,
                        bool waiting);
    // Takes out what is kept for that very file: false when nothing.
    bool Take(const FXFileIdentity& identity, SRunAs& runAs);
    // A mode step without a set-id bit: what a mode step kept goes.
    void ForgetSetIdMode(const FXFileIdentity& identity);
    // What waited for the file of path is not given: logged, counted.
    void Withhold(const std::string& path, const char* why);

    mutable std::mutex m_lock;
    std::unordered_map<SInode, SRunAs, SInodeHash> m_runAs; // guarded by m_lock
    size_t m_withheld = 0;                                   // guarded by m_lock
};
