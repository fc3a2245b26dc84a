/*
 * Checks the text lines, running counts and errors that the plain collect file and its
 * thread-shared counterpart produce. Small helpers put marks, times or an old path on an item and
 * hand the item back, so they nest around File, Folder or Device. A test passes the result to
 * Process, looks at the counts, and reads the output back only after Close or after the object is
 * gone, because lines can still be held in memory before that. Paths lie in a temporary directory,
 * except where /dev/full is used to make writes fail.
 */
#include "collect/Unix/UnixFlatCollectFile.h"
#include "collect/Unix/UnixThreadFlatCollectFile.h"
#include "testing/TestSupport.h"

#include "FlatCollectTestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <thread>
#include <vector>

using flattest::File;
using flattest::Folder;

namespace {

CTimeStamp At(long long unixTime) { return CTimeStamp::FromUnixTime(unixTime); }

// Sets each named bag entry to true on the item it was given and returns that item, not a copy,
// which lets calls be wrapped inside one another.
CItemPtr Flagged(CItemPtr item, const std::vector<const char*>& flags)
{
    for (const char* f : flags) item->GetItemBag()->Write(f, true);
    return item;
}

// Marks an item as extent-qualified, which alone does not select the extent line. The rows below
// show that it also takes a nonzero extent size and either the ACL-only or the explicit flag;
// otherwise the plain "/d/e|700" form is written.
CItemPtr Extent(CItemPtr item, uint64_t extentSize, const std::vector<const char*>& flags)
{
    item->GetItemBag()->Write(SXBagId::idExtentQualifiedFile, true);
    item->GetItemBag()->Write(SXBagId::idExtentBackupFileExtentSize, extentSize);
    return Flagged(item, flags);
}

// The three times appear in an extent line in argument order: At(100), At(200), At(300) come out
// as ":100:200:300:" ahead of the item size and the extent size.
CItemPtr Timed(CItemPtr item, const CTimeStamp& a, const CTimeStamp& change, const CTimeStamp& b)
{
    item->SetTimes(a, change, b);
    return item;
}

CItemPtr AppleDouble(CItemPtr item)
{
    item->SetAppleDoubleFile(true);
    return item;
}

CItemPtr AdHoc(CItemPtr item)
{
    item->SetAdHocItem(true);
    return item;
}

// A previous path in the bag makes a single Process call write two lines: the item itself, then
// the old path marked as deleted with the same size.
CItemPtr Renamed(CItemPtr item, const std::string& previous)
{
    item->GetItemBag()->Write("PREV_PATH", previous);
    return item;
}

CItemPtr Device(const std::string& path, uint64_t size) { return boost::make_shared<CRawDeviceItem>(path, size); }

} // namespace

