// The cloud restore: collection restores started and completed at the
// server, and the destination of every restored file.
#include "SolrCloudTestSupport.h"

#include <gtest/gtest.h>

using citest::Op;

namespace {

class SolrCloudRestoreTest : public citest::CSolrCloudFixture {
protected:
    void SetUp() override
    {
        citest::CSolrCloudFixture::SetUp();
        SCentralServerClient c1;
        c1.networkHostname = "Host1.Example";
        m_central.World().DefineClient("c1", c1);
        SCentralServerClient broken;
        broken.networkHostnameResult = 5;
        m_central.World().DefineClient("broken", broken);
    }

    // A start reply of collection col for nodes n1 and n2, shard s1 on both,
    // s2 on n2 only, with replicas.
    zutest::CSolrCloudReply StartReply(const std::string& col)
    {
        return zutest::CSolrCloudReply()
            .Node("n2", col, 1)
            .Shard("s2")
            .IndexFiles("/srv/n2/" + col + "/s2")
            .Replica("n2", "core_s2_r1")
            .Node("N1", col)
            .Shard("s1")
            .IndexFiles("/srv/n1/" + col + "/s1")
            .Replica("n1", "core_s1_r1")
            .Replica("n2", "core_s1_r2")
            .Replica("n3", "../../etc")
            .Replica("n4", "")
            .Node("n1", "other")
            .Shard("s9")
            .IndexFiles("/srv/n1/other/s9");
    }

    std::unique_ptr<CSolrCloudPrivate> RestoreEngine(bool completeRestore = false)
    {
        auto engine = Engine("Files Index", nullptr, completeRestore);
        engine->SetNodeHostName("n1");
        return engine;
    }
};

MAP_COLLECTIONSINFO Collections(const std::vector<std::string>& names)
{
    MAP_COLLECTIONSINFO map;
    for (const std::string& n : names) map[n].m_strName = n;
    return map;
}

} // namespace

TEST_F(SolrCloudRestoreTest, StartFillsShardsReplicasAndTheNodesFolders)
{
    auto engine = RestoreEngine();
    Ok(Op("restore/complete/col?nodeName=n1"));
    Answer(Op("restore/start/col?nodeName=n1"), StartReply("col"));
    MAP_COLLECTIONSINFO map = Collections({"col"});
    zutest::CCaptureLog log(1);
    ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
    EXPECT_EQ((std::vector<std::string>{Op("restore/complete/col?nodeName=n1"), Op("restore/start/col?nodeName=n1")}),
              m_server.Targets());
    // This node's shards only.
    MAP_SHARD_TO_PATH shards = {{"s1", "/srv/n1/col/s1"}, {"s9", "/srv/n1/other/s9"}};
    EXPECT_EQ(shards, engine->GetRestoreCollections().at("col"));
    // Every node's shards of the collection; replica folders one step below.
    const CollectionInfo& col = map["col"];
    ASSERT_EQ(2u, col.m_mapShards.size());
    EXPECT_EQ("s1", col.m_mapShards.at("s1").m_strName);
    std::map<std::string, std::string> s1 = {{"n1", "/srv/n1/col/s1/core_s1_r1"}, {"n2", "/srv/n1/col/s1/core_s1_r2"}};
    EXPECT_EQ(s1, col.m_mapShards.at("s1").m_mapReplicaPaths);
    EXPECT_EQ("/srv/n2/col/s2/core_s2_r1", col.m_mapShards.at("s2").m_mapReplicaPaths.at("n2"));
    EXPECT_TRUE(log.Writer().Contains("In [col] [1]"));
    EXPECT_TRUE(log.Writer().Contains("In [other] [0]"));
    EXPECT_TRUE(log.Writer().Contains("Found collection [col]"));
    EXPECT_TRUE(log.Writer().Contains("Skipping replica of node [n3], shard [s1]: folder name [../../etc]"));
    EXPECT_TRUE(log.Writer().Contains("Skipping replica of node [n4], shard [s1]: folder name []"));
    EXPECT_TRUE(log.Writer().Contains("Successfully start the restore on the collection [col]"));
}

TEST_F(SolrCloudRestoreTest, ARepeatedStartLeavesAStartedCollectionBe)
{
    auto engine = RestoreEngine();
    Ok(Op("restore/complete/a?nodeName=n1"));
    Answer(Op("restore/start/a?nodeName=n1"), StartReply("a"));
    MAP_COLLECTIONSINFO map = Collections({"a"});
    ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
    ASSERT_EQ(2u, m_server.Targets().size());
    // Again (a restarted step): nothing is sent, and the collection counts as started.
    ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
    EXPECT_EQ(2u, m_server.Targets().size());
}

