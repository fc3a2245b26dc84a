/*
 * Exercises the restore side: turning the dummy paths of a backup into real paths on a
 * content-index server, and starting and completing the restore of each core. The engine keeps an
 * entry per core, filled either by a start or by the first path that needs it, and later paths and
 * the completion work from those entries. A loopback server plays scripted replies and records the
 * requests, so the tests can tell a remembered answer from a repeated question. For the Mail Index
 * the indexing configuration supplies one more folder, used for metadata.
 */
#include "ContentIndexTestSupport.h"
#include "CoreReplyBuilders.h"

#include "contentindex/SolrIndexApiPrivate.h"

#include "testing/IndexingConfigTesting.h"

#include <gtest/gtest.h>

#include <thread>

using citest::Core;
using citest::Reply;
using citest::RestoreStatus;

namespace {

// Status and start take one core name, while complete takes a list with a comma after each name,
// including the last. Spaces are encoded in all three.
const std::string kStatus = "/solr/api/admin/operations/restore/status/";
const std::string kStart = "/solr/api/admin/operations/restore/start/";
const std::string kComplete = "/solr/api/admin/operations/restore/complete/";

// Lets the tests set the server address directly and count the cores the engine holds as being in
// restore.
class CEngine : public CSolrIndexApiPrivate {
public:
    using CSolrIndexApiPrivate::CSolrIndexApiPrivate;
    void SetServerUrl(const std::string& url) { m_strServerUrl = url; }
    size_t CoresInRestore()
    {
        std::vector<std::string> names;
        GetSolrCoreNamesForRestore(names);
        return names.size();
    }
};

// Adds to the shared fixture a client 9 with a mail index directory. The id has to match the one
// Ready passes to the engine, or looking up the directory fails.
class CoreRestoreTest : public citest::CContentIndexFixture {
protected:
    void SetUp() override
    {
        citest::CContentIndexFixture::SetUp();
        m_settings.Set("FileSystemAgent", "bRestoreFromKxCloud", "0");
        SIndexingConfigClient client;
        client.indexingDir = "/mail/index";
        m_indexing.World().DefineClient(9, client);
    }
    // The last argument decides whether the engine's destructor completes the restore; most tests
    // leave it off so that no extra request is sent at the end.
    std::unique_ptr<CEngine> Ready(const std::string& role, bool complete = false)
    {
        std::unique_ptr<CEngine> engine(new CEngine(9, "", role, nullptr, complete));
        EXPECT_FALSE(engine->LoadKxCurlWrapper().IsError());
        EXPECT_FALSE(engine->InitializePerformanceCounters().IsError());
        engine->SetServerUrl(m_server.BaseUrl());
        return engine;
    }
    // The real path of a dummy path, or the error's message.
    static std::string Map(CEngine& engine, const std::string& dummy)
    {
        // The marker shows whether the engine wrote a path. A skipped path must leave it alone,
        // which gives "skip (untouched)".
        std::string real = "(untouched)";
        bool skip = false;
        CZuError e = engine.GetActualRestorePath(dummy, real, skip);
        if (e.IsError()) return "error: " + e.GetMessage();
        return skip ? "skip " + real : real;
    }
    // Counts only the directory lookups, so other configuration calls do not disturb the numbers.
    size_t DirCalls()
    {
        size_t n = 0;
        for (const SIndexingConfigCall& c : m_indexing.World().Calls()) n += c.name == "getIndexingDir" ? 1 : 0;
        return n;
    }
    zutest::CScopedIndexingConfig m_indexing;
};

} // namespace

