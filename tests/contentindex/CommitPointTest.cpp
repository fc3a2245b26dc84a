/*
 * Exercises the life of a commit point on a content-index server, played here by a loopback server
 * with scripted replies. An engine starts a backup for a set of cores, walks the files named in
 * the reply, and notes each core's generation on the way. Those generations go to a metadata file,
 * from which another engine later learns what to release. The tests therefore compare both the
 * results and the exact requests sent, since the order of start, status and complete is part of
 * the behaviour. The file format is tested on its own first, because the release depends on
 * reading back what was written.
 */
#include "ContentIndexTestSupport.h"
#include "CoreReplyBuilders.h"

#include "contentindex/SolrIndexApiPrivate.h"

#include "testing/IndexingConfigTesting.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

namespace {

using citest::Core;
using citest::CRecorder;
using citest::FillList;
using citest::Reply;

// Opens up inherited members so that a test can point the engine straight at the loopback server
// and set the index server id without a configuration lookup.
class CEngine : public CSolrIndexApiPrivate {
public:
    using CSolrIndexApiPrivate::CSolrIndexApiPrivate;
    void SetServerUrl(const std::string& url) { m_strServerUrl = url; }
    void SetIndexServerId(int id) { m_iIndexServerId = id; }
};

class CommitPointTest : public citest::CContentIndexFixture {
protected:
    // Builds an engine for client 9 that is ready to send requests. The curl wrapper is loaded
    // after the fixture has put the helper library in the home folder. EXPECT is used because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    std::unique_ptr<CEngine> Ready(const std::string& role)
    {
        std::unique_ptr<CEngine> engine(new CEngine(9, m_metadata.Path(), role, nullptr, false));
        EXPECT_FALSE(engine->LoadKxCurlWrapper().IsError());
        EXPECT_FALSE(engine->InitializePerformanceCounters().IsError());
        engine->SetServerUrl(m_server.BaseUrl());
        return engine;
    }
    // Engines made in one test share this folder, which is how a second engine finds the metadata
    // file left by the first.
    zutest::CTempDir m_metadata;
    zutest::CScopedIndexingConfig m_indexing;
};

} // namespace