TEST(UnixFlatCollectFile, WritesTheLineOfEachKindOfItem)
{
    const char* kExplicit = SXBagId::idExtentFeatureEnabledExplicitly;
    const char* kAclOnly = SXBagId::idItemACLOnly;
    struct Row {
        const char* name;
        CItemPtr item;
        std::vector<std::string> lines;
        // Expected GetProcessedBytes. Deleted items add nothing here although their line still
        // shows a size, and a renamed item adds its size once for its two lines.
        uint64_t bytes;
        // Expected GetProcessedFolderCount. A deleted folder still counts as one.
        int64_t folders;
    };
    // In a name, '|', '%' and newline become %7C, %25 and %0A, so a path can neither end its field
    // early nor split a line. In the extent form the marks sit between %EXTENTQ% and %KXFLAGSEND%.
    // Times print as unsigned 64-bit values, so At(-1) becomes 18446744073709551615, which is 2^64
    // - 1.
    const std::vector<Row> rows = {
        {"file with escaped name", File("/d/a|b%c\nd", 512), {"/d/a%7Cb%25c%0Ad|512"}, 512, 0},
        {"folder", Folder("/d/sub"), {"/d/sub/|0"}, 0, 1},
        {"root folder", Folder("/"), {"/|0"}, 0, 1},
        {"deleted AppleDouble file", AppleDouble(Flagged(File("/d/._x", 120), {"DELETED"})), {"-??d/d/._x|120"}, 0, 0},
        {"deleted folder", Flagged(Folder("/d/gone"), {"DELETED"}), {"??d/d/gone/|0"}, 0, 1},
        {"deleted wins over ad hoc", AdHoc(Flagged(File("/d/x", 5), {"DELETED"})), {"??d/d/x|5"}, 0, 0},
        {"ad hoc", AdHoc(Flagged(File("/d/x", 5), {SXBagId::idMigrationAssistant})), {"??OD/d/x|5"}, 5, 0},
        {"migration", Flagged(File("/d/x", 5), {SXBagId::idMigrationAssistant, SXBagId::idContentPush}), {"??MA/d/x|5"}, 5, 0},
        {"content push", Flagged(File("/d/x", 5), {SXBagId::idContentPush}), {"??CP/d/x|5"}, 5, 0},
        {"raw device", Device("/dev/sdb", 900), {"///device//dev/sdb|900"}, 900, 0},
        {"extent", Timed(Extent(File("/d/e:1", 700), 64, {kExplicit}), At(100), At(200), At(300)),
         {"%EXTENTQ%%KXFLAGSEND%/d/e:1:100:200:300:700:64|700"}, 700, 0},
        {"extent size 0 gives the plain form", Extent(File("/d/e", 700), 0, {kExplicit}), {"/d/e|700"}, 700, 0},
        {"extent neither ACL-only nor explicit", Extent(File("/d/e", 700), 64, {}), {"/d/e|700"}, 700, 0},
        {"ACL-only with clear times", Extent(File("/d/acl", 10), 64, {kAclOnly}), {"%CONTAINERACL%/d/acl:0:0:0:10:64|10"}, 10, 0},
        {"extent raw device takes the item size", Extent(Device("/dev/sdc", 4096), 512, {kExplicit}),
         {"%EXTENTQ%///device/%KXFLAGSEND%/dev/sdc:0:0:0:4096:512|4096"}, 4096, 0},
        {"extent marks in order", AppleDouble(Flagged(Extent(File("/d/._m", 3), 8, {kExplicit}), {SXBagId::idContentPush})),
         {"%EXTENTQ%-??CP%KXFLAGSEND%/d/._m:0:0:0:3:8|3"}, 3, 0},
        {"times before 1970 and filled", Timed(Extent(File("/d/t", 1), 1, {kExplicit}), At(-1), CTimeStamp(CTimeStamp::kFilled), At(1)),
         {"%EXTENTQ%%KXFLAGSEND%/d/t:18446744073709551615:9223372036854775807:1:1:1|1"}, 1, 0},
        {"renamed item adds the old name as deleted", AppleDouble(Renamed(File("/d/new", 5), "/d/old|x")),
         {"-/d/new|5", "??d-/d/old%7Cx|5"}, 5, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zutest::CTempDir dir;
        // A new file object for each row starts the counts from zero, so they can be compared with
        // that row alone.
        CUnixFlatCollectFile file(0, dir.File("c.kxf"), "");
        ASSERT_FALSE(file.Process(row.item).IsError());
        // The item count follows lines, not Process calls: the renamed row makes one call and
        // expects 2.
        EXPECT_EQ(file.getProcessedItemsCount(), row.lines.size());
        EXPECT_EQ(file.GetProcessedBytes(), row.bytes);
        EXPECT_EQ(file.GetProcessedFolderCount(), row.folders);
        ASSERT_FALSE(file.Close().IsError());
        EXPECT_EQ(zutest::ReadLines(dir.File("c.kxf")), row.lines);
    }
}

TEST(UnixFlatCollectFile, FailuresWriteNothingOrKeepWhatWasWritten)
{
    // Must exist before the first failing call, since it collects the events that the failures
    // raise.
    zutest::CRecordEvents events;
    CUnixFlatCollectFile closed(0, "", "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(closed.Process(File("/a")), 6));
    ASSERT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(events.Events()[0].id, 0x11000027u);

    zutest::CTempDir dir;
    {
        CUnixFlatCollectFile file(0, dir.File("c.kxf"), "");
        file.SetContentMapper(boost::make_shared<flattest::CPrefixMapper>());
        // The mapper refuses this path, so the call leaves no line and no count behind; the next
        // item is still accepted, with its /proxy prefix turned into /host.
        EXPECT_TRUE(FXErrorUtil::IsWin32(file.Process(File("/bad/x", 3)), 87));
        ASSERT_FALSE(file.Process(File("/proxy/x", 3)).IsError());
        EXPECT_EQ(file.getProcessedItemsCount(), 1u);
        EXPECT_EQ(file.GetProcessedBytes(), 3u);
    }
    // There was no Close: leaving the block destroyed the object, and that alone has to bring the
    // buffered line to the file.
    EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), "/host/x|3\n");

    // The item line is buffered; the previous-path line is longer than the
    // stream's buffer, so it reaches /dev/full at once and fails.
    CUnixFlatCollectFile full(0, "/dev/full", "w");
    CZuError e = full.Process(Renamed(File("/d/new", 5), "/d/" + std::string(1 << 16, 'o')));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC));
    // The item line was counted before the previous-path line failed, and that count is kept: one
    // line and 5 bytes, even though the call as a whole returned an error.
    EXPECT_EQ(full.getProcessedItemsCount(), 1u);
    EXPECT_EQ(full.GetProcessedBytes(), 5u);
}

