// The main road end to end on temporary trees: a table of edits, each with
// the exact new, changed, deleted and failed sets of the incremental job that
// follows it and the exact lines its backup reads; folders the scan cannot
// read; the time rule at the scan's start; a backup stopped and resumed; and
// a backup killed (kill -9) at several points and resumed. The jobs run the
// scanner's workers and the backup's readers, several threads at once.
#include "foundation/TimeStamp.h"
#include "mainroad/MainRoad.h"
#include "testing/FolderReadFault.h"
#include "testing/NoAccessOverride.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include "ClockTicks.h"
#include "RoadKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using roadtest::PassClockTicks;

class MainRoadMT : public RoadKinds {};

typedef std::set<std::string> Paths;

void Dir(const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }

// A time well before the first job, so that only what a test touches later
// counts as changed.
void Age(const std::string& p)
{
    struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(lutimes(p.c_str(), tv), 0) << p;
}

void File(const std::string& p, const std::string& content)
{
    zutest::WriteFile(p, content);
    Age(p);
}

void Remove(const std::string& p)
{
    ASSERT_EQ(system(("rm -rf '" + p + "'").c_str()), 0) << p;
}

// Records what the backup reads, as "backup\t<path>" and "delete\t<path>".
class CMemorySink : public CBackupRecordSink {
public:
    CZuError Record(bool deleteItem, const std::string& path) override
    {
        records.push_back((deleteItem ? "delete\t" : "backup\t") + path);
        return CZuError::Success();
    }
    CZuError Flush() override { return CZuError::Success(); }
    std::vector<std::string> records;
};

// root with folders d0.. each holding files f0...
void WideTree(const std::string& root, int folders, int files)
{
    Dir(root);
    for (int d = 0; d < folders; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        Dir(dir);
        for (int f = 0; f < files; ++f) File(dir + "/f" + std::to_string(f), "x");
    }
}

SMainRoadOptions Options(const std::string& root, const std::string& jr)
{
    SMainRoadOptions o;
    o.root = root;
    o.jobResultsDir = jr;
    o.collectFiles = 3;
    o.readers = 4;
    return o;
}

// A scan and its backup; the records the backup read.
std::vector<std::string> Job(SMainRoadOptions o, SScanReport& scan)
{
    CZuError e = CMainRoad::RunScan(o, false, scan);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    CMemorySink sink;
    o.sink = &sink;
    SBackupReport backup;
    e = CMainRoad::RunBackup(o, scan.jobDir, false, backup);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(backup.linesRead, sink.records.size());
    return sink.records;
}

Paths Under(const std::string& root, const Paths& relative)
{
    Paths out;
    for (const std::string& r : relative) out.insert(r.empty() ? root : root + "/" + r);
    return out;
}

Paths FailedPaths(const SScanReport& r)
{
    Paths out;
    for (const SFailedItem& f : r.failedItems) out.insert(f.path);
    return out;
}

// What a backup must read for these sets: every new and changed item, every
// deletion, each once.
std::multiset<std::string> ExpectedRecords(const Paths& backedUp, const Paths& deleted)
{
    std::multiset<std::string> out;
    for (const std::string& p : backedUp) out.insert("backup\t" + p);
    for (const std::string& p : deleted) out.insert("delete\t" + p);
    return out;
}

struct EditCase {
    const char* name;
    std::function<void(const std::string&)> build;
    std::function<void(const std::string&)> edit;
    // Relative to the root; "" is the root itself.
    Paths newPaths, changed, deleted, failed;
    // New again in the job after, with no edit: what the directory
    // change cannot hold.
    Paths newAgain;
    // The jobs after the edit run without the file-permission override, and
    // report these folders unreadable, both of them.
    bool blind = false;
    Paths unreadable;
};

