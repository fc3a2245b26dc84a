// The cloud backup: commit points on all collections with the clearing
// retry, the node map, the files of one node, status and completion.
#include "SolrCloudTestSupport.h"

#include <gtest/gtest.h>

using citest::Op;

namespace {


class SolrCloudBackupTest : public citest::CSolrCloudFixture {
protected:
    // Both targets name the collections a and b, so tests that use them build their engine with
    // exactly that role list.
    const std::string kList = Op("backup/list/shards/a,b?createCommitPoint=true");
    const std::string kClear = Op("backup/complete/a,b");

    // Three nodes with one collection each: one plain, one whose collection is written "B" where
    // the role says "b", and one, n9, that is not in the role's node list.
    zutest::CSolrCloudReply ListReply()
    {
        return zutest::CSolrCloudReply().Node("n1", "a").Shard("s1").Node("n2", "B").Shard("s1").Node("n9", "a").Shard("s2");
    }
    // The first shard is fine and the second reports -2. One such shard is enough to start the
    // clearing retry.
    zutest::CSolrCloudReply ExistingCommitPoint()
    {
        return zutest::CSolrCloudReply().Node("n1", "a").Shard("s1").Shard("s2", -2, "commit point exists");
    }
};

} // namespace

TEST_F(SolrCloudBackupTest, CommitPointsAndTheNodeMap)
{
    auto engine = RoleEngine(Role({"a", "b"}));
    Answer(kList, ListReply());
    MAP_NODE_TO_COLLECTION nodes;
    // An entry that is already in the map must survive, because StartBackup adds to the caller's
    // map instead of replacing it.
    nodes["kept"].push_back(CollectionInfo());
    ASSERT_FALSE(engine->StartBackup(nodes).IsError());
    EXPECT_EQ(std::vector<std::string>{kList}, m_server.Targets());
    // By client; a node the central server does not know goes under "".
    ASSERT_EQ((std::vector<std::string>{"", "c1", "c2", "kept"}), [&] {
        std::vector<std::string> keys;
        for (const auto& n : nodes) keys.push_back(n.first);
        return keys;
    }());
    EXPECT_EQ("a", nodes["c1"].front().m_strName);
    EXPECT_TRUE(nodes["c1"].front().m_bCollectionType);
    // The role lists "b", so collections are matched without regard to letter case.
    EXPECT_EQ("B", nodes["c2"].front().m_strName); // as the reply writes it
    EXPECT_EQ("a", nodes[""].front().m_strName);
}

TEST_F(SolrCloudBackupTest, OneClearingRetryForAnExistingCommitPoint)
{
    auto engine = RoleEngine(Role({"a", "b"}));
    // The expected path is list, clear, list again. The clearing answers with a failed status,
    // which does not stop the second list request.
    Answer(kList, ExistingCommitPoint());
    Answer(kClear, zutest::CSolrCloudReply().Status(-1, "clear failed")); // logged, the retry follows
    Answer(kList, ListReply());
    zutest::CCaptureLog log(1);
    MAP_NODE_TO_COLLECTION nodes;
    ASSERT_FALSE(engine->StartBackup(nodes).IsError());
    EXPECT_EQ((std::vector<std::string>{kList, kClear, kList}), m_server.Targets());
    EXPECT_TRUE(log.Writer().Contains("Warning: Found existing commitpoints for one or more collecion [a,b], Clearing commitpoints"));
    EXPECT_TRUE(log.Writer().Contains("Failed to clear commitpoints, new commit points could not be created, error ["));
    // The clients c1 and c2 and the empty key; the rejected first reply added no client of its
    // own.
    EXPECT_EQ(3u, nodes.size());

    // A second failure ends it, whatever its code.
    m_server.Reset();
    Answer(kList, ExistingCommitPoint());
    Ok(kClear);
    Answer(kList, ExistingCommitPoint());
    CZuError e = engine->StartBackup(nodes);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Error : solr check failed", e.GetDetails()->frames.back().message);
    // List, clear, list and then the error: there is one retry, not a loop.
    EXPECT_EQ(3u, m_server.Targets().size());
}

