/*
 * Tests for a scanner that walks real folder trees made in a temporary folder. Each walk takes the
 * same order of calls: give the scanner a callback, add the root, start, wait. The callback lends
 * the scanner a handler, which receives the items, and it may also collect the paths of folders
 * that failed or ask for an abort. The tests compare what was gathered once the wait has returned,
 * when the walk no longer adds to it. The order expected of a plain walk is a folder's files by
 * name, then its sub-folders by name, then the content of each sub-folder in turn.
 */
#include "scanengine/BasicScanner.h"
#include "testing/FolderReadFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

namespace {

// Writes down what a walk hands over and can fail on one chosen path. The lock guards the list
// because a scanner with several workers may call OnItem from more than one thread.
class CRecordingHandler : public COutputHandler {
public:
    CZuError OnItem(CItemPtr item) override
    {
        std::lock_guard<std::mutex> g(lock);
        // A folder is recorded with a trailing "/", so one list of strings also tells files from
        // folders.
        items.push_back(item->GetItemFullPath() + (item->IsFolder() ? "/" : ""));
        // The item is already in the list when it is refused. The path is compared without the "/"
        // added above, so failOn names a folder bare.
        if (!failOn.empty() && item->GetItemFullPath() == failOn) return FXErrorUtil::ErrorWin32(FXLOC, 13, "refused");
        return CZuError::Success();
    }
    CZuError Complete() override
    {
        ++completed;
        return CZuError::Success();
    }
    std::mutex lock;
    std::vector<std::string> items;
    std::string failOn;
    // Tells a finished walk (1) from one that had no content to walk (0), and shows a second call
    // as 2.
    int completed = 0;
};

class CCallback : public CScannerCallback {
public:
    // Lends the same handler whatever the first argument is, so everything a scan finds lands in
    // one list.
    CZuError GetOutputHandler(const std::string&, COutputHandlerPtr& handler) override
    {
        // The parameter hides the member of the same name; without "this->" the line would assign
        // the parameter to itself.
        handler = this->handler;
        return CZuError::Success();
    }
    // Keeps the path and drops the error, so the tests can check which folders failed but not why.
    void OnScannerError(const std::string& path, const CZuError&) override { errors.push_back(path); }
    bool IsAborted() override { return aborted; }
    boost::shared_ptr<CRecordingHandler> handler{new CRecordingHandler()};
    std::vector<std::string> errors;
    bool aborted = false;
};

// The callback of a test's own handler.
class CHandlerCallback : public CScannerCallback {
public:
    explicit CHandlerCallback(const COutputHandlerPtr& h) : handler(h) {}
    // Overrides nothing else, so errors and the abort question are left to the base class.
    CZuError GetOutputHandler(const std::string&, COutputHandlerPtr& h) override
    {
        h = handler;
        return CZuError::Success();
    }
    COutputHandlerPtr handler;
};

// Makes 4 folders, counting the root, and 4 files: 8 items in a walk. A parent must be made before
// its child, since mkdir makes one level only.
void MakeTree(const std::string& root)
{
    // "b" is made before "a", so the order of creation differs from the order of names.
    mkdir((root + "/b").c_str(), 0755);
    mkdir((root + "/a").c_str(), 0755);
    mkdir((root + "/a/deep").c_str(), 0755);
    zutest::WriteFile(root + "/z.txt", "zz");
    zutest::WriteFile(root + "/a/f1", "1");
    zutest::WriteFile(root + "/a/deep/f2", "22");
    zutest::WriteFile(root + "/b/f3", "333");
}

} // namespace

TEST(BasicScanner, WalksFoldersBeforeTheirContentInNameOrder)
{
    zutest::CTempDir tmp;
    MakeTree(tmp.Path());
    boost::shared_ptr<CCallback> cb(new CCallback());
    CBasicScanner scanner(0, "", cb);
    ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    ASSERT_FALSE(scanner.WaitForScanToComplete().IsError());
    const std::string r = tmp.Path();
    // "z.txt" precedes "a" and "b" because files go first, and both folders are named before
    // either is entered. The content of "a", down to "a/deep/f2", is finished before "b/f3".
    std::vector<std::string> expected = {r + "/", r + "/z.txt", r + "/a/", r + "/b/", r + "/a/f1", r + "/a/deep/",
                                         r + "/a/deep/f2", r + "/b/f3"};
    EXPECT_EQ(cb->handler->items, expected);
    EXPECT_EQ(cb->handler->completed, 1);
    // The item count includes the folders, and both counts include the root: z.txt, f1, f2 and f3
    // plus the root, a, b and a/deep.
    EXPECT_EQ(scanner.GetItemCount(), 8u);
    EXPECT_EQ(scanner.GetFolderCount(), 4u);
}