// Paths deeper than the system takes whole: each step is taken from the
// open folder above it.
int AtDeep(const std::string& path, const std::function<int(int, const char*)>& op)
{
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 1;
    for (size_t slash; fd >= 0 && (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
        int next = openat(fd, path.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) return -1;
    int rc = op(fd, path.c_str() + at);
    close(fd);
    return rc;
}

void DeepDir(const std::string& p)
{
    ASSERT_EQ(AtDeep(p, [](int fd, const char* name) { return mkdirat(fd, name, 0755); }), 0);
}

void DeepAge(const std::string& p)
{
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(AtDeep(p, [&](int fd, const char* name) { return utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW); }), 0);
}

void DeepFile(const std::string& p, const std::string& content, bool age = true)
{
    ASSERT_EQ(AtDeep(p,
                     [&](int fd, const char* name) {
                         int f = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                         if (f < 0) return -1;
                         const bool whole = write(f, content.data(), content.size()) == static_cast<ssize_t>(content.size());
                         return close(f) == 0 && whole ? 0 : -1;
                     }),
              0);
    if (age) DeepAge(p);
}

int DeepUnlink(const std::string& p)
{
    return AtDeep(p, [](int fd, const char* name) { return unlinkat(fd, name, 0); });
}

// 200-byte names, levels deep: 40 levels make a path of about 8,000 bytes.
std::string DeepPath(int levels)
{
    std::string p;
    for (int i = 0; i < levels; ++i) p += (i > 0 ? "/" : "") + std::string(200, static_cast<char>('a' + i % 26));
    return p;
}

const std::vector<EditCase>& EditCases()
{
    static const std::vector<EditCase> cases = {
        {"added, rewritten, renamed and removed",
         [](const std::string& r) {
             Dir(r + "/docs");
             Dir(r + "/docs/old");
             Dir(r + "/src");
             File(r + "/docs/a.txt", "a");
             File(r + "/docs/b.txt", "b");
             File(r + "/docs/old/x", "x");
             File(r + "/src/main.c", "int main;");
             File(r + "/top.txt", "top");
         },
         [](const std::string& r) {
             zutest::WriteFile(r + "/docs/new.txt", "new");
             ASSERT_EQ(rename((r + "/src").c_str(), (r + "/code").c_str()), 0);
             ASSERT_EQ(unlink((r + "/docs/b.txt").c_str()), 0);
             Remove(r + "/docs/old");
             zutest::WriteFile(r + "/top.txt", "top changed");
         },
         {"docs/new.txt", "code", "code/main.c"},
         {"", "docs", "top.txt"},
         {"docs/b.txt", "docs/old", "src"},
         {},
         {},
         false,
         {}},
        {"only the change time of a file",
         [](const std::string& r) { File(r + "/a", "a"); },
         [](const std::string& r) { ASSERT_EQ(chmod((r + "/a").c_str(), 0600), 0); },
         {},
         {"a"},
         {},
         {},
         {},
         false,
         {}},
        // Fault 2: names no start-character line can carry are backed up by
        // their escaped flat lines and read back to their exact bytes.
        {"names holding \"|\", line ends, \"%\" or ending in \"?\"",
         [](const std::string&) {},
         [](const std::string& r) {
             zutest::WriteFile(r + "/a|b", "1");
             zutest::WriteFile(r + "/l\nf", "2");
             zutest::WriteFile(r + "/c\rr", "3");
             zutest::WriteFile(r + "/q?", "4");
             zutest::WriteFile(r + "/p%41", "5");
             zutest::WriteFile(r + "/._meta", "6");
             Dir(r + "/d|x");
             zutest::WriteFile(r + "/d|x/f", "7");
         },
         {"a|b", "l\nf", "c\rr", "q?", "p%41", "._meta", "d|x", "d|x/f"},
         {""},
         {},
         {},
         {},
         false,
         {}},
        // A deleted line that names another path ("??D.../dir|x/" reads as
        // /dir) is never written: such a name is deleted by a flat line with
        // its escaped path, and /dir stays.
        {"deleted names a deleted line cannot carry",
         [](const std::string& r) {
             Dir(r + "/dir");
             File(r + "/dir/keep", "k");
             Dir(r + "/dir|x");
             File(r + "/dir|x/f", "f");
             File(r + "/a|b", "a");
             File(r + "/gone?", "g");
         },
         [](const std::string& r) {
             Remove(r + "/dir|x");
             ASSERT_EQ(unlink((r + "/a|b").c_str()), 0);
             ASSERT_EQ(unlink((r + "/gone?").c_str()), 0);
         },
         {},
         {""},
         {"dir|x", "a|b", "gone?"},
         {},
         {},
         false,
         {}},
        // Names the directory change cannot hold are in the road's record
        // beside it: read again only when changed, deleted when gone.
        {"names holding line ends changed and removed",
         [](const std::string& r) {
             File(r + "/l\nf", "l");
             File(r + "/c\rr", "c");
             File(r + "/same\n", "s");
             Dir(r + "/d\nx");
             File(r + "/d\nx/f", "f");
             Dir(r + "/d\nx/sub");
             File(r + "/d\nx/sub/g", "g");
             Age(r + "/d\nx/sub");
             Age(r + "/d\nx");
         },
         [](const std::string& r) {
             zutest::WriteFile(r + "/l\nf", "changed");
             ASSERT_EQ(unlink((r + "/c\rr").c_str()), 0);
             Remove(r + "/d\nx");
         },
         {},
         {"", "l\nf"},
         {"c\rr", "d\nx"},
         {},
         {},
         false,
         {}},
        {"a folder holding a line end kept, a file of it changed",
         [](const std::string& r) {
             Dir(r + "/k\rd");
             File(r + "/k\rd/a", "a");
             File(r + "/k\rd/b|?", "b");
             Age(r + "/k\rd");
         },
         [](const std::string& r) {
             zutest::WriteFile(r + "/k\rd/a", "changed");
             ASSERT_EQ(unlink((r + "/k\rd/b|?").c_str()), 0);
             zutest::WriteFile(r + "/k\rd/n\n", "new");
         },
         {"k\rd/n\n"},
         {"k\rd", "k\rd/a"},
         {"k\rd/b|?"},
         {},
         {},
         false,
         {}},
        // Fault 4, and the other changes of type.
        {"a file replaced by an empty folder",
         [](const std::string& r) { File(r + "/x", "x"); },
         [](const std::string& r) {
             ASSERT_EQ(unlink((r + "/x").c_str()), 0);
             Dir(r + "/x");
         },
         {},
         {"", "x"},
         {"x"},
         {},
         {},
         false,
         {}},
        // A replaced item gets one delete record, the topmost, before the
        // new item's line: a replaced folder's covers what was below it.
        {"a folder replaced by a file",
         [](const std::string& r) {
             Dir(r + "/y");
             File(r + "/y/k", "k");
             Dir(r + "/y/s");
             File(r + "/y/s/m", "m");
             File(r + "/y/a|b", "a");
             Age(r + "/y/s");
             Age(r + "/y");
         },
         [](const std::string& r) {
             Remove(r + "/y");
             zutest::WriteFile(r + "/y", "now a file");
         },
         {},
         {"", "y"},
         {"y"},
         {},
         {},
         false,
         {}},
        {"a file replaced by a link",
         [](const std::string& r) { File(r + "/z", "z"); },
         [](const std::string& r) {
             ASSERT_EQ(unlink((r + "/z").c_str()), 0);
             ASSERT_EQ(symlink("elsewhere", (r + "/z").c_str()), 0);
         },
         {},
         {"", "z"},
         {"z"},
         {},
         {},
         false,
         {}},
        {"a link replaced by a file, a file by a pipe, a link by a link",
         [](const std::string& r) {
             ASSERT_EQ(symlink("x", (r + "/l").c_str()), 0);
             ASSERT_EQ(symlink("a", (r + "/s").c_str()), 0);
             Age(r + "/l");
             Age(r + "/s");
             File(r + "/p", "p");
         },
         [](const std::string& r) {
             ASSERT_EQ(unlink((r + "/l").c_str()), 0);
             zutest::WriteFile(r + "/l", "now a file");
             ASSERT_EQ(unlink((r + "/p").c_str()), 0);
             ASSERT_EQ(mkfifo((r + "/p").c_str(), 0644), 0);
             ASSERT_EQ(unlink((r + "/s").c_str()), 0);
             ASSERT_EQ(symlink("b", (r + "/s").c_str()), 0);
         },
         {},
         {"", "l", "p", "s"},
         {"l", "p"},
         {},
         {},
         false,
         {}},
        // A folder that cannot be read is backed up again only when its own
        // lstat changed; each job reports it, and keeps what was below it.
        {"a folder that stays unreadable",
         [](const std::string& r) {
             Dir(r + "/locked");
             File(r + "/locked/a", "a");
             Age(r + "/locked");
         },
         [](const std::string& r) { ASSERT_EQ(chmod((r + "/locked").c_str(), 0), 0); },
         {},
         {"locked"},
         {},
         {},
         {},
         true,
         {"locked"}},
        // No depth stops the walk: 40 levels of 200-byte names.
        {"paths of 8,000 bytes",
         [](const std::string& r) {
             for (int i = 1; i <= 40; ++i) DeepDir(r + "/" + DeepPath(i));
             DeepFile(r + "/" + DeepPath(40) + "/f", "f");
             DeepFile(r + "/" + DeepPath(40) + "/g|?", "g");
             DeepFile(r + "/" + DeepPath(20) + "/h", "h");
             for (int i = 40; i >= 1; --i) DeepAge(r + "/" + DeepPath(i));
         },
         [](const std::string& r) {
             DeepFile(r + "/" + DeepPath(40) + "/new", "n", false);
             DeepFile(r + "/" + DeepPath(40) + "/f", "changed", false);
             ASSERT_EQ(DeepUnlink(r + "/" + DeepPath(40) + "/g|?"), 0);
             ASSERT_EQ(DeepUnlink(r + "/" + DeepPath(20) + "/h"), 0);
         },
         {DeepPath(40) + "/new"},
         {DeepPath(40), DeepPath(40) + "/f", DeepPath(20)},
         {DeepPath(40) + "/g|?", DeepPath(20) + "/h"},
         {},
         {},
         false,
         {}},
        // Fault 7.
        {"folder permissions and owner",
         [](const std::string& r) {
             Dir(r + "/p");
             File(r + "/p/f", "f");
             Dir(r + "/o");
             File(r + "/o/f", "f");
         },
         [](const std::string& r) {
             ASSERT_EQ(chmod((r + "/p").c_str(), 0700), 0);
             ASSERT_EQ(lchown((r + "/o").c_str(), 1234, 1234), 0);
         },
         {},
         {"p", "o"},
         {},
         {},
         {},
         false,
         {}},
    };
    return cases;
}

} // namespace