TEST_F(SolrCloudBackupTest, FailuresThatAreNotRetried)
{
    auto engine = RoleEngine(Role({"a", "b"}));
    // The clearing depends on where the code stands as well as on its value: -2 counts on a shard,
    // while the same -2 as the status of the whole request is an ordinary failure.
    struct Row {
        const char* name;
        zutest::SHttpAnswer answer;
    } rows[] = {
        {"transfer", {500, "text/plain", "", ""}},
        {"whole request -2", {200, "application/xml", zutest::CSolrCloudReply().Status(-2, "x").Text(), ""}},
        {"a shard other than -2", {200, "application/xml", zutest::CSolrCloudReply().Node("n1", "a").Shard("s", -7).Text(), ""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The reset drops the targets of the previous row, so a count of 1 means neither a
        // clearing nor a second list request.
        m_server.Reset();
        m_server.Script("GET", kList, r.answer);
        MAP_NODE_TO_COLLECTION nodes;
        CZuError e = engine->StartBackup(nodes);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ(1u, m_server.Targets().size());
    }

    // The clearing request's transfer failure ends the backup with it.
    m_server.Reset();
    // The clearing request is left unscripted here, so it fails as a transfer. Unlike a reply with
    // a bad status, that error is returned as it is.
    Answer(kList, ExistingCommitPoint());
    MAP_NODE_TO_COLLECTION nodes;
    CZuError e = engine->StartBackup(nodes);
    EXPECT_EQ(0u, e.GetMessage().find("Error receiving HTTP response [-404]"));
    EXPECT_EQ((std::vector<std::string>{kList, kClear}), m_server.Targets());

    // A collection that the role does not list fails after the commit points.
    m_server.Reset();
    // The first node is valid and the second names a collection outside the role. The names are
    // resolved while the map is being filled, so after an error a caller can't assume the map is
    // unchanged.
    Answer(kList, zutest::CSolrCloudReply().Node("n1", "a").Shard("s").Node("n1", "zz").Shard("s"));
    e = engine->StartBackup(nodes);
    EXPECT_EQ("Something went wrong, collection name could not found in our sturcture [zz]", e.GetMessage());
    EXPECT_EQ(1u, nodes["c1"].size()); // what came before stays
}

TEST_F(SolrCloudBackupTest, NamesAreEncodedIntoTheRequests)
{
    // The names contain the characters that would break the target. A comma inside a name becomes
    // %2C while the separating commas stay plain, and %2F keeps "e/../f" a single path piece.
    auto engine = RoleEngine(Role({"a b", "c,d", "e/../f"}));
    MAP_NODE_TO_COLLECTION nodes;
    // The outcome does not matter here, since the request target is recorded even when the answer
    // is a failure.
    engine->StartBackup(nodes).IgnoreError(); // unscripted
    EXPECT_EQ(Op("backup/list/shards/a%20b,c%2Cd,e%2F..%2Ff?createCommitPoint=true"), m_server.Targets().at(0));

    // An empty role list gives an empty collection part.
    auto empty = RoleEngine(Role({}));
    m_server.Reset();
    Ok(Op("backup/list/shards/?createCommitPoint=true"));
    EXPECT_FALSE(empty->StartBackup(nodes).IsError());
}

TEST_F(SolrCloudBackupTest, FilesOfOneNode)
{
    auto engine = RoleEngine(Role({"col"}));
    // The colon of the node name has to arrive as %3A in the query.
    engine->SetNodeHostName("n1:8983_solr");
    engine->SetNodeClientName("c1");
    engine->SetCollectionName("col");
    const std::string start = Op("backup/start/col?nodeName=n1%3A8983_solr");
    // The reply mixes the cases that matter: a folder with a trailing slash, folders without one,
    // an index folder with no files and a single file that brings its own entry text.
    Answer(start, zutest::CSolrCloudReply()
                      .Node("n1:8983_solr", "col")
                      .Shard("s1")
                      .IndexFiles("/var/solr/col/s1/index/", {{"seg_1", 10, ""}, {"seg_2", 20, ""}})
                      .ConfigFiles("/var/solr/conf", {{"schema.xml", 5, "cfg"}})
                      .Shard("s2")
                      .IndexFiles("/var/solr/col/s2/index", {})
                      .ConfigFiles("/var/solr/conf2", {{"solrconfig.xml", 6, ""}}));
    App::SolrCloudBackup reply;
    ASSERT_FALSE(engine->GetFileListFromDB(reply).IsError());
    EXPECT_EQ(std::vector<std::string>{start}, m_server.Targets());
    citest::CFileRecorder recorder;
    // The walk works on the reply it is given, so the second walk below can reuse it without
    // another start.
    ASSERT_FALSE(engine->GetAllFiles(reply, recorder).IsError());
    ASSERT_EQ(4u, recorder.files.size());
    // The strip level counts the folder's pieces, including the empty one before the leading
    // slash: /var/solr/col/s1/index gives 6, /var/solr/conf gives 4. An empty entry text comes out
    // as "entry:" plus the file name, while "cfg" is kept.
    struct Want {
        const char* path;
        long long size;
        const char* entry;
        int strip;
    } want[] = {
        {"/var/solr/col/s1/index/seg_1", 10, "entry:seg_1", 6},
        {"/var/solr/col/s1/index/seg_2", 20, "entry:seg_2", 6},
        {"/var/solr/conf/schema.xml", 5, "cfg", 4},
        {"/var/solr/conf2/solrconfig.xml", 6, "entry:solrconfig.xml", 4},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].path, recorder.files[i]->m_strPath);
        EXPECT_EQ(want[i].size, recorder.files[i]->m_llSize);
        EXPECT_EQ(want[i].entry, recorder.files[i]->m_strEntryText);
        EXPECT_EQ(want[i].strip, recorder.files[i]->m_iStripLevel);
        // Role, client and collection make up the pseudo path, which is the same for both shards.
        EXPECT_EQ("Files Index/c1/col", recorder.files[i]->m_strPseudoPath);
    }

    // The flag inserts "MetaData" between the client and the collection.
    engine->SetMetadataCollection(true);
    citest::CFileRecorder metadata;
    // The third file is refused, so the fourth is not offered and three are recorded.
    metadata.failAt = 3;
    CZuError e = engine->GetAllFiles(reply, metadata);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    ASSERT_EQ(3u, metadata.files.size());
    EXPECT_EQ("Files Index/c1/MetaData/col", metadata.files[0]->m_strPseudoPath);
}