// Names in byte order, also where they agree in their first 16 bytes or are
// no longer than them, files before folders; each item kept by the handler
// still names its folder once the scanner is gone.
TEST(BasicScanner, NamesAreInByteOrderAndItemsKeepTheirFolder)
{
    zutest::CTempDir tmp;
    // Listed in the order expected of the walk. "B" (0x42) comes before "a" (0x61), a name before
    // any longer one it begins, and the name starting with byte 0xc3 last, which holds only if
    // bytes are compared as unsigned.
    const std::vector<std::string> files = {"B",
                                            "a",
                                            "a0",
                                            "abcdefghijklmnoa",
                                            "abcdefghijklmnop",
                                            "abcdefghijklmnopb",
                                            "abcdefghijklmnopq",
                                            "abcdefghijklmnopqrstuvwxyz0",
                                            "abcdefghijklmnopqrstuvwxyz1",
                                            "abcdefghijklmnopqrstuvwxyz1a",
                                            "\xc3\xa9"};
    // By name alone "A" would come before the file "B"; as a folder it must follow all the files.
    const std::vector<std::string> folders = {"A", "abcdefghijklmnopZ"};
    // Written last name first, so that an unsorted walk in order of creation would not pass.
    for (auto it = files.rbegin(); it != files.rend(); ++it) zutest::WriteFile(tmp.File(*it), "x");
    for (const std::string& f : folders) ASSERT_EQ(mkdir(tmp.File(f).c_str(), 0755), 0);

    class CKeepingHandler : public COutputHandler {
    public:
        CZuError OnItem(CItemPtr item) override
        {
            items.push_back(item);
            return CZuError::Success();
        }
        std::vector<CItemPtr> items;
    };
    boost::shared_ptr<CKeepingHandler> handler(new CKeepingHandler());
    boost::shared_ptr<CHandlerCallback> cb(new CHandlerCallback(handler));
    {
        // The scanner lives only in this block; the items are examined after its destructor has
        // run.
        CBasicScanner scanner(0, "", cb);
        ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
        ASSERT_FALSE(scanner.Start().IsError());
        ASSERT_FALSE(scanner.WaitForScanToComplete().IsError());
    }
    std::vector<std::string> expected;
    for (const std::string& f : files) expected.push_back(tmp.File(f));
    for (const std::string& f : folders) expected.push_back(tmp.File(f));
    // The extra item is the root, at index 0, so expected[i] is matched with items[i + 1]. This
    // must be an ASSERT: with fewer items the loop below would read past the end.
    ASSERT_EQ(handler->items.size(), expected.size() + 1);
    EXPECT_EQ(handler->items[0]->GetItemFullPath(), tmp.Path());
    for (size_t i = 0; i < expected.size(); ++i) {
        const CItem& item = *handler->items[i + 1];
        EXPECT_EQ(item.GetItemFullPath(), expected[i]);
        EXPECT_EQ(item.GetFullyQualifiedItemName(), expected[i]);
        EXPECT_EQ(item.GetItemPath(), tmp.Path());
        // The 11 files fill indexes 0 to 10 and the two folders 11 and 12. Each file holds the
        // single byte "x", hence size 1.
        EXPECT_EQ(item.IsFolder(), i >= files.size());
        EXPECT_EQ(item.GetFileSize(), item.IsFolder() ? 0u : 1u);
    }
}