TEST_P(MainRoadMT, EachEditGivesExactlyItsSetsAndANoChangeJobReadsNothing)
{
    for (const EditCase& c : EditCases()) {
        SCOPED_TRACE(c.name);
        zutest::CTempDir tmp;
        const std::string root = tmp.File("data");
        Dir(root);
        c.build(root);
        Age(root);
        PassClockTicks();
        SMainRoadOptions o = Options(root, tmp.File("jr"));
        o.flatFileIndex = GetParam();

        SScanReport full;
        std::vector<std::string> fullRead = Job(o, full);
        EXPECT_TRUE(full.full);
        EXPECT_EQ(fullRead.size(), full.items);

        c.edit(root);
        PassClockTicks();
        std::unique_ptr<CScopedNoAccessOverride> blind(c.blind ? new CScopedNoAccessOverride() : nullptr);
        SScanReport inc;
        std::vector<std::string> incRead = Job(o, inc);
        EXPECT_FALSE(inc.full);
        EXPECT_EQ(Paths(inc.unreadablePaths.begin(), inc.unreadablePaths.end()), Under(root, c.unreadable));
        EXPECT_EQ(inc.newPaths, Under(root, c.newPaths));
        EXPECT_EQ(inc.changedPaths, Under(root, c.changed));
        EXPECT_EQ(inc.deletedPaths, Under(root, c.deleted));
        EXPECT_EQ(FailedPaths(inc), Under(root, c.failed));
        EXPECT_EQ(inc.failedItems.size(), c.failed.size());
        Paths backedUp = Under(root, c.newPaths);
        for (const std::string& p : Under(root, c.changed)) backedUp.insert(p);
        EXPECT_EQ(std::multiset<std::string>(incRead.begin(), incRead.end()),
                  ExpectedRecords(backedUp, Under(root, c.deleted)));
        // A replaced item's delete record comes before its new line.
        for (const std::string& p : Under(root, c.deleted)) {
            auto del = std::find(incRead.begin(), incRead.end(), "delete\t" + p);
            auto add = std::find(incRead.begin(), incRead.end(), "backup\t" + p);
            if (add != incRead.end()) {
                EXPECT_LT(del - incRead.begin(), add - incRead.begin()) << p;
            }
        }

        // Nothing changed: nothing is read again but what the directory
        // change cannot hold, and every failed item is reported again.
        PassClockTicks();
        SScanReport again;
        std::vector<std::string> againRead = Job(o, again);
        EXPECT_EQ(again.newPaths, Under(root, c.newAgain));
        EXPECT_TRUE(again.changedPaths.empty());
        EXPECT_TRUE(again.deletedPaths.empty());
        EXPECT_EQ(FailedPaths(again), Under(root, c.failed));
        EXPECT_EQ(std::multiset<std::string>(againRead.begin(), againRead.end()),
                  ExpectedRecords(Under(root, c.newAgain), {}));
        EXPECT_EQ(Paths(again.unreadablePaths.begin(), again.unreadablePaths.end()), Under(root, c.unreadable));
        blind.reset();
        // The temporary folder's own cleanup stops at the length of a whole
        // path.
        EXPECT_EQ(system(("chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'").c_str()), 0);
    }
}

