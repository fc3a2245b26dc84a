// The status, sync times and last sync job of the records, and the
// file-system part of a record, of CMirrorflowReplication.
#include "replication/MirrorflowReplication.h"

#include "foundation/FXNamedMutex.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"
#include "messages/MirrorflowMessages.h"
#include "replication/MirrorflowReplicationHelper.h"

#include <boost/make_shared.hpp>

namespace {

const char kXmlDeclarationPrefix[] = "<?xml";

// The job's named mutex, made for the length of one record operation and
// never locked (see the class comment).
boost::shared_ptr<FXNamedMutex> MakeJobMutex(unsigned long long jobId)
{
    return boost::make_shared<FXNamedMutex>(FXString::Format("%s_%llu", "KXFSA_Mirrorflow_", jobId));
}

// A setter commits once after its walk, whatever the number of changed records.
CZuError CommitIfChanged(CMirrorflowReplication& store, bool changed)
{
    if (!changed) return CZuError::Success();
    return store.CommitMirrorflowRepMetadataToDB();
}

// Zero selects each record, another number just the record with that id. An id that no record has
// is not an error: the getters then answer 0 and the setters commit nothing.
bool Selected(unsigned long long requested, unsigned long long recordId)
{
    return requested == 0 || requested == recordId;
}

} // namespace

// A record is nested: the outer message carries the text of the file-system message in its options
// field, and this unpacks both. Empty, too short or non-XML options succeed with fs untouched, so
// a caller sees the values it put into fs beforehand. Only text that starts like XML and then
// fails to parse is an error.
CZuError CMirrorflowReplication::GetMirrorflowFSObjFromMirrorflowRepMetadata(const std::string& record,
                                                                            Dax::FileSystemMirrorflowInfo& fs)
{
    KXDEBUG_FUNCTION();
    if (record.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Replication XML string is empty.");
    CNMessageBase::Initialize();
    App::MirrorflowReplicationInfo info;
    eCNMsgRet parsed = info.unserialize(record);
    if (parsed != eCNMsgSuccess)
        return FXErrorUtil::ErrorInt(FXLOC, parsed, "Failed to unserialize XML string [%s] for mirror flow rep metadata",
                                     record.c_str());
    std::string options = info.getstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS);
    if (options.empty()) {
        KXLOG(0, "Mirror flow filesystem metadata is empty, nothing to unserialize. This may be the first sync for this content.");
        return CZuError::Success();
    }
    // The array's size counts its terminating null, so the limit is 5 characters, the length of
    // the prefix itself. Shorter text cannot hold the prefix and is dropped like non-XML text.
    if (options.size() < sizeof(kXmlDeclarationPrefix) - 1) {
        KXLOG(-1, "Pre-validation of XML string failed for being malformed [%s]. Discarding string.", options.c_str());
        return CZuError::Success();
    }
    if (FXString::CompareLeftNoCase(options, kXmlDeclarationPrefix) != 0) {
        KXLOG(-1, "Pre-validation of XML string failed for being non-XML [%s]. Discarding string.", options.c_str());
        return CZuError::Success();
    }
    parsed = fs.unserialize(options);
    if (parsed != eCNMsgSuccess)
        return FXErrorUtil::ErrorInt(FXLOC, parsed, "Failed to unserialize XML string [%s] for mirror flow filesystem metadata",
                                     options.c_str());
    return CZuError::Success();
}

