/*
 * Queries the index for the items of output resources, one query per resource, and has them
 * written to collect files. Run gives the resources query ids, queues them and lets a few workers
 * drain the queue; runningTask takes one query at a time and calls CreateCollect, which builds the
 * request, browses and judges the result. A failed browse that used the change-time filter may be
 * tried once more without it, after CutCollectBack has undone what it wrote. The query map must be
 * complete before the first worker starts, and the workers are joined before their statuses are
 * read.
 */
#include "indexbrowse/IndexToCollectFilePrivate.h"

#include "collect/FlatCollectFile.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/KxCast.h"
#include "foundation/MakeShared.h"
#include "foundation/TimeStamp.h"
#include "guid/GuidApi.h"
#include "index/IdxBrowseClient.h"
#include "indexbrowse/IndexToCollectBrowseResponse.h"
#include "messages/KxEntitiesMessages.h"

#include <algorithm>
#include <cstdio>

namespace {

// Browse error codes of the index that no retry can help.
const int kSpoolhostUnavailable = 6;
const int kIndexUnderMaintenance = 10;

// Where a resource's flat collect file stood before the first attempt of its
// query, so that a retry writes its items once: the attempt that failed
// may have written some or all of them already.
struct SCollectMark {
    boost::shared_ptr<CFlatCollectFile> file;
    // Stays -1 when the file was not open at the mark, so that CutCollectBack can tell a file
    // opened later from one that was open from the start.
    int64_t position = -1;
    uint64_t items = 0;
    uint64_t bytes = 0;
};

// Leaves one of three marks: no file, a closed file with position -1, or an open file with its
// position and counters.
SCollectMark MarkCollect(const COutputResources& resource)
{
    SCollectMark mark;
    mark.file = boost::dynamic_pointer_cast<CFlatCollectFile>(resource.m_ptrConsumer);
    if (!mark.file || !mark.file->IsOpen()) return mark;
    mark.position = mark.file->tellp();
    mark.items = mark.file->getProcessedItemsCount();
    mark.bytes = mark.file->GetProcessedBytes();
    return mark;
}

// Back to the mark; nothing to do when the attempt wrote nothing (or the
// resource has no flat collect file the writers could write).
CZuError CutCollectBack(const SCollectMark& mark)
{
    if (!mark.file) return CZuError::Success();
    // Closed both now and at the mark means there is nothing to cut. Closed now but open at the
    // mark is an error, as the position can no longer be restored.
    if (!mark.file->IsOpen()) {
        if (mark.position < 0) return CZuError::Success();
        return FXErrorUtil::ErrorWin32(FXLOC, 6, "Collect file [%s] was closed", mark.file->GetFileName().c_str());
    }
    // The file is open now but was closed at the mark, so there is no known position to return to.
    if (mark.position < 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Collect file [%s] was opened during the attempt",
                                       mark.file->GetFileName().c_str());
    // An unchanged write position counts as an attempt that wrote nothing. With a mark at 4096 and
    // the position now at 9000, the file goes back to 4096 together with the item and byte counts
    // saved there.
    if (mark.file->tellp() == mark.position) return CZuError::Success();
    CZuError e = mark.file->CutBack(mark.position, mark.items, mark.bytes);
    if (e.IsError()) return e.Push(FXLOC);
    return e;
}

template <typename T>
T Child(int field, const CNMessageBase& parent)
{
    const CNMessageBase* message = parent.getobject(field);
    return message != nullptr ? T(*message) : T();
}

} // namespace

// The ids start at 0, which Run takes as not set and refuses, so the caller must fill them and
// m_ptrFactory first. The resource list is held by reference and must outlive this object.
CIndexToCollectFilePrivate::CIndexToCollectFilePrivate(COutputResourcesList& outputResources)
    : m_nMaxThreads(3), m_fromTime(0), m_toTime(0), m_jobId(-1), m_instanceId(0), m_clientId(0), m_subclientId(0),
      m_plexonId(0), m_backupsetId(0), m_appTypeId(0), m_bRootVolumeSnapped(false), m_outputResources(outputResources),
      m_changeTimeReference(0), m_bUseChangeTimeFilter(false), m_snapshotJobId(0), m_bContentUNC(false)
{
}