// Fault 3: a folder the scan cannot read keeps what the previous job had
// below it; the next job that reads it compares with the last job that did,
// so a change made meanwhile is still found.
TEST_P(MainRoadMT, UnreadableFolderKeepsItsItemsUntilItCanBeReadAgain)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    const std::string locked = root + "/locked";
    Dir(root);
    Dir(locked);
    File(locked + "/a", "a");
    File(locked + "/b", "b");
    File(root + "/other", "o");
    Age(locked);
    Age(root);
    PassClockTicks();
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    SScanReport full;
    Job(o, full);

    zutest::WriteFile(locked + "/a", "changed while unreadable");
    ASSERT_EQ(unlink((locked + "/b").c_str()), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    PassClockTicks();
    SScanReport blind;
    std::vector<std::string> blindRead;
    {
        CScopedNoAccessOverride asAnyUser;
        blindRead = Job(o, blind);
    }
    EXPECT_EQ(blind.unreadablePaths, std::vector<std::string>{locked});
    EXPECT_EQ(blind.scanErrors, 1u);
    EXPECT_TRUE(blind.deletedPaths.empty());
    EXPECT_TRUE(blind.newPaths.empty());
    EXPECT_EQ(blind.changedPaths, (Paths{locked}));
    EXPECT_EQ(blindRead, std::vector<std::string>{"backup\t" + locked});

    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    PassClockTicks();
    SScanReport seen;
    std::vector<std::string> seenRead = Job(o, seen);
    EXPECT_TRUE(seen.unreadablePaths.empty());
    EXPECT_EQ(seen.changedPaths, (Paths{locked, locked + "/a"}));
    EXPECT_EQ(seen.deletedPaths, (Paths{locked + "/b"}));
    EXPECT_EQ(std::multiset<std::string>(seenRead.begin(), seenRead.end()),
              ExpectedRecords({locked, locked + "/a"}, {locked + "/b"}));
}

// A file replaced by a folder the scan cannot read: the folder is recorded
// as a folder, though the walk that fails can come before the record of its
// parent's items is made; the next job that reads it finds no second change
// of type.
TEST_P(MainRoadMT, FileReplacedByAnUnreadableFolderIsRecordedAsAFolder)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    const std::string x = root + "/x";
    Dir(root);
    File(x, "file");
    File(root + "/other", "o");
    Age(root);
    PassClockTicks();
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    o.scanWorkers = 4;
    SScanReport full;
    Job(o, full);

    ASSERT_EQ(unlink(x.c_str()), 0);
    Dir(x);
    File(x + "/a", "a");
    ASSERT_EQ(chmod(x.c_str(), 0), 0);
    PassClockTicks();
    SScanReport blind;
    {
        CScopedNoAccessOverride asAnyUser;
        Job(o, blind);
    }
    EXPECT_EQ(blind.unreadablePaths, std::vector<std::string>{x});
    EXPECT_EQ(blind.deletedPaths, (Paths{x}));
    EXPECT_EQ(blind.changedPaths, (Paths{root, x}));

    ASSERT_EQ(chmod(x.c_str(), 0755), 0);
    PassClockTicks();
    SScanReport seen;
    Job(o, seen);
    EXPECT_TRUE(seen.deletedPaths.empty());
    EXPECT_EQ(seen.newPaths, (Paths{x + "/a"}));
}

// The collect files are synced and closed on threads of their own: one that
// cannot be synced fails the job with its error, and the next job builds on
// the last one that succeeded.
TEST_P(MainRoadMT, CollectFileThatCannotBeSyncedFailsTheJob)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    Dir(root);
    for (int f = 0; f < 20; ++f) File(root + "/f" + std::to_string(f), "x");
    Age(root);
    PassClockTicks();
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    o.collectFiles = 4;
    o.scanWorkers = 2;
    SScanReport full;
    Job(o, full);

    zutest::WriteFile(root + "/new", "n");
    PassClockTicks();
    {
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Sync, 1, ENOSPC, "scan_2.kxf");
        SScanReport failed;
        CZuError e = CMainRoad::RunScan(o, false, failed);
        ASSERT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
        EXPECT_NE(e.AsString().find("Failed to close the collect file"), std::string::npos) << e.AsString();
    }
    SScanReport next;
    Job(o, next);
    EXPECT_FALSE(next.full);
    EXPECT_EQ(next.newPaths, (Paths{root + "/new"}));
}

