// A cloud backup and restore as the client processes drive them, through
// the public interface against the loopback index server and the central
// server's world: the role's collections, commit points with the clearing
// retry, the files of two nodes (a metadata collection among them), status
// and completion per node; then a restore of the two collections in place
// and out of place, stopped once.
#include "SolrCloudTestSupport.h"

#include "contentindex/SolrCloudApi.h"
#include "foundation/FXPath.h"

#include <gtest/gtest.h>

using citest::Op;

namespace {


class SolrCloudEndToEndTest : public citest::CSolrCloudFixture {};

// A node's start reply for one collection: one shard with two index files
// and a configuration file.
zutest::CSolrCloudReply NodeFiles(const std::string& node, const std::string& collection)
{
    std::string base = "/var/solr/" + node + "/" + collection + "_shard1_replica";
    return zutest::CSolrCloudReply()
        .Node(node, collection)
        .Shard("shard1")
        .IndexFiles(base + "/data/index", {{"segments_2", 100, ""}, {"_0.cfs", 2000, ""}})
        .ConfigFiles("/var/solr/" + node + "/conf/" + collection, {{"solrconfig.xml", 30, ""}});
}

} // namespace

TEST_F(SolrCloudEndToEndTest, BackupOfTwoNodesThenRestoreInPlaceAndOutOfPlace)
{
    // The role: collection a and metadata collection b on nodes n1 (c1) and n2 (c2).
    zutest::SSolrCloudRole role = Role({"a"}, {"b"});
    zutest::DefineSolrCloudRole(role);
    const std::string list = Op("backup/list/shards/a,b?createCommitPoint=true");
    Answer(list, zutest::CSolrCloudReply().Node("n1", "a").Shard("shard1", -2, "commit point exists"));
    Ok(Op("backup/complete/a,b"));
    Answer(list, zutest::CSolrCloudReply()
                     .Node("n1", "a").Shard("shard1")
                     .Node("n1", "b").Shard("shard1")
                     .Node("n2", "a").Shard("shard1")
                     .Node("n2", "b").Shard("shard1"));
    for (const char* node : {"n1", "n2"}) {
        for (const char* collection : {"a", "b"}) {
            Answer(Op(std::string("backup/start/") + collection + "?nodeName=" + node), NodeFiles(node, collection));
            Ok(Op(std::string("backup/status/") + collection + "?nodeName=" + node));
        }
        Ok(Op(std::string("backup/complete/a,b?nodeName=") + node));
    }

    // The backup job: commit points, then each client's share.
    CSolrCloudApi backup(7, "Files Index", nullptr, false);
    ASSERT_FALSE(backup.GetCollectionName("Files Index").IsError());
    MAP_NODE_TO_COLLECTION byClient;
    ASSERT_FALSE(backup.StartBackup(byClient).IsError());
    ASSERT_EQ(2u, byClient.size());
    citest::CFileRecorder recorder;
    for (const auto& client : byClient) {
        std::string node;
        ASSERT_FALSE(backup.GetHostName(client.first, node).IsError());
        backup.SetNodeHostName(node);
        backup.SetNodeClientName(client.first);
        for (const CollectionInfo& collection : client.second) {
            backup.SetCollectionName(collection.m_strName);
            backup.SetMetadataCollection(!collection.m_bCollectionType);
            ASSERT_FALSE(backup.GetAllFiles(recorder).IsError());
            ASSERT_FALSE(backup.CheckCollectionStatus(collection.m_strName, client.first).IsError());
        }
    }
    ASSERT_FALSE(backup.EndBackup().IsError());

    std::vector<std::string> want = {list, Op("backup/complete/a,b"), list};
    for (const char* node : {"n1", "n2"}) {
        for (const char* collection : {"a", "b"}) {
            want.push_back(Op(std::string("backup/start/") + collection + "?nodeName=" + node));
            want.push_back(Op(std::string("backup/status/") + collection + "?nodeName=" + node));
        }
    }
    want.push_back(Op("backup/complete/a,b?nodeName=n1"));
    want.push_back(Op("backup/complete/a,b?nodeName=n2"));
    EXPECT_EQ(want, m_server.Targets());
    ASSERT_EQ(12u, recorder.files.size());
    EXPECT_EQ("/var/solr/n1/a_shard1_replica/data/index/segments_2", recorder.files[0]->m_strPath);
    EXPECT_EQ("Files Index/c1/a", recorder.files[0]->m_strPseudoPath);
    EXPECT_EQ("Files Index/c1/MetaData/b", recorder.files[3]->m_strPseudoPath);
    EXPECT_EQ("Files Index/c2/MetaData/b", recorder.files[11]->m_strPseudoPath);

    // The job's cloud metadata file names the collections backed up.
    zutest::CTempDir results;
    FileScan::SolrCloudInfo info;
    for (const char* collection : {"a", "b"}) {
        FileScan::SolrCloudEntity entity;
        entity.setName(collection);
        info.entities()->push_back(entity);
    }
    std::string infoText;
    ASSERT_EQ(eCNMsgSuccess, info.serialize(infoText, false));
    zutest::WriteFile(results.File("solrCloudMetaData.kxf"), infoText + "\n");

    // The restore job on n1: what was backed up, from the metadata file.
    m_server.Reset();
    m_server.Script("/solr/rest/admin/collection/info",
                    zutest::SolrCloudCollectionsText({{"a", "/solr/data/a", {{"N1-host", "/solr/conf/a"}}}, {"b", "", {}}}));
    for (const char* collection : {"a", "b"}) {
        Ok(Op(std::string("restore/complete/") + collection + "?nodeName=n1"));
        Answer(Op(std::string("restore/start/") + collection + "?nodeName=n1"),
               zutest::CSolrCloudReply()
                   .Node("n1", collection)
                   .Shard("shard1")
                   .IndexFiles(std::string("/solr/restore/") + collection + "/shard1")
                   .Replica("n1", "replica_n1"));
    }
    Ok(Op("restore/complete/a,b"));
    SCentralServerClient c1;
    c1.networkHostname = "n1-HOST";
    m_central.World().DefineClient("c1", c1);

    FileScan::SolrCloudInfo stored;
    ASSERT_FALSE(CSolrUtils::ReadCloudMetaDataFile(results.Path(), stored).IsError());
    MAP_COLLECTIONSINFO collections;
    for (const CNMessageBase& entity : *stored.entities()) {
        std::string name = entity.getstring(FileScan::SolrCloudEntity::FIELD_NAME);
        collections[name].m_strName = name;
    }
    {
        CSolrCloudApi restore(7, "Files Index", nullptr, true);
        restore.SetNodeHostName("n1");
        restore.SetBasePathForInplaceRestore("/fallback");
        // The collection information does not initialize; its fetch needs it.
        ASSERT_FALSE(restore.Initialize().IsError());
        ASSERT_FALSE(restore.PopulateCollectionsInfo(results.Path()).IsError());
        ASSERT_FALSE(restore.StartRestoreOnCollections(collections).IsError());
        EXPECT_EQ("/solr/restore/a/shard1/replica_n1", collections["a"].m_mapShards.at("shard1").m_mapReplicaPaths.at("n1"));

        struct Row {
            std::string path, inPlace, outOfPlace;
        } rows[] = {
            {"/Files Index/c1/a/shard1/Index/segments_2", "/solr/data/a/shard1/Index/segments_2", "/out/shard1/Index/segments_2"},
            {"/Files Index/c1/MetaData/b/shard1/Index/_0.cfs", "/fallback/shard1/Index/_0.cfs", "/out/shard1/Index/_0.cfs"},
            {"/Files Index/c1/a/shard1/core.properties", "/solr/conf/a/shard1/core.properties", "/out/shard1/core.properties"},
            {"/Files Index/c1/a/state.json", "/solr/data/a/state.json", "/out/state.json"},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.path);
            std::string destination;
            bool skip = false;
            ASSERT_FALSE(restore.ProcessRestorePath(r.path, destination, skip).IsError());
            EXPECT_EQ(r.inPlace, destination);
            ASSERT_FALSE(restore.GetOutOfPlaceRestorePath(r.path, "/out", destination, skip).IsError());
            EXPECT_EQ(r.outOfPlace, destination);
            EXPECT_FALSE(skip);
        }
        ASSERT_FALSE(restore.StopRestore().IsError());
    }
    // Stopped once: the destruction has nothing left to complete.
    EXPECT_EQ((std::vector<std::string>{"/solr/rest/admin/collection/info", Op("restore/complete/a?nodeName=n1"),
                                        Op("restore/start/a?nodeName=n1"), Op("restore/complete/b?nodeName=n1"),
                                        Op("restore/start/b?nodeName=n1"), Op("restore/complete/a,b")}),
              m_server.Targets());
    EXPECT_EQ(zutest::SolrCloudCollectionsText({{"a", "/solr/data/a", {{"N1-host", "/solr/conf/a"}}}, {"b", "", {}}}) + "\n",
              zutest::ReadFile(results.File("solrCollectionsInfo.xml")));
}
