/*
 * Builds a restore job's store of replication records and sends it back to the central server.
 * Set-up is a chain: the task options give the list of replication ids, the server gives the
 * task's records, which are cut down to this client and to the listed ids, and the path map is
 * read last. The store counts as initialized only once the whole chain has run. Records are held
 * as XML text, so the commit parses each one again before sending it. Fetch and commit share one
 * helper that repeats a call while the server is busy.
 */
#include "replication/MirrorflowReplication.h"

#include "replication/MirrorflowReplicationPrivate.h"
#include "replication/MirrorflowServer.h"

#include "appmanager/KXClient.h"
#include "appmanager/MirrorflowReplication.h"
#include "appmanager/Subclient.h"
#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "events/EvTask.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "messages/KxEntitiesMessages.h"
#include "messages/MirrorflowMessages.h"

#include <algorithm>

namespace {

const int kForceFullOption = 681152843;
const int kReplicationIdsOption = 120012;

unsigned int ReadAgentNumber(const char* name)
{
    // The read's result is not looked at; starting from 0 makes a setting that the read leaves
    // alone count as switched off.
    unsigned int value = 0;
    KXPlatformInfo::getNumber("FileSystemAgent", name, &value);
    return value;
}

} // namespace

// Callers test exhausted ahead of the result: the last busy code comes back like an ordinary
// result, and only the flag tells that the tries ran out. An answer that is not busy, an error
// included, ends the loop at once.
int MirrorflowCallWithBusyRetry(const std::function<int()>& call, bool& exhausted)
{
    exhausted = false;
    int result = 0;
    for (int tries = 1;; ++tries) {
        result = call();
        if (result != MIRRORFLOW_REP_BUSY && result != MIRRORFLOW_REP_BUSY_LOCKED) return result;
        if (tries == kMirrorflowBusyTries) {
            exhausted = true;
            return result;
        }
    }
}

// An id of 2147483649 is read as -2147483647 and widened to the key 0xFFFFFFFF80000001, while ids
// below 2^31 keep their value. The record map sorts by the unsigned key, so the widened ones come
// last.
unsigned long long MirrorflowRecordKey(const CNMessageBase& record)
{
    // The record keeps its id in a 32-bit field, read with its sign.
    return static_cast<unsigned long long>(
        static_cast<long long>(static_cast<int32_t>(record.getint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID))));
}

// Job id 0 marks an object without a job; InitMirrorflowRestore refuses it.
CMirrorflowReplication::CMirrorflowReplication() : CMirrorflowReplication(0) {}

CMirrorflowReplication::CMirrorflowReplication(unsigned long long jobId)
    : m_initialized(false),
      m_jobId(jobId),
      m_private(new CMirrorflowReplicationPrivate()),
      m_forceFull(false),
      m_reinitRequested(false),
      m_subclientId(0)
{
}

CMirrorflowReplication::~CMirrorflowReplication() {}

CZuError CMirrorflowReplication::Reset()
{
    m_initialized = false;
    m_replicationRecords.clear();
    return CZuError::Success();
}

CZuError CMirrorflowReplication::InitMirrorflowRestore(bool reinit)
{
    KXDEBUG_FUNCTION();
    // Stored ahead of the early return, so a call with false also withdraws an earlier request.
    // Otherwise the flag stays up until a commit has sent its records.
    m_reinitRequested = reinit;
    if (m_initialized && !reinit) return CZuError::Success();
    if (m_jobId == 0) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Mirror flow job id is invalid.");

    // The old task object goes first, so after a failed allocation there is none, and the id read
    // and the record fetch refuse to run.
    m_restoreTask.reset();
    m_restoreTask = make_shared_nothrow<EvTask>(m_jobId, 0, nullptr, false);
    if (!m_restoreTask) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed initialize restore task object.");

    unsigned int skipPreCheck = ReadAgentNumber("nSkipMirrorflowRepIDPreCheck");

    CZuError e = FetchAllReplicationIDs(m_replicationIds);
    if (e.IsError()) return e.Push(FXLOC);
    if (m_replicationIds.empty()) {
        KXLOG(2, "No replication ids associated with jid [%lld]. Not a mirror flow operation.",
              static_cast<long long>(m_jobId));
        // Without the setting an empty id list ends the set-up here as a success. With it the
        // fetch goes ahead and keeps this client's records whatever their id, because an empty
        // list turns the id filter off.
        if (skipPreCheck == 0) return CZuError::Success();
        KXLOG(2, "Skipping replication ID pre-check.");
    }

    e = FetchMirrorflowRepMetadataFromDB();
    if (e.IsError()) return e.Push(FXLOC);
    if (m_replicationRecords.empty()) {
        KXLOG(2, "No replication ids found for job id [%lld]. Not a mirror flow operation.",
              static_cast<long long>(m_jobId));
        // The fetch succeeds with an empty store only when the id list discarded the records it
        // found for this client. The path map is then not read.
        return CZuError::Success();
    }

    e = QuerySyncSourceDestPathMapping(m_sourceDestPathMap);
    if (e.IsError()) return e.Push(FXLOC);

    KXLOG(0, "Initializing for mirror flow schedule [%s], source client [%s], backupset [%s], subclient [%s]",
          m_scheduleName.c_str(), m_sourceClientName.c_str(), m_backupSetName.c_str(), m_subclientName.c_str());
    m_initialized = true;
    return CZuError::Success();
}

