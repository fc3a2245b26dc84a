/*
 * Exercises the pull style of walking a backup, in which a caller alternates GetFolder and
 * GetNextFile, against a scripted HTTP server. The tests queue answers by request target, walk the
 * engine and compare folders, files, end codes and the requests sent. The first GetFolder does the
 * network work by listing the cores and starting the backup; later calls are served from the reply
 * it kept. After a failed start the next GetFolder tries again and reuses the same reply message.
 * That is why the serializer test here insists that a read replaces old content. The last test
 * covers the folder depth count and needs no server.
 */
#include "ContentIndexTestSupport.h"
#include "CoreReplyBuilders.h"

#include "contentindex/SolrIndexApiPrivate.h"

#include <gtest/gtest.h>

using citest::Core;
using citest::FillList;
using citest::Reply;

namespace {

class CEngine : public CSolrIndexApiPrivate {
public:
    using CSolrIndexApiPrivate::CSolrIndexApiPrivate;
    void SetServerUrl(const std::string& url) { m_strServerUrl = url; }
};

class PullEnumerationTest : public citest::CContentIndexFixture {
protected:
    // Writes the URL directly into the engine so that requests reach the fixture's server. The
    // checks are EXPECT, not ASSERT, because the ASSERT macros need a function that returns void.
    std::unique_ptr<CEngine> Ready()
    {
        std::unique_ptr<CEngine> engine(new CEngine(9, "", "Share Index", nullptr, false));
        EXPECT_FALSE(engine->LoadKxCurlWrapper().IsError());
        EXPECT_FALSE(engine->InitializePerformanceCounters().IsError());
        engine->SetServerUrl(m_server.BaseUrl());
        return engine;
    }
};

// The role name "Share Index" is encoded into the target, so its space appears as %20.
const char kCores[] = "/solr/api/admin/cores/Share%20Index";
// A comma follows every core name, including the last: the answer "c1,c2" becomes "c1,c2," in the
// request.
const char kStart[] = "/solr/api/admin/operations/backup/start/c1,c2,";

} // namespace

TEST_F(PullEnumerationTest, FoldersInReplyOrderThenTheEnds)
{
    auto engine = Ready();
    App::SolrCoreIndex c1 = Core("c1", 7);
    // This folder ends in a slash and the conf folder does not. Joined paths must have exactly one
    // slash either way, as in /data/c1/index/seg_1 and /data/c1/conf/solrconfig.xml.
    FillList(*c1.indexFiles(), "/data/c1/index/", {{"seg_1", 10, 0}, {"seg_2", 20, 0}});
    FillList(*c1.configFiles(), "/data/c1/conf", {{"solrconfig.xml", 3, 0}});
    App::SolrCoreIndex c2 = Core("c2", 9);
    // A folder with an empty file list is still handed out by GetFolder; its first GetNextFile
    // then reports the end.
    FillList(*c2.indexFiles(), "/data/c2/index", {});
    FillList(*c2.configFiles(), "/data/c2/conf", {{"schema.xml", 4, 0}});
    m_server.Script(kCores, "c1,c2");
    m_server.Script(kStart, Reply({c1, c2}));

    FileDetail file;
    EXPECT_EQ("Object not initialized, call GetFolder first", engine->GetNextFile(file).GetMessage());
    std::string folder;
    ASSERT_FALSE(engine->GetFolder(folder).IsError());
    EXPECT_EQ("/data/c1/index/", folder); // as the reply gives it
    // Two targets in total: the GetNextFile that failed above sent nothing.
    EXPECT_EQ((std::vector<std::string>{kCores, kStart}), m_server.Targets());

    // The caller's other fields stay as it set them.
    file.m_strEntryText = "mine";
    file.m_strPseudoPath = "pseudo";
    file.m_iStripLevel = 42;
    ASSERT_FALSE(engine->GetNextFile(file).IsError());
    EXPECT_EQ("/data/c1/index/seg_1", file.m_strPath);
    EXPECT_EQ(10, file.m_llSize);
    EXPECT_EQ("mine", file.m_strEntryText);
    EXPECT_EQ("pseudo", file.m_strPseudoPath);
    EXPECT_EQ(42, file.m_iStripLevel);

    // The rest of a folder may be skipped; every folder comes once.
    std::vector<std::string> walk;
    // The outer loop ends on 259 for folders, the inner one on 18 for files. Only seg_1 was read
    // before, so moving on to the next folder drops seg_2 and the walk begins at /data/c1/conf.
    for (;;) {
        CZuError e = engine->GetFolder(folder);
        if (e.IsError()) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 259));
            EXPECT_EQ("No more folder to traverse", e.GetMessage());
            break;
        }
        walk.push_back("folder " + folder);
        for (;;) {
            e = engine->GetNextFile(file);
            if (e.IsError()) {
                EXPECT_TRUE(FXErrorUtil::IsWin32(e, 18));
                EXPECT_EQ("No more files to traverse", e.GetMessage());
                break;
            }
            walk.push_back(file.m_strPath + " " + std::to_string(file.m_llSize));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"folder /data/c1/conf", "/data/c1/conf/solrconfig.xml 3", "folder /data/c2/index",
                                        "folder /data/c2/conf", "/data/c2/conf/schema.xml 4"}),
              walk);
    // Both ends are stable: asking again repeats the same codes, and the request count of 2 shows
    // that the backup is not started anew.
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine->GetFolder(folder), 259));
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine->GetNextFile(file), 18));
    EXPECT_EQ(2u, m_server.Requests().size());
    EXPECT_TRUE(engine->GetCoreGenerations().empty()); // the pull walk records no generation
}