CZuError CIndexToCollectFilePrivate::Run()
{
    if (m_instanceId == 0 || m_clientId == 0 || m_subclientId == 0 || m_plexonId == 0 || m_backupsetId == 0 ||
        m_appTypeId == 0 || !m_ptrFactory) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                       "insufficient arguments: InstanceId=%d, PlexonId=%d, ClientId=%d, "
                                       "BackupsetId=%d, SubclientId=%d, AppTypeId=%d, m_ptrFactory=[0x%p]",
                                       m_instanceId, m_plexonId, m_clientId, m_backupsetId, m_subclientId,
                                       m_appTypeId, static_cast<void*>(m_ptrFactory.get()));
    }

    size_t queries = 0;
    for (const COutputResources& resource : m_outputResources) {
        // The root path is queried only when m_bRootVolumeSnapped is set. If this leaves no query
        // at all, runningTask finds an empty queue and the run succeeds.
        if (resource.m_sourcePath == "/" && !m_bRootVolumeSnapped) continue;
        char seed[64];
        // The resource index in the seed keeps the ids of one run apart even when the time is the
        // same: index 7 at time 1700000000 gives Q007-1700000000.
        snprintf(seed, sizeof(seed), "Q%03d-%llu", resource.m_resourceIndex,
                 static_cast<unsigned long long>(CTimeStamp::Now().AsUnixTime()));
        std::string queryId;
        GetObjectGuid(seed, true, '/', &queryId);
        // Written without the lock because no worker runs yet; FindResource later reads the map
        // without a lock too.
        m_queryToResource[queryId] = resource.m_resourceIndex;
        auto_lock guard(m_mutex);
        m_pendingQueries.push_back(queryId);
        ++queries;
    }
    INDEXLOG(m_jobId, 1, "Query indexing for backup items in time range [%lld-%lld]", kxcast::lld(m_fromTime),
             kxcast::lld(m_toTime));

    // A negative maximum counts as 0, since the cast to size_t would turn it into a huge number.
    // With a maximum of 3, two queries start two workers and ten queries start three.
    size_t workers = std::min(static_cast<size_t>(std::max(m_nMaxThreads, 0)), queries);
    for (size_t i = 0; i < workers; ++i) {
        boost::shared_ptr<KxThread> thread = make_shared_nothrow<KxThread>();
        if (!thread) {
            // The workers already started use this object: they end before
            // the error goes back to a caller that may destroy it.
            bool joined = JoinWorkers();
            if (!joined) INDEXLOG(m_jobId, -1, "Fetch task failed");
            return FXErrorUtil::ErrorWin32(FXLOC, 14);
        }
        // A thread that cannot be created does not fail the run: the workers that did start drain
        // the whole queue, and if there are none the calling thread runs the loop below.
        if (thread->createThread(&CIndexToCollectFilePrivate::staticTask, this) != 0) {
            const char* text = thread->getLastError();
            INDEXLOG(m_jobId, -1, "KxThread::createThread failed:%s", text != nullptr ? text : "");
            continue;
        }
        m_threads.push_back(thread);
    }

    bool failed = false;
    if (m_threads.empty()) {
        if (runningTask() != 0) {
            INDEXLOG(m_jobId, -1, "Fetch task failed");
            failed = true;
        }
    } else {
        failed = !JoinWorkers();
    }
    if (failed) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Fetch task failed");

    auto_lock guard(m_mutex);
    // The map is keyed by resource index, so the first number logged is that index. A non-zero
    // status fails the run even if the joins reported no failure.
    for (const auto& status : m_queryStatus) {
        INDEXLOG(m_jobId, 1, "Thread object [%d] returned status [%d].", status.first, status.second);
        if (status.second != 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Thread failed");
    }
    return CZuError::Success();
}