// Threads feed one file with renamed items and raw lines; every line read
// back is whole and each item's previous-path line follows its own line.
TEST(UnixThreadFlatCollectFileMT, ThreadsNeverTearOrSeparateLines)
{
    const int kThreads = 6;
    const int kItemsPerThread = 1000;
    zutest::CCaptureLog quiet(-1); // no line per renamed item
    zutest::CTempDir dir;
    CUnixThreadFlatCollectFile file(0, dir.File("c.kxf"), "");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&file, t]() {
            for (int i = 0; i < kItemsPerThread; ++i) {
                // The padding of 0 to 96 characters varies the line lengths, so pieces of two
                // lines run together would not match an expected name. Thread and index keep each
                // name unique; i = 5 in thread 0 gives "/t0/item5xxxxx".
                std::string name = "/t" + std::to_string(t) + "/item" + std::to_string(i) + std::string(i % 97, 'x');
                CItemPtr item = Renamed(File(name, static_cast<uint64_t>(i)), name + ".old");
                EXPECT_FALSE(file.Process(item).IsError());
                // Raw lines from the same threads compete for the gap between an item line and its
                // previous-path line, where none may land.
                if (i % 10 == 0) {
                    EXPECT_FALSE(file.RawWriteItem("raw" + name, 0).IsError());
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    ASSERT_FALSE(file.Close().IsError());

    std::vector<std::string> lines = zutest::ReadLines(dir.File("c.kxf"));
    // Rounds up, since i = 0 also writes a raw line: (1000 + 9) / 10 = 100. The total is then 6 *
    // (2 * 1000 + 100) = 12600 lines.
    const size_t rawPerThread = (kItemsPerThread + 9) / 10;
    const size_t expected = kThreads * (2 * kItemsPerThread + rawPerThread);
    ASSERT_EQ(lines.size(), expected);
    EXPECT_EQ(file.getProcessedItemsCount(), expected);
    std::map<std::string, int> seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        ++seen[lines[i]];
        if (lines[i].compare(0, 3, "raw") == 0) continue;
        // An item line "<name>|<size>" followed by "??d<name>.old|<size>".
        size_t bar = lines[i].rfind('|');
        ASSERT_NE(bar, std::string::npos) << lines[i];
        // Guards the lines[i + 1] access below, and fails if an item line is the last one without
        // its partner.
        ASSERT_LT(i + 1, lines.size());
        ASSERT_EQ(lines[i + 1], "??d" + lines[i].substr(0, bar) + ".old" + lines[i].substr(bar)) << "after " << lines[i];
        ++seen[lines[++i]];
    }
    size_t distinct = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kItemsPerThread; ++i) {
            std::string name = "/t" + std::to_string(t) + "/item" + std::to_string(i) + std::string(i % 97, 'x');
            std::string size = "|" + std::to_string(i);
            // Looking up a missing key inserts it with 0, so a lost line fails here, and a line
            // written twice shows up as 2.
            EXPECT_EQ(seen[name + size], 1) << name;
            EXPECT_EQ(seen["??d" + name + ".old" + size], 1) << name;
            distinct += 2;
            if (i % 10 == 0) {
                EXPECT_EQ(seen["raw" + name], 1) << name;
                ++distinct;
            }
        }
    }
    // With every expected line found once, an equal size means that the file holds no line beyond
    // the expected ones.
    EXPECT_EQ(seen.size(), distinct);
}