// A folder whose entries cannot be read to their end is unreadable too:
// nothing the previous job had in it is taken for deleted.
TEST_P(MainRoadMT, FolderWhoseReadFailsKeepsItsItems)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    const std::string failing = root + "/failing";
    Dir(root);
    Dir(failing);
    File(failing + "/a", "a");
    File(failing + "/b", "b");
    Age(failing);
    Age(root);
    PassClockTicks();
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    SScanReport full;
    Job(o, full);

    ASSERT_EQ(unlink((failing + "/b").c_str()), 0);
    PassClockTicks();
    SScanReport blind;
    {
        zutest::CScopedFolderReadFault fault(1, EIO, "/failing");
        Job(o, blind);
    }
    EXPECT_EQ(blind.unreadablePaths, std::vector<std::string>{failing});
    EXPECT_EQ(blind.scanErrors, 1u);
    EXPECT_TRUE(blind.deletedPaths.empty());

    PassClockTicks();
    SScanReport seen;
    Job(o, seen);
    EXPECT_TRUE(seen.unreadablePaths.empty());
    EXPECT_EQ(seen.deletedPaths, (Paths{failing + "/b"}));
}

// Fault 6: the file system stamps times from a clock that lags the precise
// one. Files written right after the scan's start are collected again by the
// next job, whatever their stamps say.
TEST_P(MainRoadMT, FilesWrittenJustAfterTheScanStartsAreCollectedByTheNextJob)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    Dir(root);
    File(root + "/f", "f");
    Age(root);
    PassClockTicks();
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    SScanReport full;
    Job(o, full);

    SMainRoadOptions racing = o;
    racing.scanStarted = [&root]() {
        zutest::WriteFile(root + "/f", "rewritten as the scan starts");
        zutest::WriteFile(root + "/n", "made as the scan starts");
    };
    SScanReport first;
    Job(racing, first);
    EXPECT_EQ(first.changedPaths, (Paths{root, root + "/f"}));
    EXPECT_EQ(first.newPaths, (Paths{root + "/n"}));

    PassClockTicks();
    SScanReport next;
    Job(o, next);
    EXPECT_EQ(next.changedPaths, (Paths{root, root + "/f", root + "/n"}));
}

TEST_P(MainRoadMT, StoppedBackupResumesAndReadsEveryLineOnce)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    WideTree(root, 12, 25);
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    o.collectFiles = 6;
    o.scanWorkers = 3;
    SScanReport scan;
    std::vector<std::string> whole = Job(o, scan);
    std::multiset<std::string> expected(whole.begin(), whole.end());
    ASSERT_GT(expected.size(), 300u);

    CMemorySink firstSink, secondSink, thirdSink;
    SMainRoadOptions stopping = o;
    stopping.stopAfterLines = 100;
    stopping.sink = &firstSink;
    SBackupReport first;
    ASSERT_FALSE(CMainRoad::RunBackup(stopping, scan.jobDir, false, first).IsError());
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(first.linesRead, 100u);

    o.sink = &secondSink;
    SBackupReport second;
    ASSERT_FALSE(CMainRoad::RunBackup(o, scan.jobDir, true, second).IsError());
    EXPECT_FALSE(second.stopped);
    std::multiset<std::string> got(firstSink.records.begin(), firstSink.records.end());
    got.insert(secondSink.records.begin(), secondSink.records.end());
    EXPECT_EQ(got, expected);

    // A third run on the finished map reads nothing.
    o.sink = &thirdSink;
    SBackupReport third;
    ASSERT_FALSE(CMainRoad::RunBackup(o, scan.jobDir, true, third).IsError());
    EXPECT_EQ(third.linesRead, 0u);
}

namespace {

// The list file of a child backup that stops dead at its n-th record and
// tells the parent, which then kills it.
class CStallingList : public CBackupListFile {
public:
    CStallingList(uint64_t stallAt, int signalFd) : m_stallAt(stallAt), m_fd(signalFd) {}
    CZuError Record(bool deleteItem, const std::string& path) override
    {
        CZuError e = CBackupListFile::Record(deleteItem, path);
        if (++m_count == m_stallAt) {
            if (write(m_fd, "!", 1) != 1) _exit(3);
            for (;;) pause();
        }
        return e;
    }

private:
    uint64_t m_stallAt;
    int m_fd;
    uint64_t m_count = 0;
};

// The whole records of a list file; a record cut by the kill is not one.
std::vector<std::string> ListRecords(const std::string& path)
{
    std::string text = zutest::ReadFile(path);
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        out.push_back(text.substr(start, nul - start));
    return out;
}

} // namespace

