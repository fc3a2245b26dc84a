// The tracker's walks of a large tree split over threads against the same
// walks on one thread: the same marks, the same bytes in every output, the
// same refused items and the same errors, a failed block anywhere included.
#include "DirChangeTestSupport.h"

#include "baseutil/KxThread.h"
#include "dirchange/DirChangePrivate.h"
#include "foundation/FXPath.h"
#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"
#include "testing/ThreadStartFault.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <unistd.h>

using dctest::DeletedText;
using dctest::FlagsOf;

namespace {

const unsigned kPrevFolder = 0x1;
const unsigned kPrevFile = 0x3;
const unsigned kFolder = 0x10;
const unsigned kFile = 0x30;
const unsigned kCollectFolder = 0x110;
const unsigned kCollectFile = 0x330;

// Every split walk, or none, for a scope.
class CScopedSplit {
public:
    explicit CScopedSplit(bool split)
        : m_saved(SDirChangeSplit::s_minNodes.load()), m_savedBytes(SDirChangeSplit::s_minReadAheadBytes.load())
    {
        SDirChangeSplit::s_minNodes.store(split ? 1 : SIZE_MAX);
        SDirChangeSplit::s_minReadAheadBytes.store(split ? 1 : UINT64_MAX);
    }
    ~CScopedSplit()
    {
        SDirChangeSplit::s_minNodes.store(m_saved);
        SDirChangeSplit::s_minReadAheadBytes.store(m_savedBytes);
    }
    CScopedSplit(const CScopedSplit&) = delete;
    CScopedSplit& operator=(const CScopedSplit&) = delete;

private:
    size_t m_saved;
    uint64_t m_savedBytes;
};

// A tree of some 12,000 nodes with long names (the directory-change file
// fills several blocks), the same for every seed: folders three deep below
// /r, items of the previous job, of the current one and of the collect in
// every mix, folders that were never reported (their nodes get data from the
// intermediate marks), a folder of 5,000 files (split into two runs that
// share a folder line), files below the root, and names the lines refuse: a
// "|", a last "?", a line feed and a carriage return, in several subtrees.
struct SBigTree {
    std::vector<dctest::ReportedItem> items;
    std::set<std::string> paths; // with every ancestor