// The reverse of GetMirrorflowFSObjFromMirrorflowRepMetadata. The outer message is parsed first,
// so that its other fields, such as source path and status, are carried over and only the options
// field is replaced. It changes the text it is given and writes nothing to the database.
CZuError CMirrorflowReplication::CommitMirrorflowFSObjToMirrorflowRepMetadata(std::string& record,
                                                                             Dax::FileSystemMirrorflowInfo& fs)
{
    KXDEBUG_FUNCTION();
    CNMessageBase::Initialize();
    App::MirrorflowReplicationInfo info;
    eCNMsgRet result = info.unserialize(record);
    if (result != eCNMsgSuccess)
        return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to unserialize XML string [%s] for mirror flow rep metadata",
                                     record.c_str());
    // The framework's text begins with the XML declaration, which the reader's
    // pre-validation asks for.
    std::string fsText;
    result = fs.serialize(fsText, false);
    if (result != eCNMsgSuccess)
        return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to serialize XML string [%s] for mirror flow filesystem snap metadata",
                                     fsText.c_str());
    // An empty options field reads back as a first sync, so storing empty text would lose the
    // recorded times and job ids without an error.
    if (fsText.empty())
        return FXErrorUtil::ErrorInt(FXLOC, 1, "Serialized XML string for mirror flow filesystem snap metadata returned empty");
    info.setstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS, fsText);
    std::string text;
    result = info.serialize(text, false);
    if (result != eCNMsgSuccess)
        return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to serialize XML string [%s] for mirror flow rep metadata",
                                     fsText.c_str());
    // The caller's text is replaced only here, after both messages have been serialized, so each
    // error return above leaves the record as it was.
    record.swap(text);
    return CZuError::Success();
}

// Fills in the two ids on the message passed in and nothing else; the caller still has to put that
// message into a record and commit it.
CZuError CMirrorflowReplication::PopulateBasicMirrorflowFSMetadata(unsigned long long replicationId,
                                                                  Dax::FileSystemMirrorflowInfo& fs)
{
    KXDEBUG_FUNCTION();
    fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_REPLICATION_ID, static_cast<long long>(replicationId));
    fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID, static_cast<long long>(m_jobId));
    return CZuError::Success();
}

CZuError CMirrorflowReplication::GetPreviousSyncTime(long long& time, unsigned long long replicationId)
{
    KXDEBUG_FUNCTION();
    return GetSyncTime(Dax::FileSystemMirrorflowInfo::FIELD_PREVIOUS_SYNC_TIME, time, replicationId);
}

CZuError CMirrorflowReplication::GetCurrentSyncTime(long long& time, unsigned long long replicationId)
{
    KXDEBUG_FUNCTION();
    return GetSyncTime(Dax::FileSystemMirrorflowInfo::FIELD_CURRENT_SYNC_TIME, time, replicationId);
}

// Serves both time getters, which differ only in the field they pass. The answer is the earliest
// time among the selected records, or 0 as soon as one of them has none. Zero comes back with
// success and means that a full sync is due, so callers have to test the value as well as the
// error.
CZuError CMirrorflowReplication::GetSyncTime(int field, long long& time, unsigned long long replicationId)
{
    CZuError e = InitMirrorflowRestore(false);
    if (e.IsError()) return e.Push(FXLOC);
    if (m_forceFull) {
        time = 0;
        KXLOG(0, "Forcing this entire sync to FULL per task option.");
        return CZuError::Success();
    }
    boost::shared_ptr<FXNamedMutex> jobMutex = MakeJobMutex(m_jobId);
    long long result = 0;
    bool haveValue = false;
    for (const auto& entry : m_replicationRecords) {
        if (!Selected(replicationId, entry.first)) continue;
        Dax::FileSystemMirrorflowInfo fs;
        // The field is preset because reading the record leaves fs untouched when there is no
        // usable file-system text; such a record then counts as having no sync time.
        fs.setint64(field, 0);
        e = GetMirrorflowFSObjFromMirrorflowRepMetadata(entry.second, fs);
        if (e.IsError()) return e.Push(FXLOC);
        long long t = fs.getint64(field);
        // One record without a time outweighs the rest, so the walk ends here: times of 500 and 0
        // give 0, whichever comes first.
        if (t == 0) {
            KXLOG(2, "Rep ID [%lld] returned last sync time of 0. Replication will be treated as a FULL.",
                  static_cast<long long>(entry.first));
            result = 0;
            break;
        }
        // The record furthest behind decides: 500 and then 300 give 300. The flag lets the first
        // time in as it is; compared with the initial 0, it would lose and the result would stay
        // 0.
        result = haveValue ? std::min(result, t) : t;
        haveValue = true;
    }
    if (result == 0)
        KXLOG(-1, "No Last sync time found or search for last sync time for rep id [%lld] not found",
              static_cast<long long>(replicationId));
    time = result;
    return CZuError::Success();
}

