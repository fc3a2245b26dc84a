/*
 * Tests which files CKxEngine reports to a callback, and under which paths. Index and config files
 * come from the cores of a commit point reply, metadata files from the client's indexing
 * properties matched with the collections of the role. Metadata is reported only by the object
 * whose node is the metadata node, and a collection is marked in static state once a call has
 * completed. Tests that depend on those marks therefore run in a process of their own. The last
 * test covers the cleanup call to the indexing configuration.
 */
#include "KxSolrTestSupport.h"

#include <gtest/gtest.h>

using namespace kxtest;

namespace {

// A core of the indexing properties with metadata files: (name, collection).
App::SolrCoreIndex MetadataCore(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files)
{
    App::SolrCoreIndex c = citest::Core("props", 0);
    CNMessageBase& list = *c.metaDataFiles();
    list.setstring(App::SolrMetaDataFileList::FIELD_FOLDER, folder);
    CNMessageList* entries = list.getlistobject(App::SolrMetaDataFileList::FIELD_FILES, true);
    for (const auto& f : files) {
        App::SolrFileDetail d;
        d.setstring(App::SolrFileDetail::FIELD_NAME, f.first);
        d.setstring(App::SolrFileDetail::FIELD_ENTRY_TEXT, "entry:" + f.first);
        d.setint64(App::SolrFileDetail::FIELD_SIZE, 7);
        d.setstring(App::SolrFileDetail::FIELD_COLLECTION, f.second);
        entries->push_back(d);
    }
    return c;
}

class KxSolrFilesTest : public CKxSolrFixture {
protected:
    // Takes the metadata node before the object's own node; whether the two match decides if
    // metadata is reported. The job controller is passed as a plain pointer, and its owner has to
    // keep it alive as long as the engine.
    std::unique_ptr<CKxEngine> Ready(const std::string& role, const std::string& metadataNode, const std::string& node,
                                     KXJobCtrlClient* control = nullptr)
    {
        std::unique_ptr<CKxEngine> engine(new CKxEngine(7, metadataNode, m_metadata.Path(), role, node, control));
        CZuError e = engine->Initialize();
        EXPECT_FALSE(e.IsError()) << e.AsString();
        return engine;
    }