TEST_F(SolrCloudRestoreTest, StartFailures)
{
    auto engine = RestoreEngine();
    MAP_COLLECTIONSINFO none;
    CZuError e = engine->StartRestoreOnCollections(none);
    EXPECT_EQ("Failed to start the restore on all the collections", e.GetMessage());
    EXPECT_TRUE(m_server.Targets().empty());

    // Of two, one fails (its completion too, and is only logged); the key
    // is not what the requests name.
    MAP_COLLECTIONSINFO map = Collections({"bad"});
    map["key"].m_strName = "good";
    Answer(Op("restore/start/good?nodeName=n1"), StartReply("good"));
    zutest::CCaptureLog log(0);
    ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
    EXPECT_TRUE(log.Writer().Contains("Failed to complete the restore on the collection [bad], error="));
    EXPECT_TRUE(log.Writer().Contains("Failed to start the restore on the collection [bad], error="));
    EXPECT_EQ(1u, engine->GetRestoreCollections().count("good"));
    EXPECT_EQ(2u, map["key"].m_mapShards.size());

    // A reply without this node: not recorded, no shards, and the next start
    // completes the server's restore first.
    Answer(Op("restore/start/x?nodeName=n1"), zutest::CSolrCloudReply().Node("n2", "x").Shard("s1"));
    MAP_COLLECTIONSINFO x = Collections({"x"});
    e = engine->StartRestoreOnCollections(x);
    EXPECT_TRUE(log.Writer().Contains(
        "Error: probably not running inplace restore, destination node name not found in response, destination [n1]"));
    EXPECT_EQ("Failed to start the restore on all the collections", e.GetMessage());
    EXPECT_EQ(0u, engine->GetRestoreCollections().count("x"));
    EXPECT_TRUE(x["x"].m_mapShards.empty());
    m_server.Reset();
    engine->StartRestoreOnCollections(x).IgnoreError();
    EXPECT_EQ(Op("restore/complete/x?nodeName=n1"), m_server.Targets().at(0));
}

TEST_F(SolrCloudRestoreTest, StopRestoreCompletesAllStartedInOneRequest)
{
    auto engine = RestoreEngine();
    ASSERT_FALSE(engine->StopRestore().IsError());
    EXPECT_TRUE(m_server.Targets().empty());

    for (const char* c : {"b", "a"}) Answer(Op(std::string("restore/start/") + c + "?nodeName=n1"), StartReply(c));
    MAP_COLLECTIONSINFO map = Collections({"b", "a"});
    ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
    m_server.Reset();
    const std::string complete = Op("restore/complete/a,b");
    m_server.Script("GET", complete, {503, "text/plain", "", ""});
    EXPECT_TRUE(engine->StopRestore().IsError());
    EXPECT_EQ(2u, engine->GetRestoreCollections().size());
    Ok(complete);
    ASSERT_FALSE(engine->StopRestore().IsError());
    EXPECT_EQ((std::vector<std::string>{complete, complete}), m_server.Targets());
    EXPECT_TRUE(engine->GetRestoreCollections().empty());

    App::SolrCloudBackup reply;
    Ok(Op("restore/status/a"));
    ASSERT_FALSE(engine->CheckRestoreStatus("a", reply).IsError());
    EXPECT_EQ(Op("restore/status/a"), m_server.Targets().back());
}

TEST_F(SolrCloudRestoreTest, DestructionCompletesOpenRestoresOnlyWithTheFlag)
{
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        m_server.Reset();
        Answer(Op("restore/start/a?nodeName=n1"), StartReply("a"));
        Ok(Op("restore/complete/a"));
        {
            auto engine = RestoreEngine(flag);
            MAP_COLLECTIONSINFO map = Collections({"a"});
            ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
        }
        EXPECT_EQ(flag ? 3u : 2u, m_server.Targets().size());
        if (flag) EXPECT_EQ(Op("restore/complete/a"), m_server.Targets().back());
    }
}