// Both calls on the closed object give error 6, with and without a mapper, so the open check comes
// before path translation. Each failure also raises its own event.
TEST(UnixThreadFlatCollectFile, ChecksAndTranslatesLikeTheUnlockedFile)
{
    zutest::CRecordEvents events;
    CUnixThreadFlatCollectFile closed(0, "", "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(closed.Process(File("/bad/x")), 6)); // closed wins over a bad path
    closed.SetContentMapper(boost::make_shared<flattest::CPrefixMapper>());
    EXPECT_TRUE(FXErrorUtil::IsWin32(closed.Process(File("/bad/x")), 6));
    EXPECT_EQ(events.Events().size(), 2u);

    zutest::CTempDir dir;
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped);
        // Both passes use the same path, and the exact comparison below relies on "w" starting the
        // file anew; otherwise the second pass would also find the first one's lines.
        CUnixThreadFlatCollectFile file(0, dir.File("c.kxf"), "w");
        if (mapped) file.SetContentMapper(boost::make_shared<flattest::CPrefixMapper>());
        // The path is refused with 87 only when a mapper is set; without one it is written as it
        // stands.
        EXPECT_EQ(FXErrorUtil::IsWin32(file.Process(File("/bad/x", 1)), 87), mapped);
        ASSERT_FALSE(file.Process(File("/proxy/x", 2)).IsError());
        ASSERT_FALSE(file.Close().IsError());
        EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), mapped ? "/host/x|2\n" : "/bad/x|1\n/proxy/x|2\n");
    }
}

