/*
 * Checks the text that the two path trees write when dumped to a line writer or to the debug log,
 * and the memory they report. A tree walks its nodes and hands each one to a per-node hook for its
 * value type; the test's own value type supplies these hooks by specializing the member templates.
 * Expected lines show the format: one segment per level, "==" for a node with content and "--" for
 * one without, then the name and the value. A closing line counts the reported nodes, leaving out
 * the root.
 */
#include "pathcache/PathCacheOrderedT.h"
#include "pathcache/PathCacheUnorderedT.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A value type of the test's own, to show how an owner plugs its per-node
// dump lines into the trees.
struct CTestValue {
    // Intermediate nodes hold a default value, so a hook that prints them regardless of content
    // shows "#0".
    int number = 0;
};
// Shared by both hooks below and never reset by them, so a test sets it to 0 before the dump whose
// calls it counts.
int g_perNodeCalls = 0;

} // namespace

// The hook's answer steers the walk: true counts the node and goes on to its children, false does
// neither. A negative number serves as the refusing value, so a test can pick the node at which
// the walk is cut.
template <>
bool CPathCacheOrderedT<CTestValue>::DumpDiagnosticData(const CLineWriterPtr& writer, const std::string& title,
                                                       const std::string& name, BPathCacheNodeFlags flags,
                                                       const CTestValue& data, int depth)
{
    ++g_perNodeCalls;
    // The line is written before the number is tested, so a refused node still appears in the
    // output. With -1 the writer gets "#-1" and the hook then returns false.
    return SXPathCacheDump::WriteNodeLine(writer, title, name, flags, depth, "#" + std::to_string(data.number)) &&
           data.number >= 0;
}

// The mask is ignored here and only the level decides whether a line goes out. That is why a dump
// with a foreign mask still yields node lines in the log test.
template <>
bool CPathCacheUnorderedT<CTestValue>::DumpToLog(DWORD /*mask*/, int level, const char* function, int line,
                                                const std::string& title, const std::string& name,
                                                BPathCacheNodeFlags flags, const CTestValue& data, int depth)
{
    ++g_perNodeCalls;
    EvDebug debug;
    if (debug.getDebugLevel() >= level)
        debug.Debug(function, ":%d %s: %s %s #%d", line, title.c_str(),
                    SXPathCacheDump::BranchPrefix(flags, depth).c_str(), name.c_str(), data.number);
    return true;
}

