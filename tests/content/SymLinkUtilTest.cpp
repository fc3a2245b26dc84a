// Resolving the physical paths of a subclient's file content before a scan.
#include "content/Unix/SymLinkUtil.h"

#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a real folder, a link to it and a regular file, and compares the resolver's log
// lines with the folder's physical path. The content always belongs to subclient 8.
class SymLinkContent : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(m_dir.File("real").c_str(), 0755), 0);
        ASSERT_EQ(symlink(m_dir.File("real").c_str(), m_dir.File("link").c_str()), 0);
        zutest::WriteFile(m_dir.File("plain"), "x");
        // realpath gives the folder's own physical path ($TMPDIR may be a link).
        char* real = realpath(m_dir.File("real").c_str(), nullptr);
        // With a null buffer realpath allocates its result, so the path is copied into m_real and
        // then freed.
        ASSERT_NE(real, nullptr);
        m_real = real;
        free(real);
    }

    // A nonzero result makes the server's read of the content fail, whatever the entries are.
    void Define(const std::vector<std::string>& content, int result = 0)
    {
        SCentralServerSubclient subclient(29, content);
        subclient.contentResult = result;
        m_server.World().DefineSubclient(8, subclient);
    }

    // Picks the lines of one level: the resolved paths are logged at 2 and the failures at -1.
    std::vector<std::string> Lines(zutest::CCaptureLog& log, int level)
    {
        std::vector<std::string> texts;
        for (const zutest::LoggedLine& line : log.Writer().Lines())
            if (line.level == level) texts.push_back(line.text);
        return texts;
    }

    zutest::CTempDir m_dir;
    zutest::CScopedCentralServer m_server;
    std::string m_real;
};

TEST_F(SymLinkContent, LogsThePhysicalPathOfEveryEntry)
{
    // The same link with and without a trailing slash must resolve to the same folder.
    Define({m_dir.File("link"), m_dir.File("link/")});
    zutest::CCaptureLog log(2);
    UnixSymLink symLink;
    EXPECT_TRUE(symLink.preProcessSCContent(8));
    EXPECT_EQ(Lines(log, 2), (std::vector<std::string>{"physicalPath for '" + m_dir.File("link") + "' is :" + m_real + ":",
                                                       "physicalPath for '" + m_dir.File("link/") + "' is :" + m_real + ":"}));
    // The detail lines need level 2.
    zutest::CCaptureLog quiet(1);
    EXPECT_TRUE(symLink.preProcessSCContent(8));
    // No line at all also means that no failure was logged.
    EXPECT_TRUE(quiet.Writer().Lines().empty());
}

TEST_F(SymLinkContent, StopsAtTheFirstPathThatCannotBeResolved)
{
    // A path under a regular file, then a link loop: the loop is never looked at.
    ASSERT_EQ(symlink(m_dir.File("loop").c_str(), m_dir.File("loop").c_str()), 0);
    Define({m_dir.File("link"), m_dir.File("plain/below"), m_dir.File("loop")});
    zutest::CCaptureLog log(2);
    UnixSymLink symLink;
    EXPECT_FALSE(symLink.preProcessSCContent(8));
    // The single detail line belongs to the first entry, which was resolved before the failure.
    EXPECT_EQ(Lines(log, 2).size(), 1u);
    EXPECT_EQ(Lines(log, -1),
              (std::vector<std::string>{"getPhysicalPath failed, ContentPath='" + m_dir.File("plain/below") + "'"}));

    // On its own the loop is refused too, so its absence from the log above comes from stopping
    // early, not from being accepted.
    Define({m_dir.File("loop")});
    EXPECT_FALSE(symLink.preProcessSCContent(8));
}

TEST_F(SymLinkContent, EmptyContentAndUnreadableContent)
{
    UnixSymLink symLink;
    zutest::CCaptureLog log(2);
    Define({});
    // No entries means nothing to resolve, which counts as success and leaves no line in the log.
    EXPECT_TRUE(symLink.preProcessSCContent(8));
    EXPECT_TRUE(log.Writer().Lines().empty());

    // The entry itself could be resolved, so the refusal can only come from the failing read.
    Define({m_dir.File("link")}, 5);
    EXPECT_FALSE(symLink.preProcessSCContent(8));
    EXPECT_EQ(Lines(log, -1), (std::vector<std::string>{"Failed to get SubClient (files) Content"}));
    // A subclient the server does not know has no content to read either.
    log.Writer().Clear();
    EXPECT_FALSE(symLink.preProcessSCContent(9));
    EXPECT_EQ(Lines(log, -1), (std::vector<std::string>{"Failed to get SubClient (files) Content"}));
}

} // namespace