TEST_F(CoreRestoreTest, FoldersFromTheRestoreStatusOncePerCore)
{
    auto engine = Ready("Files Index");
    // The core is listed twice: only its first entry counts.
    m_server.Script(kStatus + "c%201", Reply({RestoreStatus("C 1", "/srv/c1/data/index", "/srv/c1/conf/"),
                                              RestoreStatus("c 1", "/elsewhere", "/elsewhere")}));
    // The rest after "Index" is appended to the index folder and the rest after "Config" to the
    // config folder. The latter was reported with a closing slash, which must not be doubled.
    EXPECT_EQ("/srv/c1/data/index/seg/_0.cfs", Map(*engine, "/[Files Index]/[c 1]/Index/seg/_0.cfs"));
    EXPECT_EQ("/srv/c1/conf/lang/stop.txt", Map(*engine, "/[Files Index]/[c 1]/Config/lang/stop.txt"));
    // A path that stops at the role names neither core nor file. It is skipped without a request,
    // so the single status request stays the only one.
    EXPECT_EQ("skip (untouched)", Map(*engine, "/[Files Index]"));
    EXPECT_EQ((std::vector<std::string>{kStatus + "c%201"}), m_server.Targets());

    // A core looked up is completed too; it was never started by this object.
    m_server.Script(kComplete + "c%201,", Reply({Core("c 1", 0)}));
    ASSERT_FALSE(engine->StopRestore().IsError());
    EXPECT_EQ((std::vector<std::string>{kStatus + "c%201", kComplete + "c%201,"}), m_server.Targets());
    // The successful completion has emptied the list, so a second stop succeeds without sending
    // anything.
    EXPECT_FALSE(engine->StopRestore().IsError());
    EXPECT_EQ(2u, m_server.Requests().size());
}

TEST_F(CoreRestoreTest, StatusRepliesThatGiveNoFolder)
{
    auto engine = Ready("Files Index");
    // A folder is accepted only if both are present and absolute; otherwise the error carries the
    // reply's warning code and text. In the "core failed" row the first entry for c1 is good, yet
    // the second one's error decides.
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
    } cases[] = {
        {"not ready", Reply({RestoreStatus("c1", "", "", 3, "core is loading")}),
         "cannot get base file path, warning [3], [core is loading]"},
        {"one folder empty", Reply({RestoreStatus("c1", "/srv/index", "", 0, "")}), "cannot get base file path, warning [0], []"},
        {"relative folder", Reply({RestoreStatus("c1", "data/index", "/srv/conf", 4, "odd")}),
         "cannot get base file path, warning [4], [odd]"},
        {"core failed", Reply({Core("c1", 0, 0), Core("c1", 0, 7, "bad")}), "Solr returned error for core [c1], error [7] errorMsg=[bad]"},
        {"core missing", Reply({RestoreStatus("c2", "/a", "/b")}),
         "Error incorrect response, Core not found in the response, core [c1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same target is scripted anew for each row, which works because a failed lookup keeps
        // nothing: five rows, five requests.
        m_server.Script(kStatus + "c1", c.reply);
        EXPECT_EQ("error: " + c.error, Map(*engine, "/[Files Index]/[c1]/Index/f"));
        EXPECT_EQ(0u, engine->CoresInRestore()); // no entry: the next path asks again
    }
    EXPECT_EQ(5u, m_server.Requests().size());
}