// Threads make more lines than one batch holds, and the caller looks before
// closing: the counts and the position are those of every line made, the
// calling thread's raw line and reopened file keep its order, and the lines
// still held when the object goes reach the file without a Close.
TEST(UnixThreadFlatCollectFileMT, CallersSeeEveryLineMadeWhenTheyLook)
{
    const int kThreads = 3;
    const int kItemsPerThread = 6000; // about 65 KB each: two batches written, one held
    zutest::CTempDir dir;
    const std::string path = dir.File("c.kxf");
    uint64_t bytes = 0;
    size_t lineBytes = 0;
    {
        CUnixThreadFlatCollectFile file(0, path, "");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&file, t]() {
                for (int i = 0; i < kItemsPerThread; ++i) {
                    const std::string name = "/t" + std::to_string(t) + "/" + std::to_string(i);
                    EXPECT_FALSE(file.Process(i % 10 == 0 ? Folder(name) : File(name, 1)).IsError());
                }
            });
        }
        for (std::thread& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kItemsPerThread; ++i) {
                const std::string name = "/t" + std::to_string(t) + "/" + std::to_string(i);
                // The folder "/t0/10" is written as "/t0/10/|0\n", 6 + 4 = 10 bytes; the file
                // "/t0/7" as "/t0/7|1\n", 5 + 3 = 8 bytes.
                lineBytes += name.size() + (i % 10 == 0 ? 4 : 3); // "/|0\n" or "|1\n"
                bytes += i % 10 == 0 ? 0 : 1;
            }
        EXPECT_EQ(file.getProcessedItemsCount(), static_cast<uint64_t>(kThreads * kItemsPerThread));
        EXPECT_EQ(file.GetProcessedBytes(), bytes);
        EXPECT_EQ(file.GetProcessedFolderCount(), kThreads * kItemsPerThread / 10);
        // The position has to include lines still held in a batch, not just those already written
        // out.
        EXPECT_EQ(file.tellp(), static_cast<int64_t>(lineBytes));

        ASSERT_FALSE(file.Process(File("/main/a", 2)).IsError());
        ASSERT_FALSE(file.RawWriteItem("/main/raw", 5).IsError());
        ASSERT_FALSE(file.Process(File("/main/b", 3)).IsError());
        ASSERT_FALSE(file.Open("a").IsError()); // "/main/b" belongs to the file as it was
        ASSERT_FALSE(file.Process(File("/main/c", 4)).IsError());
        // The sizes 2 + 5 + 3 + 4 make 14. The raw item's 5 is counted although its line shows no
        // size, and the totals carry on across the reopen.
        EXPECT_EQ(file.GetProcessedBytes(), bytes + 14);
    }

    std::vector<std::string> lines = zutest::ReadLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kItemsPerThread + 4));
    // Holds the index due next from each thread. Lines of different threads may mix freely, but
    // within one thread a gap, repeat or swap makes the comparison below fail.
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> mainLines;
    for (const std::string& line : lines) {
        if (line.compare(0, 6, "/main/") == 0) {
            mainLines.push_back(line);
            continue;
        }
        // "/t<thread>/<index>" then "/|0" or "|1": each thread's in its order.
        ASSERT_EQ(line.compare(0, 2, "/t"), 0) << line;
        // std::stoi stops at the first non-digit, so "0/17|1" yields thread 0. The range check
        // that follows must come before next[t] is used.
        const int t = std::stoi(line.substr(2));
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        const int i = next[t]++;
        EXPECT_EQ(line, "/t" + std::to_string(t) + "/" + std::to_string(i) + (i % 10 == 0 ? "/|0" : "|1"));
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kItemsPerThread));
    EXPECT_EQ(mainLines, (std::vector<std::string>{"/main/a|2", "/main/raw", "/main/b|3", "/main/c|4"}));
}

// A batch that cannot be written fails the call that writes it, with the
// collect-file event, and its lines are not counted; lines still held fail
// the Close.
TEST(UnixThreadFlatCollectFile, ReportsTheBatchThatCannotBeWritten)
{
    zutest::CRecordEvents events;
    {
        CUnixThreadFlatCollectFile full(0, "/dev/full", "w");
        CZuError e;
        size_t processed = 0;
        // The item limit keeps the loop finite if no error ever comes. It is ample: the shortest
        // line, "/d/0|1\n", already takes 7 bytes, so a batch fills long before that many items.
        while (!e.IsError() && processed < 2 * CUnixThreadFlatCollectFile::kBatchBytes) {
            e = full.Process(File("/d/" + std::to_string(processed), 1));
            ++processed;
        }
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << processed;
        // Earlier calls succeeded while their lines were merely held; when the batch fails, none
        // of those lines count, nor does the one whose call returned the error.
        EXPECT_EQ(full.getProcessedItemsCount(), 0u);
        EXPECT_EQ(full.GetProcessedBytes(), 0u);
        ASSERT_EQ(events.Events().size(), 1u);
        EXPECT_EQ(events.Events()[0].id, 0x11000027u);
    }
    // Taken after the first object is gone, so that whatever its destruction may have recorded is
    // not charged to the Close below.
    const size_t before = events.Events().size();
    CUnixThreadFlatCollectFile full(0, "/dev/full", "w");
    // One short line stays in the batch, so this call succeeds even on /dev/full, and the error
    // first appears at Close.
    ASSERT_FALSE(full.Process(File("/d/x", 1)).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(full.Close(), ENOSPC));
    EXPECT_EQ(events.Events().size(), before + 1);
}