// The walker makes new items in the place of those nobody holds any more:
// each item handed over is as fresh as a new one, whatever the handler did
// to the items before it, and an item the handler keeps is never taken back.
TEST(BasicScanner, ItemsAreFreshAndKeptItemsStayAsHandedOver)
{
    zutest::CTempDir tmp;
    for (int d = 0; d < 6; ++d) {
        std::string dir = tmp.File("d" + std::to_string(d));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // Sizes run from 0 (d0/f0) to 9 (d5/f4) and differ between neighbours, so a size left over
        // from the item before would show.
        for (int f = 0; f < 5; ++f) zutest::WriteFile(dir + "/f" + std::to_string(f), std::string(f + d, 'x'));
    }
    class CChangingHandler : public COutputHandler {
    public:
        CZuError OnItem(CItemPtr item) override
        {
            // As a new item is.
            EXPECT_EQ(item->GetFullyQualifiedItemName(), item->GetItemFullPath());
            // The bag is written to for some items below; an entry carried over into a reused item
            // would make this 1.
            EXPECT_EQ(item->GetItemBag()->Size(), 0u);
            EXPECT_FALSE(item->IsAdHocItem());
            EXPECT_FALSE(item->IsAppleDoubleFile());
            EXPECT_EQ(item->GetFileKey(), 0u);
            struct stat st;
            // The expected kind, size and type are read from the file system at the moment the
            // item arrives.
            EXPECT_EQ(lstat(item->GetItemFullPath().c_str(), &st), 0);
            EXPECT_EQ(item->IsFolder(), S_ISDIR(st.st_mode));
            EXPECT_EQ(item->GetItemSize(), item->IsFolder() ? 0u : static_cast<uint64_t>(st.st_size));
            EXPECT_EQ(item->GetFileType(), static_cast<uint32_t>(st.st_mode & S_IFMT));
            const size_t slash = item->GetItemFullPath().rfind('/');
            // The root, the first item, is left out. For the others the folder is the path up to
            // its last "/".
            if (seen > 0) EXPECT_EQ(item->GetItemPath(), item->GetItemFullPath().substr(0, slash));
            // What a consumer may do to an item it is handed.
            item->SetFullyQualifiedItemName("renamed");
            item->SetAdHocItem(true);
            item->SetAppleDoubleFile(true);
            item->SetFileKey(7);
            item->SetItemSize(99);
            // The two conditions mix over every six items: number 0 is marked and kept, 1 neither,
            // 2 kept only, 3 marked only. So items are let go both with and without an entry in
            // their bag.
            if (seen % 3 == 0) item->GetItemBag()->Write("mark", true);
            // The path is copied now, to be compared with what the item says when the walk is
            // over.
            if (seen % 2 == 0) kept.push_back(std::make_pair(item, item->GetItemFullPath()));
            ++seen;
            return CZuError::Success();
        }
        size_t seen = 0;
        std::vector<std::pair<CItemPtr, std::string> > kept;
    };
    boost::shared_ptr<CChangingHandler> handler(new CChangingHandler());
    boost::shared_ptr<CHandlerCallback> cb(new CHandlerCallback(handler));
    CBasicScanner scanner(0, "", cb);
    ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    ASSERT_FALSE(scanner.WaitForScanToComplete().IsError());
    // The root, 6 folders and 5 files in each: 37 items.
    EXPECT_EQ(handler->seen, 1u + 6u + 30u);
    for (const auto& k : handler->kept) {
        EXPECT_EQ(k.first->GetItemFullPath(), k.second);
        // The handler's own changes must still be there; an item reused while held would show
        // another name or size.
        EXPECT_EQ(k.first->GetFullyQualifiedItemName(), "renamed");
        EXPECT_EQ(k.first->GetItemSize(), 99u);
    }
}

