// The stand-ins a replication restore talks to: the task model of a job,
// the replication adapter over the central-server world, and the messages.
#include "ReplicationFixture.h"

#include "appmanager/MirrorflowReplication.h"

using namespace repltest;

namespace {

// GoogleTest builds a new fixture object for each test, so the scoped task world is set up before
// a test defines its jobs and is gone after it. A test fills an STaskModel, files it under a job
// id with DefineTask, and then queries it through task objects made for that id.
class TaskModelTest : public ::testing::Test {
protected:
    zutest::CScopedTaskWorld m_tasks;
};

TEST_F(TaskModelTest, AnswersOptionsPropertiesAndPathLists)
{
    STaskModel task;
    task.boolOptions[681152843] = true;
    task.stringOptions[120012] = "ids";
    task.intProperties[EVTASK_PROPERTY_TASK_ID] = 55;
    task.intProperties[EVTASK_PROPERTY_SUBTASK_ID] = -3;
    task.xmlOptionsSet = true;
    task.xmlOptions = "<x/>";
    task.paths1 = {"/a", "/b"};
    task.paths2 = {"/r"};
    m_tasks.World().DefineTask(9, task);

    EvRstTask rst(9, 0, nullptr, false);
    bool flag = false;
    EXPECT_EQ(0, rst.getBoolOption(681152843, &flag, nullptr));
    EXPECT_TRUE(flag);
    std::string text;
    EXPECT_EQ(0, rst.getStringOption(120012, text, nullptr));
    EXPECT_EQ("ids", text);
    EXPECT_EQ(0, rst.getXMLOptions(text, nullptr));
    EXPECT_EQ("<x/>", text);
    // Both ids are stored as plain int properties: the task id is read as an unsigned 55, while -3
    // shows that the subtask id keeps its sign.
    EXPECT_EQ(55u, rst.getTaskId());
    EXPECT_EQ(-3, rst.getSubTaskId());
    EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), rst.getSourcePaths());
    // getFirstPath picks a list by its number and getNextPath walks on in that list. With 1 the
    // walk gives "/a", "/b" and then null; with 2 it starts over on paths2 and gives "/r", then
    // null. A number without a list, such as 3, gives null at once.
    EXPECT_STREQ("/a", rst.getFirstPath(1));
    EXPECT_STREQ("/b", rst.getNextPath());
    EXPECT_EQ(nullptr, rst.getNextPath());
    EXPECT_STREQ("/r", rst.getFirstPath(2));
    EXPECT_EQ(nullptr, rst.getNextPath());
    EXPECT_EQ(nullptr, rst.getFirstPath(3));

    // Absent options and unknown jobs answer 1168 with the value untouched.
    int number = 4;
    // The variable starts at 4, so a query that cleared its output to 0 on failure would be
    // caught.
    EXPECT_EQ(1168, rst.getIntProperty(1, &number, nullptr));
    EXPECT_EQ(4, number);
    EvTask unknown(10, 0, nullptr, false);
    EXPECT_EQ(1168, unknown.getXMLOptions(text, nullptr));
    EXPECT_EQ(0u, unknown.getTaskId());
    // Objects are counted per job id and per kind: the one EvRstTask counts for job 9 and the one
    // EvTask for job 10, although job 10 was never defined.
    EXPECT_EQ(1u, m_tasks.World().TaskObjectsMade(9));
    EXPECT_EQ(1u, m_tasks.World().TaskObjectsMade(9, ETaskObjectKind::RestoreTask));
    EXPECT_EQ(0u, m_tasks.World().TaskObjectsMade(9, ETaskObjectKind::Task));
    EXPECT_EQ(1u, m_tasks.World().TaskObjectsMade(10, ETaskObjectKind::Task));
    EXPECT_EQ(0u, m_tasks.World().TaskObjectsMade(10, ETaskObjectKind::RestoreTask));
}

TEST_F(TaskModelTest, ScriptedFailuresPerQuery)
{
    STaskModel task;
    task.boolOptions[1] = true;
    task.stringOptions[2] = "t";
    task.intProperties[3] = 3;
    task.xmlOptionsSet = true;
    task.paths1 = {"/a"};
    // Each query kind has a code of its own, so a mixed-up key would show. The values are defined
    // as well, which proves that a scripted failure wins over a value that is present.
    task.failures = {{"bool", 11}, {"string", 12}, {"int", 13}, {"xml", 14}, {"paths", 15}};
    m_tasks.World().DefineTask(9, task);
    EvRstTask rst(9, 0, nullptr, false);
    bool flag = false;
    int number = 0;
    std::string text;
    EXPECT_EQ(11, rst.getBoolOption(1, &flag, nullptr));
    EXPECT_EQ(12, rst.getStringOption(2, text, nullptr));
    EXPECT_EQ(13, rst.getIntProperty(3, &number, nullptr));
    EXPECT_EQ(14, rst.getXMLOptions(text, nullptr));
    // Paths come back as a pointer and not with a result code, so the scripted 15 shows as a null
    // first path although paths1 holds "/a".
    EXPECT_EQ(nullptr, rst.getFirstPath(1));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(text.empty());
}

class ReplicationAdapterTest : public ::testing::Test {
protected:
    zutest::CScopedCentralServer m_server;
};

