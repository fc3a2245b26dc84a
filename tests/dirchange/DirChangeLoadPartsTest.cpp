// A large previous directory-change file loaded in parts on several threads
// against the same file loaded on one thread: the same node for every path
// with the same flags, the same bytes in every output, and the same answer
// when memory or threads run out.
#include "DirChangeTestSupport.h"

#include "dirchange/DirChangePrivate.h"
#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"
#include "testing/ThreadStartFault.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <thread>

using dctest::DeletedText;
using dctest::FlagsOf;

namespace {

// Parts of at least this many bytes for a scope (UINT64_MAX: one thread).
class CScopedPartBytes {
public:
    explicit CScopedPartBytes(uint64_t bytes) : m_saved(SDirChangeSplit::s_minLoadPartBytes.load())
    {
        SDirChangeSplit::s_minLoadPartBytes.store(bytes);
    }
    ~CScopedPartBytes() { SDirChangeSplit::s_minLoadPartBytes.store(m_saved); }
    CScopedPartBytes(const CScopedPartBytes&) = delete;
    CScopedPartBytes& operator=(const CScopedPartBytes&) = delete;

private:
    uint64_t m_saved;
};

// Some 20,000 lines: a header, files before any folder, folders four deep
// with files (some lines ending in a carriage return, a name with a slash
// below the folder before),
// a folder whose own line comes after its subfolders', and lines out of
// order at the end (a folder seen before, with a file of its own and one it
// had, the root's own line), an unterminated last line.
struct SPrevious {
    std::string text;
    std::set<std::string> paths; // every path and ancestor the lines name

    void Folder(const std::string& path)
    {
        text += path + "/\n";
        Note(path);
    }
    void File(const std::string& folder, const std::string& name, const char* end = "\n")
    {
        text += "\t" + name + end;
        Note(folder + "/" + name);
    }
    void Note(const std::string& path)
    {
        for (size_t at = path.size(); at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
            paths.insert(path.substr(0, at));
    }

    SPrevious()
    {
        text = "Version2\n\tloose\n";
        for (int a = 0; a < 4; ++a) {
            const std::string aPath = "/p/a" + std::to_string(a);
            Folder(aPath);
            for (int b = 0; b < 10; ++b) {
                const std::string bPath = aPath + "/b" + std::to_string(b);
                if (b != 3) Folder(bPath);
                for (int c = 0; c < 10; ++c) {
                    const std::string cPath = bPath + "/c" + std::to_string(c);
                    Folder(cPath);
                    for (int n = 0; n < 45; ++n) File(cPath, "file" + std::to_string(n), n % 13 == 0 ? "\r\n" : "\n");
                }
                // Its own line after those of its subfolders.
                if (b == 3) Folder(bPath);
                if (b == 5) {
                    text += "\tsub/name\n";
                    Note(bPath + "/c9/sub/name");
                }
            }
        }
        Folder("/p/a1/b2");
        File("/p/a1/b2", "late");
        File("/p/a1/b2", "c4");
        // The root's own line, out of order.
        text += "/\n";
        paths.insert("/");
        Folder("/q");
        text += "\tunterminated";
        Note("/q/unterminated");
        Note("/loose");
    }
};

const SPrevious& Previous()
{
    static const SPrevious previous;
    return previous;
}

struct SLoaded {
    std::string error;
    bool loaded = false;
    std::map<std::string, unsigned> flags;
    std::string deletedEach;
    std::string dirChange;
};

// Loads the file (twice with second: the second load merges into the
// first), reads the flags of paths, reports a few current items and writes
// the outputs.
void Load(const std::string& file, uint64_t partBytes, bool second, const std::set<std::string>& paths, SLoaded& out)
{
    CScopedPartBytes scope(partBytes);
    zutest::CTempDir dir;
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    if (second) {
        zutest::WriteFile(dir.File("first.kxf"), "/p/a0/b0/c0/\n\tfirst\n/p/a2/\n\tfile0\n/z/\n\tz\n");
        ASSERT_FALSE(tracker.LoadFile(dir.File("first.kxf"), nullptr).IsError());
    }
    CZuError e = tracker.LoadFile(file, nullptr);
    out.error = e.AsString();
    out.loaded = tracker.IsPreviousDirChangeLoaded();
    if (e.IsError()) return;
    for (const std::string& path : paths) out.flags[path] = FlagsOf(tracker, path);
    dctest::Report(tracker, {{"/p/a0/b1/c2/file3", 0x30}, {"/p/a3/b9", 0x10}, {"/p/new/x", 0x30}});
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    out.deletedEach = DeletedText(tracker, true);
    ASSERT_FALSE(tracker.WriteCurrentDirChangeFile(dir.File("DirChange.kxf")).IsError());
    out.dirChange = zutest::ReadFile(dir.File("DirChange.kxf"));
}

TEST(DirChangeLoadPartsMT, PartsLoadTheTreeTheLoadOnOneThreadLoads)
{
    zutest::CTempDir dir;
    const std::string file = dir.File("previous.kxf");
    zutest::WriteFile(file, Previous().text);
    for (bool second : {false, true}) {
        SLoaded serial;
        ASSERT_NO_FATAL_FAILURE(Load(file, UINT64_MAX, second, Previous().paths, serial));
        ASSERT_TRUE(serial.loaded) << serial.error;
        EXPECT_EQ(serial.flags.at("/p/a1/b3"), 0x1u);
        EXPECT_EQ(serial.flags.at("/p/a1/b2/late"), 0x3u);
        EXPECT_EQ(serial.flags.at("/q/unterminated"), 0x3u);
        EXPECT_EQ(serial.flags.at("/"), 0x1u);
        EXPECT_EQ(serial.flags.at("/p/a0/b5/c9/sub/name"), 0x3u);
        // Cuts at many places: 2 to 8 parts (as many as the machine runs).
        const uint64_t size = Previous().text.size();
        for (uint64_t bytes : {size / 2, size / 3, size / 5, size / 7, uint64_t(1)}) {
            SCOPED_TRACE("second load " + std::to_string(second) + ", part bytes " + std::to_string(bytes));
            SLoaded parts;
            ASSERT_NO_FATAL_FAILURE(Load(file, bytes, second, Previous().paths, parts));
            EXPECT_EQ(parts.error, serial.error);
            EXPECT_TRUE(parts.loaded);
            EXPECT_TRUE(parts.flags == serial.flags);
            EXPECT_TRUE(parts.deletedEach == serial.deletedEach);
            EXPECT_TRUE(parts.dirChange == serial.dirChange);
        }
    }
}

// A part that cannot store a line, or a part tree that cannot be made, fails
// the load as the load on one thread fails: not loaded, error 14. Without
// threads the parts are loaded on the calling thread, the same tree.
TEST(DirChangeLoadPartsMT, NoMemoryFailsTheLoadNoThreadLoadsItHere)
{
    zutest::CTempDir dir;
    const std::string file = dir.File("previous.kxf");
    zutest::WriteFile(file, Previous().text);
    for (int failAfter : {1, 3, 5000}) {
        SCOPED_TRACE("allocations before the failure: " + std::to_string(failAfter));
        CScopedPartBytes scope(1000);
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        FXFaultInjection::FailAllocationAfter(failAfter);
        CZuError e = tracker.LoadFile(file, nullptr);
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
        EXPECT_FALSE(tracker.IsPreviousDirChangeLoaded());
    }
    SLoaded serial;
    SLoaded here;
    ASSERT_NO_FATAL_FAILURE(Load(file, UINT64_MAX, false, Previous().paths, serial));
    {
        zutest::CScopedThreadStartFault fault(1, -1);
        ASSERT_NO_FATAL_FAILURE(Load(file, 1000, false, Previous().paths, here));
    }
    EXPECT_TRUE(here.loaded) << here.error;
    EXPECT_TRUE(here.flags == serial.flags);
    EXPECT_TRUE(here.dirChange == serial.dirChange);
}

// A previous file of at least twice the road's part size whose deepest
// folder, components deep, stands in every part: its own line with a file
// again and again, a subfolder of it in the middle. Every part shares the
// whole chain with the part before, so that joining them goes down all of it.
struct SDeepPrevious {
    std::string text;
    std::string deepest;
    std::set<std::string> paths; // the folder, its files, a few ancestors