// Fault 5: the restart map is written while the backup runs, so after a
// kill -9 the resumed job reads every line the killed one had not recorded,
// and re-reads no more than what lay after its last write of the map.
TEST_P(MainRoadMT, KilledBackupResumesFromItsLastRecord)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    WideTree(root, 10, 200);
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    o.flatFileIndex = GetParam();
    o.collectFiles = 5;
    o.scanWorkers = 3;
    o.restartMapFlushSeconds = 0;
    SScanReport scan;
    std::vector<std::string> whole = Job(o, scan);
    const std::set<std::string> expected(whole.begin(), whole.end());
    ASSERT_EQ(expected.size(), whole.size());
    ASSERT_EQ(whole.size(), 2011u);

    for (uint64_t killAt : {1u, 300u, 1200u, 2000u}) {
        SCOPED_TRACE(killAt);
        const std::string killedList = tmp.File("killed_" + std::to_string(killAt));
        const std::string resumedList = tmp.File("resumed_" + std::to_string(killAt));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            CStallingList list(killAt, fds[1]);
            SMainRoadOptions c = o;
            c.sink = &list;
            SBackupReport report;
            if (list.Open(killedList).IsError() || CMainRoad::RunBackup(c, scan.jobDir, false, report).IsError()) _exit(2);
            _exit(1); // never stalled: the point lay past the end
        }
        close(fds[1]);
        char byte = 0;
        ASSERT_EQ(read(fds[0], &byte, 1), 1) << "the child ended before its point";
        close(fds[0]);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        CBackupListFile list;
        ASSERT_FALSE(list.Open(resumedList).IsError());
        SMainRoadOptions r = o;
        r.sink = &list;
        SBackupReport resumed;
        CZuError e = CMainRoad::RunBackup(r, scan.jobDir, true, resumed);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        ASSERT_FALSE(list.Close().IsError());

        std::vector<std::string> before = ListRecords(killedList);
        std::vector<std::string> after = ListRecords(resumedList);
        std::set<std::string> both(before.begin(), before.end());
        size_t reread = 0;
        for (const std::string& line : after) reread += both.count(line);
        both.insert(after.begin(), after.end());
        EXPECT_EQ(both, expected);
        EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), after.size());
        // Only the batch the child was recording when it died is read twice.
        EXPECT_LE(reread, 256u);
        EXPECT_LE(before.size(), killAt);
        // Every batch before the one in flight was counted by a write of the map.
        if (killAt > 256) {
            EXPECT_LE(after.size(), whole.size() - (killAt - 256));
        }
    }
}

// The list file's bytes: any name, NUL-terminated.
// A job of either kind builds on a job of the other: the directory-change
// file is the same, byte for byte, names that hold "%" and "|" included.
TEST(MainRoadKinds, EitherKindBuildsOnTheOther)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("root");
    Dir(root);
    Dir(root + "/d");
    File(root + "/d/a%41|b", "1");
    File(root + "/d/keep", "2");
    File(root + "/gone", "3");
    Age(root + "/d");
    PassClockTicks();
    SMainRoadOptions o = Options(root, tmp.File("jr"));
    auto pending = [](const SScanReport& r) { return zutest::ReadFile(r.jobDir + "/DirChange.pending.kxf"); };

    // Read at once: the next job's start renames a job's file.
    SScanReport tracker;
    Job(o, tracker);
    ASSERT_TRUE(tracker.full);
    const std::string first = pending(tracker);
    o.flatFileIndex = true;
    SScanReport flat;
    Job(o, flat);
    ASSERT_FALSE(flat.full);
    EXPECT_EQ(flat.newItems + flat.changedItems + flat.deletedLines, 0u);
    EXPECT_EQ(pending(flat), first);

    Remove(root + "/gone");
    File(root + "/d/new%7C", "4");
    PassClockTicks();
    Job(o, flat);
    EXPECT_EQ(flat.newPaths, Paths{root + "/d/new%7C"});
    EXPECT_EQ(flat.deletedPaths, Paths{root + "/gone"});
    const std::string third = pending(flat);
    EXPECT_NE(third.find(root + "/d/\n\ta%41|b\n\tkeep\n\tnew%7C\n"), std::string::npos) << third;
    o.flatFileIndex = false;
    Job(o, tracker);
    EXPECT_FALSE(tracker.full);
    EXPECT_EQ(tracker.newItems + tracker.changedItems + tracker.deletedLines, 0u);
    EXPECT_EQ(pending(tracker), third);
}

TEST(MainRoad, ListFileHoldsOneRecordALine)
{
    zutest::CTempDir tmp;
    CBackupListFile list;
    ASSERT_FALSE(list.Open(tmp.File("list")).IsError());
    ASSERT_FALSE(list.Record(false, "/d/a\nb").IsError());
    ASSERT_FALSE(list.Record(true, "/d/x|y\t%7C").IsError());
    ASSERT_FALSE(list.Close().IsError());
    const char expected[] = "backup\t/d/a\nb\0delete\t/d/x|y\t%7C\0";
    EXPECT_EQ(zutest::ReadFile(tmp.File("list")), std::string(expected, sizeof(expected) - 1));

    CBackupListFile nowhere;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(nowhere.Open(tmp.File("no/such/folder/list")), ENOENT));
}

TEST(MainRoad, MissingDirectoryIsAClearError)
{
    zutest::CTempDir tmp;
    SScanReport r;
    CZuError e = CMainRoad::RunScan(Options(tmp.File("missing"), tmp.File("jr")), false, r);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
}

