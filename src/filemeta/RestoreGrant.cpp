#include "filemeta/RestoreGrant.h"

#include "foundation/OtherWriters.h"
#include "logging/LogWriter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using RestoreMetadataStep::CReachedItem;
using RestoreMetadataStep::EGrant;
using RestoreMetadataStep::EStep;

namespace {

constexpr unsigned kSetIdBits = S_ISUID | S_ISGID;

std::atomic<size_t> g_withheld{0};

// Set once the process exits: the jobs it never ended then go with the
// other statics, whose logging may be gone, and say nothing.
std::atomic<bool> g_exiting{false};

void NoteExit() { g_exiting.store(true); }

bool OwnerStepCame(const CReachedItem& item)
{
    return (item.job->OwnerStep(item.path, item.identity) & CRestoreJob::kOwnerStepCame) != 0;
}

} // namespace

size_t CRestoreGrant::WithheldInProcess() { return g_withheld.load(); }

size_t CRestoreGrant::Withheld() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_withheld;
}

CRestoreGrant::SRunAs& CRestoreGrant::Of(const FXFileIdentity& identity, const std::string& path, bool waiting)
{
    // Registered after every static the library's steps use was made, so
    // it runs before they go.
    static std::once_flag registered;
    if (waiting) std::call_once(registered, [] { std::atexit(NoteExit); });
    SRunAs& entry = m_runAs[SInode{identity.device, identity.inode}];
    if (!entry.identity.SameFile(identity)) entry = SRunAs();
    entry.identity = identity;
    entry.path = path;
    // What waits for the owner step (a capability) waits still when a mode
    // step keeps set-id bits the file has already.
    entry.waiting = entry.waiting || waiting;
    return entry;
}

void CRestoreGrant::KeepSetIdMode(const FXFileIdentity& identity, const std::string& path, unsigned mode,
                                  unsigned onFile, bool waiting)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SRunAs& entry = Of(identity, path, waiting);
    entry.mode = mode;
    entry.onFile = onFile;
}

void CRestoreGrant::KeepCapability(const FXFileIdentity& identity, const std::string& path, const std::string& value,
                                   bool waiting)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SRunAs& entry = Of(identity, path, waiting);
    entry.hasCapability = true;
    entry.capability = value;
}

bool CRestoreGrant::Take(const FXFileIdentity& identity, SRunAs& runAs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_runAs.empty()) return false;
    auto found = m_runAs.find(SInode{identity.device, identity.inode});
    if (found == m_runAs.end()) return false;
    const bool same = found->second.identity.SameFile(identity);
    if (same) runAs = std::move(found->second);
    m_runAs.erase(found);
    return same;
}

void CRestoreGrant::ForgetSetIdMode(const FXFileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_runAs.empty()) return;
    auto found = m_runAs.find(SInode{identity.device, identity.inode});
    if (found == m_runAs.end()) return;
    found->second.mode = 0;
    if (!found->second.hasCapability) m_runAs.erase(found);
}

void CRestoreGrant::Withhold(const std::string& path, const char* why)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_withheld;
    }
    ++g_withheld;
    if (!g_exiting.load())
        KXLOG(-1, "[%s] keeps no set-id bit and no file capability of the backup's: %s", path.c_str(), why);
}

void CRestoreGrant::End(const std::string& destination)
{
    std::unordered_map<SInode, SRunAs, SInodeHash> left;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        left.swap(m_runAs);
    }
    for (const auto& entry : left)
        if (entry.second.waiting) Withhold(entry.second.path, "its owner step never came in this restore");
    const size_t withheld = Withheld();
    if (withheld > 0 && !g_exiting.load())
        KXLOG(-1, "The restore into [%s] left %zu files without the set-id bits or file capability of the backup, "
                  "for want of an owner step that succeeded",
              destination.empty() ? "/" : destination.c_str(), withheld);
}

int CRestoreGrant::MayRunAs(CReachedItem& item, EStep step, unsigned mode)
{
    if (!S_ISREG(item.status.st_mode)) return 0;
    const unsigned known = item.job->OwnerStep(item.path, item.identity);
    if ((known & CRestoreJob::kOthersMayHaveWritten) != 0)
        return RestoreMetadataStep::Refuse(item, step,
                                           "a user other than root and its owner owned it or could write it in this "
                                           "restore, and it would run with what they could have written into it");
    if (item.status.st_nlink != 1)
        return RestoreMetadataStep::Refuse(item, step, "it has another name, which can lie anywhere");
    // Its bytes are whoever wrote last: on a file the job did not make, who
    // may write it now counts as much as who may once the step is made. The
    // job's own file (made empty, written by it alone so far) is judged as
    // it stands: whom the step's mode lets write it writes only after the
    // bits are on, and the kernel takes them off at a write.
    const bool jobMadeIt = (known & CRestoreJob::kJobMadeIt) != 0 && item.standing == CRestoreJob::EStanding::kJobs;
    const unsigned judged = static_cast<unsigned>(item.status.st_mode) | (jobMadeIt ? 0u : mode);
    FXOtherWriters::STrusted trusted;
    trusted.owner = true;
    const std::string why = FXOtherWriters::Of(item.fd, item.status, judged, trusted);
    if (!why.empty())
        return RestoreMetadataStep::Refuse(item, step, "no one but root and its owner may write what runs as them: " + why);
    return 0;
}