TEST_F(SolrCloudBackupTest, StartReplyMustNameOneNode)
{
    auto engine = RoleEngine(Role({"col"}));
    engine->SetNodeHostName("n1");
    engine->SetCollectionName("col");
    const std::string start = Op("backup/start/col?nodeName=n1");
    // The answers are used in order: first a reply without nodes, then one with two. No node is as
    // wrong as several, and the message gives the number found.
    Answer(start, zutest::CSolrCloudReply());
    Answer(start, zutest::CSolrCloudReply().Node("n1", "col").Node("n2", "col"));
    for (int count : {0, 2}) {
        App::SolrCloudBackup reply;
        CZuError e = engine->GetFileListFromDB(reply);
        EXPECT_EQ("Received files from mulitiple node [" + std::to_string(count) + "], expected output is from single node",
                  e.GetMessage());
    }
}

TEST_F(SolrCloudBackupTest, StatusAndCompletionPerNode)
{
    zutest::SSolrCloudRole role = Role({"a", "b"});
    // The client is written "C1" here and asked for as "c1", so the lookup ignores letter case. n0
    // is added last but wins over n1 because it sorts first.
    role.nodes.push_back({"n0", "C1", m_server.BaseUrl()}); // a second node of client c1, sorting first
    auto engine = RoleEngine(role);
    std::string node;
    ASSERT_FALSE(engine->GetHostName("c1", node).IsError());
    EXPECT_EQ("n0", node);
    EXPECT_EQ("Something went wrong, client name could not found in our sturcture [c9]",
              engine->GetHostName("c9", node).GetMessage());

    // Nothing recorded: nothing sent.
    ASSERT_FALSE(engine->DeleteCommitPoint().IsError());
    EXPECT_TRUE(m_server.Targets().empty());

    Ok(Op("backup/status/b?nodeName=n0"));
    Ok(Op("backup/status/a?nodeName=n0"));
    // A failed status keeps this collection from being recorded, so the completion below sends
    // nothing for n2.
    m_server.Script("GET", Op("backup/status/a?nodeName=n2"), {200, "application/xml",
                                                                zutest::CSolrCloudReply().Status(-1, "no").Text(), ""});
    Ok(Op("backup/complete/a,b?nodeName=n0"));
    // b is checked before a, yet the completion request names them as "a,b": the recorded names
    // are sent in sorted order, in one request for the node.
    ASSERT_FALSE(engine->CheckCollectionStatus("b", "c1").IsError());
    ASSERT_FALSE(engine->CheckCollectionStatus("a", "C1").IsError());
    EXPECT_TRUE(engine->CheckCollectionStatus("a", "c2").IsError()); // not recorded
    ASSERT_FALSE(engine->DeleteCommitPoint().IsError());
    EXPECT_EQ(Op("backup/complete/a,b?nodeName=n0"), m_server.Targets().back());
    // The entry for n0 is still there after the completion, so DeleteCommitPoint does not empty
    // the record.
    EXPECT_EQ(1u, engine->GetNodeCollections().size());

    engine->SetCollectionName("a");
    // CheckDBStatus takes its collection and node from the setters, not from the record. No node
    // host name was set, so nodeName stays empty.
    Ok(Op("backup/status/a?nodeName="));
    ASSERT_FALSE(engine->CheckDBStatus().IsError());
    EXPECT_EQ(Op("backup/status/a?nodeName="), m_server.Targets().back());
}