// Runs a whole scan with no configuration bag set and destroys the scanner on return. A failed
// ASSERT leaves only this helper, so the caller still goes on to compare what cb holds.
void WalkWithOneWorker(const std::string& root, const boost::shared_ptr<CCallback>& cb)
{
    CBasicScanner scanner(0, "", cb);
    ASSERT_FALSE(scanner.AddLocalContentItem(root).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    ASSERT_FALSE(scanner.WaitForScanToComplete().IsError());
}

// A folder whose entries take many reads: every name still in byte order,
// also those alike in their first 16 bytes, read apart.
TEST(BasicScanner, AFolderOfManyEntriesIsHandedOverInNameOrder)
{
    zutest::CTempDir tmp;
    std::vector<std::string> expected = {tmp.Path() + "/"};
    for (int i = 0; i < 3000; ++i) {
        // No two names are equal: 3001 is a prime that does not divide 7919, so the final number
        // differs for each i below 3001. It also scatters the order: i = 1 gives
        // "same-sixteen-bytex-1917" and i = 2 gives "sxx-833".
        const std::string name = (i % 2 ? "same-sixteen-byte" : "s") + std::string(i % 7, 'x') + "-" + std::to_string(i * 7919 % 3001);
        zutest::WriteFile(tmp.File(name), "");
        expected.push_back(tmp.File(name));
    }
    // The root stays in front. With no sub-folders below it, a plain sort of the paths is the
    // walk's order.
    std::sort(expected.begin() + 1, expected.end());
    boost::shared_ptr<CCallback> cb(new CCallback());
    WalkWithOneWorker(tmp.Path(), cb);
    EXPECT_EQ(cb->handler->items, expected);
}

// Counts the entries of the process's descriptor folder. "." and ".." and the descriptor opened
// here are counted as well, so only the difference between two calls has a meaning.
size_t OpenDescriptors()
{
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Deeper than the walk keeps folders open for their sub-folders: the
// deeper ones are opened by their paths, every item is found in its order,
// and no folder stays open after the walk.
TEST(BasicScanner, ADeepTreeIsWalkedWholeAndLeavesNoFolderOpen)
{
    zutest::CTempDir tmp;
    // Each level adds two bytes to the path, 600 in all, so the deepest folder can still be opened
    // by its full path on Linux.
    const int depth = 300;
    // Each folder below the root holds a file and the next folder, whose
    // item comes after the file.
    std::vector<std::string> levels = {tmp.Path()};
    for (int d = 0; d < depth; ++d) {
        levels.push_back(levels.back() + "/d");
        ASSERT_EQ(mkdir(levels.back().c_str(), 0755), 0);
        zutest::WriteFile(levels.back() + "/f", "x");
    }
    // The root holds no file, only the first folder, so its two items stand apart from the pattern
    // of the loop.
    std::vector<std::string> expected = {levels[0] + "/", levels[1] + "/"};
    // Level d gives its file and then folder d + 1; the last level gives a file only. That makes
    // 301 folders and 300 files.
    for (int d = 1; d <= depth; ++d) {
        expected.push_back(levels[d] + "/f");
        if (d < depth) expected.push_back(levels[d + 1] + "/");
    }
    const size_t before = OpenDescriptors();
    boost::shared_ptr<CCallback> cb(new CCallback());
    WalkWithOneWorker(tmp.Path(), cb);
    EXPECT_EQ(cb->handler->items, expected);
    EXPECT_TRUE(cb->errors.empty());
    // The scanner is gone by now, so a higher count would be a descriptor it never closed.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(BasicScannerMT, SeveralWorkersSeeEveryItemOnce)
{
    zutest::CTempDir tmp;
    for (int d = 0; d < 20; ++d) {
        std::string dir = tmp.File("d" + std::to_string(d));
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 10; ++f) zutest::WriteFile(dir + "/f" + std::to_string(f), "x");
    }
    boost::shared_ptr<CCallback> cb(new CCallback());
    CBagPtr bag(new CBag());
    // Must be in the bag, and the bag set, before Start.
    bag->Write(SXScannerConfigurationBagId::idMaxWorkers, static_cast<uint64_t>(4));
    CBasicScanner scanner(0, "", cb);
    EXPECT_FALSE(scanner.SetConfigurationBag(bag).IsError());
    ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    ASSERT_FALSE(scanner.WaitForScanToComplete().IsError());
    std::vector<std::string> items = cb->handler->items;
    // Workers run side by side, so the order of items is not fixed. Sorting also brings duplicates
    // together, which std::unique needs, as it compares neighbours only.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(std::unique(items.begin(), items.end()), items.end());
    // With duplicates ruled out, 221 items means that none was missed.
    EXPECT_EQ(items.size(), 1u + 20u + 200u);
    // Complete comes once for the scan, not once for each worker.
    EXPECT_EQ(cb->handler->completed, 1);
}

// Three endings of a walk: a handler's error ends it and comes back from the wait, an unreadable
// folder goes to the callback while the wait succeeds, and an abort makes the wait fail.
TEST(BasicScanner, UnreadableFoldersAreReportedAndHandlerErrorsStopTheWalk)
{
    zutest::CTempDir tmp;
    MakeTree(tmp.Path());
    {
        boost::shared_ptr<CCallback> cb(new CCallback());
        cb->handler->failOn = tmp.File("a");
        CBasicScanner scanner(0, "", cb);
        ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
        ASSERT_FALSE(scanner.Start().IsError());
        EXPECT_TRUE(FXErrorUtil::IsWin32(scanner.WaitForScanToComplete(), 13));
    }
    if (geteuid() != 0) { // root reads every folder
        chmod(tmp.File("b").c_str(), 0);
        boost::shared_ptr<CCallback> cb(new CCallback());
        CBasicScanner scanner(0, "", cb);
        ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
        ASSERT_FALSE(scanner.Start().IsError());
        EXPECT_FALSE(scanner.WaitForScanToComplete().IsError());
        EXPECT_EQ(cb->errors, std::vector<std::string>{tmp.File("b")});
        // Without its rights back, "b" could not be emptied and removed with the rest of the tree.
        chmod(tmp.File("b").c_str(), 0755);
    }
    boost::shared_ptr<CCallback> cb(new CCallback());
    // Set before Start, so the walk meets the abort from the beginning.
    cb->aborted = true;
    CBasicScanner scanner(0, "", cb);
    // A missing path is refused when it is added, not during the walk, and the scanner still
    // accepts the next one.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(scanner.AddLocalContentItem(tmp.File("missing")), ENOENT));
    ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(scanner.WaitForScanToComplete(), 995));
}

// A folder whose entries fail to read is reported, never passed over as if
// it were empty; the rest of the tree is walked.
TEST(BasicScanner, AFolderWhoseReadFailsIsReported)
{
    zutest::CTempDir tmp;
    MakeTree(tmp.Path());
    // Must be in place before the scan starts and outlive it.
    zutest::CScopedFolderReadFault fault(1, EIO, "/a/deep");
    boost::shared_ptr<CCallback> cb(new CCallback());
    CBasicScanner scanner(0, "", cb);
    ASSERT_FALSE(scanner.AddLocalContentItem(tmp.Path()).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    EXPECT_FALSE(scanner.WaitForScanToComplete().IsError());
    EXPECT_EQ(cb->errors, std::vector<std::string>{tmp.File("a/deep")});
    std::vector<std::string> items = cb->handler->items;
    std::sort(items.begin(), items.end());
    // "a/deep/" itself is present, since a folder is handed over before it is read; only its file
    // f2 is missing from the 8 items.
    EXPECT_EQ(items, (std::vector<std::string>{tmp.Path() + "/", tmp.File("a/"), tmp.File("a/deep/"), tmp.File("a/f1"), tmp.File("b/"),
                                               tmp.File("b/f3"), tmp.File("z.txt")}));
}

TEST(BasicScanner, WithoutContentWalksNothingAndRecordsItsConfiguration)
{
    // The last start is kept by the class, not by one scanner, so a record from an earlier test in
    // this process is cleared first.
    CBasicScanner::ForgetLastStart();
    boost::shared_ptr<CCallback> cb(new CCallback());
    CBagPtr bag(new CBag());
    bag->Write(SXScannerConfigurationBagId::idMaxWorkers, static_cast<uint64_t>(100));
    CBasicScanner scanner(3, "stub", cb);
    EXPECT_FALSE(scanner.SetConfigurationBag(bag).IsError());
    // An empty writer is accepted, and the record below shows it as not set.
    EXPECT_FALSE(scanner.SetDiagnosticWriter(CLineWriterPtr()).IsError());
    ASSERT_FALSE(scanner.Start().IsError());
    EXPECT_FALSE(scanner.WaitForScanToComplete().IsError());
    EXPECT_TRUE(cb->handler->items.empty());
    EXPECT_EQ(cb->handler->completed, 0);

    SBasicScannerStart start = CBasicScanner::LastStart();
    EXPECT_EQ(start.flags, 3);
    EXPECT_EQ(start.name, "stub");
    EXPECT_TRUE(start.content.empty());
    EXPECT_EQ(start.bag, bag);
    EXPECT_FALSE(start.logWriterSet);
    EXPECT_FALSE(start.diagnosticWriterSet);
    // 100 workers were asked for, but with nothing to walk none is recorded.
    EXPECT_EQ(start.workers, 0u);

    // Without a callback Start itself fails, so there is no scan to wait for.
    CBasicScanner noCallback(0, "", CScannerCallbackPtr());
    EXPECT_TRUE(FXErrorUtil::IsWin32(noCallback.Start(), 87));
}
