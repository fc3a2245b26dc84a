// The world of a replication restore for the tests: this client ("dest1",
// id 7) in the central server, job 1234 whose task (id 55, subtask 3) names
// replication ids 1 and 2, has job options with a schedule pattern and
// restores /data to /restore/data, and helpers that build site replication
// records as the server stores them.
#pragma once

#include "appmanager/CentralServerWorld.h"
#include "events/EvTask.h"
#include "jobresults/StoreResults.h"
#include "messages/KxEntitiesMessages.h"
#include "messages/MirrorflowMessages.h"
#include "testing/ScopedCentralServer.h"
#include "testing/ScopedTaskWorld.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace repltest {

// Supplies the shared fixture and the builders that turn plain values into the message texts the
// faked worlds serve. SetUp gives each test a complete, working restore; a test then bends it
// through Task, StoreRecords or m_settings before it runs the store, and reads the traffic back
// with CallsOf. Records are nested texts: FsXml makes the file-system part, SRecord carries it as
// its options, and StoreRecords files the serialized records under the task id. The constants tie
// these parts together, so a record, the task and the client have to use the same ones.
const unsigned long long kJob = 1234;
const int kTask = 55;
const int kSubtask = 3;
const unsigned long long kClientId = 7;
const int kForceFullOption = 681152843;
// Key of the string option that holds the id list text. Erasing this entry turns the job into one
// without replication ids.
const int kReplicationIdsOption = 120012;

inline std::string Text(const CNMessageBase& m)
{
    std::string text;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failure marks the test, which then goes on with whatever text there is.
    EXPECT_EQ(eCNMsgSuccess, m.serialize(text, false));
    return text;
}

inline std::string JobOptionsXml(bool withPattern = true)
{
    TMMsg::JobOption options;
    TMMsg::JobOptionSchedule schedule;
    // Without the pattern the schedule object is still there, only empty, so the id read gets as
    // far as looking for the pattern and fails on exactly that.
    if (withPattern) schedule.setobject(TMMsg::JobOptionSchedule::FIELD_AUTOMATIC_SCHEDULE_PATTERN, TMMsg::AutomaticSchedulePattern());
    options.setobject(TMMsg::JobOption::FIELD_SCHEDULE, schedule);
    return Text(options);
}

inline std::string IdListXml(const std::vector<long long>& ids)
{
    TMMsg::EntityListResp list;
    // The list belongs to the message, so entries pushed through this pointer are part of what is
    // serialized at the end.
    CNMessageList* entities = list.getlistobject(TMMsg::EntityListResp::FIELD_ENTITIES, true);
    for (long long id : ids) {
        TMMsg::IdIdName entry;
        entry.setint64(TMMsg::IdIdName::FIELD_ID1, id);
        entry.setstring(TMMsg::IdIdName::FIELD_NAME, "rep" + std::to_string(id));
        entities->push_back(entry);
    }
    return Text(list);
}

// Arguments are the current sync time, the previous one and the last sync job. FsXml(10, 0, 700)
// names job 700 as the last sync, and a last job of 0 means there was none.
inline std::string FsXml(long long current, long long previous, long long lastJob)
{
    Dax::FileSystemMirrorflowInfo fs;
    fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_CURRENT_SYNC_TIME, current);
    fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_PREVIOUS_SYNC_TIME, previous);
    fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID, lastJob);
    return Text(fs);
}

// One site replication record as the server stores it.
struct SRecord {
    long long id = 1;
    long long destinationClient = static_cast<long long>(kClientId);
    // When false the whole destination object is left out, which is not the same as a destination
    // with another client's id.
    bool withDestination = true;
    // Text made by FsXml. Left empty, the field is not set at all, which is what the commit warns
    // about.
    std::string options;
    std::string sourcePath;
    long long status = -2; // -2: not set
    std::string schedule, sourceClient, backupSet;
    long long subclientId = 0;