    // The client's indexing properties: metadata files of three collections.
    void DefineProperties()
    {
        SIndexingConfigClient client;
        // "CollA" and "colla" must count as one collection, and "unlisted" is missing from
        // kCollections. This folder ends in a slash and the next does not; the reported paths have
        // a single slash in both cases.
        client.dbProps.cores()->push_back(MetadataCore("/meta/", {{"m1.db", "CollA"}, {"m2.db", "colla"}, {"x.db", "unlisted"}}));
        client.dbProps.cores()->push_back(MetadataCore("/meta2", {{"m1.db", "CollA"}, {"b.db", "CollB"}}));
        // A core without metadata files adds nothing to the result.
        client.dbProps.cores()->push_back(MetadataCore("/empty", {}));
        m_indexing.World().DefineClient(7, client);
    }
    // Collection, node and core as the role knows them. Reported metadata paths use these
    // spellings, so files listed under "CollA" appear under "colla", and the node shown is
    // "metaNode" even though nodeB does the reporting.
    const std::vector<SCollection> kCollections = {{"colla", "metaNode", "colla_shard1"}, {"CollB", "metaNode", "collb_core"}};
};

TEST_F(KxSolrFilesTest, IndexAndConfigFilesOfEveryCore)
{
    TwoNodeRole("Files Role");
    std::unique_ptr<CKxEngine> engine = Ready("Files Role", "", "nodeA");
    App::SolrIndexBackup reply;
    // The index folder ends in a slash and must not give a double one when the file name is added.
    reply.cores()->push_back(FileCore("core1", "coll1", "/srv/solr/core1/index/", {{"seg_1", 10, 0}, {"seg_2", 20, 0}},
                                      "/srv/solr/core1/conf", {{"schema.xml", 5, 0}}));
    reply.cores()->push_back(FileCore("core2", "coll2", "/srv/core2/index", {}, "conf2", {{"solrconfig.xml", 6, 0}}));
    citest::CRecorder files;
    ASSERT_FALSE(engine->GetAllFiles(reply, files).IsError());
    // The last number on each line matches the count of slashes in the path: five in
    // "/srv/solr/core1/index/seg_1", one in "conf2/solrconfig.xml". The empty index list of core2
    // gives no line.
    EXPECT_EQ((std::vector<std::string>{
                  "Files Role/nodeA/coll1/core1/Index | /srv/solr/core1/index/seg_1 | 5",
                  "Files Role/nodeA/coll1/core1/Index | /srv/solr/core1/index/seg_2 | 5",
                  "Files Role/nodeA/coll1/core1/Config | /srv/solr/core1/conf/schema.xml | 5",
                  "Files Role/nodeA/coll2/core2/Config | conf2/solrconfig.xml | 1",
              }),
              files.Lines());
    EXPECT_EQ("entry:seg_2", files.files[1].m_strEntryText);
    EXPECT_EQ(20, files.files[1].m_llSize);

    // An error of the callback ends the walk at once.
    citest::CRecorder stopping;
    // The callback fails on its first file, so the recorder holds that one file although the reply
    // lists four.
    stopping.failAt = 1;
    CZuError e = engine->GetAllFiles(reply, stopping);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ(1u, stopping.files.size());
    // A reply without cores is a success with nothing to report.
    EXPECT_FALSE(engine->GetAllFiles(App::SolrIndexBackup(), files).IsError());
}

TEST_F(KxSolrFilesTest, EveryMetadataFileOfACollectionOnceOnTheMetadataNode)
{
    InOwnProcess([this] {
        citest::CMismatches m;
        DefineProperties();
        TwoNodeRole("Meta Role", kCollections);
        // This object's node is not the metadata node, so it reports nothing. It still fetches the
        // indexing properties, and for that reason the single call checked at the end carries the
        // id of nodeA.
        std::unique_ptr<CKxEngine> other = Ready("Meta Role", "nodeB", "nodeA");
        citest::CRecorder none;
        m.True("other node", !other->GetMetaDataFiles(none).IsError());
        m.Equal("other node reports nothing", size_t(0), none.files.size());

        // Node names are compared without regard to case: "NODEB" matches "nodeB".
        std::unique_ptr<CKxEngine> meta = Ready("Meta Role", "NODEB", "nodeB");
        citest::CRecorder files;
        CZuError e = meta->GetMetaDataFiles(files);
        m.True("metadata node", !e.IsError());
        // Both files of "colla" (named in two cases), its file of the second
        // folder, and "CollB"; the unlisted collection is skipped.
        m.Equal("files", (std::vector<std::string>{
                             "Meta Role/metaNode/colla/colla_shard1/MetaData | /meta/m1.db | 2",
                             "Meta Role/metaNode/colla/colla_shard1/MetaData | /meta/m2.db | 2",
                             "Meta Role/metaNode/colla/colla_shard1/MetaData | /meta2/m1.db | 2",
                             "Meta Role/metaNode/CollB/collb_core/MetaData | /meta2/b.db | 2",
                         }),
                 files.Lines());
        // Marked at the end of the call: a later call reports none of them.
        citest::CRecorder again;
        m.True("again", !meta->GetMetaDataFiles(again).IsError());
        m.Equal("again reports nothing", size_t(0), again.files.size());
        // The mark is found under any spelling of the collection name.
        m.True("marked", CKxSolrApiPrivate::m_sSolrInfo.IsMetadataProcessedForCollection("COLLA"));
        // The indexing configuration: once, by the first object that asked
        // (the properties come before the node test), job 0 without a job
        // controller, the physical id of that object's node.
        std::vector<SIndexingConfigCall> calls = m_indexing.World().Calls();
        m.Equal("one properties call", size_t(1), calls.size());
        if (!calls.empty()) {
            m.Equal("job 0", uint64_t(0), calls[0].jobId);
            m.Equal("physical id", uint64_t(11), calls[0].indexServerId);
        }
        return m.Text();
    });
}

TEST_F(KxSolrFilesTest, AFailedCallbackMarksNoCollection)
{
    InOwnProcess([this] {
        citest::CMismatches m;
        DefineProperties();
        TwoNodeRole("Meta Stop", kCollections);
        std::unique_ptr<CKxEngine> meta = Ready("Meta Stop", "nodeB", "nodeB");
        citest::CRecorder stopping;
        // The first file was already handed to the callback when the second fails. No collection
        // may be marked then, so the retry reports all four files, the first of them a second
        // time. A caller has to accept such repeats after an error.
        stopping.failAt = 2;
        m.True("fails", FXErrorUtil::IsWin32(meta->GetMetaDataFiles(stopping), 1627));
        m.True("not marked", !CKxSolrApiPrivate::m_sSolrInfo.IsMetadataProcessedForCollection("colla"));
        citest::CRecorder retry;
        m.True("retry", !meta->GetMetaDataFiles(retry).IsError());
        m.Equal("retry reports all", size_t(4), retry.files.size());
        return m.Text();
    });
}

TEST_F(KxSolrFilesTest, WithoutAMetadataNodeOnlyTheEmptyNodeReports)
{
    InOwnProcess([this] {
        citest::CMismatches m;
        DefineProperties();
        TwoNodeRole("Meta Empty", kCollections);
        // An object with a named node does not match an empty metadata node. It reports nothing
        // and marks nothing, which leaves all four files to the object below.
        std::unique_ptr<CKxEngine> named = Ready("Meta Empty", "", "nodeA");
        citest::CRecorder none;
        m.True("named", !named->GetMetaDataFiles(none).IsError());
        m.Equal("named reports nothing", size_t(0), none.files.size());
        std::unique_ptr<CKxEngine> bare = Ready("Meta Empty", "", "");
        citest::CRecorder files;
        m.True("bare", !bare->GetMetaDataFiles(files).IsError());
        m.Equal("bare reports", size_t(4), files.files.size());
        return m.Text();
    });
}

TEST_F(KxSolrFilesTest, CleanupAsksTheIndexingConfigurationOfTheNode)
{
    TwoNodeRole("Cleanup Role");
    SIndexingConfigClient client;
    m_indexing.World().DefineClient(7, client);
    // Declared before the engine and so destroyed after it, since the engine was given only a
    // pointer.
    KXJobCtrlClient control(4502);
    std::unique_ptr<CKxEngine> engine = Ready("Cleanup Role", "", "nodeA", &control);
    ASSERT_FALSE(engine->CleanupMetadata().IsError());
    std::vector<SIndexingConfigCall> calls = m_indexing.World().Calls();
    // The cleanup is the one call recorded, so Initialize by itself does not ask the indexing
    // configuration.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("cleanup", calls[0].name);
    // With a job controller its job id is passed on; without one the id is 0, as the properties
    // call in the metadata test shows.
    EXPECT_EQ(4502u, calls[0].jobId);
    EXPECT_EQ(11u, calls[0].indexServerId);
    EXPECT_EQ(7u, calls[0].clientId);
}

} // namespace
