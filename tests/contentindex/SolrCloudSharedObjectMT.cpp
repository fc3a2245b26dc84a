// One cloud engine shared by threads: the collections information is
// fetched and cached once, and a collection's restore is completed and
// started once, whichever thread comes first.
#include "SolrCloudTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using citest::Op;

namespace {

class SolrCloudSharedObjectMT : public citest::CSolrCloudFixture {
protected:
    template <typename Body> int RunThreads(int count, Body body)
    {
        std::atomic<int> failures(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                if (!body()) ++failures;
            });
        }
        for (std::thread& t : threads) t.join();
        return failures.load();
    }
};

} // namespace

TEST_F(SolrCloudSharedObjectMT, CollectionsInfoIsFetchedOnce)
{
    auto engine = Engine();
    std::string body = zutest::SolrCloudCollectionsText({{"a", "/data/a", {}}});
    m_server.Script("/solr/rest/admin/collection/info", body);
    zutest::CTempDir results;
    zutest::CCaptureLog quiet(-1);
    EXPECT_EQ(0, RunThreads(4, [&] { return !engine->PopulateCollectionsInfo(results.Path()).IsError(); }));
    EXPECT_EQ(1u, m_server.Requests().size());
    EXPECT_EQ(body + "\n", zutest::ReadFile(results.File("solrCollectionsInfo.xml")));
    EXPECT_EQ("/data/a", engine->GetCollectionsInfoMap().at("a").m_strDataPath);
}

TEST_F(SolrCloudSharedObjectMT, ACollectionIsStartedOnce)
{
    auto engine = Engine();
    engine->SetNodeHostName("n1");
    Ok(Op("restore/complete/a?nodeName=n1"));
    Answer(Op("restore/start/a?nodeName=n1"), zutest::CSolrCloudReply().Node("n1", "a").Shard("s1").IndexFiles("/r/a/s1"));
    zutest::CCaptureLog quiet(-1);
    EXPECT_EQ(0, RunThreads(4, [&] {
        MAP_COLLECTIONSINFO map;
        map["a"].m_strName = "a";
        return !engine->StartRestoreOnCollections(map).IsError();
    }));
    EXPECT_EQ((std::vector<std::string>{Op("restore/complete/a?nodeName=n1"), Op("restore/start/a?nodeName=n1")}),
              m_server.Targets());
}