namespace {

using zutest::CCaptureLog;
using zutest::CStringLineWriter;

// The root and "home" were created only as steps on the way and print without a value. The count
// is 3 for four printed nodes, because the root is not counted.
TEST(PathCacheDump, WriterCacheLinesShowTheValueInHex)
{
    CPathCacheUnorderedT<unsigned int> tree;
    ASSERT_FALSE(tree.Insert("/home/u", 1).IsError());
    ASSERT_FALSE(tree.Insert("/home/v", 0xAB12).IsError());
    auto writer = boost::make_shared<CStringLineWriter>();
    tree.DumpDiagnosticData(writer, "Paths");
    std::vector<std::string> expected = {
        "Paths: |-- /",
        "Paths: |--|-- home",
        "Paths: |==|==|== u    0x1",
        "Paths: |==|==|== v    0xAB12",
        "Paths 3 items",
    };
    EXPECT_EQ(expected, writer->lines);
}

// A flag value of 0 is still content: its node gets "==" segments and prints "0". The path with
// two trailing delimiters adds a child with an empty name below f.txt, so its line has nothing
// between the prefix and the padding before the value.
TEST(PathCacheDump, DirChangeLinesShowTheFlagNames)
{
    typedef BDirChangeItemFlags F;
    CPathCacheOrderedT<F> tree;
    ASSERT_FALSE(tree.Insert("/", F(F::CURRENTCOLLECT)).IsError());
    ASSERT_FALSE(tree.Insert("/a/f.txt", F::s_eCurrentDirChangeFile).IsError());
    ASSERT_FALSE(tree.Insert("/a/f.txt//", F(0x0000u)).IsError());
    auto writer = boost::make_shared<CStringLineWriter>();
    tree.DumpDiagnosticData(writer, "DC");
    std::vector<std::string> expected = {
        "DC: |== /    CURRENTCOLLECT",
        "DC: |--|-- a",
        "DC: |==|==|== f.txt    CURRENTDIRCHANGE|CD_FILE",
        "DC: |==|==|==|==     0",
        "DC 3 items",
    };
    EXPECT_EQ(expected, writer->lines);

    // The per-node form on its own: false only without a writer.
    BPathCacheNodeFlags content;
    // The prefix is built from the flags and depth passed in, not from a node in the tree: content
    // at depth 1 gives the single segment "|==".
    content.Set(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT, true);
    EXPECT_FALSE(tree.DumpDiagnosticData(CLineWriterPtr(), "DC", "x", content, F(F::CD_ANCESTOR), 1));
    EXPECT_TRUE(tree.DumpDiagnosticData(writer, "DC", "x", content, F(F::CD_ANCESTOR), 1));
    EXPECT_EQ("DC: |== x    CD_ANCESTOR", writer->lines.back());
}

// A tree with nothing but its root prints the root line and no count line.
TEST(PathCacheDump, OwnerHookRootOnlyNullWriterAndPruning)
{
    CPathCacheOrderedT<CTestValue> tree;
    auto writer = boost::make_shared<CStringLineWriter>();
    tree.DumpDiagnosticData(writer, "T");
    EXPECT_EQ(std::vector<std::string>{"T: |-- /"}, writer->lines);

    ASSERT_FALSE(tree.Insert("a/b", CTestValue{-1}).IsError());
    ASSERT_FALSE(tree.Insert("c", CTestValue{2}).IsError());
    // Cleared right before the dump without a writer, so the 0 expected below means that the walk
    // never reached the hook.
    g_perNodeCalls = 0;
    tree.DumpDiagnosticData(CLineWriterPtr(), "T");
    EXPECT_EQ(0, g_perNodeCalls);

    // A per-node answer of false prunes below the node and leaves it uncounted.
    ASSERT_FALSE(tree.Insert("a/b/deep", CTestValue{3}).IsError());
    // Drops the root line of the first dump, since the writer is used again.
    writer->lines.clear();
    tree.DumpDiagnosticData(writer, "T");
    // "b" is printed and then refused, so "deep" never shows up. Of a, b and c only a and c are
    // counted, which gives 2.
    std::vector<std::string> expected = {"T: |-- /", "T: |--|-- a", "T: |==|==|== b    #-1", "T: |==|== c    #2",
                                         "T 2 items"};
    EXPECT_EQ(expected, writer->lines);
}

TEST(PathCacheDump, DumpToLogFollowsLevelAndMask)
{
    CPathCacheUnorderedT<CTestValue> tree;
    ASSERT_FALSE(tree.Insert("d/e", CTestValue{5}).IsError());
    {
        // The capture accepts levels up to 2 and the mask bit 0x4. Level 3 is therefore too
        // detailed, and the dump stops before it calls a single hook.
        CCaptureLog log(2, 0x4);
        g_perNodeCalls = 0;
        tree.DumpToLog(0x4, 3, "fn", 7, "Out");
        EXPECT_EQ(0, g_perNodeCalls);
        EXPECT_TRUE(log.Writer().Lines().empty());

        tree.DumpToLog(0x4, 2, "fn", 7, "Out");
        std::vector<std::string> expected = {":7 Out: |-- / #0", ":7 Out: |--|-- d #0", ":7 Out: |==|==|== e #5",
                                             "Out 2 items"};
        EXPECT_EQ(expected, log.Writer().Texts());
        auto lines = log.Writer().Lines();
        // Three node lines for the root, d and e, then the count line at index 3, which carries
        // the level, function and line given by the caller.
        ASSERT_EQ(4u, lines.size());
        EXPECT_EQ(2, lines[3].level);
        EXPECT_EQ("fn", lines[3].function);
        EXPECT_EQ(7u, lines[3].line);

        // No common mask bit: node lines still, no count line.
        log.Writer().Clear();
        tree.DumpToLog(0x8, 1, "fn", 7, "Out");
        EXPECT_EQ(3u, log.Writer().Texts().size());
        EXPECT_FALSE(log.Writer().Contains("items"));

        // The short form names its own location.
        log.Writer().Clear();
        // Without a function and line from the caller, the count line reports a function whose
        // name contains DumpToLog.
        tree.DumpToLog(0x4, 0, "Own");
        lines = log.Writer().Lines();
        ASSERT_EQ(4u, lines.size());
        EXPECT_NE(std::string::npos, lines[3].function.find("DumpToLog")) << lines[3].function;
    }
}

// The expected sum is one node size per node plus, for each child entry, the capacity of its key
// and the size of a std::string. The root has no entry, so a new tree costs exactly one node.
TEST(PathCacheMemory, CountsNodesAndKeys)
{
    CPathCacheUnorderedT<unsigned int> tree;
    const LONGLONG node = tree.GetRoot()->GetMemoryUsed();
    EXPECT_EQ(static_cast<LONGLONG>(sizeof(CPathCacheUnorderedTNode<unsigned int>)), node);
    EXPECT_EQ(node, tree.GetMemoryUsed());
    ASSERT_FALSE(tree.Insert("/a", 1).IsError());
    // A copy: a child position makes its entry's view when dereferenced.
    const std::string key = tree.GetRoot()->GetChildren().begin()->first;
    EXPECT_EQ(2 * node + static_cast<LONGLONG>(key.capacity() + sizeof(std::string)), tree.GetMemoryUsed());

    const std::string longName(40, 'n');
    ASSERT_FALSE(tree.Insert("/a/" + longName + "/x", 1).IsError());
    // The root, "a", the 40-character name and "x" make four nodes. Each has at most one child, so
    // following the first child down to the leaf meets all three keys.
    LONGLONG expected = 4 * node;
    for (auto* n = tree.GetRoot().get(); !n->GetChildren().empty(); n = n->GetChildren().begin()->second.get())
        expected += static_cast<LONGLONG>(n->GetChildren().begin()->first.capacity() + sizeof(std::string));
    EXPECT_EQ(expected, tree.GetMemoryUsed());
    // A null node is accepted and adds nothing.
    EXPECT_EQ(0, tree.GetMemoryUsed(nullptr, 0));
}

} // namespace
