/*
 * Runs the state operations on a document loaded afresh from the file, and saves it where the
 * operation changes stored state. A job lives in two places: a "JobRef" in the pending or
 * last-successful list, and a "Job" element holding its information and its callers' nodes.
 * UpdateCurrentJob writes both; ProcessPendingJobs, called with a later current job, settles the
 * pending references and then removes each "Job" that no reference names. m_lock spans an
 * operation from load to save, so two threads cannot overwrite each other's changes.
 */
#include "jobstate/StateManagerPrivate.h"

#include "jobstate/JobManagerToken.h"
#include "jobstate/ZuXNodeTemplates.h"
#include "logging/LogWriter.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <map>
#include <set>

namespace {

const int kErrorFileNotFound = 2;
const int kErrorInvalidParameter = 87;
const int kErrorNotFound = 1168;
const int kErrorEmptyFile = 4306;

// Both codes mean that no state has been stored yet. Other load errors must not be treated this
// way: UpdateCurrentJob would then save a nearly empty document over a file it merely failed to
// read.
bool IsMissingOrEmpty(const CZuError& e)
{
    return FXErrorUtil::IsWin32(e, kErrorFileNotFound) || FXErrorUtil::IsWin32(e, kErrorEmptyFile);
}

long long Lld(LONGLONG value) { return static_cast<long long>(value); }

} // namespace

CStateManagerPrivate::CStateManagerPrivate(const std::string& stateFilePath) : m_stateFilePath(stateFilePath) {}

CStateManagerPrivate::~CStateManagerPrivate() {}

void CStateManagerPrivate::SetJobDispositionQueryCallback(const CJobDispositionQueryCallbackPtr& query)
{
    std::lock_guard<std::mutex> hold(m_queryLock);
    m_query = query;
}

// Returns a shared pointer of the caller's own, so the query object stays alive while it is being
// asked, even if another thread replaces m_query meanwhile.
CJobDispositionQueryCallbackPtr CStateManagerPrivate::Query() const
{
    std::lock_guard<std::mutex> hold(m_queryLock);
    return m_query;
}