TEST_F(CoreRestoreTest, StartedCoreLearnsItsFoldersBeforeAFileIsPlaced)
{
    auto engine = Ready("Files Index");
    m_server.Script(kStart + "c1?overwrite=true", Reply({Core("c1", 0)}));
    App::SolrIndexBackup reply;
    ASSERT_FALSE(engine->StartSolrCoreRestore("c1", reply, true).IsError());
    // The core already has an entry, so the repeated start succeeds without a request.
    ASSERT_FALSE(engine->StartSolrCoreRestore("c1", reply, true).IsError()); // once per core
    EXPECT_EQ(1u, m_server.Requests().size());

    // Started here, its folders are unknown: asked once more, never left
    // relative to the working directory.
    m_server.Script(kStatus + "c1", Reply({RestoreStatus("c1", "", "", 2, "restore in progress")}));
    EXPECT_EQ("error: cannot get base file path, warning [2], [restore in progress]", Map(*engine, "/[Files Index]/[c1]/Index/f"));
    // The failed folder lookup leaves the entry made by the start in place. Losing it would mean
    // that StopRestore no longer names a core the server was told to restore.
    EXPECT_EQ(1u, engine->CoresInRestore()); // still in restore, still completed
    m_server.Script(kStatus + "c1", Reply({RestoreStatus("c1", "/srv/c1/index", "/srv/c1/conf")}));
    EXPECT_EQ("/srv/c1/index/f", Map(*engine, "/[Files Index]/[c1]/Index/f"));
    // The second status reply supplied both folders, so this path adds no third status request.
    EXPECT_EQ("/srv/c1/conf/g", Map(*engine, "/[Files Index]/[c1]/Config/g"));
    EXPECT_EQ((std::vector<std::string>{kStart + "c1?overwrite=true", kStatus + "c1", kStatus + "c1"}), m_server.Targets());

    // A failed start stores nothing, so it is sent again.
    m_server.Script(kStart + "c2?overwrite=false", Reply({Core("c2", 0, 1, "busy")}));
    m_server.Script(kStart + "c2?overwrite=false", Reply({Core("c2", 0)}));
    EXPECT_NE(std::string::npos, engine->StartSolrCoreRestore("c2", reply, false).AsString().find("Solr returned error"));
    EXPECT_FALSE(engine->StartSolrCoreRestore("c2", reply, false).IsError());
    // c2 appears only once, although its start was sent twice, because the refused start made no
    // entry.
    EXPECT_EQ("c1,c2,", engine->GetFormattedCoreNamesForRestore());

    // A failed completion keeps every core.
    m_server.Script(kComplete + "c1,c2,", Reply({Core("c1", 0), Core("c2", 0, 9, "no")}));
    // The reply says c1 completed and c2 did not. Both entries stay, so a later attempt names the
    // full list again.
    EXPECT_NE(std::string::npos, engine->StopRestore().AsString().find("Solr returned error"));
    EXPECT_EQ(2u, engine->CoresInRestore());
}

TEST_F(CoreRestoreTest, MailIndexDirectoryForMetadataAndTheStartedRole)
{
    auto engine = Ready("Mail Index");
    m_server.Script(kStatus + "usermbx0", Reply({RestoreStatus("usermbx0", "/mail/u0/index", "/mail/u0/conf")}));
    // Metadata goes to the mail index directory and not to a folder of the core, so the status
    // reply's "/mail/u0" plays no part in this path.
    EXPECT_EQ("/mail/index/props/a.dat", Map(*engine, "/[Mail Index]/[usermbx0]/MetaData/props/a.dat"));
    // The metadata path came first, yet the index folder is known too: the one scripted status
    // reply serves the whole core.
    EXPECT_EQ("/mail/u0/index/seg", Map(*engine, "/[Mail Index]/[usermbx0]/Index/seg"));
    EXPECT_EQ("/mail/index/b.dat", Map(*engine, "/[Mail Index]/[usermbx0]/MetaData/b.dat"));
    EXPECT_EQ(1u, DirCalls()); // once per core

    // A core named like the role gets the directory as its config folder;
    // its metadata folder is learnt on the first metadata path.
    m_server.Script(kStart + "Mail%20Index?overwrite=true", Reply({Core("Mail Index", 0)}));
    App::SolrIndexBackup reply;
    ASSERT_FALSE(engine->StartSolrCoreRestore("Mail Index", reply, true).IsError());
    // The start itself looked the directory up, which takes the count from 1 to 2. The config path
    // below then needs no lookup, and the metadata path adds the third.
    EXPECT_EQ(2u, DirCalls());
    EXPECT_EQ("/mail/index/c", Map(*engine, "/[Mail Index]/[Mail Index]/Config/c"));
    EXPECT_EQ("/mail/index/m", Map(*engine, "/[Mail Index]/[Mail Index]/MetaData/m"));
    EXPECT_EQ(3u, DirCalls());

    // Without a directory a metadata path has nowhere to go.
    m_indexing.World().Reset();
    SIndexingConfigClient relative;
    relative.indexingDir = "mail/index";
    m_indexing.World().DefineClient(9, relative);
    // Only one status reply is scripted for this core, although three paths of it follow.
    m_server.Script(kStatus + "journalmbx0", Reply({RestoreStatus("journalmbx0", "/mail/j0/index", "/mail/j0/conf")}));
    // A relative directory is refused, since the file would otherwise land below the working
    // directory. The message shows the directory where a warning text would stand.
    EXPECT_EQ("error: cannot get base file path, warning [0], [mail/index]", Map(*engine, "/[Mail Index]/[journalmbx0]/MetaData/m"));
    // With no client defined the lookup itself fails, which gives a different error from the
    // relative directory above.
    m_indexing.World().Reset();
    std::string real;
    bool skip = false;
    EXPECT_NE(std::string::npos, engine->GetActualRestorePath("/[Mail Index]/[journalmbx0]/MetaData/m", real, skip)
                                     .AsString()
                                     .find("Failed to get mail index directory path"));
    // The failed directory lookups do not spoil the core's own folders, so index files can still
    // be placed.
    EXPECT_EQ("/mail/j0/index/i", Map(*engine, "/[Mail Index]/[journalmbx0]/Index/i"));
}