    void Add(const std::string& path, unsigned flags)
    {
        if (flags != 0) items.push_back({path, flags});
        for (size_t at = path.size(); at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
            paths.insert(path.substr(0, at));
    }

    SBigTree()
    {
        std::mt19937 random(7);
        const std::string pad(100, 'x');
        const unsigned folderFlags[] = {0, kPrevFolder, kFolder, kFolder | kPrevFolder, kCollectFolder};
        const unsigned fileFlags[] = {kPrevFile, kFile, kFile | kPrevFile, kCollectFile, kCollectFile | kPrevFile};
        const char* odd[] = {"bar|name", "ends?", "line\nfeed", "carriage\rreturn", "plain"};
        Add("/rootfile1", kFile);
        Add("/rootfile2", kPrevFile);
        Add("/rootfolder", kFolder);
        Add("/r", 0);
        for (int d = 0; d < 12; ++d) {
            const std::string dPath = "/r/d" + std::to_string(d) + pad;
            Add(dPath, folderFlags[random() % 5]);
            for (int e = 0; e < 8; ++e) {
                const std::string ePath = dPath + "/e" + std::to_string(e);
                Add(ePath, folderFlags[random() % 5]);
                for (int f = 0; f < 4; ++f) {
                    const std::string fPath = ePath + "/f" + std::to_string(f) + pad;
                    Add(fPath, folderFlags[random() % 5]);
                    const int files = static_cast<int>(random() % 30);
                    for (int n = 0; n < files; ++n)
                        Add(fPath + "/n" + std::to_string(n) + pad, fileFlags[random() % 5]);
                    if (random() % 7 == 0) Add(fPath + "/" + odd[random() % 5], fileFlags[random() % 5]);
                    if (random() % 9 == 0) Add(ePath + "/" + odd[random() % 5] + pad, folderFlags[1 + random() % 4]);
                }
            }
        }
        // A deleted folder with items below it, in a subtree of its own.
        Add("/r/d3" + pad + "/gone", kPrevFolder);
        Add("/r/d3" + pad + "/gone/a", kPrevFile);
        Add("/r/d3" + pad + "/gone/b/c", kPrevFile);
        for (int n = 0; n < 5000; ++n) Add("/r/big/b" + std::to_string(100000 + n) + pad, n % 11 == 0 ? kCollectFile : kFile);
        Add("/r/big/line\nfeed", kFile);
    }
};

const SBigTree& BigTree()
{
    static const SBigTree tree;
    return tree;
}

struct SOutputs {
    std::map<std::string, unsigned> flags;
    std::string dirChange;
    std::string collect;
    LONGLONG count = 0;
    std::string deleted;
    std::string deletedEach;
    std::vector<std::string> refused;
    LONGLONG failed = 0;
};

void RunOutputs(bool split, SOutputs& out)
{
    CScopedSplit scope(split);
    zutest::CTempDir dir;
    CDirChange tracker;
    tracker.SetIncludeFiles(true);
    dctest::Report(tracker, BigTree().items);
    ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
    for (const std::string& path : BigTree().paths) out.flags[path] = FlagsOf(tracker, path);
    ASSERT_FALSE(tracker.WriteCurrentDirChangeFile(dir.File("DirChange.kxf")).IsError());
    out.dirChange = zutest::ReadFile(dir.File("DirChange.kxf"));
    ASSERT_FALSE(tracker.WriteCurrentCollectFile(dir.File("Collect.kxf"), out.count).IsError());
    out.collect = zutest::ReadFile(dir.File("Collect.kxf"));
    out.deleted = DeletedText(tracker, false);
    out.deletedEach = DeletedText(tracker, true);
    tracker.TakeRefusedItems(out.refused);
    out.failed = tracker.GetFailedItemCount();
}

TEST(DirChangeSplitMT, SplitWalksMatchTheWalkOnOneThread)
{
    SOutputs serial;
    SOutputs split;
    const int started = KxThread::StartsSucceeded();
    ASSERT_NO_FATAL_FAILURE(RunOutputs(false, serial));
    ASSERT_EQ(KxThread::StartsSucceeded(), started);
    ASSERT_NO_FATAL_FAILURE(RunOutputs(true, split));
    if (SDirChangeSplit::Threads() > 1) EXPECT_GT(KxThread::StartsSucceeded(), started);

    EXPECT_TRUE(serial.flags == split.flags);
    for (const auto& entry : serial.flags) {
        if (split.flags[entry.first] != entry.second) {
            ADD_FAILURE() << entry.first << ": " << entry.second << " on one thread, " << split.flags[entry.first] << " split";
            break;
        }
    }
    EXPECT_GT(serial.dirChange.size(), 4u * 256 * 1024);
    EXPECT_TRUE(serial.dirChange == split.dirChange);
    EXPECT_TRUE(serial.collect == split.collect);
    EXPECT_EQ(serial.count, split.count);
    EXPECT_TRUE(serial.deleted == split.deleted);
    EXPECT_TRUE(serial.deletedEach == split.deletedEach);
    EXPECT_TRUE(serial.refused == split.refused) << serial.refused.size() << " refused on one thread, " << split.refused.size() << " split";
    EXPECT_EQ(serial.failed, split.failed);
    // The fixture holds what it means to: refusals of each output, the big
    // folder's line written once, deleted items below several subtrees.
    EXPECT_GT(serial.failed, 10);
    EXPECT_NE(serial.deleted.find("??D/r/d3"), std::string::npos);
    EXPECT_NE(serial.dirChange.find("/r/big/\n"), std::string::npos);
    EXPECT_EQ(serial.dirChange.find("/r/big/\n"), serial.dirChange.rfind("/r/big/\n"));
}

// The nth block of each output fails: the error, the refusals made before
// it and the files left are the same on one thread and split.
TEST(DirChangeSplitMT, AFailedBlockEndsTheSplitWalkWhereItEndsTheOther)
{
    struct SFailure {
        CZuError dirChange;
        CZuError collect;
        CZuError deleted;
        bool dirChangeLeft;
        std::string deletedText;
        std::vector<std::string> refused;
    };
    // One folder for both runs: the errors name the files.
    zutest::CTempDir dir;
    auto run = [&dir](bool split, int nth, SFailure& out) {
        CScopedSplit scope(split);
        unlink(dir.File("DirChange.kxf").c_str());
        unlink(dir.File("Collect.kxf").c_str());
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        dctest::Report(tracker, BigTree().items);
        ASSERT_FALSE(tracker.IdentifyIntermediateNodes().IsError());
        {
            zutest::CScopedWorkFileFault fault(EWorkFileStep::Write, nth, EIO, "DirChange.kxf");
            out.dirChange = tracker.WriteCurrentDirChangeFile(dir.File("DirChange.kxf"));
        }
        out.dirChangeLeft = FXFile::Exists(dir.File("DirChange.kxf"));
        {
            zutest::CScopedWorkFileFault fault(EWorkFileStep::Write, nth, EIO, "Collect.kxf");
            LONGLONG count = 0;
            out.collect = tracker.WriteCurrentCollectFile(dir.File("Collect.kxf"), count);
        }
        {
            zutest::CScopedWorkFileFault fault(EWorkFileStep::Write, nth, EIO, "deleted items");
            out.deletedText = DeletedText(tracker, true, &out.deleted);
        }
        tracker.TakeRefusedItems(out.refused);
    };
    for (int nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE("block " + std::to_string(nth));
        SFailure serial;
        SFailure split;
        ASSERT_NO_FATAL_FAILURE(run(false, nth, serial));
        ASSERT_NO_FATAL_FAILURE(run(true, nth, split));
        EXPECT_EQ(serial.dirChange.AsString(), split.dirChange.AsString());
        EXPECT_EQ(serial.collect.AsString(), split.collect.AsString());
        EXPECT_EQ(serial.deleted.AsString(), split.deleted.AsString());
        EXPECT_EQ(serial.dirChangeLeft, split.dirChangeLeft);
        EXPECT_TRUE(serial.deletedText == split.deletedText);
        EXPECT_TRUE(serial.refused == split.refused) << serial.refused.size() << " refused on one thread, " << split.refused.size() << " split";
        if (nth <= 4) EXPECT_TRUE(FXErrorUtil::IsErrNo(serial.dirChange, EIO)) << serial.dirChange.AsString();
    }
}

// A previous file read ahead by a thread of its own loads as the one read
// on the loading thread: every line stored (the deleted items list them
// all), lines that end in a carriage return, an unterminated last line, and
// an allocation that fails midway (that line lost, the rest stored, the same
// error).
TEST(DirChangeSplitMT, APreviousFileReadAheadLoadsTheSameTree)
{
    zutest::CTempDir dir;
    std::string previous = "Version2\n";
    for (int d = 0; d < 400; ++d) {
        previous += "/p/d" + std::to_string(1000 + d) + "/\n";
        for (int n = 0; n < 100; ++n) previous += "\tfile" + std::to_string(1000 + n) + (n % 37 == 0 ? "\r\n" : "\n");
        if (d % 50 == 0) previous += "/p/d" + std::to_string(1000 + d) + "/sub\r\n\tname/with/slash\n";
    }
    previous += "/p/last/\n\tunterminated";
    ASSERT_GT(previous.size(), 256u * 1024);
    zutest::WriteFile(dir.File("previous.kxf"), previous);
    struct SLoad {
        std::string error;
        bool loaded;
        std::string deleted;
    };
    auto load = [&dir](bool split, int failAfter, SLoad& out) {
        CScopedSplit scope(split);
        CDirChange tracker;
        tracker.SetIncludeFiles(true);
        if (failAfter > 0) FXFaultInjection::FailAllocationAfter(failAfter);
        CZuError e = tracker.LoadFile(dir.File("previous.kxf"), nullptr);
        FXFaultInjection::Reset();
        out.error = e.AsString();
        out.loaded = tracker.IsPreviousDirChangeLoaded();
        out.deleted = DeletedText(tracker, true);
    };
    for (int failAfter : {0, 2, 20000}) {
        SCOPED_TRACE("allocations before the failure: " + std::to_string(failAfter));
        SLoad serial;
        SLoad split;
        const int started = KxThread::StartsSucceeded();
        ASSERT_NO_FATAL_FAILURE(load(false, failAfter, serial));
        ASSERT_EQ(KxThread::StartsSucceeded(), started);
        ASSERT_NO_FATAL_FAILURE(load(true, failAfter, split));
        if (SDirChangeSplit::Threads() > 1) EXPECT_GT(KxThread::StartsSucceeded(), started);
        EXPECT_EQ(serial.error, split.error);
        EXPECT_EQ(serial.loaded, split.loaded);
        EXPECT_EQ(serial.loaded, failAfter == 0);
        EXPECT_TRUE(serial.deleted == split.deleted);
        EXPECT_NE(serial.deleted.find("??d/p/last/unterminated\n"), std::string::npos);
        EXPECT_GT(serial.deleted.size(), 40000u * 10);
    }
}

// Without threads to start the walks go on one thread and answer the same.
TEST(DirChangeSplitMT, NoThreadToStartWalksOnOneThread)
{
    SOutputs serial;
    SOutputs refused;
    ASSERT_NO_FATAL_FAILURE(RunOutputs(false, serial));
    {
        zutest::CScopedThreadStartFault fault(1, -1);
        ASSERT_NO_FATAL_FAILURE(RunOutputs(true, refused));
    }
    EXPECT_TRUE(serial.flags == refused.flags);
    EXPECT_TRUE(serial.dirChange == refused.dirChange);
    EXPECT_TRUE(serial.collect == refused.collect);
    EXPECT_TRUE(serial.deletedEach == refused.deletedEach);
    EXPECT_EQ(serial.refused, refused.refused);
}

} // namespace