// Finds the lowest last sync job id among the selected records. Unlike GetSyncTime, a record
// without a value is passed over and does not decide the result: ids 0, 12 and 9 give 9. The
// answer is 0, with success, when no selected record has an id, which QueryPreviouslyFailedItems
// takes as no previous job.
CZuError CMirrorflowReplication::GetPreviousSyncJobID(long long& jobId, unsigned long long replicationId)
{
    KXDEBUG_FUNCTION();
    CZuError e = InitMirrorflowRestore(false);
    if (e.IsError()) return e.Push(FXLOC);
    boost::shared_ptr<FXNamedMutex> jobMutex = MakeJobMutex(m_jobId);
    long long result = 0;
    for (const auto& entry : m_replicationRecords) {
        if (!Selected(replicationId, entry.first)) continue;
        Dax::FileSystemMirrorflowInfo fs;
        fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID, 0);
        e = GetMirrorflowFSObjFromMirrorflowRepMetadata(entry.second, fs);
        if (e.IsError()) return e.Push(FXLOC);
        long long value = fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID);
        if (value == 0) {
            KXLOG(3, "Rep ID [%lld] returned last sync job ID of 0, skipping.", static_cast<long long>(entry.first));
            continue;
        }
        // Zero can stand for nothing found yet, since records with the value 0 never get this far.
        result = result == 0 ? value : std::min(result, value);
    }
    if (result == 0)
        KXLOG(2, "No Last sync job ID found or search for last sync time for rep id [%lld] not found",
              static_cast<long long>(replicationId));
    jobId = result;
    return CZuError::Success();
}

// Moves each selected record on to a new sync: the current time becomes the previous one and the
// supplied time the current one. With 100 stored, a call with 200 leaves current 200 and previous
// 100. Changes are made to the records in memory and go to the database in one commit after the
// walk.
CZuError CMirrorflowReplication::SetCurrentSyncTime(long long time, unsigned long long replicationId)
{
    KXDEBUG_FUNCTION();
    // Zero stands for no sync time in a record, so it is not stored; the call succeeds before
    // anything is loaded.
    if (time == 0) return CZuError::Success();
    CZuError e = InitMirrorflowRestore(true);
    if (e.IsError()) return e.Push(FXLOC);
    boost::shared_ptr<FXNamedMutex> jobMutex = MakeJobMutex(m_jobId);
    bool changed = false;
    for (auto& entry : m_replicationRecords) {
        if (!Selected(replicationId, entry.first)) continue;
        Dax::FileSystemMirrorflowInfo fs;
        e = GetMirrorflowFSObjFromMirrorflowRepMetadata(entry.second, fs);
        if (e.IsError()) return e.Push(FXLOC);
        long long current = fs.getint64(Dax::FileSystemMirrorflowInfo::FIELD_CURRENT_SYNC_TIME);
        // The current time never moves back, and a record that is already ahead keeps its job ids
        // too. An equal time is accepted, and then previous and current become the same.
        if (time < current) {
            KXLOG(2, "Supplied sync time [%lld] is earlier than the currently recorded sync time [%lld], not saving.", time,
                  current);
            continue;
        }
        fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_CURRENT_SYNC_TIME, time);
        fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_PREVIOUS_SYNC_TIME, current);
        fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID, static_cast<long long>(m_jobId));
        fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_REPLICATION_ID, static_cast<long long>(entry.first));
        // A first or forced full sync has no earlier time to build on. Its job is noted as the
        // full one, and the previous time set just above is put back to 0, so that
        // GetPreviousSyncTime answers 0 for this record.
        if (current == 0 || m_forceFull) {
            fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_FULL_SYNC_JOB_ID, static_cast<long long>(m_jobId));
            fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_PREVIOUS_SYNC_TIME, 0);
        }
        std::string text = entry.second;
        e = CommitMirrorflowFSObjToMirrorflowRepMetadata(text, fs);
        if (e.IsError()) return e.Push(FXLOC);
        entry.second.swap(text);
        changed = true;
        // A non-zero id asks for a single record, which has now been handled; with 0 the walk goes
        // on.
        if (replicationId != 0) break;
    }
    e = CommitIfChanged(*this, changed);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Changes the status in the outer message only, so the file-system text in the options field is