TEST(CommitPointFile, BytesAndReadRules)
{
    zutest::CTempDir dir;
    std::string path = dir.File("Files_Index_MetaData.kxf");
    // The lines come out in key order, not in the order given here. The value for "big" does not
    // fit in 32 bits, so it also shows that generations are written at full width.
    ASSERT_FALSE(CCommitPointCollectReaderWriter::WriteCommitPointCollect(path, {{"mbx1", 17}, {"jrn0", 5}, {"big", -5000000000LL}})
                     .IsError());
    EXPECT_EQ("big||-5000000000\njrn0||5\nmbx1||17\n", zutest::ReadFile(path));
    // An empty map still replaces the file, leaving no entries of the previous write behind.
    ASSERT_FALSE(CCommitPointCollectReaderWriter::WriteCommitPointCollect(path, {}).IsError());
    EXPECT_EQ("", zutest::ReadFile(path));

    // Each row gives a file's text, the map expected after reading it, and whether the read
    // reports an error.
    struct Case {
        const char* name;
        const char* text;
        CoreNameGenerationIDMap expected;
        bool fails;
    } cases[] = {
        {"empty file", "", {}, false},
        {"final line feed is no empty line", "a||1\nb||2\n", {{"a", 1}, {"b", 2}}, false},
        {"last line without line feed", "a||1\nb||2", {{"a", 1}, {"b", 2}}, false},
        {"blank line fails, earlier lines kept", "a||1\n\nb||2\n", {{"a", 1}}, true},
        {"three pieces fail", "a||b||c\n", {}, true},
        {"no separator fails", "a|1\n", {}, true},
        {"duplicate keeps the first", "a||1\na||2\n", {{"a", 1}}, false},
        {"digits up to the first other character", "x||12z\ny||z\n", {{"x", 12}, {"y", 0}}, false},
        {"the map's own value stays", "pre||9\n", {{"pre", 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::WriteFile(path, c.text);
        CoreNameGenerationIDMap read;
        // Only this row starts with a filled map: "pre" stays 3 although the file says 9, because
        // reading adds missing names and overwrites none. The row is picked by its name, so the
        // two strings must stay equal.
        if (std::string(c.name) == "the map's own value stays") read["pre"] = 3;
        CZuError e = CCommitPointCollectReaderWriter::ReadCommitPointCollect(path, read);
        EXPECT_EQ(c.fails, e.IsError());
        if (c.fails) {
            // Position 0 means the message begins with this text; whatever follows it is left
            // open.
            EXPECT_EQ(0u, e.GetMessage().find("Error: wrong entry in metadata [" + path + "]"));
        }
        // The map is compared after failures too. Entries read before the bad line remain, so a
        // caller must not take the map as unchanged when an error comes back.
        EXPECT_EQ(c.expected, read);
    }
    CoreNameGenerationIDMap none;
    EXPECT_EQ("Failed to open file metadata [" + dir.File("missing") + "]",
              CCommitPointCollectReaderWriter::ReadCommitPointCollect(dir.File("missing"), none).GetMessage());
}

TEST(CommitPointFile, UnreadableNamesAndFailedWritesKeepTheOldFile)
{
    zutest::CTempDir dir;
    std::string path = dir.File("f.kxf");
    zutest::WriteFile(path, "old||1\n");
    // These names would not survive a round trip. A line break splits the entry, and "core|" would
    // give "core|||2", where the separator can be found one character early.
    for (const char* name : {"a||b", "a\nb", "a\rb", "core|", "|"}) {
        SCOPED_TRACE(name);
        // One bad name refuses the whole write, including the good entry beside it.
        CZuError e = CCommitPointCollectReaderWriter::WriteCommitPointCollect(path, {{"good", 1}, {name, 2}});
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_EQ("old||1\n", zutest::ReadFile(path));
    }
    // With the sync step failing, the old content must still be in place. New content may
    // therefore not reach the target name before the sync has succeeded.
    zutest::CScopedWorkFileFault fault(EWorkFileStep::Sync, 1, EIO);
    EXPECT_TRUE(CCommitPointCollectReaderWriter::WriteCommitPointCollect(path, {{"new", 1}}).IsError());
    EXPECT_EQ("old||1\n", zutest::ReadFile(path));
}

TEST_F(CommitPointTest, CoresOfARoleAreAskedOnce)
{
    auto engine = Ready("Files Index");
    // The role goes into the URL with its space encoded. The reply is a comma-separated list whose
    // empty pieces are dropped, so "c1,,c2," gives two names.
    m_server.Script("/solr/api/admin/cores/Files%20Index", "c1,,c2,");
    std::vector<std::string> cores;
    ASSERT_FALSE(engine->GetAllSolrDBCores(cores).IsError());
    EXPECT_EQ((std::vector<std::string>{"c1", "c2"}), cores);
    // The second call is served from the list the engine already holds, so the request count stays
    // at 1.
    ASSERT_FALSE(engine->GetAllSolrDBCores(cores).IsError());
    EXPECT_EQ(1u, m_server.Requests().size());

    auto empty = Ready("Log Watch");
    // Replies for the same target are used up in the order they are scripted. Neither "" nor ","
    // yields a name, and an empty result is not remembered, so both calls ask: 1 request from
    // above plus 2 makes 3.
    m_server.Script("/solr/api/admin/cores/Log%20Watch", "");
    m_server.Script("/solr/api/admin/cores/Log%20Watch", ",");
    EXPECT_EQ("Error, No core received", empty->GetAllSolrDBCores(cores).GetMessage());
    EXPECT_EQ("Error, No core received", empty->GetAllSolrDBCores(cores).GetMessage());
    EXPECT_EQ(3u, m_server.Requests().size());
}

TEST_F(CommitPointTest, CommitPointRetriesOnceOverARunningBackup)
{
    auto engine = Ready("Files Index");
    // One core reporting a running backup is enough to trigger the retry. Its text is matched
    // without regard to case: this one and the differently spelled one further down both count.
    std::string running = Reply({Core("c1", 0, 1, "backup is currently RUNNING!"), Core("c2", 0)});
    m_server.Script("/solr/api/admin/operations/backup/start/c1,c2,", running);
    // Completing the old backup fails for c1 here. That is only logged, and the start is sent
    // again all the same.
    m_server.Script("/solr/api/admin/operations/backup/complete/c1,c2,", Reply({Core("c1", 0, 3, "no"), Core("c2", 0)}));
    m_server.Script("/solr/api/admin/operations/backup/start/c1,c2,", Reply({Core("c1", 7), Core("c2", 8)}));
    App::SolrIndexBackup reply;
    zutest::CCaptureLog log(1);
    ASSERT_FALSE(engine->CreateCommitPointAndGetFilesFromSolrCore({"c1", "c2"}, reply).IsError());
    EXPECT_EQ((std::vector<std::string>{"/solr/api/admin/operations/backup/start/c1,c2,",
                                        "/solr/api/admin/operations/backup/complete/c1,c2,",
                                        "/solr/api/admin/operations/backup/start/c1,c2,"}),
              m_server.Targets());
    EXPECT_TRUE(log.Writer().Contains("Failed to clear commitpoints, new commit points could not be created"));
    // The generation comes from the second start's reply; the first reply carried 0 and must not
    // leak through.
    EXPECT_EQ(7, App::SolrCoreIndex::Generation(App::SolrIndexBackup::Cores(reply)->front()));

    // A second "running" answer ends it; another failure never retries.
    m_server.Reset();
    m_server.Script("/solr/api/admin/operations/backup/start/c1,", Reply({Core("c1", 0, 1, "Backup is currently running!")}));
    m_server.Script("/solr/api/admin/operations/backup/complete/c1,", Reply({Core("c1", 0)}));
    m_server.Script("/solr/api/admin/operations/backup/start/c1,", Reply({Core("c1", 0, 1, "Backup is currently running!")}));
    // Start, complete and start again make three requests, after which the error is returned
    // instead of a further round.
    CZuError e = engine->CreateCommitPointAndGetFilesFromSolrCore({"c1"}, reply);
    EXPECT_NE(std::string::npos, e.AsString().find("Error : solr check failed"));
    EXPECT_EQ(3u, m_server.Requests().size());
    m_server.Reset();
    // A failure with another text is returned at once: no complete and no second start, hence one
    // request.
    m_server.Script("/solr/api/admin/operations/backup/start/c1,", Reply({Core("c1", 0, 5, "disk full")}));
    EXPECT_TRUE(engine->CreateCommitPointAndGetFilesFromSolrCore({"c1"}, reply).IsError());
    EXPECT_EQ(1u, m_server.Requests().size());
}

TEST_F(CommitPointTest, PushEnumerationThenReleaseFromTheMetadataFile)
{
    auto engine = Ready("Share Index");
    App::SolrIndexBackup reply;
    App::SolrCoreIndex c1 = Core("c1", 7);
    // This folder ends in a slash and c2's does not. Both join with the file name through a single
    // slash, and the strip level is the one of the folder without it.
    FillList(*c1.indexFiles(), "/data/c1/index/", {{"seg_1", 10, 0}, {"seg_2", 20, 0}});
    FillList(*c1.configFiles(), "/data/c1/conf", {{"solrconfig.xml", 3, 0}});
    App::SolrCoreIndex c2 = Core("c2", 9);
    FillList(*c2.indexFiles(), "/data/c2/index", {{"seg_9", 90, 0}});
    reply.cores()->push_back(c1);
    reply.cores()->push_back(c2);
    reply.cores()->push_back(Core("c1", 99)); // named twice: the first generation stays
    CRecorder recorder;
    ASSERT_FALSE(engine->GetAllFiles(reply, recorder).IsError());
    // Three files of c1 and one of c2. They arrive core by core, with index files ahead of config
    // files.
    ASSERT_EQ(4u, recorder.files.size());
    EXPECT_EQ("/data/c1/index/seg_1", recorder.files[0].m_strPath);
    // The pseudo path is built from role, core and kind of file, whatever the folder on the server
    // is called.
    EXPECT_EQ("Share Index/c1/Index", recorder.files[0].m_strPseudoPath);
    EXPECT_EQ("entry:seg_1", recorder.files[0].m_strEntryText);
    EXPECT_EQ(10, recorder.files[0].m_llSize);
    EXPECT_EQ(CSolrIndexApiPrivate::GetStripLevel("/data/c1/index"), recorder.files[0].m_iStripLevel);
    EXPECT_EQ("/data/c1/conf/solrconfig.xml", recorder.files[2].m_strPath);
    EXPECT_EQ("Share Index/c1/Config", recorder.files[2].m_strPseudoPath);
    EXPECT_EQ("Share Index/c2/Index", recorder.files[3].m_strPseudoPath);
    // Walking the files also fills the generation map, so GetAllFiles has to come before the
    // metadata file is written.
    EXPECT_EQ((CoreNameGenerationIDMap{{"c1", 7}, {"c2", 9}}), engine->GetCoreGenerations());
    ASSERT_FALSE(engine->WriteSolrCommitPointMetadataFile().IsError());
    // The file is named after the role, with the space turned into an underscore.
    EXPECT_EQ("c1||7\nc2||9\n", zutest::ReadFile(m_metadata.File("Share_Index_MetaData.kxf")));

    // A callback failing on the third file stops the walk.
    CRecorder failing;
    failing.failAt = 3;
    EXPECT_TRUE(engine->GetAllFiles(reply, failing).IsError());
    // The earlier walk had filled this map, so a failed walk empties it instead of leaving old
    // generations. The metadata file already on disk is not touched, and the release below depends
    // on it.
    EXPECT_TRUE(engine->GetCoreGenerations().empty());

    // Another object knows only the metadata file: status, then release.
    auto release = Ready("Share Index");
    // Both targets name c1 and c2, which this engine can only have learnt from the file.
    m_server.Script("/solr/api/admin/operations/backup/status/c1,c2,", Reply({Core("c1", 7), Core("c2", 9)}));
    m_server.Script("/solr/api/admin/operations/backup/complete/c1,c2,", Reply({Core("c1", 7), Core("c2", 9)}));
    ASSERT_FALSE(release->DeleteCommitPoint().IsError());
    EXPECT_EQ((std::vector<std::string>{"/solr/api/admin/operations/backup/status/c1,c2,",
                                        "/solr/api/admin/operations/backup/complete/c1,c2,"}),
              m_server.Targets());

    m_server.Reset();
    // Asking for one core adds its generation to the URL. The reply spells the name "C 1" and is
    // still accepted for "c 1".
    m_server.Script("/solr/api/admin/operations/backup/status/c%201/7", Reply({Core("C 1", 7)}));
    EXPECT_FALSE(release->CheckSolrCoreStatus("c 1", 7).IsError());
    // A single core with a non-zero result fails the check for the whole role, even though c1 is
    // fine.
    m_server.Script("/solr/api/admin/operations/backup/status/c1,c2,", Reply({Core("c1", 7), Core("c2", 9, 2, "gone")}));
    EXPECT_NE(std::string::npos, release->CheckSolrRoleStatus("Share Index").AsString().find("Error: Solr core status check failed"));
}

TEST_F(CommitPointTest, MailIndexMetadataFilesPerMailboxCore)
{
    auto engine = Ready("Mail Index");
    engine->SetIndexServerId(4);
    SIndexingConfigClient client;
    App::SolrCoreIndex entry;
    // The last number is the file type, and it decides which cores a file belongs to: type 1 goes
    // to the user mailbox cores, type 3 to the journal core, and type 7 is reported for none.
    FillList(*entry.metaDataFiles(), "/mail/meta/", {{"u1", 1, 1}, {"j1", 2, 3}, {"u2", 3, 1}, {"x", 4, 7}});
    client.dbProps.cores()->push_back(entry);
    client.indexingDir = "/mail/index";
    m_indexing.World().DefineClient(9, client);

    App::SolrIndexBackup props;
    ASSERT_FALSE(engine->GetMailIndexDbProps(props).IsError());
    CRecorder recorder;
    // The start of the core name selects the type, ignoring case, as "UserMbx1" shows. Files of
    // type 1 are reported again for each user core, so u1 and u2 appear twice.
    ASSERT_FALSE(engine->GetMailIndexMetaDataFiles({"usermbx0", "UserMbx1", "journalmbx0"}, props, recorder).IsError());
    std::vector<std::string> seen;
    for (const FileDetail& f : recorder.files) seen.push_back(f.m_strPseudoPath + " " + f.m_strPath);
    EXPECT_EQ((std::vector<std::string>{"Mail Index/usermbx0/MetaData /mail/meta/u1", "Mail Index/usermbx0/MetaData /mail/meta/u2",
                                        "Mail Index/UserMbx1/MetaData /mail/meta/u1", "Mail Index/UserMbx1/MetaData /mail/meta/u2",
                                        "Mail Index/journalmbx0/MetaData /mail/meta/j1"}),
              seen);
    CRecorder bad;
    // The name is judged when its turn comes, so the two files of usermbx0 have already reached
    // the callback by the time "archive1" fails.
    EXPECT_EQ("Invalid corename received for mail, [archive1]",
              engine->GetMailIndexMetaDataFiles({"usermbx0", "archive1"}, props, bad).GetMessage());
    EXPECT_EQ(2u, bad.files.size());

    std::string dir;
    ASSERT_FALSE(engine->GetMailIndexDir(dir).IsError());
    EXPECT_EQ("/mail/index", dir);
    ASSERT_FALSE(m_indexing.World().Calls().empty());
    // The first recorded call belongs to GetMailIndexDbProps and must carry the id set on the
    // engine above.
    EXPECT_EQ(4u, m_indexing.World().Calls()[0].indexServerId);
    EXPECT_EQ(0u, m_indexing.World().Calls()[0].jobId);
}