TEST_F(ReplicationAdapterTest, RecordsPerTaskScriptedResultsAndCallLog)
{
    m_server.World().DefineSiteReplications(55, {Record(1).Xml(), Record(2).Xml()});
    // Scripted results are used up one per call: the first fetch gives 1011, the second 100, and
    // from the third on the answer is 0.
    m_server.World().ScriptSiteReplicationResults("getSiteReplication", {1011, 100});
    App::MirrorflowReplicationInfo request;
    KxEntities::SubtaskEntity subtask;
    // The request names the same task id, 55, under which the records were defined; that is how
    // the fetch finds them.
    subtask.setint64(KxEntities::SubtaskEntity::FIELD_TASK_ID, 55);
    request.setobject(App::MirrorflowReplicationInfo::FIELD_SUBTASK, subtask);

    MirrorflowReplication adapter;
    CNMessageList records;
    std::string error;
    EXPECT_EQ(1011, adapter.getSiteReplication(request, records, error, nullptr));
    EXPECT_TRUE(records.empty());
    EnableAppMgrClientMessageCache(false);
    // A nonzero result does not by itself mean an empty list: 1011 left it empty, but 100 still
    // delivers both records.
    EXPECT_EQ(100, adapter.getSiteReplication(request, records, error, nullptr));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(Record(2).Xml(), Text(records[1]));
    EXPECT_EQ(0, adapter.getSiteReplication(request, records, error, nullptr)); // script used up
    // The adapter appends to the list it is given: 2 records from the call before and 2 more make
    // 4. A caller that reuses a list has to empty it first.
    EXPECT_EQ(4u, records.size());

    // A record sent with 0 replaces the stored one of its id; a failed send
    // changes nothing.
    App::MirrorflowReplicationInfo changed = Record(2, FsXml(5, 0, 1)).Message();
    m_server.World().ScriptSiteReplicationResults("setSiteReplication", {7});
    EXPECT_EQ(7, adapter.setSiteReplication(changed, error, nullptr));
    EXPECT_EQ(Record(2).Xml(), m_server.World().SiteReplications(55)[1]);
    EXPECT_EQ(0, adapter.setSiteReplication(changed, error, nullptr));
    EXPECT_EQ(Text(changed), m_server.World().SiteReplications(55)[1]);
    EnableAppMgrClientMessageCache(true);

    std::vector<std::string> operations;
    for (const SSiteReplicationCall& c : m_server.World().SiteReplicationCalls()) operations.push_back(c.operation + ":" + std::to_string(c.result));
    // Switching the message cache is logged in the same sequence as the adapter calls, so this
    // list also proves that the cache went off between the first and the second fetch.
    EXPECT_EQ((std::vector<std::string>{"getSiteReplication:1011", "cacheOff:0", "getSiteReplication:100", "getSiteReplication:0",
                                        "setSiteReplication:7", "setSiteReplication:0", "cacheOn:0"}),
              operations);
    EXPECT_EQ(Text(request), m_server.World().SiteReplicationCalls()[0].text);
    EXPECT_EQ(Text(changed), m_server.World().SiteReplicationCalls()[5].text);
    m_server.World().Reset();
    EXPECT_TRUE(m_server.World().SiteReplicationCalls().empty());
    EXPECT_TRUE(m_server.World().SiteReplications(55).empty());
}

TEST(MirrorflowMessagesTest, ExactTextOfARecord)
{
    // The options are an XML document carried as a string field, so their markup has to appear
    // escaped inside the record's own XML.
    SRecord r = Record(3, "<?xml version=\"1.0\"?><msg/>");
    r.sourcePath = "/data";
    r.status = 11;
    r.subclientId = 41;
    // Fields are written in ascending id order (1, 4, 5, 6, 7, 11, 22), whatever order they were
    // set in. The 55 and the 7 come from Record, not from this test.
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"App::MirrorflowReplicationInfo\" family=\"30\" type=\"639\">"
              "<int id=\"1\">3</int>"
              "<obj id=\"4\"><msg name=\"KxEntities::SubtaskEntity\" family=\"18\" type=\"44\"><int id=\"6\">55</int></msg></obj>"
              "<obj id=\"5\"><msg name=\"KxEntities::SubclientEntity\" family=\"18\" type=\"10\"><int id=\"0\">41</int></msg></obj>"
              "<obj id=\"6\"><msg name=\"KxEntities::SubclientEntity\" family=\"18\" type=\"10\"><int id=\"37\">7</int></msg></obj>"
              "<str id=\"7\">&lt;?xml version=\"1.0\"?&gt;&lt;msg/&gt;</str>"
              "<int id=\"11\">11</int><str id=\"22\">/data</str></msg>",
              r.Xml());
    App::MirrorflowReplicationInfo back;
    ASSERT_EQ(eCNMsgSuccess, back.unserialize(r.Xml()));
    EXPECT_EQ(r.Message(), back);
    // Typed messages refuse a text of another type.
    Dax::FileSystemMirrorflowInfo fs;
    EXPECT_EQ(eCNMsgWrongMessage, fs.unserialize(r.Xml()));
    // The tag joins the family and the type from the text above: 0x1e is family 30 in the high
    // word and 0x027f is type 639 in the low word.
    EXPECT_EQ(0x1e027fu, App::MirrorflowReplicationInfo::TagID());
}

} // namespace