// Goes on after a failed join or a failed loop, because a worker left running would still use this
// object. Each thread leaves the list whatever its outcome, so the list ends empty.
bool CIndexToCollectFilePrivate::JoinWorkers()
{
    bool ok = true;
    while (!m_threads.empty()) {
        boost::shared_ptr<KxThread> thread = m_threads.front();
        void* result = nullptr;
        if (thread->joinThread(&result) != 0) {
            const char* text = thread->getLastError();
            INDEXLOG(m_jobId, -1, "KxThread::joinThread failed:%s", text != nullptr ? text : "");
            ok = false;
        } else if (result != nullptr) {
            INDEXLOG(m_jobId, -1, "Fetch task failed");
            ok = false;
        }
        m_threads.pop_front();
    }
    return ok;
}

void* CIndexToCollectFilePrivate::staticTask(void* argument)
{
    CIndexToCollectFilePrivate* self = static_cast<CIndexToCollectFilePrivate*>(argument);
    // The pointer only carries a yes or no through joinThread and is never dereferenced;
    // JoinWorkers just compares it with null.
    return self->runningTask() != 0 ? reinterpret_cast<void*>(1) : nullptr;
}

// Several threads may run this loop on one object, and the lock around the queue gives each query
// to one of them. The guard is released for the browse and taken again before a status is stored,
// the queue is tested or the function returns.
int CIndexToCollectFilePrivate::runningTask()
{
    auto_lock guard(m_mutex);
    while (!m_pendingQueries.empty()) {
        std::string queryId = m_pendingQueries.front();
        m_pendingQueries.pop_front();
        guard.Unlock();

        int status = 1;
        COutputResourcesList::iterator resource;
        if (!FindResource(queryId, resource)) {
            INDEXLOG(m_jobId, -1, "Can't find volume for query id [%s]", queryId.c_str());
            guard.Lock();
            return 1;
        }
        const std::string& sourcePath = resource->m_sourcePath;
        std::string altComponentPath;
        bool applied = false;
        int browseErrorCode = 0;
        const SCollectMark mark = MarkCollect(*resource);
        // The error code is judged before the status: codes 6 and 10 end the query at once, while
        // other failures go on to the branch that may browse again.
        status = CreateCollect(resource, queryId, altComponentPath, m_bUseChangeTimeFilter, applied, browseErrorCode);
        if (browseErrorCode == kSpoolhostUnavailable) {
            INDEXLOG(m_jobId, -1,
                     "Failed to query index for path [%s] because the connection to the Spoolhost is temporarily "
                     "unavailable.",
                     sourcePath.c_str());
            status = 1;
        } else if (browseErrorCode == kIndexUnderMaintenance) {
            INDEXLOG(m_jobId, -1,
                     "Failed to query index for path [%s] because the index database is currently under "
                     "maintanance or reconstruction. Please try again later.",
                     sourcePath.c_str());
            status = 1;
        } else if (status != 0) {
            // A second browse makes sense only if the first request carried the change-time
            // criterion; otherwise both requests would be the same. CreateCollect also reports an
            // empty result as a failure, so a filter that matches nothing can lead to a full
            // browse here.
            if (applied) {
                INDEXLOG(m_jobId, -1, "Failed to query index for path [%s]. Retrying without reference time filter",
                         sourcePath.c_str());
                bool retryApplied = false;
                int retryErrorCode = 0;
                // The retry browses every item again: it starts where the
                // first attempt did.
                CZuError cut = CutCollectBack(mark);
                // If the cut fails the retry is left out, and status keeps the non-zero value of
                // the first attempt, so the query ends as failed below.
                if (cut.IsError())
                    INDEXLOG(m_jobId, -1, "Failed to cut the collect file back before the retry, error=%s",
                             cut.AsString().c_str());
                else
                    status = CreateCollect(resource, queryId, altComponentPath, false, retryApplied, retryErrorCode);
            }
            if (status != 0) {
                INDEXLOG(m_jobId, -1, "Failed to query index for path [%s]. Aborting, AltComponentInputPath=[%s]",
                         sourcePath.c_str(), altComponentPath.c_str());
                status = 1;
            }
        }

        guard.Lock();
        m_queryStatus[resource->m_resourceIndex] = status;
        // A failure ends this worker only. Queries still in the queue are left to the other
        // workers, and without any they stay unrun.
        if (status != 0) return 1;
    }
    return 0;
}