TEST_F(CoreRestoreTest, DestructorCompletesOnlyWhenAsked)
{
    // Two starts but a single complete are scripted, because only the second engine is expected to
    // finish its restore.
    m_server.Script(kStart + "c1?overwrite=true", Reply({Core("c1", 0)}));
    m_server.Script(kStart + "c1?overwrite=true", Reply({Core("c1", 0)}));
    m_server.Script(kComplete + "c1,", Reply({Core("c1", 0)}));
    App::SolrIndexBackup reply;
    {
        auto engine = Ready("Files Index", false);
        ASSERT_FALSE(engine->StartSolrCoreRestore("c1", reply, true).IsError());
    }
    // The first engine is gone by now, and the start is still the only request.
    EXPECT_EQ(1u, m_server.Requests().size());
    {
        auto engine = Ready("Files Index", true);
        ASSERT_FALSE(engine->StartSolrCoreRestore("c1", reply, true).IsError());
    }
    // The complete comes last and was sent by the destructor at the end of the block; no code here
    // calls StopRestore.
    EXPECT_EQ((std::vector<std::string>{kStart + "c1?overwrite=true", kStart + "c1?overwrite=true", kComplete + "c1,"}),
              m_server.Targets());
}

TEST_F(CoreRestoreTest, PopulateCoreNameFromAReply)
{
    auto engine = Ready("Files Index");
    App::SolrIndexBackup reply;
    ASSERT_EQ(eCNMsgSuccess, reply.unserialize(Reply({Core("C1", 5), Core("c1", 6), Core("c2", 7), Core("c3", 0, 4, "x")})));
    // Names are matched without regard to case, but each entry is stored under the reply's own
    // spelling, so "C1" and "c1" both appear. The failed c3 does no harm because it was not asked
    // for.
    ASSERT_FALSE(engine->PopulateCoreName({"c1", "c2"}, reply).IsError());
    EXPECT_EQ((CoreNameGenerationIDMap{{"C1", 5}, {"c1", 6}, {"c2", 7}}), engine->GetCoreGenerations());
    EXPECT_EQ("Solr returned error for core [c3], error [4] errorMsg [x]", engine->PopulateCoreName({"c2", "c3"}, reply).GetMessage());
    // Each call starts with an empty map, so the earlier C1 and c1 are gone. c2 was stored before
    // c3 failed and remains despite the error.
    EXPECT_EQ((CoreNameGenerationIDMap{{"c2", 7}}), engine->GetCoreGenerations());
    EXPECT_EQ("Error incorrect response, Core not found in the response, core [c9]",
              engine->PopulateCoreName({"c9"}, reply).GetMessage());
}