TEST_F(SolrCloudRestoreTest, InPlaceAndOutOfPlaceDestinations)
{
    auto engine = RestoreEngine();
    zutest::CTempDir results;
    zutest::WriteFile(results.File("solrCollectionsInfo.xml"),
                      zutest::SolrCloudCollectionsText({{"coll", "/data/coll", {{"host1.example", "/conf/coll"}}},
                                                        {"meta", "", {}}}) + "\n");
    ASSERT_FALSE(engine->PopulateCollectionsInfo(results.Path()).IsError());
    engine->SetBasePathForInplaceRestore("/restore/base");
    struct Row {
        const char* path;
        const char* inPlace;  // "skip", a destination, or "!message"
        const char* outOfPlace;
    } rows[] = {
        {"/Files Index/c1/coll", "skip", "skip"},
        {"/Files Index/c1/MetaData/meta", "skip", "skip"},
        {"/Files Index/c1/coll/shard1/Index/seg.dat", "/data/coll/shard1/Index/seg.dat", "/out/shard1/Index/seg.dat"},
        {"/Files Index/c1/MetaData/meta/s1/Index/a/b", "/restore/base/s1/Index/a/b", "/out/s1/Index/a/b"},
        {"/Files Index/c9/nocoll/s1/Index/x", "/restore/base/s1/Index/x", "/out/s1/Index/x"},
        {"/Files Index/c1/coll/shard1/core.properties", "/conf/coll/shard1/core.properties", "/out/shard1/core.properties"},
        {"/Files Index/c1/coll/state.json", "/data/coll/state.json", "/out/state.json"},
        {"/Files Index/broken/coll/s1/core.properties", "!Failed to get hostname for broken. error 5",
         "/out/s1/core.properties"},
        {"/Files Index/c1/meta/s1/core.properties", "!Cannot get the physical path for the config files", "/out/s1/core.properties"},
        {"/C:/x/y/z", "!Error: Unsupported path [/C:/x/y/z], file type mismatch", "!Error: Unsupported path [/C:/x/y/z], file type mismatch"},
        {"/Files Index/c1/coll/../Index/x", "!Error: Unsupported path [/Files Index/c1/coll/../Index/x], file type mismatch",
         "!Error: Unsupported path [/Files Index/c1/coll/../Index/x], file type mismatch"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        for (bool inPlace : {true, false}) {
            std::string want = inPlace ? r.inPlace : r.outOfPlace;
            std::string destination = "untouched";
            bool skip = false;
            CZuError e = inPlace ? engine->ProcessRestorePath(r.path, destination, skip)
                                 : engine->GetOutOfPlaceRestorePath(r.path, "/out", destination, skip);
            if (want == "skip") {
                EXPECT_FALSE(e.IsError());
                EXPECT_TRUE(skip);
                EXPECT_EQ("untouched", destination);
            } else if (want[0] == '!') {
                EXPECT_EQ(want.substr(1), e.GetMessage());
            } else {
                EXPECT_FALSE(e.IsError()) << e.AsString();
                EXPECT_FALSE(skip);
                EXPECT_EQ(want, destination);
            }
        }
    }
    // Only a core properties file restored in place asks its client's host
    // name, by the client part of its path.
    EXPECT_EQ((std::vector<std::string>{"c1", "broken", "c1"}), m_central.World().Requests().networkHostnameClients);

    // No data folder and no base folder: the destination would be relative.
    engine->SetBasePathForInplaceRestore("");
    std::string destination;
    bool skip = false;
    CZuError e = engine->ProcessRestorePath("/Files Index/c1/meta/s1/Index/x", destination, skip);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
    EXPECT_EQ("Cannot get the physical path for the data files", e.GetMessage());
}

TEST_F(SolrCloudRestoreTest, LastPathInAStartedCollection)
{
    auto engine = RestoreEngine();
    Answer(Op("restore/start/coll?nodeName=n1"), StartReply("coll"));
    MAP_COLLECTIONSINFO map = Collections({"coll"});
    ASSERT_FALSE(engine->StartRestoreOnCollections(map).IsError());
    engine->SetBasePathForInplaceRestore("/base");
    struct Row {
        const char* path;
        bool found;
        const char* destination; // "!" for the missing-shard error
    } rows[] = {
        {"/R/c1/coll/s1/Index/seg.dat", true, "/srv/n1/coll/s1/seg.dat"},
        {"/R/c1/elsewhere/s1/Index/seg.dat", false, ""},
        {"/R/c1/coll/s2/Index/seg.dat", false, "!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::string destination;
        bool skip = false;
        ASSERT_FALSE(engine->ProcessRestorePath(r.path, destination, skip).IsError());
        bool found = true;
        destination.clear();
        CZuError e = engine->IsCollectionAlreadyQuiesced(found, destination);
        EXPECT_EQ(r.found, found);
        if (std::string(r.destination) == "!") {
            EXPECT_EQ("Error: Shard name not found in locked for restore collection map, collection [coll], shard [s2]",
                      e.GetMessage());
        } else {
            EXPECT_FALSE(e.IsError());
            EXPECT_EQ(r.destination, destination);
        }
    }
}