int CRestoreGrant::ModeStep(CReachedItem& item, unsigned mode)
{
    CRestoreGrant& grant = item.job->Grant();
    const bool regular = S_ISREG(item.status.st_mode);
    const unsigned added = regular ? mode & kSetIdBits & ~static_cast<unsigned>(item.status.st_mode) : 0;
    if (added == 0) {
        if (RestoreMetadataStep::SetMode(item, mode) != 0) return -1;
        if (!regular) return 0;
        // Set-id bits the owner step after it takes off go back.
        if ((mode & kSetIdBits) != 0) {
            grant.KeepSetIdMode(item.identity, item.path, mode & 07777, mode & 07777, false);
        } else {
            grant.ForgetSetIdMode(item.identity);
        }
        // Whoever may write it from now on may have written what a later
        // set-id step would run.
        if ((mode & (S_IWGRP | S_IWOTH)) != 0) item.job->RecordOthersMayWrite(item.path, item.identity);
        return 0;
    }
    if (MayRunAs(item, EStep::kMode, mode) != 0) return -1;
    // Before its owner step, the file is not its owner's yet, whether the
    // job made it or found it: what it would run as waits for that step.
    const bool came = OwnerStepCame(item);
    const unsigned given = came ? mode & 07777 : mode & 07777 & ~added;
    if (RestoreMetadataStep::SetMode(item, given) != 0) return -1;
    grant.KeepSetIdMode(item.identity, item.path, mode & 07777, given, !came);
    // Others who may write it while its bits wait may write what they
    // would run.
    if (!came && (given & (S_IWGRP | S_IWOTH)) != 0) item.job->RecordOthersMayWrite(item.path, item.identity);
    return 0;
}

int CRestoreGrant::AfterOwnerStep(CReachedItem& item, const struct stat& before)
{
    CRestoreGrant& grant = item.job->Grant();
    SRunAs kept;
    if (!grant.Take(item.identity, kept)) return 0;
    struct stat now;
    if (fstat(item.fd, &now) != 0) {
        if (kept.waiting) grant.Withhold(item.path, "it cannot be examined after its owner step");
        return -1;
    }
    item.status = now;
    const bool asked = item.standing != CRestoreJob::EStanding::kJobs;
    int result = 0;
    bool withheld = false;
    // A set-id bit its owner gave the file after the job's mode step is not
    // the job's to put back, nor is a mode step's that its owner changed.
    if (kept.mode != 0 && (before.st_mode & 07777) == kept.onFile) {
        if ((now.st_mode & 07777) != kept.mode) {
            if (RestoreMetadataStep::MayAct(item, EStep::kMode,
                                            asked ? RestoreMetadataStep::ModeStepGrant(*item.job, now, kept.mode)
                                                  : EGrant::kNothing) != 0 ||
                MayRunAs(item, EStep::kMode, kept.mode) != 0 || RestoreMetadataStep::SetMode(item, kept.mode) != 0) {
                result = -1;
                withheld = true;
            }
        }
        if (result == 0) grant.KeepSetIdMode(item.identity, item.path, kept.mode, kept.mode, false);
    } else if (kept.mode != 0 && kept.waiting) {
        withheld = true;
    }
    if (kept.hasCapability) {
        if (RestoreMetadataStep::MayAct(item, EStep::kCapability, asked ? EGrant::kSomething : EGrant::kNothing) != 0 ||
            MayRunAs(item, EStep::kCapability, now.st_mode) != 0 ||
            RestoreMetadataStep::SetCapability(item, kept.capability) != 0) {
            result = -1;
            withheld = true;
        } else {
            grant.KeepCapability(item.identity, item.path, kept.capability, false);
        }
    }
    if (withheld && kept.waiting)
        grant.Withhold(item.path, (kept.mode != 0 && (before.st_mode & 07777) != kept.onFile)
                                      ? "its mode changed after its mode step"
                                      : "its owner step could not give them");
    return result;
}

void CRestoreGrant::OwnerStepFailed(CReachedItem& item, const char* why)
{
    if (!S_ISREG(item.status.st_mode)) return;
    CRestoreGrant& grant = item.job->Grant();
    SRunAs kept;
    if (!grant.Take(item.identity, kept)) return;
    // Bits given after an earlier owner step still stand: the kernel took
    // nothing off.
    if (!kept.waiting) {
        if (kept.mode != 0) grant.KeepSetIdMode(item.identity, item.path, kept.mode, kept.onFile, false);
        if (kept.hasCapability) grant.KeepCapability(item.identity, item.path, kept.capability, false);
        return;
    }
    grant.Withhold(item.path, why);
}

bool CRestoreGrant::CapabilityWaits(CReachedItem& item, const std::string& value)
{
    if (!S_ISREG(item.status.st_mode) || OwnerStepCame(item)) return false;
    item.job->Grant().KeepCapability(item.identity, item.path, value, true);
    return true;
}

bool CRestoreGrant::OwnerGivenByJob(const CReachedItem& item)
{
    return S_ISREG(item.status.st_mode) && item.standing == CRestoreJob::EStanding::kJobs && OwnerStepCame(item);
}
