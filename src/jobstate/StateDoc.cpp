/*
 * Gives typed access to the job-state XML by wrapping nodes in small view objects. A Get method
 * wraps what GetNode finds under a name, an Add method wraps a newly appended node, and the
 * attribute methods read or write that node. To walk a list, a caller takes the first element from
 * its parent and then calls Next until the element no longer exists. Removal goes through the
 * parent view, which passes on the child's node.
 */
#include "jobstate/StateDoc.h"

namespace {

// Getters and setters share these names, so both sides agree. Changing one makes elements or
// attributes stored under the old name look missing.
const char* const kPendingJobs = "PendingJobs";
const char* const kLastSuccessfulJobs = "LastSuccessfulJobs";
const char* const kJobs = "Jobs";
const char* const kJob = "Job";
const char* const kJobRef = "JobRef";
const char* const kStateManagerInfo = "StateManagerInfo";
const char* const kJobId = "JobId";
const char* const kJobType = "JobType";
const char* const kJobManagerToken = "JobManagerToken";

// Removes a child given by its view; an empty view is no child.
template <class T>
CZuError RemoveChild(CZuXNode& parent, const boost::shared_ptr<T>& child)
{
    // Catches only an empty pointer; a view whose element does not exist passes this test and is
    // left to RemoveNode.
    if (!child) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No element to remove");
    CZuError e = parent.RemoveNode(child->GetPrivate());
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

// A copy of the view moved to its following sibling of the same name.
template <class T>
boost::shared_ptr<T> NextOf(const T& current)
{
    // Uses T's copy constructor, so that moving the copy leaves the caller's view in place. The
    // returned pointer is never empty: a loop must ask the element whether it exists, not test the
    // pointer.
    boost::shared_ptr<T> next(new T(current));
    next->MoveNext().IgnoreError(); // past the last sibling the copy does not exist, which is the walk's end
    return next;
}

} // namespace

// Initialized from a literal, so it is already set when a static XStateDoc in another source file
// is constructed.
const char* const XStateDoc::RootName = "JobState";

XStateDoc::XStateDoc() : CZuXDocument(RootName) {}
XStateDoc::~XStateDoc() {}

// Gives a non-empty pointer even when the element is absent; the caller has to ask the view
// itself.
XPendingJobsPtr XStateDoc::Get_PendingJobs() const { return XPendingJobsPtr(new XPendingJobs(GetNode(kPendingJobs))); }
// Makes no check for an element already there, so a caller who wants a single list tries
// Get_PendingJobs first.
XPendingJobsPtr XStateDoc::Add_PendingJobs() { return XPendingJobsPtr(new XPendingJobs(AppendNode(kPendingJobs))); }
XLastSuccessfulJobsPtr XStateDoc::Get_LastSuccessfulJobs() const
{
    return XLastSuccessfulJobsPtr(new XLastSuccessfulJobs(GetNode(kLastSuccessfulJobs)));
}
XLastSuccessfulJobsPtr XStateDoc::Add_LastSuccessfulJobs()
{
    return XLastSuccessfulJobsPtr(new XLastSuccessfulJobs(AppendNode(kLastSuccessfulJobs)));
}
XJobsPtr XStateDoc::Get_Jobs() const { return XJobsPtr(new XJobs(GetNode(kJobs))); }
XJobsPtr XStateDoc::Add_Jobs() { return XJobsPtr(new XJobs(AppendNode(kJobs))); }

XJobRef::XJobRef(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XJobRef::XJobRef(const XJobRef& other) : CZuXNode(other) {}
XJobRef::~XJobRef() {}
XJobRefPtr XJobRef::Next() const { return NextOf(*this); }
// Gives 0 for a missing id, the same as for a stored 0; Get_JobId reports the difference as an
// error.
LONGLONG XJobRef::get_JobId() const { return AttributeAsLONGLONG(kJobId, 0); }
CZuError XJobRef::Get_JobId(LONGLONG& jobId) const
{
    CZuError e = GetAttributeAsLONGLONG(kJobId, jobId);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}
int XJobRef::get_JobType() const { return AttributeAsINT(kJobType, 0); }
CZuError XJobRef::Set_JobId(LONGLONG jobId) { return SetAttributeLONGLONG(kJobId, jobId); }
CZuError XJobRef::Set_JobType(int jobType) { return SetAttributeINT(kJobType, jobType); }

XPendingJobs::XPendingJobs(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XPendingJobs::~XPendingJobs() {}
XJobRefPtr XPendingJobs::Get_JobRef() const { return XJobRefPtr(new XJobRef(GetNode(kJobRef))); }
XJobRefPtr XPendingJobs::Add_JobRef() { return XJobRefPtr(new XJobRef(AppendNode(kJobRef))); }
CZuError XPendingJobs::Remove(XJobRefPtr jobRef) { return RemoveChild(*this, jobRef); }

XLastSuccessfulJobs::XLastSuccessfulJobs(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XLastSuccessfulJobs::~XLastSuccessfulJobs() {}
// Both lists name their entries "JobRef", so one view class serves them and the parent alone
// decides which list is walked.
XJobRefPtr XLastSuccessfulJobs::Get_JobRef() const { return XJobRefPtr(new XJobRef(GetNode(kJobRef))); }
XJobRefPtr XLastSuccessfulJobs::Add_JobRef() { return XJobRefPtr(new XJobRef(AppendNode(kJobRef))); }
CZuError XLastSuccessfulJobs::Remove(XJobRefPtr jobRef) { return RemoveChild(*this, jobRef); }

XStateManagerInfo::XStateManagerInfo(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XStateManagerInfo::~XStateManagerInfo() {}
// Writes the id on this element only. The Job above has its own JobId, set through XJob, and a
// caller who wants both to agree sets both.
CZuError XStateManagerInfo::Set_JobId(LONGLONG jobId) { return SetAttributeLONGLONG(kJobId, jobId); }
CZuError XStateManagerInfo::Set_JobType(int jobType) { return SetAttributeINT(kJobType, jobType); }
std::string XStateManagerInfo::get_JobManagerToken() const { return AttributeAsString(kJobManagerToken); }
CZuError XStateManagerInfo::Set_JobManagerToken(const std::string& token)
{
    return SetAttributeString(kJobManagerToken, token);
}

XJob::XJob(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XJob::XJob(const XJob& other) : CZuXNode(other) {}
XJob::~XJob() {}
XJobPtr XJob::Next() const { return NextOf(*this); }
// 0 stands for a missing id; unlike XJobRef, this view has no getter that reports the error.
LONGLONG XJob::get_JobId() const { return AttributeAsLONGLONG(kJobId, 0); }
CZuError XJob::Set_JobId(LONGLONG jobId) { return SetAttributeLONGLONG(kJobId, jobId); }
XStateManagerInfoPtr XJob::Get_StateManagerInfo() const
{
    return XStateManagerInfoPtr(new XStateManagerInfo(GetNode(kStateManagerInfo)));
}
// Appends without looking for an existing element, like the other Add methods.
XStateManagerInfoPtr XJob::Add_StateManagerInfo()
{
    return XStateManagerInfoPtr(new XStateManagerInfo(AppendNode(kStateManagerInfo)));
}

XJobs::XJobs(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
XJobs::~XJobs() {}
// The start of a walk over the jobs. There is no lookup by id here, so a caller steps with Next
// and compares get_JobId.
XJobPtr XJobs::Get_Job() const { return XJobPtr(new XJob(GetNode(kJob))); }
XJobPtr XJobs::Add_Job() { return XJobPtr(new XJob(AppendNode(kJob))); }
CZuError XJobs::Remove(XJobPtr job) { return RemoveChild(*this, job); }