// Options that cannot be read or parsed and a job without an automatic schedule pattern are
// errors. A missing or empty id option, or one without entities, is a success that adds nothing to
// ids, which the set-up takes as no mirror flow job. Ids added twice by a repeated set-up do no
// more than lengthen the list, since the filter only asks whether an id is in it.
CZuError CMirrorflowReplication::FetchAllReplicationIDs(std::vector<unsigned long long>& ids)
{
    KXDEBUG_FUNCTION();
    if (!m_restoreTask) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Restore task object not initialized.");
    KXLOG(2, "Querying taskID [%lu], subtaskID [%d] for JID [%lld]",
          static_cast<unsigned long>(m_restoreTask->getTaskId()), m_restoreTask->getSubTaskId(),
          static_cast<long long>(m_jobId));

    // A failure here is only logged; the ids are still read.
    int result = m_restoreTask->getBoolOption(kForceFullOption, &m_forceFull, nullptr);
    if (result != 0) KXLOG(-1, "Failed to query for mirror flow force full task option, error [%d].", result);

    std::string optionsXml;
    if (m_restoreTask->getXMLOptions(optionsXml, nullptr) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get job options");
    CNMessageBase::Initialize();
    TMMsg::JobOption jobOption;
    if (jobOption.unserialize(optionsXml) != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get unserialize job options");
    const CNMessageBase* schedule = jobOption.getobject(TMMsg::JobOption::FIELD_SCHEDULE);
    const CNMessageBase* pattern =
        schedule != nullptr ? schedule->getobject(TMMsg::JobOptionSchedule::FIELD_AUTOMATIC_SCHEDULE_PATTERN) : nullptr;
    // Only the presence of the pattern counts, nothing in it is read. A job option without a
    // schedule ends here too, as pattern is then null.
    if (pattern == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get task automatic schedule pattern object");

    std::string idsXml;
    result = m_restoreTask->getStringOption(kReplicationIdsOption, idsXml, nullptr);
    if (result != 0) {
        KXLOG(-1, "Failed to get replication ids xml from task option, error [%d].", result);
        return CZuError::Success();
    }
    if (idsXml.empty()) {
        KXLOG(2, "Replication id xml is empty.");
        return CZuError::Success();
    }
    TMMsg::EntityListResp list;
    eCNMsgRet parsed = list.unserialize(idsXml);
    if (parsed != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to unserialize replication id xml, error [%d].",
                                       static_cast<int>(parsed));
    const CNMessageList* entities = list.getlistobject(TMMsg::EntityListResp::FIELD_ENTITIES);
    if (entities == nullptr) {
        KXLOG(3, "Entities are not set in replication id xml. This is not a mirror flow restore.");
        return CZuError::Success();
    }
    for (const CNMessageBase& entity : *entities) {
        long long id1 = entity.getint64(TMMsg::IdIdName::FIELD_ID1);
        // The log shows the id with its sign, the list keeps it without: 3000000000 is logged as
        // -1294967296 and stored as 3000000000.
        KXLOG(3, "ID1 [%d] Name [%s]", static_cast<int>(id1), entity.getstring(TMMsg::IdIdName::FIELD_NAME).c_str());
        // The list's ids are unsigned 32-bit.
        ids.push_back(static_cast<unsigned long long>(static_cast<uint32_t>(id1)));
    }
    return CZuError::Success();
}

// The request names the task but not the client, so the answer can hold records for other
// destinations and the loop has to pick out this client's own. No records at all, or none for this
// client, is an error; records that the id list then discards are not.
CZuError CMirrorflowReplication::FetchMirrorflowRepMetadataFromDB()
{
    KXDEBUG_FUNCTION();
    // The error texts below name the task object's ids, so a call before the
    // set-up made one is refused as the id read refuses it.
    if (!m_restoreTask) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Restore task object not initialized.");
    CNMessageBase::Initialize();

    const char* focusName = KXPI_Focus::getFocusClientName(true);
    std::string clientName = focusName != nullptr ? focusName : "";
    uint64_t clientId = 0;
    KXClient client(clientName, false, 0);
    if (client.getClientId(&clientId, nullptr) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get client id from name [%s].", clientName.c_str());

    KxEntities::SubtaskEntity subtask;
    {
        // The block ends this task object as soon as its id is copied, before the server is asked.
        EvRstTask restoreTask(m_jobId, 0, nullptr, false);
        subtask.setint64(KxEntities::SubtaskEntity::FIELD_TASK_ID, static_cast<long long>(restoreTask.getTaskId()));
    }
    App::MirrorflowReplicationInfo request;
    request.setobject(App::MirrorflowReplicationInfo::FIELD_SUBTASK, subtask);

    CNMessageList records;
    bool exhausted = false;
    int result = MirrorflowCallWithBusyRetry(
        [&]() {
            MirrorflowReplication adapter;
            std::string errorText; // not used: the result tells
            // The cache is off only around the query and goes on again whatever the query
            // returned, so a busy try does not leave it off.
            EnableAppMgrClientMessageCache(false);
            int r = adapter.getSiteReplication(request, records, errorText, nullptr);
            EnableAppMgrClientMessageCache(true);
            return r;
        },
        exhausted);
    if (exhausted)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Exhausted retry timeouts to fetch the replication information from the HQ");
    // The no-entries answer is let through here so that the check for an empty list reports it
    // with the task and job ids.
    if (result != 0 && result != MIRRORFLOW_REP_NO_ENTRIES)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Error occurred fetching the replication information from the HQ, err [%d]",
                                       result);
    if (records.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "No site replication entries returned from HQ query for taskID [%lu], subtaskID [%d], JID [%lld]",
                                       static_cast<unsigned long>(m_restoreTask->getTaskId()),
                                       m_restoreTask->getSubTaskId(), static_cast<long long>(m_jobId));

    // Cleared only now, when the server has answered with records: a failure above leaves the
    // earlier records and names in place, while the error for a missing client further down leaves
    // the store empty.
    m_replicationRecords.clear();
    m_scheduleName.clear();
    m_sourceClientName.clear();
    m_backupSetName.clear();
    m_subclientName.clear();

    bool foundForClient = false;
    for (const CNMessageBase& returned : records) {
        App::MirrorflowReplicationInfo record(returned);
        const CNMessageBase* destination = record.getobject(App::MirrorflowReplicationInfo::FIELD_DESTINATION);
        if (destination == nullptr) continue;
        long long destinationClient =
            static_cast<int32_t>(destination->getint64(KxEntities::SubclientEntity::FIELD_CLIENT_ID));
        if (static_cast<unsigned long long>(destinationClient) != clientId) continue;

        std::string text;
        // A record that gives no text is passed over before it counts as found, so a client with
        // nothing but such records gets the error after the loop.
        if (record.serialize(text, false) != eCNMsgSuccess || text.empty()) continue;
        foundForClient = true;

        unsigned long long id = MirrorflowRecordKey(record);
        unsigned int skipFilter = ReadAgentNumber("nSkipMirrorflowRepIDFilter");
        if (skipFilter == 0 && !m_replicationIds.empty()) {
            // The record widens its 32-bit id with sign and the id list
            // without, so only the low 32 bits can be compared: an id of
            // 2^31 or above would otherwise never be found.
            bool listed = std::any_of(m_replicationIds.begin(), m_replicationIds.end(), [id](unsigned long long listedId) {
                return static_cast<uint32_t>(listedId) == static_cast<uint32_t>(id);
            });
            if (!listed) {
                KXLOG(0, "Mirror flow Replication XML id [%lld] not found in master replication id list, discarding. XML [%s]",
                      static_cast<long long>(id), text.c_str());
                continue;
            }
        }
        if (skipFilter != 0) KXLOG(0, "Skipping mirror flow rep id filter, nSkipMirrorflowRepIDFilter: [%d]", static_cast<int>(skipFilter));
        // If two records share an id, the later one replaces the earlier.
        m_replicationRecords[id] = text;

        const CNMessageBase* subtaskOf = record.getobject(App::MirrorflowReplicationInfo::FIELD_SUBTASK);
        const CNMessageBase* source = record.getobject(App::MirrorflowReplicationInfo::FIELD_SOURCE);
        // Each name is taken from the first kept record that has it, so the names may come from
        // different records: with the client name in the first and a backup set name only in the
        // second, both are filled.
        if (m_scheduleName.empty() && subtaskOf != nullptr)
            m_scheduleName = subtaskOf->getstring(KxEntities::SubtaskEntity::FIELD_SUBTASK_NAME);
        if (source != nullptr) {
            if (m_sourceClientName.empty()) m_sourceClientName = source->getstring(KxEntities::SubclientEntity::FIELD_CLIENT_NAME);
            if (m_backupSetName.empty()) m_backupSetName = source->getstring(KxEntities::SubclientEntity::FIELD_BACKUPSET_NAME);
        }
        // Id and name are taken from the same record. The id is read anew for each record until a
        // name turns up: if subclient 7 gives no name and 9 in the next record does, the id ends
        // as 9 and later records no longer change it. A record without a source sets it back to 0,
        // for which no name is looked up.
        if (m_subclientName.empty()) {
            m_subclientId = source != nullptr
                                ? static_cast<int32_t>(source->getint64(KxEntities::SubclientEntity::FIELD_SUBCLIENT_ID))
                                : 0;
            if (m_subclientId != 0) {
                Subclient subclient(static_cast<unsigned long>(m_subclientId));
                std::string name;
                // The result is not looked at: an empty name is simply not taken.
                (void)subclient.getSubclientName(name, nullptr);
                if (!name.empty()) m_subclientName = name;
            }
        }
        KXLOG(2, "Discovered replication ID [%lld] metadata [%s]", static_cast<long long>(id), text.c_str());
    }
    if (!foundForClient)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to find any replication information for this client");
    if (m_replicationRecords.empty())
        KXLOG(2, "Mirror flow replication returned no entries. This may be the first sync for this schedule or cycle.");
    return CZuError::Success();
}

// Works on a parsed copy of each text, so the id filled in below reaches the server but not the
// kept record. With nothing to send it returns early and leaves m_reinitRequested as it is.
CZuError CMirrorflowReplication::CommitMirrorflowRepMetadataToDB()
{
    KXDEBUG_FUNCTION();
    if (m_replicationRecords.empty()) return CZuError::Success();
    CNMessageBase::Initialize();
    for (const auto& entry : m_replicationRecords) {
        App::MirrorflowReplicationInfo record;
        eCNMsgRet parsed = record.unserialize(entry.second);
        if (parsed != eCNMsgSuccess)
            return FXErrorUtil::ErrorInt(FXLOC, parsed, "Failed to unserialize XML string [%s] for mirror flow rep metadata",
                                         entry.second.c_str());
        // A text without an id gets it from its map key. Cutting the key to 32 bits undoes the
        // widening: 0xFFFFFFFF80000001 becomes -2147483647 again.
        if (record.getint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID) == 0)
            record.setint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID, static_cast<int32_t>(entry.first));
        // Only a warning; the record is sent all the same.
        if (record.getstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS).empty())
            KXLOG(0, "WARNING, mirror flow replication xml options field is empty, no valid filesystem metadata specfied during DB commit for rep id [%lld].",
                  static_cast<long long>(entry.first));
        bool exhausted = false;
        // Each record has its own set of tries, so busy answers for one do not use up those of the
        // next.
        int result = MirrorflowCallWithBusyRetry(
            [&]() {
                MirrorflowReplication adapter;
                std::string errorText; // not used: the result tells
                return adapter.setSiteReplication(record, errorText, nullptr);
            },
            exhausted);
        if (exhausted)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Exhausted retry timeouts to send the replication information to the HQ");
        if (result != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Error occurred sending the replication information to the HQ, err [%d]",
                                           result);
    }
    m_reinitRequested = false;
    return CZuError::Success();
}