namespace {

// The flat lines of a scan's collect files, each file's in its order.
std::vector<std::vector<std::string> > CollectLines(const SScanReport& r)
{
    std::vector<std::vector<std::string> > files;
    for (const std::string& c : r.collectFiles) {
        std::vector<std::string> lines;
        // The set names them in the job's folder.
        std::string text = zutest::ReadFile(c[0] == '/' ? c : r.jobDir + "/" + c);
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        files.push_back(lines);
    }
    return files;
}

std::multiset<std::string> AllLines(const std::vector<std::vector<std::string> >& files)
{
    std::multiset<std::string> all;
    for (const auto& f : files) all.insert(f.begin(), f.end());
    return all;
}

// The folder of a flat line's path ("P|size", a folder "P/|0"), empty for the
// topmost line of a file.
std::string FolderOfLine(const std::string& line)
{
    std::string path = line.substr(0, line.rfind('|'));
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.substr(0, path.rfind('/'));
}

} // namespace

// Several scan workers make the job one worker makes: the same counts, sets
// and collect lines, every item after its folder in the folder's file, and
// an incremental job built on it that finds the same changes.
TEST_P(MainRoadMT, SeveralScanWorkersMakeTheJobOneWorkerMakes)
{
    zutest::CTempDir tmp;
    const std::string root = tmp.File("data");
    Dir(root);
    for (int a = 0; a < 6; ++a) {
        const std::string top = root + "/t" + std::to_string(a);
        Dir(top);
        for (int b = 0; b < 4; ++b) {
            const std::string mid = top + "/m" + std::to_string(b);
            Dir(mid);
            Dir(mid + "/deep");
            // Enough items that each worker applies its records while others scan.
            for (int f = 0; f < 100; ++f) File(mid + "/f" + std::to_string(f), std::string(f, 'x'));
            File(mid + "/deep/g", "g");
            Age(mid + "/deep");
            Age(mid);
        }
        Age(top);
    }
    Age(root);
    PassClockTicks();

    SScanReport one[2], four[2];
    // Read at once: the next job's start renames a job's file. The flat
    // kind's workers read and write their folders' blocks side by side: the
    // file written from them is the one worker's, byte for byte.
    std::string dirChange[2][2];
    for (int job = 0; job < 2; ++job) {
        if (job == 1) {
            // A new file, a changed one, a folder gone, a file become a folder.
            zutest::WriteFile(root + "/t0/m0/new", "n");
            zutest::WriteFile(root + "/t1/m2/f3", "changed");
            Remove(root + "/t2/m1");
            Remove(root + "/t3/m3/f5");
            Dir(root + "/t3/m3/f5");
            PassClockTicks();
        }
        for (int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            SMainRoadOptions o = Options(root, tmp.File("jr" + std::to_string(workers)));
            o.flatFileIndex = GetParam();
            o.collectFiles = 5;
            o.scanWorkers = workers;
            SScanReport& r = (workers == 1 ? one : four)[job];
            Job(o, r);
            dirChange[job][workers == 1 ? 0 : 1] = zutest::ReadFile(r.jobDir + "/DirChange.pending.kxf");
            // A folder's files are all in the file of the folder's own line,
            // after it.
            std::map<std::string, size_t> fileOfFolder;
            const auto files = CollectLines(r);
            for (size_t k = 0; k < files.size(); ++k) {
                std::set<std::string> seen;
                for (const std::string& line : files[k]) {
                    std::string path = line.substr(0, line.rfind('|'));
                    const bool folder = path.size() > 1 && path.back() == '/';
                    if (folder) path.pop_back();
                    const std::string parent = FolderOfLine(line);
                    // A full job writes every folder, so a file's comes first.
                    if (r.full && !folder) {
                        EXPECT_TRUE(seen.count(parent)) << line;
                    }
                    if (!folder && !line.empty() && line[0] == '/') {
                        auto at = fileOfFolder.emplace(parent, k).first;
                        EXPECT_EQ(at->second, k) << line;
                    }
                    if (folder) seen.insert(path);
                }
            }
        }
        SCOPED_TRACE(job);
        EXPECT_EQ(four[job].full, one[job].full);
        EXPECT_EQ(four[job].items, one[job].items);
        EXPECT_EQ(four[job].folders, one[job].folders);
        EXPECT_EQ(four[job].newItems, one[job].newItems);
        EXPECT_EQ(four[job].changedItems, one[job].changedItems);
        EXPECT_EQ(four[job].unchangedItems, one[job].unchangedItems);
        EXPECT_EQ(four[job].newPaths, one[job].newPaths);
        EXPECT_EQ(four[job].changedPaths, one[job].changedPaths);
        EXPECT_EQ(four[job].deletedPaths, one[job].deletedPaths);
        EXPECT_EQ(four[job].deletedLineTexts, one[job].deletedLineTexts);
        EXPECT_EQ(AllLines(CollectLines(four[job])), AllLines(CollectLines(one[job])));
        EXPECT_FALSE(dirChange[job][0].empty());
        EXPECT_EQ(dirChange[job][1], dirChange[job][0]);
    }
    EXPECT_EQ(one[0].items, 1u + 6u + 6u * 4u * (2u + 100u + 1u));
    EXPECT_EQ(one[1].newPaths, (Paths{root + "/t0/m0/new"}));
    EXPECT_EQ(one[1].deletedPaths.count(root + "/t2/m1"), 1u);
    EXPECT_EQ(one[1].changedPaths.count(root + "/t3/m3/f5"), 1u);
}