// carried over with it. Records that already have the status are left alone, and when that is true
// of all selected ones there is no database commit.
CZuError CMirrorflowReplication::SetMirrorflowRepStatus(int status, unsigned long long replicationId)
{
    KXDEBUG_FUNCTION();
    CZuError e = InitMirrorflowRestore(true);
    if (e.IsError()) return e.Push(FXLOC);
    boost::shared_ptr<FXNamedMutex> jobMutex = MakeJobMutex(m_jobId);
    CNMessageBase::Initialize();
    bool changed = false;
    for (auto& entry : m_replicationRecords) {
        if (!Selected(replicationId, entry.first)) continue;
        App::MirrorflowReplicationInfo info;
        eCNMsgRet result = info.unserialize(entry.second);
        if (result != eCNMsgSuccess)
            return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to unserialize XML string [%s] for mirror flow rep metadata",
                                         entry.second.c_str());
        // The status is an unsigned 32-bit value.
        uint32_t stored = static_cast<uint32_t>(info.getint64(App::MirrorflowReplicationInfo::FIELD_STATUS));
        // Both sides are compared as unsigned 32-bit values, because a negative status is stored
        // that way: -1 is kept as 4294967295, and a signed 64-bit comparison would take it for a
        // change on each call.
        if (stored == static_cast<uint32_t>(status)) continue;
        info.setint64(App::MirrorflowReplicationInfo::FIELD_STATUS, static_cast<long long>(static_cast<uint32_t>(status)));
        KXLOG(0, "Setting Sync status [%d -> %s] for replication ID [%lld]", status,
              MirrorflowReplicationHelper::GetSyncStatusStr(status).c_str(), static_cast<long long>(entry.first));
        std::string text;
        result = info.serialize(text, false);
        if (result != eCNMsgSuccess)
            return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to serialize XML string for mirror flow rep metadata");
        // The new text goes in only once it has been serialized, so a failure leaves this record's
        // old text in place.
        entry.second.swap(text);
        changed = true;
        if (replicationId != 0) break;
    }
    e = CommitIfChanged(*this, changed);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

namespace {

// Success tells only that both ids are non-zero; no renames are looked up.
CZuError CheckPendingFileRenameIds(unsigned int plexonId, unsigned int subclientId)
{
    if (plexonId == 0 || subclientId == 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid argument PlexonID [%lu], SubclientID[%lu]",
                                       static_cast<unsigned long>(plexonId), static_cast<unsigned long>(subclientId));
    return CZuError::Success();
}

} // namespace

CZuError CMirrorflowReplication::CheckForPendingFileRenames(unsigned int plexonId, unsigned int subclientId)
{
    KXDEBUG_FUNCTION();
    return CheckPendingFileRenameIds(plexonId, subclientId);
}

CZuError CMirrorflowReplication::CheckForPendingFileRenamesBrowse(unsigned int plexonId, unsigned int subclientId)
{
    KXDEBUG_FUNCTION();
    return CheckPendingFileRenameIds(plexonId, subclientId);
}

// Takes no ids, so there is nothing to check and it cannot fail.
CZuError CMirrorflowReplication::CheckForPendingFileRenamesReg()
{
    KXDEBUG_FUNCTION();
    return CZuError::Success();
}