TEST_F(PullEnumerationTest, FailedStartIsTriedAgainAndTheRetryReplyReplacesTheFirst)
{
    auto engine = Ready();
    m_server.Script(kCores, "c1,c2");
    // One failing core is enough to fail the whole start, although c2 reports no error.
    m_server.Script(kStart, Reply({Core("c1", 0, 5, "disk full"), Core("c2", 0)}));
    std::string folder;
    CZuError e = engine->GetFolder(folder);
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to create commit point"));

    // The next call starts again: the server answers "running" with a file
    // list, the clearing, then the accepted reply. Only the accepted one is
    // walked, though both went through the same reply message.
    App::SolrCoreIndex running = Core("c1", 1, 1, "Backup is currently running!");
    FillList(*running.indexFiles(), "/old/index", {{"stale", 1, 0}});
    App::SolrCoreIndex fresh = Core("c1", 2);
    FillList(*fresh.indexFiles(), "/new/index", {{"seg_9", 9, 0}});
    // Two answers wait for the same start target and are used in the order they were scripted,
    // with the clearing request between them.
    m_server.Script(kStart, Reply({running, Core("c2", 1)}));
    m_server.Script("/solr/api/admin/operations/backup/complete/c1,c2,", Reply({Core("c1", 1), Core("c2", 1)}));
    m_server.Script(kStart, Reply({fresh, Core("c2", 2)}));
    ASSERT_FALSE(engine->GetFolder(folder).IsError());
    EXPECT_EQ("/new/index", folder);
    FileDetail file;
    ASSERT_FALSE(engine->GetNextFile(file).IsError());
    EXPECT_EQ("/new/index/seg_9", file.m_strPath);
    // c2 has no lists at all: no folder of its own.
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine->GetFolder(folder), 259));
    EXPECT_EQ(5u, m_server.Requests().size()); // the cores once, start, start, complete, start
}

TEST(SolrMessages, UnserializeReplacesTheWholeContent)
{
    // The old message holds two cores and a status, the new one a single core and no status. A
    // read that merged would leave three cores or the status "old".
    App::SolrIndexBackup reply;
    App::SolrCoreIndex first = Core("a", 1);
    FillList(*first.indexFiles(), "/a", {{"f", 1, 0}});
    reply.cores()->push_back(first);
    reply.cores()->push_back(Core("b", 2));
    App::GenericResp::SetStatus(*reply.resp(), 3, "old");

    App::SolrIndexBackup other;
    other.cores()->push_back(Core("c", 3));
    ASSERT_EQ(eCNMsgSuccess, reply.unserialize(citest::Text(other)));
    EXPECT_EQ(other, reply);
    ASSERT_EQ(1u, App::SolrIndexBackup::Cores(reply)->size());
    // A null pointer means that the status is absent, not just emptied.
    EXPECT_EQ(nullptr, App::SolrIndexBackup::Resp(reply));

    // A failed read leaves the message as it was.
    EXPECT_NE(eCNMsgSuccess, reply.unserialize("<not xml"));
    EXPECT_EQ(other, reply);
}

TEST(SolrStripLevel, PiecesOfTheFolderTrailingDelimitersIgnored)
{
    // The level counts the pieces between slashes once trailing slashes are gone.
    // "/data/c1/index/" gives "", "data", "c1" and "index", so 4; "/" shrinks to one empty piece,
    // so 1.
    struct Case {
        const char* path;
        int level;
    } cases[] = {{"a/b/c", 3}, {"a/b/c//", 3}, {"/data/c1/index", 4}, {"/data/c1/index/", 4}, {"a", 1}, {"", 1}, {"/", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.level, CSolrIndexApiPrivate::GetStripLevel(c.path));
    }
}