// Gives the caller a new document even when loading fails, so doc is not null afterwards; the
// error alone tells whether its content counts.
CZuError CStateManagerPrivate::Load(XStateDocPtr& doc) const
{
    doc.reset(new XStateDoc());
    CZuError e = doc->LoadFromFile(m_stateFilePath);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

CZuError CStateManagerPrivate::Save(const XStateDocPtr& doc) const
{
    CZuError e = doc->SaveToFile(m_stateFilePath);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

CZuError CStateManagerPrivate::ProcessPendingJobs(LONGLONG currentJobId, const std::string& jobManagerToken,
                                                  const CStateManagerCallbackPtr& callback)
{
    // Checked before the lock and the load, so an empty callback is refused even when there is no
    // state file.
    if (!callback) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "No state-manager callback given");
    auto_lock hold(m_lock);
    XStateDocPtr doc;
    CZuError e = Load(doc);
    if (e.IsError()) return IsMissingOrEmpty(e) ? CZuError::Success() : e.Push(FXLOC);

    // A later element with the same id replaces an earlier one in both indexes.
    std::map<LONGLONG, XJobPtr> jobs;
    XJobsPtr xjobs = doc->Get_Jobs();
    if (xjobs->Exists())
        for (XJobPtr job = xjobs->Get_Job(); job->Exists(); job = job->Next()) jobs[job->get_JobId()] = job;

    XLastSuccessfulJobsPtr last = doc->Get_LastSuccessfulJobs();
    // SettlePendingJob appends to this list, so it must exist before the loop. It is added in
    // memory and reaches the file with the first save below.
    if (!last->Exists()) last = doc->Add_LastSuccessfulJobs();
    XPendingJobsPtr pending = doc->Get_PendingJobs();
    // Without a pending list the call ends here, with no cleanup and no save.
    if (!pending->Exists()) return CZuError::Success();

    // The map gives the ascending id order and is separate from the document, so removing a
    // reference from pending does not disturb the loop. With pending ids 12, 7 and 9 and current
    // job 9, job 7 is settled first, then 12, and 9 is skipped.
    std::map<LONGLONG, XJobRefPtr> refs;
    for (XJobRefPtr ref = pending->Get_JobRef(); ref->Exists(); ref = ref->Next()) refs[ref->get_JobId()] = ref;

    for (const auto& entry : refs) {
        const LONGLONG jobId = entry.first;
        const XJobRefPtr& ref = entry.second;
        KXLOG(1, "JobId=[%lld], PendingJobId=[%lld]", Lld(jobId), Lld(ref->get_JobId()));
        // The current job keeps its pending reference; a later call with another current id
        // settles it.
        if (jobId == currentJobId) continue;
        auto found = jobs.find(jobId);
        // An empty job pointer tells SettlePendingJob that no "Job" has this id.
        e = SettlePendingJob(last, ref, found != jobs.end() ? found->second : XJobPtr(), callback);
        if (e.IsError()) return e.Push(FXLOC, "ProcessPendingJob failed, JobId=[%lld]", Lld(jobId));
        // Comes after the callback has accepted the decision and before the save, so the removal
        // and a new last-successful entry reach the file in the same write.
        pending->Remove(ref).IgnoreError(); // ref is a child of pending: it cannot fail
        // One job at a time, so that a failure later keeps what was settled.
        e = Save(doc);
        if (e.IsError()) return e.Push(FXLOC);
    }

    auto current = refs.find(currentJobId);
    if (current != refs.end()) {
        KXLOG(1, "CurrentJobId=[%lld], JobRefJobId=[%lld]", Lld(currentJobId), Lld(current->second->get_JobId()));
        auto job = jobs.find(currentJobId);
        // A current job with a reference but no "Job" has no stored token to compare, so the check
        // is passed over.
        if (job != jobs.end()) {
            e = CheckCurrentJob(current->second, jobManagerToken, job->second, callback);
            if (e.IsError()) return e.Push(FXLOC, "ProcessCurrentJob failed, JobId=[%lld]", Lld(currentJobId));
        }
    }

    // Must follow the settling, because dropping pending references and replacing last-successful
    // ones is what leaves jobs unnamed. If a callback fails here, the removals made so far are not
    // saved.
    e = RemoveUnreferencedJobs(doc, callback);
    if (e.IsError()) return e.Push(FXLOC);
    e = Save(doc);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Takes the first decision that fits: no "Job", no information, failed, successful. The first two
// need no disposition query and so work when none is set. Success tells the caller to drop the
// pending reference; an error makes it keep the reference.
CZuError CStateManagerPrivate::SettlePendingJob(const XLastSuccessfulJobsPtr& last, const XJobRefPtr& jobRef,
                                                const XJobPtr& job, const CStateManagerCallbackPtr& callback)
{
    CZuError e;
    if (!job) {
        e = callback->PendingJobDoesntExist(jobRef);
        if (e.IsError()) e.Push(FXLOC);
        return e;
    }
    // Get_ methods return an object even for an absent element, so absence is tested with Exists()
    // and not with a null check.
    if (!job->Get_StateManagerInfo()->Exists()) {
        e = callback->PendingJobStateManagerMissing(jobRef);
        if (e.IsError()) e.Push(FXLOC);
        return e;
    }
    CJobDispositionQueryCallbackPtr query = Query();
    if (!query)
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "No job disposition query set, JobId=[%lld]",
                                       Lld(jobRef->get_JobId()));
    bool successful = false;
    e = query->QueryJobDisposition(jobRef->get_JobId(), successful);
    if (e.IsError()) return e.Push(FXLOC);
    if (!successful) {
        e = callback->PendingJobFailed(jobRef, job);
        if (e.IsError()) e.Push(FXLOC);
        return e;
    }
    // Asked before the list changes, so an error from the callback leaves the previous last
    // successful job in place.
    e = callback->PendingJobWasSuccessful(jobRef, job);
    if (e.IsError()) return e.Push(FXLOC);
    MakeLastSuccessful(last, jobRef);
    return CZuError::Success();
}

// Keeps one entry per job type. If the list holds job 5 of type 1 and job 6 of type 2, settling
// job 9 of type 1 removes 5 and appends 9, leaving 6 and 9. "Job" 5 then goes in the cleanup,
// unless a pending reference still names it. As jobs are settled in ascending order, the highest
// successful id of a type wins within one call.
void CStateManagerPrivate::MakeLastSuccessful(const XLastSuccessfulJobsPtr& last, const XJobRefPtr& jobRef)
{
    const int jobType = jobRef->get_JobType();
    for (XJobRefPtr ref = last->Get_JobRef(); ref->Exists(); ref = ref->Next()) {
        if (ref->get_JobType() == jobType) {
            last->Remove(ref).IgnoreError(); // a child of last: it cannot fail
            // The walk cannot go on from a reference that has just been removed.
            break;
        }
    }
    XJobRefPtr added = last->Add_JobRef();
    // Names and element are this module's own: the setters cannot fail.
    added->Set_JobId(jobRef->get_JobId()).IgnoreError();
    added->Set_JobType(jobType).IgnoreError();
}

// Compares the phase of the caller's token with that of the stored one. ProcessPendingJobs
// therefore has to run before UpdateCurrentJob stores the new token, or the two phases would match
// on every run.
CZuError CStateManagerPrivate::CheckCurrentJob(const XJobRefPtr& jobRef, const std::string& jobManagerToken,
                                               const XJobPtr& job, const CStateManagerCallbackPtr& callback)
{
    CZuError e;
    XStateManagerInfoPtr info = job->Get_StateManagerInfo();
    if (!info->Exists()) {
        e = callback->CurrentJobStateManagerMissing(jobRef, job);
        if (e.IsError()) e.Push(FXLOC);
        return e;
    }
    CJobManagerToken given(jobManagerToken);
    CJobManagerToken stored(info->get_JobManagerToken());
    if (given.GetPhase() == stored.GetPhase()) {
        e = callback->CurrentJobPhaseRestarted(jobRef, job);
        if (e.IsError()) e.Push(FXLOC);
    }
    return e;
}

// Works on the document in memory and leaves saving to the caller. With job 9 pending, jobs 5 and
// 6 last successful, and "Job" elements 4, 5, 6 and 9, only 4 is offered to the callback and
// removed.
CZuError CStateManagerPrivate::RemoveUnreferencedJobs(const XStateDocPtr& doc, const CStateManagerCallbackPtr& callback)
{
    CZuXPathNodeSet refs;
    // The path matches references at any depth, so the pending and last-successful lists both
    // protect their jobs.
    CZuError e = doc->SelectNodes(refs, "//JobRef");
    if (e.IsError()) return e.Push(FXLOC);
    std::set<LONGLONG> named;
    for (size_t i = 0; i < refs.Size(); ++i) {
        XJobRefPtr ref;
        refs.Node(i).GetNodeAs<XJobRef>(ref).IgnoreError(); // always success
        named.insert(ref->get_JobId());
    }

    XJobsPtr xjobs = doc->Get_Jobs();
    if (!xjobs->Exists()) return CZuError::Success();
    // The loop header has no step, because a kept job and a removed one advance differently.
    for (XJobPtr job = xjobs->Get_Job(); job->Exists();) {
        const LONGLONG jobId = job->get_JobId();
        if (named.count(jobId) != 0) {
            job = job->Next();
            continue;
        }
        e = callback->CleanupUnreferencedJob(jobId, job);
        if (e.IsError()) return e.Push(FXLOC);
        KXLOG(1, "Remove job from state manager file; it is no longer referenced, JobId=[%lld]", Lld(jobId));
        // Fetched before the removal, while the job still has its place among its siblings.
        XJobPtr next = job->Next();
        xjobs->Remove(job).IgnoreError(); // job is a child of xjobs: it cannot fail
        job = next;
    }
    return CZuError::Success();
}

CZuError CStateManagerPrivate::UpdateCurrentJob(LONGLONG jobId, const std::string& jobManagerToken, int jobType)
{
    auto_lock hold(m_lock);
    XStateDocPtr doc;
    CZuError e = Load(doc);
    if (e.IsError()) {
        if (!IsMissingOrEmpty(e)) return e.Push(FXLOC);
        // Starts from an empty document in place of the one whose load failed.
        doc.reset(new XStateDoc());
    }

    // Names and elements are this module's own: the setters below cannot fail.
    XPendingJobsPtr pending = doc->Get_PendingJobs();
    if (!pending->Exists()) pending = doc->Add_PendingJobs();
    bool isPending = false;
    for (XJobRefPtr ref = pending->Get_JobRef(); ref->Exists() && !isPending; ref = ref->Next())
        isPending = ref->get_JobId() == jobId;
    // An entry already pending is left alone, while the information below takes the new type.
    // After calls with type 1 and then type 2, the reference still says 1, and MakeLastSuccessful
    // files the job under 1.
    if (!isPending) {
        XJobRefPtr ref = pending->Add_JobRef();
        ref->Set_JobId(jobId).IgnoreError();
        ref->Set_JobType(jobType).IgnoreError();
    }

    XJobsPtr jobs = doc->Get_Jobs();
    if (!jobs->Exists()) jobs = doc->Add_Jobs();
    XJobPtr job = jobs->Get_Job();
    while (job->Exists() && job->get_JobId() != jobId) job = job->Next();
    // An existing "Job" is reused, so nodes stored under it by AddOrReplaceNodeInJob survive a
    // repeated update.
    if (!job->Exists()) {
        job = jobs->Add_Job();
        job->Set_JobId(jobId).IgnoreError();
    }
    XStateManagerInfoPtr info = job->Get_StateManagerInfo();
    if (!info->Exists()) info = job->Add_StateManagerInfo();
    // Rewritten on each call, so the next CheckCurrentJob compares with the latest token.
    info->Set_JobId(jobId).IgnoreError();
    info->Set_JobType(jobType).IgnoreError();
    info->Set_JobManagerToken(jobManagerToken).IgnoreError();

    e = Save(doc);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Leaves job untouched when nothing is found, so what the caller put there beforehand remains.
CZuError CStateManagerPrivate::FindJob(const XStateDocPtr& doc, LONGLONG jobId, XJobPtr& job)
{
    XJobsPtr jobs = doc->Get_Jobs();
    if (!jobs->Exists()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Jobs node not found");
    for (XJobPtr j = jobs->Get_Job(); j->Exists(); j = j->Next()) {
        if (j->get_JobId() == jobId) {
            job = j;
            return CZuError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Job not found, JobId=[%lld]", Lld(jobId));
}

CZuError CStateManagerPrivate::FindLastSuccessfulRef(const XStateDocPtr& doc, int jobType, XJobRefPtr& ref)
{
    // Counted for the error text: NodeCount 0 means the list is absent or empty, 3 means three
    // entries of other types.
    LONGLONG walked = 0;
    XLastSuccessfulJobsPtr last = doc->Get_LastSuccessfulJobs();
    if (last->Exists()) {
        for (ref = last->Get_JobRef(); ref->Exists(); ref = ref->Next()) {
            ++walked;
            if (ref->get_JobType() == jobType) return CZuError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "No last successful job found, JobType=[%d], NodeCount=[%lld]",
                                   jobType, Lld(walked));
}

CZuError CStateManagerPrivate::GetLastSuccessfulJob(int jobType, XJobPtr* job, LONGLONG* jobId)
{
    // Both results are set before anything can fail, so after an error the caller holds an element
    // with nothing behind it, or the id 0, and no leftover value.
    if (job != nullptr) job->reset(new XJob(CZuXNodePrivatePtr()));
    if (jobId != nullptr) *jobId = 0;
    auto_lock hold(m_lock);
    XStateDocPtr doc;
    CZuError e = Load(doc);
    if (e.IsError()) return e.Push(FXLOC);
    XJobRefPtr ref;
    e = FindLastSuccessfulRef(doc, jobType, ref);
    if (e.IsError()) return e.Push(FXLOC);
    if (jobId != nullptr) {
        // The id alone: the "Job" may be gone.
        e = ref->Get_JobId(*jobId);
        if (e.IsError()) return e.Push(FXLOC, "JobType=[%d]", jobType);
        return CZuError::Success();
    }
    // Only the variant that asked for the element gets here, so job is not null.
    e = FindJob(doc, ref->get_JobId(), *job);
    if (e.IsError()) return e.Push(FXLOC, "JobType=[%d], JobId=[%lld]", jobType, Lld(ref->get_JobId()));
    return CZuError::Success();
}

// Takes no lock; the caller must hold m_lock. The document is handed out with the job because
// AddOrReplaceNodeInJob has to save the one the job belongs to.
CZuError CStateManagerPrivate::LoadJob(LONGLONG jobId, XStateDocPtr& doc, XJobPtr& job) const
{
    CZuError e = Load(doc);
    if (e.IsError()) return e.Push(FXLOC);
    e = FindJob(doc, jobId, job);
    if (e.IsError()) return e.Push(FXLOC, "JobId=[%lld]", Lld(jobId));
    return CZuError::Success();
}

CZuError CStateManagerPrivate::AddOrReplaceNodeInJob(LONGLONG jobId, const CZuXNodePtr& node, const std::string& nodeName)
{
    if (!node) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "No node given, NodeName=[%s]", nodeName.c_str());
    auto_lock hold(m_lock);
    XStateDocPtr doc;
    XJobPtr job;
    CZuError e = LoadJob(jobId, doc, job);
    if (e.IsError()) return e.Push(FXLOC);

    CZuXNodePtr existing;
    job->GetNode<CZuXNode>(existing, nodeName).IgnoreError(); // always success
    // Removal and append change memory alone and each step runs only if the one before worked, so
    // a failed append leaves the old node in the file. The new node goes in by copy and the caller
    // keeps its own.
    if (existing->Exists()) e = job->RemoveNode(existing->GetPrivate());
    if (!e.IsError()) e = job->AppendNodeCopy(*node);
    if (!e.IsError()) e = Save(doc);
    if (e.IsError()) return e.Push(FXLOC, "JobId=[%lld], NodeName=[%s]", Lld(jobId), nodeName.c_str());
    return CZuError::Success();
}

// Without addWhenMissing the result may be an element that does not exist, so callers have to test
// Exists().
CZuError CStateManagerPrivate::GetNodeInJob(LONGLONG jobId, CZuXNodePtr& node, const std::string& nodeName,
                                            bool addWhenMissing)
{
    auto_lock hold(m_lock);
    XStateDocPtr doc;
    XJobPtr job;
    CZuError e = LoadJob(jobId, doc, job);
    if (e.IsError()) return e.Push(FXLOC);
    job->GetNode<CZuXNode>(node, nodeName).IgnoreError(); // always success
    if (addWhenMissing && !node->Exists()) job->AppendNode<CZuXNode>(node, nodeName).IgnoreError(); // always success
    return CZuError::Success();
}