    // Optional fields are set only when they differ from their defaults, so that a record can lack
    // a field and not just hold an empty one. The subtask and the source are always present, even
    // when they carry no names.
    App::MirrorflowReplicationInfo Message() const
    {
        App::MirrorflowReplicationInfo info;
        info.setint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID, id);
        KxEntities::SubtaskEntity subtask;
        subtask.setint64(KxEntities::SubtaskEntity::FIELD_TASK_ID, kTask);
        if (!schedule.empty()) subtask.setstring(KxEntities::SubtaskEntity::FIELD_SUBTASK_NAME, schedule);
        info.setobject(App::MirrorflowReplicationInfo::FIELD_SUBTASK, subtask);
        KxEntities::SubclientEntity source;
        if (!sourceClient.empty()) source.setstring(KxEntities::SubclientEntity::FIELD_CLIENT_NAME, sourceClient);
        if (!backupSet.empty()) source.setstring(KxEntities::SubclientEntity::FIELD_BACKUPSET_NAME, backupSet);
        if (subclientId != 0) source.setint64(KxEntities::SubclientEntity::FIELD_SUBCLIENT_ID, subclientId);
        info.setobject(App::MirrorflowReplicationInfo::FIELD_SOURCE, source);
        if (withDestination) {
            KxEntities::SubclientEntity destination;
            destination.setint64(KxEntities::SubclientEntity::FIELD_CLIENT_ID, destinationClient);
            info.setobject(App::MirrorflowReplicationInfo::FIELD_DESTINATION, destination);
        }
        if (!options.empty()) info.setstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS, options);
        if (!sourcePath.empty()) info.setstring(App::MirrorflowReplicationInfo::FIELD_SOURCE_PATH, sourcePath);
        if (status != -2) info.setint64(App::MirrorflowReplicationInfo::FIELD_STATUS, status);
        return info;
    }
    std::string Xml() const { return Text(Message()); }
};

inline SRecord Record(long long id, const std::string& options = "")
{
    SRecord r;
    r.id = id;
    r.options = options;
    return r;
}

// The file-system part of a record text (empty message when it has none).
inline Dax::FileSystemMirrorflowInfo FsOf(const std::string& recordXml)
{
    App::MirrorflowReplicationInfo info;
    EXPECT_EQ(eCNMsgSuccess, info.unserialize(recordXml));
    // The options field holds a serialized message of its own inside the record's text, so it
    // needs this second parse.
    Dax::FileSystemMirrorflowInfo fs;
    std::string options = info.getstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS);
    if (!options.empty()) EXPECT_EQ(eCNMsgSuccess, fs.unserialize(options));
    return fs;
}

class CReplicationTest : public ::testing::Test {
protected:
    // RetryListTest calls this again in the middle of a test, after resetting the server world, so
    // everything here must stay repeatable.
    void SetUp() override
    {
        // The store knows itself by this name and asks the server for the matching id, so the name
        // has to equal the one defined below.
        m_settings.Set("Focus", "sClientName", "dest1");
        SCentralServerClient client;
        client.clientId = kClientId;
        m_server.World().DefineClient("dest1", client);
        m_tasks.World().DefineTask(kJob, DefaultTask());
        CJobResultsWorld::SetRoot(m_root.Path());
    }
    // The results root is set through a static call and not by a scoped member, so it has to be
    // undone by hand.
    void TearDown() override { CJobResultsWorld::Reset(); }

    static STaskModel DefaultTask()
    {
        STaskModel task;
        task.intProperties[EVTASK_PROPERTY_TASK_ID] = kTask;
        task.intProperties[EVTASK_PROPERTY_SUBTASK_ID] = kSubtask;
        task.boolOptions[kForceFullOption] = false;
        task.xmlOptionsSet = true;
        task.xmlOptions = JobOptionsXml();
        task.stringOptions[kReplicationIdsOption] = IdListXml({1, 2});
        // The two path lists belong together by position: entry i of the first is the source of
        // entry i of the second.
        task.paths1 = {"/data"};
        task.paths2 = {"/restore/data"};
        return task;
    }
    template <class F> void Task(F update) { m_tasks.World().UpdateTask(kJob, update); }
    // Keeps the order given. Tests rely on it where two records share an id, since the later one
    // wins.
    void StoreRecords(const std::vector<SRecord>& records)
    {
        std::vector<std::string> texts;
        for (const SRecord& r : records) texts.push_back(r.Xml());
        m_server.World().DefineSiteReplications(kTask, texts);
    }
    std::vector<SSiteReplicationCall> CallsOf(const std::string& operation) const
    {
        std::vector<SSiteReplicationCall> calls;
        for (const SSiteReplicationCall& c : CCentralServerWorld::Get().SiteReplicationCalls())
            if (c.operation == operation) calls.push_back(c);
        return calls;
    }

    // The scoped members live as long as the fixture object, and GoogleTest makes a new one for
    // each test, so worlds, settings and the temporary folder do not carry over.
    zutest::CScopedCentralServer m_server;
    zutest::CScopedTaskWorld m_tasks;
    zutest::CScopedSettings m_settings;
    zutest::CTempDir m_root;
};

} // namespace repltest
