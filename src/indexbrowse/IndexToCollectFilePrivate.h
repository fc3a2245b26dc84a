// The engine of CIndexToCollectFile: the queries of one run, the worker pool
// and the retry ladder of one query, and the browse of one output resource.
//
// Threads: up to three workers run runningTask on one object while the
// caller waits in Run. m_mutex guards m_pendingQueries and m_queryStatus and
// is held only to take a query or record a status, never during a browse.
// m_queryToResource and the resource list are written by Run before the
// first worker starts and only read afterwards. Everything an attempt
// decides (whether the change-time criterion may be used and was applied,
// its browse error code, the handler's state) is local to that attempt.
#pragma once

#include "baseutil/KxThread.h"
#include "flatindex/AbortOperationCheck.h"
#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "indexbrowse/Unix/IndexToCollectFileWriterFactory.h"
#include "logging/LogWriter.h"
#include "messages/DataBrowseMessages.h"
#include "scanengine/OutputResources.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <string>

// The lines of the browse, the worker loop and the response handler carry
// the job id.
#define INDEXLOG(jobId, level, ...)                                                                 \
    do {                                                                                            \
        int indexlog_level_ = (level);                                                              \
        if (indexlog_level_ < 0 || g_ptrLogWriter->GetDebugLevel() >= indexlog_level_)              \
            g_ptrLogWriter->LogMessage(indexlog_level_, __PRETTY_FUNCTION__, __LINE__, (jobId), nullptr, \
                                       __VA_ARGS__);                                                \
    } while (0)

// Finds a resource by its index in the caller's list.
class isResourceIndex {
public:
    explicit isResourceIndex(int32_t resourceIndex) : m_resourceIndex(resourceIndex) {}
    bool operator()(const COutputResources& resource) const { return resource.m_resourceIndex == m_resourceIndex; }

private:
    int32_t m_resourceIndex;
};

class CIndexToCollectFilePrivate {
public:
    explicit CIndexToCollectFilePrivate(COutputResourcesList& outputResources);
    virtual ~CIndexToCollectFilePrivate() {}
    CIndexToCollectFilePrivate(const CIndexToCollectFilePrivate&) = delete;
    CIndexToCollectFilePrivate& operator=(const CIndexToCollectFilePrivate&) = delete;

    // Nothing to configure: the worker maximum stays 3.
    CZuError Configure() { return CZuError::Success(); }
    CZuError Run();

    // The thread entry: argument is the object; non-null when its
    // runningTask failed.
    static void* staticTask(void* argument);
    // The worker loop: 0 when every query it took succeeded, 1 when one
    // failed (the worker then takes no further query).
    virtual int runningTask();

    // One attempt of the browse of one resource: 0 success, 1 failure.
    // allowChangeTimeFilter says whether the change-time criterion may be
    // used; changeTimeApplied and browseErrorCode tell what the attempt did.
    int CreateCollect(COutputResourcesList::iterator resource, const std::string& queryId,
                      const std::string& altComponentPath, bool allowChangeTimeFilter, bool& changeTimeApplied,
                      int& browseErrorCode);

    // The resource of a query of this run; false when there is none. Inserts
    // nothing, so workers and handlers may ask at once.
    bool FindResource(const std::string& queryId, COutputResourcesList::iterator& resource);

    // The request of one attempt (changeTimeApplied: the criterion is in it).
    void BuildRequest(bool allowChangeTimeFilter, bool& changeTimeApplied, databrowse::BrowseRequest& request) const;

    int32_t m_nMaxThreads;
    int64_t m_fromTime;
    int64_t m_toTime;
    int64_t m_jobId;
    int32_t m_instanceId;
    int32_t m_clientId;
    int32_t m_subclientId;
    int32_t m_plexonId;
    int32_t m_backupsetId;
    int32_t m_appTypeId;
    bool m_bRootVolumeSnapped;
    boost::shared_ptr<CAbortOperationCheck> m_ptrAbort;
    CIndexToCollectFileWriterFactoryPtr m_ptrFactory;
    FXMutex m_mutex;
    std::list<boost::shared_ptr<KxThread>> m_threads;
    COutputResourcesList& m_outputResources;
    std::map<std::string, int32_t> m_queryToResource;
    std::list<std::string> m_pendingQueries; // under m_mutex
    std::map<int32_t, int32_t> m_queryStatus; // under m_mutex
    int64_t m_changeTimeReference;
    bool m_bUseChangeTimeFilter;
    int64_t m_snapshotJobId;
    bool m_bContentUNC;

private:
    // Joins every started worker, first started first; false when one could
    // not be joined or its loop failed.
    bool JoinWorkers();
};
