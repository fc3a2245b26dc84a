// The job-state document and the typed views of its elements:
//
//   PendingJobs/JobRef (JobId, JobType)       jobs whose outcome is not settled
//   LastSuccessfulJobs/JobRef (JobId, JobType) the last good job of each type
//   Jobs/Job (JobId)                           one record per job, with
//     StateManagerInfo (JobId, JobType, JobManagerToken) and nodes that other
//     parts store under the job by name
//
// Every element is found by name and lists are walked in document order; new
// elements go last. A view adds no data to its element: getters give an
// object that does not exist, or the default, for what is missing.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "xmldoc/ZuXDocument.h"
#include "xmldoc/ZuXNode.h"

#include <boost/shared_ptr.hpp>

#include <string>

class XStateDoc;
class XPendingJobs;
class XLastSuccessfulJobs;
class XJobs;
class XJob;
class XJobRef;
class XStateManagerInfo;
typedef boost::shared_ptr<XStateDoc> XStateDocPtr;
typedef boost::shared_ptr<XPendingJobs> XPendingJobsPtr;
typedef boost::shared_ptr<XLastSuccessfulJobs> XLastSuccessfulJobsPtr;
typedef boost::shared_ptr<XJobs> XJobsPtr;
typedef boost::shared_ptr<XJob> XJobPtr;
typedef boost::shared_ptr<XJobRef> XJobRefPtr;
typedef boost::shared_ptr<XStateManagerInfo> XStateManagerInfoPtr;

class XStateDoc : public CZuXDocument {
public:
    static const char* const RootName; // "JobState"

    XStateDoc();
    virtual ~XStateDoc();

    XPendingJobsPtr Get_PendingJobs() const;
    XPendingJobsPtr Add_PendingJobs();
    XLastSuccessfulJobsPtr Get_LastSuccessfulJobs() const;
    XLastSuccessfulJobsPtr Add_LastSuccessfulJobs();
    XJobsPtr Get_Jobs() const;
    XJobsPtr Add_Jobs();
};

class XJobRef : public CZuXNode {
public:
    explicit XJobRef(const CZuXNodePrivatePtr& node);
    XJobRef(const XJobRef& other);
    virtual ~XJobRef();

    // The following "JobRef"; this object stays where it is.
    XJobRefPtr Next() const;
    LONGLONG get_JobId() const;
    // Win32 1168 when absent, 13 when not a number.
    CZuError Get_JobId(LONGLONG& jobId) const;
    int get_JobType() const;
    CZuError Set_JobId(LONGLONG jobId);
    CZuError Set_JobType(int jobType);
};

// "PendingJobs" and "LastSuccessfulJobs" hold the same kind of list.
class XPendingJobs : public CZuXNode {
public:
    explicit XPendingJobs(const CZuXNodePrivatePtr& node);
    virtual ~XPendingJobs();

    XJobRefPtr Get_JobRef() const;
    XJobRefPtr Add_JobRef();
    CZuError Remove(XJobRefPtr jobRef);
};

class XLastSuccessfulJobs : public CZuXNode {
public:
    explicit XLastSuccessfulJobs(const CZuXNodePrivatePtr& node);
    virtual ~XLastSuccessfulJobs();

    XJobRefPtr Get_JobRef() const;
    XJobRefPtr Add_JobRef();
    CZuError Remove(XJobRefPtr jobRef);
};

class XStateManagerInfo : public CZuXNode {
public:
    explicit XStateManagerInfo(const CZuXNodePrivatePtr& node);
    virtual ~XStateManagerInfo();

    CZuError Set_JobId(LONGLONG jobId);
    CZuError Set_JobType(int jobType);
    std::string get_JobManagerToken() const;
    CZuError Set_JobManagerToken(const std::string& token);
};

class XJob : public CZuXNode {
public:
    explicit XJob(const CZuXNodePrivatePtr& node);
    XJob(const XJob& other);
    virtual ~XJob();

    // The following "Job"; this object stays where it is.
    XJobPtr Next() const;
    LONGLONG get_JobId() const;
    CZuError Set_JobId(LONGLONG jobId);
    XStateManagerInfoPtr Get_StateManagerInfo() const;
    XStateManagerInfoPtr Add_StateManagerInfo();
};

class XJobs : public CZuXNode {
public:
    explicit XJobs(const CZuXNodePrivatePtr& node);
    virtual ~XJobs();

    XJobPtr Get_Job() const;
    XJobPtr Add_Job();
    CZuError Remove(XJobPtr job);
};