namespace {

// A collect line's path and whether it deletes it: "??dP|size", "P/|0",
// "P|size" (plain names: nothing escaped).
struct SLineItem {
    std::string path;
    bool deleted;
    bool folder;
};

SLineItem ItemOfLine(const std::string& line)
{
    SLineItem item{line.substr(0, line.rfind('|')), false, false};
    if (item.path.compare(0, 3, "??d") == 0 || item.path.compare(0, 3, "??D") == 0) {
        item.deleted = true;
        item.path.erase(0, 3);
    }
    if (item.path.size() > 1 && item.path.back() == '/') {
        item.folder = true;
        item.path.pop_back();
    }
    return item;
}

bool AtOrBelow(const std::string& path, const std::string& folder)
{
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Items of three kinds replaced by folders with contents, at the top and one
// level down, beside folders busy enough that every worker walks at once.
std::vector<std::string> BuildReplacedTree(const std::string& root)
{
    std::vector<std::string> replaced;
    Dir(root);
    for (int d = 0; d < 6; ++d) {
        const std::string busy = root + "/busy" + std::to_string(d);
        Dir(busy);
        for (int f = 0; f < 40; ++f) File(busy + "/f" + std::to_string(f), "b");
        Age(busy);
    }
    Dir(root + "/tc");
    for (int i = 0; i < 12; ++i) {
        const std::string p = (i % 2 == 0 ? root : root + "/tc") + "/x" + std::to_string(i);
        if (i % 3 == 0)
            File(p, "old");
        else if (i % 3 == 1)
            EXPECT_EQ(symlink("elsewhere", p.c_str()), 0);
        else
            EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
        replaced.push_back(p);
    }
    Age(root + "/tc");
    Age(root);
    return replaced;
}

// Each replaced item becomes a folder: one holds only an empty folder, the
// others a file, and a folder with a folder and a file below it.
void ReplaceByFolders(const std::vector<std::string>& replaced)
{
    for (size_t i = 0; i < replaced.size(); ++i) {
        const std::string& p = replaced[i];
        ASSERT_EQ(unlink(p.c_str()), 0) << p;
        Dir(p);
        Dir(p + "/sub");
        if (i % 4 == 0) continue;
        zutest::WriteFile(p + "/inside", "i");
        Dir(p + "/sub/deeper");
        zutest::WriteFile(p + "/sub/deeper/g", "g");
    }
}

} // namespace

// Whatever the counts of workers and collect files and the readers' order,
// a replaced item's delete record is read before anything of the folder that
// took its place: what lies below that folder is in the delete record's
// collect file, after it. Within any collect file a folder's line comes
// before everything below it.
TEST_P(MainRoadMT, ReplacedItemIsDeletedBeforeAnythingOfItsSuccessor)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    const int runs = 1;
#else
    const int runs = 2;
#endif
#else
    const int runs = 2;
#endif
    for (int workers : {1, 4, 8}) {
        for (int collectFiles : {1, 4, 16}) {
            for (int run = 0; run < runs; ++run) {
                SCOPED_TRACE("workers " + std::to_string(workers) + ", collect files " + std::to_string(collectFiles) +
                             ", run " + std::to_string(run));
                zutest::CTempDir tmp;
                const std::string root = tmp.File("data");
                const std::vector<std::string> replaced = BuildReplacedTree(root);
                PassClockTicks();
                SMainRoadOptions o = Options(root, tmp.File("jr"));
                o.flatFileIndex = GetParam();
                o.scanWorkers = workers;
                o.collectFiles = collectFiles;
                SScanReport full;
                Job(o, full);
                ReplaceByFolders(replaced);
                PassClockTicks();
                SScanReport inc;
                const std::vector<std::string> read = Job(o, inc);
                EXPECT_FALSE(inc.full);
                EXPECT_EQ(inc.deletedPaths, Paths(replaced.begin(), replaced.end()));

                const auto files = CollectLines(inc);
                for (const auto& lines : files)
                    for (size_t n = 0; n < lines.size(); ++n) {
                        const SLineItem folder = ItemOfLine(lines[n]);
                        if (!folder.folder || folder.deleted) continue;
                        for (size_t m = 0; m < n; ++m) {
                            const std::string below = ItemOfLine(lines[m]).path;
                            EXPECT_FALSE(below != folder.path && AtOrBelow(below, folder.path)) << lines[m] << " before " << lines[n];
                        }
                    }
                for (const std::string& p : replaced) {
                    // The one delete record, then the folder and all below it.
                    size_t file = files.size(), at = 0;
                    for (size_t k = 0; k < files.size(); ++k)
                        for (size_t n = 0; n < files[k].size(); ++n) {
                            const SLineItem item = ItemOfLine(files[k][n]);
                            if (item.deleted && item.path == p) {
                                EXPECT_EQ(file, files.size()) << p << " deleted twice";
                                file = k;
                                at = n;
                            }
                        }
                    if (file == files.size()) {
                        ADD_FAILURE() << p << " never deleted";
                        continue;
                    }
                    for (size_t k = 0; k < files.size(); ++k)
                        for (size_t n = 0; n < files[k].size(); ++n) {
                            const SLineItem item = ItemOfLine(files[k][n]);
                            if (item.deleted || !AtOrBelow(item.path, p)) continue;
                            EXPECT_EQ(k, file) << files[k][n];
                            EXPECT_GT(n, at) << files[k][n];
                        }
                    auto del = std::find(read.begin(), read.end(), "delete\t" + p);
                    EXPECT_NE(del, read.end()) << p;
                    for (auto r = read.begin(); r != del; ++r) EXPECT_FALSE(AtOrBelow(r->substr(r->find('\t') + 1), p)) << *r;
                }
            }
        }
    }
}

INSTANTIATE_ROAD_KINDS(MainRoadMT);