    explicit SDeepPrevious(int components)
    {
        for (int i = 0; i < components; ++i) deepest += "/d";
        const uint64_t want = 2 * SDirChangeSplit::s_minLoadPartBytes.load() + deepest.size();
        for (int n = 0; text.size() < want; ++n) {
            const std::string name = "f" + std::to_string(n);
            text += deepest + "/\n\t" + name + "\n";
            paths.insert(deepest + "/" + name);
            if (n == 3) {
                text += deepest + "/sub/\n\tg\n";
                paths.insert(deepest + "/sub/g");
            }
        }
        for (size_t keep : {size_t(2), deepest.size() / 2, deepest.size() - 2, deepest.size()})
            paths.insert(deepest.substr(0, keep));
        paths.insert("/");
    }
};

// The road loads the previous file on a thread it starts with the default
// stack (the load starts threads of its own for the parts): a folder deeper
// than that stack holds frames of a join that recurses, cut at the road's
// part size and into more parts, loads in parts as on one thread.
TEST(DirChangeLoadPartsMT, ADeepFolderInEveryPartLoadsAsOnOneThread)
{
    if (SDirChangeSplit::Threads() < 2) GTEST_SKIP() << "one thread on this machine: no load in parts";
    for (int components : {100000, 250000}) {
        SCOPED_TRACE(std::to_string(components) + " components");
        const SDeepPrevious previous(components);
        zutest::CTempDir dir;
        const std::string file = dir.File("previous.kxf");
        zutest::WriteFile(file, previous.text);
        const uint64_t roadBytes = SDirChangeSplit::s_minLoadPartBytes.load();
        SLoaded serial;
        std::thread([&] { Load(file, UINT64_MAX, false, previous.paths, serial); }).join();
        ASSERT_TRUE(serial.loaded) << serial.error;
        EXPECT_EQ(serial.flags.at(previous.deepest), 0x1u);
        EXPECT_EQ(serial.flags.at(previous.deepest + "/sub/g"), 0x3u);
        EXPECT_EQ(serial.flags.at("/d"), dctest::kNone);
        for (uint64_t bytes : {roadBytes, uint64_t(previous.text.size() / 7)}) {
            SCOPED_TRACE("part bytes " + std::to_string(bytes));
            SLoaded parts;
            std::thread([&] { Load(file, bytes, false, previous.paths, parts); }).join();
            EXPECT_EQ(parts.error, serial.error);
            EXPECT_TRUE(parts.loaded);
            EXPECT_TRUE(parts.flags == serial.flags);
            EXPECT_TRUE(parts.deletedEach == serial.deletedEach);
            EXPECT_TRUE(parts.dirChange == serial.dirChange);
        }
    }
}

} // namespace