TEST_F(CoreRestoreTest, RestoredIndexingDescriptionReachesTheConfiguration)
{
    auto engine = Ready("Mail Index");
    Indexing::DbProps props;
    props.setstring(1, "usermbx");
    props.setint64(2, 12);
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("props.xml"), citest::Text(props));
    // The flag is handed on with the description, as the recorded call below shows.
    ASSERT_FALSE(engine->ReadAndUpdateMetadata(dir.File("props.xml"), true).IsError());
    std::vector<SIndexingConfigCall> calls = m_indexing.World().Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("setIndexingDbProps", calls[0].name);
    EXPECT_TRUE(calls[0].flag);
    // Comparing serialized texts shows that the description came through reading and passing on
    // unchanged.
    EXPECT_EQ(citest::Text(props), calls[0].props);
    EXPECT_EQ(9u, calls[0].clientId);

    EXPECT_EQ("Failed to open file [" + dir.File("none") + "] to get the size",
              engine->ReadAndUpdateMetadata(dir.File("none"), false).GetMessage());
    // This is well-formed but of another message type, which gives a different code from the empty
    // file below; callers can tell the two apart by the integer.
    zutest::WriteFile(dir.File("bad.xml"), "<msg name=\"App::GenericResp\" family=\"30\" type=\"1595\"/>");
    // The framework's own result is the error's integer code.
    CZuError e = engine->ReadAndUpdateMetadata(dir.File("bad.xml"), false);
    EXPECT_EQ("Failed to unserialize metadata", e.GetMessage());
    EXPECT_TRUE(FXErrorUtil::IsInt(e, eCNMsgWrongMessage)) << e.AsString();
    zutest::WriteFile(dir.File("empty.xml"), "");
    e = engine->ReadAndUpdateMetadata(dir.File("empty.xml"), false);
    EXPECT_EQ("Failed to unserialize metadata", e.GetMessage());
    EXPECT_TRUE(FXErrorUtil::IsInt(e, eCNMsgParseError)) << e.AsString();
    // Still the one call from the start: none of the three failures got as far as the
    // configuration.
    EXPECT_EQ(1u, m_indexing.World().Calls().size());
}

// Gives the threaded test a suite name of its own, so it can be selected with a test filter, while
// the setup stays the same.
class CoreRestoreMT : public CoreRestoreTest {};

TEST_F(CoreRestoreMT, ThreadsMappingFirstPathsAskEachCoreOnce)
{
    auto engine = Ready("Files Index");
    const int kCores = 4;
    for (int c = 0; c < kCores; ++c) {
        std::string core = "c" + std::to_string(c);
        // One reply per core is all there is, so the test relies on threads that meet at a new
        // core sharing a single request.
        m_server.Script(kStatus + core, Reply({RestoreStatus(core, "/srv/" + core + "/index", "/srv/" + core + "/conf")}));
    }
    // Each thread appends only to its own element and the vector keeps its size, so no lock is
    // needed.
    std::vector<std::string> failures(kCores);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCores; ++t) {
        // t is copied because the loop goes on changing it; the rest may be captured by reference
        // since the threads are joined before those variables go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // At i = 0 the four threads begin with four different cores, then each moves
                // through all of them: thread 1 takes c1, c2, c3, c0 and so on, ten rounds in 40
                // steps.
                std::string core = "c" + std::to_string((t + i) % kCores);
                std::string file = "f" + std::to_string(i);
                std::string got = Map(*engine, "/[Files Index]/[" + core + "]/Index/" + file);
                if (got != "/srv/" + core + "/index/" + file) failures[t] += got + "\n";
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& f : failures) EXPECT_EQ("", f);
    // 160 paths were mapped, but the server saw 4 requests.
    EXPECT_EQ(static_cast<size_t>(kCores), m_server.Requests().size());
    // The cores are expected in name order, whichever thread happened to add its core first.
    m_server.Script(kComplete + "c0,c1,c2,c3,", Reply({Core("c0", 0), Core("c1", 0), Core("c2", 0), Core("c3", 0)}));
    EXPECT_FALSE(engine->StopRestore().IsError());
    EXPECT_EQ(0u, engine->CoresInRestore());
}