// Goes from query id to resource index, then searches the list for that index. It uses find
// because operator[] would insert an entry into a map that several threads read. The iterator may
// be used only after a true result.
bool CIndexToCollectFilePrivate::FindResource(const std::string& queryId, COutputResourcesList::iterator& resource)
{
    auto query = m_queryToResource.find(queryId);
    if (query == m_queryToResource.end()) return false;
    resource = std::find_if(m_outputResources.begin(), m_outputResources.end(), isResourceIndex(query->second));
    return resource != m_outputResources.end();
}

// Only reads members, so workers may build requests at the same time. Nothing in the request names
// the resource: CreateCollect ties the browse to one by setting the component id on the client.
void CIndexToCollectFilePrivate::BuildRequest(bool allowChangeTimeFilter, bool& changeTimeApplied,
                                              databrowse::BrowseRequest& request) const
{
    using namespace databrowse;
    request.setint(BrowseRequest::FIELD_REQUEST_TYPE, 1);

    KxEntities::GenericEntity entity;
    entity.setint64(KxEntities::GenericEntity::FIELD_PLEXON_ID, m_plexonId);
    entity.setint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID, m_subclientId);
    entity.setint64(KxEntities::GenericEntity::FIELD_BACKUPSET_ID, m_backupsetId);
    entity.setint64(KxEntities::GenericEntity::FIELD_INSTANCE_ID, m_instanceId);
    entity.setint64(KxEntities::GenericEntity::FIELD_APPLICATION_TYPE, m_appTypeId);
    entity.setint64(KxEntities::GenericEntity::FIELD_CLIENT_ID, m_clientId);
    request.setobject(BrowseRequest::FIELD_ENTITY, entity);

    std::string queryPath;
    CZuError e = FXPath::Append(queryPath, "**");
    e.IgnoreError(); // joining two plain components cannot fail
    e = FXPath::Append(queryPath, "*");
    e.IgnoreError();
    BrowsePath path;
    path.setstring(BrowsePath::FIELD_PATH, queryPath);
    request.setlistobject(BrowseRequest::FIELD_PATHS, CNMessageList(1, path));

    // The index takes times as signed 32-bit values.
    BrowseTimeRange timeRange;
    timeRange.setint(BrowseTimeRange::FIELD_TO_TIME, static_cast<int32_t>(m_toTime));
    timeRange.setint(BrowseTimeRange::FIELD_FROM_TIME, static_cast<int32_t>(m_fromTime));
    request.setobject(BrowseRequest::FIELD_TIME_RANGE, timeRange);

    BrowseOptions options;
    options.setint(BrowseOptions::FIELD_OPTION_2, 1);
    options.setint(BrowseOptions::FIELD_OPTION_44, 1);
    request.setobject(BrowseRequest::FIELD_OPTIONS, options);

    BrowseMode mode;
    mode.setint(BrowseMode::FIELD_MODE, 2);
    request.setobject(BrowseRequest::FIELD_MODE, mode);

    BrowseAdvancedConfig config;
    // The snapshot job goes into the request only when its id is above 0 and the setting is 0. The
    // local starts at 0, so the job is included unless the lookup stores another value.
    if (m_snapshotJobId > 0) {
        unsigned int skipSnapJob = 0;
        KXPlatformInfo::getNumber("FileSystemAgent", "nSkipSnapJobInBackupCopyBrowse", &skipSnapJob);
        if (skipSnapJob == 0) {
            BrowseAdvancedConfigBrowseByJob byJob;
            byJob.setint64(BrowseAdvancedConfigBrowseByJob::FIELD_JOB_ID, m_snapshotJobId);
            byJob.setint(BrowseAdvancedConfigBrowseByJob::FIELD_OPTION_2, 1);
            config.setobject(BrowseAdvancedConfig::FIELD_BROWSE_BY_JOB, byJob);
        } else {
            INDEXLOG(m_jobId, 2,
                     "Additional setting ~FileSystemAgent/nSkipSnapJobInBackupCopyBrowse is set, not setting snap "
                     "job-id in index browse");
        }
    }
    config.setint(BrowseAdvancedConfig::FIELD_OPTION_14, 2);
    BrowseAdvancedOptions advanced;
    advanced.setobject(BrowseAdvancedOptions::FIELD_ADVANCED_CONFIG, config);
    advanced.setint(BrowseAdvancedOptions::FIELD_OPTION_7, 1);
    request.setobject(BrowseRequest::FIELD_ADVANCED_OPTIONS, advanced);

    BrowsePaging paging;
    paging.setint(BrowsePaging::FIELD_FIRST_NODE, 0);
    paging.setint(BrowsePaging::FIELD_SKIP_NODE, 0);
    // The largest signed 32-bit value, with the first node at 0 and none skipped, asks for the
    // whole result as one page.
    paging.setint(BrowsePaging::FIELD_PAGE_SIZE, 2147483647);
    DataParam dataParam;
    dataParam.setobject(DataParam::FIELD_PAGING, paging);

    CNMessageList criteria;
    CriteriaTerm allItems;
    allItems.setint(CriteriaTerm::FIELD_FIELD_CODE, 0);
    allItems.setliststring(CriteriaTerm::FIELD_VALUES, {"*"});
    Criteria allItemsCriterion;
    allItemsCriterion.setobject(Criteria::FIELD_TERM, allItems);
    allItemsCriterion.setint(Criteria::FIELD_OPTION_2, 0);
    criteria.push_back(allItemsCriterion);

    // Cleared first, so every path that leaves the criterion out reports false. runningTask relies
    // on this to know whether a second attempt would differ from the first.
    changeTimeApplied = false;
    if (allowChangeTimeFilter && m_changeTimeReference > 0) {
        unsigned int unchangedDataSupport = 1;
        KXPlatformInfo::getNumber("FileSystemAgent", "bEnableUnchangedDataBackupSupport", &unchangedDataSupport);
        if (unchangedDataSupport == 0) {
            INDEXLOG(m_jobId, 1, "Additional setting bEnableUnchangedDataBackupSupport is set[%d], not using change "
                                 "time filter",
                     static_cast<int>(unchangedDataSupport));
        } else {
            CriteriaTerm changeTime;
            changeTime.setint(CriteriaTerm::FIELD_FIELD_CODE, 93);
            changeTime.setint(CriteriaTerm::FIELD_OPERATOR, 4);
            changeTime.setliststring(CriteriaTerm::FIELD_VALUES, {std::to_string(m_changeTimeReference)});
            Criteria changeTimeCriterion;
            changeTimeCriterion.setobject(Criteria::FIELD_TERM, changeTime);
            changeTimeCriterion.setint(Criteria::FIELD_OPTION_2, 0);
            criteria.push_back(changeTimeCriterion);
            changeTimeApplied = true;
            INDEXLOG(m_jobId, 1, "Setting file ChangeTime filter to [%lld]", kxcast::lld(m_changeTimeReference));
        }
    }
    Query query;
    query.setint(Query::FIELD_QUERY_TYPE, 0);
    query.setobject(Query::FIELD_DATA_PARAM, dataParam);
    query.setlistobject(Query::FIELD_CRITERIA, criteria);
    request.setlistobject(BrowseRequest::FIELD_QUERIES, CNMessageList(1, query));
}

// Works in a fixed order: build the request, initialize the client, set its ids, browse, then
// check the handler and the item count. The handler is local and the client gets a pointer to it,
// so neither may be used beyond this attempt. Only failures after Browse can pass on an error code
// of the index.
int CIndexToCollectFilePrivate::CreateCollect(COutputResourcesList::iterator resource, const std::string& queryId,
                                              const std::string& altComponentPath, bool allowChangeTimeFilter,
                                              bool& changeTimeApplied, int& browseErrorCode)
{
    // Failures before the browse leave 0 here, so runningTask treats them as ordinary ones and may
    // retry them.
    browseErrorCode = 0;
    databrowse::BrowseRequest request;
    BuildRequest(allowChangeTimeFilter, changeTimeApplied, request);

    IdxBrowseClient client;
    CIndexToCollectBrowseResponse handler(this, queryId);
    int initResult = client.Initialize(request, &handler, 2000, nullptr, nullptr);
    if (initResult < 0) {
        INDEXLOG(m_jobId, -1, "IdxBrowseClient::Initialize failed. BrowseRet=%d", initResult);
        return 1;
    }

    const std::string& componentPath = altComponentPath.empty() ? resource->m_sourcePath : altComponentPath;
    std::string componentGuid;
    // SendPathObjectGUIDs makes its component GUID with the same case and delimiter arguments, so
    // both sides must spell the path alike for the ids to agree.
    GetObjectGuid(componentPath, false, '/', &componentGuid);

    if (client.isInitFailed()) {
        INDEXLOG(m_jobId, 0, "IdxBrowseClient::Initialize failed iBrowseRet=%d", initResult);
        return 1;
    }
    if (!client.isIndexingV2BrowseRequest()) {
        INDEXLOG(m_jobId, -1,
                 "V1 index tag ID returned from nexwarde. Not supported for V2 configured clients. Please ensure "
                 "index has been upgraded before resuming.");
        return 1;
    }

    client.setWorkerId(queryId);
    client.setComponentId(componentGuid);
    if (g_ptrLogWriter->GetDebugLevel() >= 1) {
        const CNMessageBase* paths = nullptr;
        const CNMessageList* pathList = request.getlistobject(databrowse::BrowseRequest::FIELD_PATHS);
        if (pathList != nullptr && !pathList->empty()) paths = &pathList->front();
        std::string queryPath = paths != nullptr ? paths->getstring(databrowse::BrowsePath::FIELD_PATH) : "";
        // The ids are read back from the request and not from the members, so the log shows what
        // the request really holds.
        KxEntities::GenericEntity entity = Child<KxEntities::GenericEntity>(databrowse::BrowseRequest::FIELD_ENTITY,
                                                                             request);
        INDEXLOG(m_jobId, 1,
                 "%s:Getting items for SourcePath '%s', QueryPath '%s', InstanceId=%d, PlexonId=%d, ClientId=%d, "
                 "BackupsetId=%d, SubclientId=%d, AppTypeId=%d",
                 queryId.c_str(), componentPath.c_str(), queryPath.c_str(),
                 entity.getint(KxEntities::GenericEntity::FIELD_INSTANCE_ID),
                 entity.getint(KxEntities::GenericEntity::FIELD_PLEXON_ID),
                 entity.getint(KxEntities::GenericEntity::FIELD_CLIENT_ID),
                 entity.getint(KxEntities::GenericEntity::FIELD_BACKUPSET_ID),
                 entity.getint(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID),
                 entity.getint(KxEntities::GenericEntity::FIELD_APPLICATION_TYPE));
        INDEXLOG(m_jobId, 1, "Component GUID [%s]", componentGuid.c_str());
    }
    if (g_ptrLogWriter->GetDebugLevel() > 5)
        INDEXLOG(m_jobId, 6, "%s:%s", queryId.c_str(), client.serializeRequest().c_str());

    int browseResult = client.Browse(nullptr, nullptr);
    if (browseResult < 0) {
        // Copied out because the handler ends with this attempt, while runningTask needs the code
        // to choose between giving up and a retry.
        browseErrorCode = handler.m_browseErrorCode;
        INDEXLOG(m_jobId, -1, "%s:Failed to get items from index. IdxBrowseClient::Browse failed. BrowseRet=%d",
                 queryId.c_str(), browseResult);
        return 1;
    }
    // A good return value of Browse is not enough: the handler must also have marked the response
    // as good and not have failed itself. Items may already have been written by now, which is why
    // a retry begins with a cut.
    if (!handler.m_bResponseOk || handler.m_bHandlerFailed) {
        browseErrorCode = handler.m_browseErrorCode;
        INDEXLOG(m_jobId, -1, "%s:Response invalid or partial. BrowseRet=%d", queryId.c_str(), browseResult);
        return 1;
    }
    // The count comes from the resource's collects, not from the handler. The cut before a retry
    // hands back the saved count, so items of a failed attempt do not hide an empty second answer.
    uint64_t items = resource->GetProcessedItemsCountInCollects();
    INDEXLOG(m_jobId, 1, "%s: %llu items received", queryId.c_str(), kxcast::llu(items));
    if (items == 0) {
        INDEXLOG(m_jobId, -1, "%s:Response returned zero items.", queryId.c_str());
        return 1;
    }
    return 0;
}
