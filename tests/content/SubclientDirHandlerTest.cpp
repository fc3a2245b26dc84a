/*
 * Checks how a subclient's job-results folder is handed from one job to the next, possibly on
 * another node. Constructing a handler reads the folder's state file and decides whether the
 * folder is the reference job's; Initialize fetches that job's files from the store if it is not.
 * Items are then listed, and Finalize writes the state file before it uploads them; the destructor
 * runs Finalize as well. The fixture supplies real temporary folders, a store that records its
 * calls and can be told to fail at a step, and a captured log, which together show each outcome.
 */
#include "content/SubclientDirHandler.h"

#include "ContentTestSupport.h"
#include "foundation/FXPath.h"
#include "testing/ArchiveTesting.h"
#include "testing/InstallationTesting.h"
#include "testing/JobInfoStoreTesting.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

using contenttest::HasMessage;

// Handler() adds the job number to this, so job 9 has the time kTime + 9 and a state can be traced
// to its job by the time alone.
const long long kTime = 1700000000;

// Builds the text of a state file from its four fields, for planting a state or for comparing with
// one the handler wrote. A state of 0 leaves field 4 unset instead of storing a zero.
std::string StateText(long long job, long long level, long long time, long long state)
{
    FileScan::SubclientDirState message;
    message.setint64(1, job);
    message.setint64(2, level);
    message.setint64(3, time);
    if (state != 0) message.setint64(4, state);
    std::string text;
    EXPECT_EQ(eCNMsgSuccess, message.serialize(text, false));
    return text;
}

// Creates a folder with all its parents. The results of mkdir are ignored because parents usually
// exist already; a real failure shows up later, when a file is written there.
void MakeFolders(const std::string& path)
{
    std::string partial;
    // The search starts at 1 to skip the leading slash. For "/a/b" it makes "/a", then finds no
    // further slash, makes the whole path and stops.
    for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
        partial = path.substr(0, at);
        mkdir(partial.c_str(), 0755);
        if (at == std::string::npos) break;
    }
}

// One node's job-results folder of subclient 7, the store both nodes share,
// and the product home that archiving needs.
struct SDirFixture {
    // Must stay the first member: the store and dir are initialized from it, and being destroyed
    // last it outlives them.
    zutest::CTempDir temp;
    zutest::CScopedInstallation installation;
    zutest::CScopedJobInfoStore store{temp.File("store")};
    zutest::CCaptureLog log{3};
    std::string dir = temp.File("nodeA/JobResults/SC7");

    SDirFixture()
    {
        SInstallationInstance instance;
        instance.name = "Instance001";
        instance.vastelDirectory = temp.File("home");
        installation.World().DefineInstance(instance);
        MakeFolders(dir);
    }

    // The numbers 5 and 42 recur in the store's folder for a job, and 42 also names the archive,
    // 42.7z. A ref of 0 means there is no reference job. Tests destroy the returned handler at a
    // chosen point, because its destructor runs Finalize.
    std::unique_ptr<CSubclientDirHandler> Handler(long long job, unsigned long ref, const std::string& at,
                                                  const std::list<std::string>& critical = {})
    {
        return std::unique_ptr<CSubclientDirHandler>(new CSubclientDirHandler(
            5, 42, job, ref, CTimeStamp::FromUnixTime(kTime + job), 1, "sub", "key", 9, at, critical));
    }

    // Searches everything logged since the fixture was built, so a match may come from an earlier
    // handler in the same test.
    bool Logged(const std::string& fragment) { return log.Writer().Contains(fragment); }
};

// Reads the message the handler holds in memory, which can differ from the state file on disk.
long long Field(const CSubclientDirHandler& h, int id)
{
    return h.GetState().getint64(id);
}

TEST(SubclientDirHandler, LoadingDecidesWhetherThisNodeHoldsTheReferenceJobsFolder)
{
    struct SCase {
        const char* label;
        std::string state;  // "" no file
        bool criticalMissing;
        bool latest;
        long long field1;  // after construction
        const char* logged;
    };
    // Level 2 and time kTime + 6 differ from the level 1 and kTime + 9 that the handler is built
    // with, so a state loaded from the file can be told from one set for the current job.
    const std::string ofRef = StateText(6, 2, kTime + 6, 2);
    // The reference job is 6 and the current job 9 in every case. The "64 KiB or more" case
    // appends 70000 blanks to a valid state, which takes it past 65536 bytes.
    const std::vector<SCase> cases = {
        {"no state file", "", false, false, 9, "Unable to open state file ["},
        {"the reference job's state", ofRef, false, true, 6, "Local node has latest job result directory"},
        {"another job's state", StateText(5, 1, 0, 2), false, false, 9,
         "Job is in the State file [5] does not match with the reference job id [6]"},
        {"undecodable", "<FileScan::SubclientDirState", false, false, 9,
         "Failed to de-serialize FileScan::SubclientDirState object, error="},
        {"64 KiB or more", ofRef + std::string(70000, ' '), false, false, 9, "Failed to de-serialize"},
        {"a critical file missing", ofRef, true, false, 6, "does not exists; Will download from RFC"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        SDirFixture f;
        if (!c.state.empty()) zutest::WriteFile(f.dir + "/SCDirState.kxf", c.state);
        // This critical file exists in every case, so having critical files at all does not make
        // the folder count as stale; only the missing one does.
        zutest::WriteFile(f.dir + "/present", "p");
        std::list<std::string> critical{f.dir + "/present"};
        if (c.criticalMissing) critical.push_back(f.dir + "/missing");
        auto h = f.Handler(9, 6, f.dir, critical);
        EXPECT_EQ(c.latest, h->DoesLocalNodeHasLatestSCDir());
        EXPECT_EQ(f.dir + "/SCDirState.kxf", h->GetStateFileName());
        EXPECT_TRUE(f.Logged(c.logged));
        EXPECT_EQ(c.field1, Field(*h, 1));
        // Loading ends early for the reference job's state, missing critical
        // file or not; otherwise the message is the current job's.
        bool reset = c.field1 == 9;
        EXPECT_EQ(reset, f.Logged("Local node does not have latest job result directory"));
        EXPECT_EQ(reset, f.Logged("Fetch contents from reference job 6"));
        // Time and level follow the same split: 9 and 1 come from the constructor's arguments, 6
        // and 2 from the file.
        EXPECT_EQ(reset ? kTime + 9 : kTime + 6, Field(*h, 3));
        EXPECT_EQ(reset ? 1 : 2, Field(*h, 2));
    }
}

TEST(SubclientDirHandler, InitializeFetchesOnlyWhenTheFolderIsNotTheLatest)
{
    {
        SDirFixture f;
        // Without a reference job there is nothing to fetch: Initialize succeeds, the store is not
        // contacted, field 4 stays unset and the folder is still not called the latest.
        auto h = f.Handler(9, 0, f.dir);
        ASSERT_FALSE(h->Initialize(true).IsError());
        EXPECT_TRUE(f.Logged("Ref JobID not given. No need to download files from IRC"));
        EXPECT_TRUE(f.store.World().Calls().empty());
        EXPECT_FALSE(h->GetState().isSet(4));
        EXPECT_FALSE(h->DoesLocalNodeHasLatestSCDir());
    }
    {
        SDirFixture f;
        zutest::WriteFile(f.dir + "/SCDirState.kxf", StateText(6, 1, kTime, 2));
        auto h = f.Handler(9, 6, f.dir);
        ASSERT_FALSE(h->Initialize(false).IsError());
        EXPECT_TRUE(f.store.World().Calls().empty());
        // The file was loaded with 2 in this field; Initialize changes it to 1 for the time the
        // job is working on the folder.
        EXPECT_EQ(1, Field(*h, 4));
        EXPECT_TRUE(h->DoesLocalNodeHasLatestSCDir());
        EXPECT_EQ(StateText(6, 1, kTime, 2), zutest::ReadFile(f.dir + "/SCDirState.kxf")) << "1 lives in memory only";
    }
}

// Each failure leaves Initialize successful and the folder not the latest,
// with the reason in the log.
TEST(SubclientDirHandler, AFailedFetchIsLoggedAndLeavesTheFolderNotTheLatest)
{
    struct SCase {
        const char* label;
        bool archive;
        std::string list;  // the reference copy's list, "" none
        EJobInfoStoreStep fault;
        // Says which call of the step fails, counted from 1. With 0 no fault is set and the step
        // named in the case has no effect.
        int nth;
        const char* logged;
    };
    const std::vector<SCase> cases = {
        {"empty container", false, "", EJobInfoStoreStep::Fetch, 0, "Empty file list"},
        {"no active reader", false, "a\nb\n", EJobInfoStoreStep::ActiveReader, 1,
         "Failed to create metadata file download object for container [SC_DATA]"},
        {"second fetch fails", false, "a\nb\n", EJobInfoStoreStep::Fetch, 2, "error="},
        {"a name climbs out", false, "a\n../../../outside\n", EJobInfoStoreStep::Fetch, 0, "climbs out of"},
        {"an absolute name", false, "a\n/etc/passwd\n", EJobInfoStoreStep::Fetch, 0, "climbs out of"},
        {"the archive is missing", true, "a\n", EJobInfoStoreStep::Fetch, 0, "42.7z"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        SDirFixture f;
        if (!c.list.empty()) {
            // The key and numbers must match those in Handler(), and 6 is the reference job, or
            // the handler would look in another folder. A container is a folder of files plus a
            // list beside it, here SC_DATA and SC_DATA.files.
            const std::string copy = f.store.World().JobFolder("key", 5, 42, 6);
            MakeFolders(copy + "/SC_DATA");
            zutest::WriteFile(copy + "/SC_DATA/a", "A");
            zutest::WriteFile(copy + "/SC_DATA/b", "B");
            zutest::WriteFile(copy + "/SC_DATA.files", c.list);
        }
        if (c.nth != 0) f.store.World().FailStep(c.fault, c.nth);
        auto h = f.Handler(9, 6, f.dir);
        ASSERT_FALSE(h->Initialize(c.archive).IsError());
        EXPECT_FALSE(h->DoesLocalNodeHasLatestSCDir());
        EXPECT_FALSE(h->GetState().isSet(4));
        EXPECT_TRUE(f.Logged(c.logged));
        // What came before the failure stays; nothing lands outside.
        EXPECT_EQ(!c.list.empty() && c.nth != 1, FXPath::DoesPathExist(f.dir + "/a"));
        // The file b never arrives: its own fetch fails in one case, no reader opens in another,
        // and the remaining lists do not name it.
        EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/b"));
        // From nodeA/JobResults/SC7, "../../../outside" leads to the top of the temporary folder,
        // so that is where an escaped file would appear.
        EXPECT_FALSE(FXPath::DoesPathExist(f.temp.File("outside")));
    }
}

TEST(SubclientDirHandler, AHostileArchiveOrNoHomeFolderFailsTheUnpacking)
{
    for (bool home : {true, false}) {
        SCOPED_TRACE(home ? "hostile archive" : "no home folder");
        SDirFixture f;
        // Resetting removes the installed instance and with it the home folder that unpacking
        // needs.
        if (!home) f.installation.World().Reset();
        const std::string copy = f.store.World().JobFolder("key", 5, 42, 6);
        MakeFolders(copy + "/SC_DATA");
        // Unpacking starts in nodeA/JobResults, so "SC7/../../outside" would end up as
        // nodeA/outside. The name begins with the permitted folder, which is why checking the
        // prefix alone would not be enough.
        ASSERT_TRUE(zutest::WriteCraftedArchive(copy + "/SC_DATA/42.7z",
                                                {{zutest::SCraftedEntry::File, "SC7/ok", "ok", ""},
                                                 {zutest::SCraftedEntry::File, "SC7/../../outside", "x", ""}}));
        zutest::WriteFile(copy + "/SC_DATA.files", "42.7z\n");
        auto h = f.Handler(9, 6, f.dir);
        ASSERT_FALSE(h->Initialize(true).IsError());
        EXPECT_FALSE(h->DoesLocalNodeHasLatestSCDir());
        EXPECT_TRUE(f.Logged(home ? "is refused" : "Failed to get the base path to zip the files"));
        // The harmless entry comes first in the archive, so its absence shows that the entries are
        // checked before the first one is written.
        EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/ok"));
        EXPECT_FALSE(FXPath::DoesPathExist(f.temp.File("nodeA/outside")));
    }
}

// The archive unpacks into the folder above the subclient's, which holds
// the other subclients' folders and the job results: an entry anywhere but
// in this subclient's own folder is refused, and nothing is written.
TEST(SubclientDirHandler, AnArchiveEntryOutsideTheSubclientsFolderWritesNothing)
{
    // The three names are a file in a sibling's folder, a file directly in the parent, and a file
    // called just "SC7". The last lacks the slash of "SC7/" and would take the place of the folder
    // itself.
    for (const char* stray : {"SC8/BackupContent.xml", "Top.txt", "SC7"}) {
        SCOPED_TRACE(stray);
        SDirFixture f;
        const std::string sibling = f.temp.File("nodeA/JobResults/SC8");
        MakeFolders(sibling);
        // The planted file has the same path as the first stray entry, so an overwrite would show
        // in its text.
        zutest::WriteFile(sibling + "/BackupContent.xml", "the sibling's own");
        const std::string copy = f.store.World().JobFolder("key", 5, 42, 6);
        MakeFolders(copy + "/SC_DATA");
        ASSERT_TRUE(zutest::WriteCraftedArchive(copy + "/SC_DATA/42.7z", {{zutest::SCraftedEntry::File, "SC7/ok", "ok", ""},
                                                                          {zutest::SCraftedEntry::File, stray, "x", ""}}));
        zutest::WriteFile(copy + "/SC_DATA.files", "42.7z\n");
        auto h = f.Handler(9, 6, f.dir);
        ASSERT_FALSE(h->Initialize(true).IsError());
        EXPECT_FALSE(h->DoesLocalNodeHasLatestSCDir());
        EXPECT_TRUE(f.Logged(std::string("entry [") + stray + "] lies outside [SC7/]"));
        EXPECT_TRUE(f.Logged("Win32 774"));
        EXPECT_EQ("the sibling's own", zutest::ReadFile(sibling + "/BackupContent.xml"));
        EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/ok"));
        EXPECT_FALSE(FXPath::DoesPathExist(f.temp.File("nodeA/JobResults/Top.txt")));
    }
}

TEST(SubclientDirHandler, OnlyTheTwoStatesAreAccepted)
{
    SDirFixture f;
    auto h = f.Handler(9, 6, f.dir);
    // 0 and 3 lie just outside the accepted values, 1 for a folder in use and 2 for a finished
    // one. The cast is needed to pass a number that is neither.
    for (int state : {0, 3}) {
        CZuError err = h->UpdateSCDirStateFile(static_cast<CSubclientDirHandler::eUPDATE_SC_DIR_STATE>(state));
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 774));
        EXPECT_TRUE(HasMessage(err, "Invalid subclient directory state " + std::to_string(state)));
    }
    // A refused state changes neither the message in memory nor the disk.
    EXPECT_FALSE(h->GetState().isSet(4));
    EXPECT_FALSE(h->DoesLocalNodeHasLatestSCDir());
    EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/SCDirState.kxf"));
}

TEST(SubclientDirHandler, FinalizeWritesTheStateAndUploadsTheItemsInOrder)
{
    SDirFixture f;
    for (const char* name : {"a", "b", "c"}) zutest::WriteFile(f.dir + "/" + name, name);
    // Numbers above 32 bits reach the store as their low 32 bits.
    const long long job = (1LL << 32) + 9;
    // Initialize is not called on this handler, so Finalize works outside archive mode and uploads
    // the items one by one.
    CSubclientDirHandler h((1UL << 32) + 5, (1UL << 32) + 42, job, (1UL << 32) + 6, CTimeStamp::FromUnixTime(kTime),
                           1, "sub", "key", 9, f.dir);
    // With an empty list Finalize succeeds without writing a state. The destructor depends on this
    // when a handler ends with nothing to save or has already been finalized.
    EXPECT_FALSE(h.Finalize().IsError()) << "nothing listed";
    EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/SCDirState.kxf"));

    h.AddItemToProtect(f.dir + "/a");
    h.AddItemsToProtect({f.dir + "/b", f.dir + "/c"});
    // A list goes in front of what is already there, so b and c come before the a that was added
    // first. The upload keeps this order.
    EXPECT_EQ((std::vector<std::string>{f.dir + "/b", f.dir + "/c", f.dir + "/a"}), h.GetItemsToProtect());
    // The merge request reaches the store as two calls, placed after the files and before the
    // commit.
    h.SetMergeRFCFromGivenJob(4);
    EXPECT_TRUE(h.IsMergeRFCNeeded());
    ASSERT_FALSE(h.Finalize().IsError());

    // Fields 1 to 4: the job (all 64 bits), its level, its Unix time, 2.
    EXPECT_EQ(zutest::ReadFile(zutest::FixturePath("subclientdir/SCDirState.kxf")), zutest::ReadFile(f.dir + "/SCDirState.kxf"));
    EXPECT_EQ((std::vector<std::string>{"StoreFactory(key,sub,9,5,42)", "GetInstance(2)",
                                        "AddFile(SC_DATA," + f.dir + "/b)", "AddFile(SC_DATA," + f.dir + "/c)",
                                        "AddFile(SC_DATA," + f.dir + "/a)", "SetMergeContainers(true)",
                                        "SetMergeJobId(4)", "Commit(key,sub,9)"}),
              f.store.World().Calls());
    EXPECT_TRUE(f.Logged("Upload SCDir to remote file cache successful"));
    // A successful upload empties the list, and the empty list is what turns the second Finalize
    // below into a no-op.
    EXPECT_TRUE(h.GetItemsToProtect().empty());
    EXPECT_TRUE(FXPath::DoesPathExist(f.dir + "/a")) << "outside archive mode nothing is removed";

    const size_t calls = f.store.World().Calls().size();
    EXPECT_FALSE(h.Finalize().IsError());
    EXPECT_EQ(calls, f.store.World().Calls().size()) << "a second Finalize does nothing";
}

TEST(SubclientDirHandler, ArchiveModeUploadsOneArchiveAndRemovesIt)
{
    SDirFixture f;
    zutest::WriteFile(f.dir + "/CollectMap_Tot.kxf", "map");
    auto h = f.Handler(9, 0, f.dir);
    // Although there is nothing to fetch, this call is needed: its argument switches the handler
    // to archive mode for Finalize.
    ASSERT_FALSE(h->Initialize(true).IsError());
    h->AddItemToProtect(f.dir + "/CollectMap_Tot.kxf");
    ASSERT_FALSE(h->Finalize().IsError());
    // The store sees only the archive, which Finalize builds inside the subclient's own folder and
    // deletes once the commit has succeeded.
    EXPECT_EQ((std::vector<std::string>{"StoreFactory(key,sub,9,5,42)", "GetInstance(2)",
                                        "AddFile(SC_DATA," + f.dir + "/42.7z)", "Commit(key,sub,9)"}),
              f.store.World().Calls());
    EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/42.7z"));
    EXPECT_TRUE(f.Logged("Cleaning up [" + f.dir + "/42.7z]"));
    EXPECT_TRUE(f.Logged("List of items to be pushed to RFC: "));
    const std::string stored = f.store.World().JobFolder("key", 5, 42, 9) + "/SC_DATA/42.7z";
    // Entry names start with the subclient's folder because the archive is rooted one level above
    // it. Unpacking therefore starts in the parent folder too.
    EXPECT_EQ((std::vector<std::string>{"SC7/CollectMap_Tot.kxf"}), zutest::ListArchiveWithBsdtar(stored));
}

TEST(SubclientDirHandler, AShortWriteOfTheStateFileFailsFinalizeAndKeepsTheOldState)
{
    SDirFixture f;
    const std::string old = StateText(6, 1, kTime, 2);
    zutest::WriteFile(f.dir + "/SCDirState.kxf", old);
    zutest::WriteFile(f.dir + "/a", "a");
    auto h = f.Handler(9, 6, f.dir);
    h->AddItemToProtect(f.dir + "/a");
    // One handler serves all three rounds. This works because a failed Finalize keeps the item;
    // with an empty list the next round would succeed without reaching its fault.
    for (EWorkFileStep step : {EWorkFileStep::Write, EWorkFileStep::Sync, EWorkFileStep::Rename}) {
        // The last argument limits the fault to work files whose name matches, so only the writing
        // of the state file is hit.
        zutest::CScopedWorkFileFault fault(step, 1, ENOSPC, "SCDirState");
        CZuError err = h->Finalize();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOSPC)) << err.AsString();
        EXPECT_EQ(old, zutest::ReadFile(f.dir + "/SCDirState.kxf"));
        EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/SCDirState.kxf.tmp"));
        EXPECT_TRUE(f.store.World().Calls().empty()) << "nothing is sent before the state stands";
        EXPECT_EQ(1u, h->GetItemsToProtect().size());
    }
}

TEST(SubclientDirHandler, ARetryAfterAFailedUploadSendsTheSameArchive)
{
    SDirFixture f;
    MakeFolders(f.dir + "/sub");
    zutest::WriteFile(f.dir + "/sub/f", "f");
    const std::string stored = f.store.World().JobFolder("key", 5, 42, 9) + "/SC_DATA/42.7z";
    {
        auto h = f.Handler(9, 0, f.dir);
        ASSERT_FALSE(h->Initialize(true).IsError());
        // The whole folder is listed, so the archive also takes in the state file that Finalize
        // has just written there. The archive lies in the same folder but does not become an entry
        // of itself.
        h->AddItemToProtect(f.dir);
        // Only the first commit fails, so the second attempt, made by the destructor, gets
        // through.
        f.store.World().FailStep(EJobInfoStoreStep::Commit, 1);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(h->Finalize(), EIO));
        // Once packed, the listed items are replaced by the archive's path, so a retry sends the
        // finished archive and does not pack again.
        EXPECT_EQ((std::vector<std::string>{f.dir + "/42.7z"}), h->GetItemsToProtect());
        EXPECT_TRUE(FXPath::DoesPathExist(f.dir + "/42.7z")) << "kept until an upload succeeds";
        // The destructor runs Finalize again.
    }
    // Files come before the folder that holds them: "SC7/sub/f" precedes "SC7/sub/", and "SC7/" is
    // last.
    const std::vector<std::string> expected = {"SC7/SCDirState.kxf", "SC7/sub/f", "SC7/sub/", "SC7/"};
    EXPECT_EQ(expected, zutest::ListArchiveWithBsdtar(stored));
    EXPECT_FALSE(FXPath::DoesPathExist(f.dir + "/42.7z"));
    EXPECT_FALSE(f.Logged("Unable to finalize"));

    // A destructor whose Finalize fails says so and ends normally.
    {
        auto h = f.Handler(10, 0, f.dir);
        h->AddItemToProtect(f.dir + "/sub/f");
        // Nothing calls Finalize in this block, so the fault waits for the destructor at its end.
        f.store.World().FailStep(EJobInfoStoreStep::Instance, 1);
    }
    // The same text was checked to be absent above, so it can only come from this second handler.
    EXPECT_TRUE(f.Logged("Unable to finalize, error="));
}

// Job 1 runs on node A and stores its folder; job 2 runs on node B, which
// has never seen the subclient, and finds every file as job 1 left it; job 3
// back on node A finds its own copy stale (job 1's) and fetches job 2's.
TEST(SubclientDirHandover, TheNextNodeFindsTheFolderByteForByte)
{
    for (bool archive : {true, false}) {
        SCOPED_TRACE(archive ? "archive mode" : "file by file");
        SDirFixture f;
        const std::string nodeA = f.dir;
        const std::string nodeB = f.temp.File("nodeB/JobResults/SC7");
        MakeFolders(nodeB);
        std::string binary;
        // As 7 is odd, i * 7 runs through all 256 byte values in every 256 steps, so zeros and
        // line breaks are among the bytes that must survive.
        for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7) & 0xFF);
        zutest::WriteFile(nodeA + "/CollectMap_Tot.kxf", "NumColTot1.kxf|0|5\n");
        zutest::WriteFile(nodeA + "/DirChange.kxf", binary);
        std::vector<std::string> items = {nodeA + "/CollectMap_Tot.kxf", nodeA + "/DirChange.kxf"};
        // The subfolder takes part only in archive mode; the other round lists plain files alone.
        if (archive) {
            MakeFolders(nodeA + "/restart");
            zutest::WriteFile(nodeA + "/restart/restartMapTot", "1 17\n");
            items.push_back(nodeA + "/restart");
        }
        {
            auto job1 = f.Handler(1, 0, nodeA);
            ASSERT_FALSE(job1->Initialize(archive).IsError());
            job1->AddItemsToProtect(items);
            ASSERT_FALSE(job1->Finalize().IsError());
        }
        {
            // Node B has neither a state file nor the critical file, so the folder becomes the
            // latest only after Initialize has fetched job 1's files.
            auto job2 = f.Handler(2, 1, nodeB, {nodeB + "/CollectMap_Tot.kxf"});
            EXPECT_FALSE(job2->DoesLocalNodeHasLatestSCDir());
            ASSERT_FALSE(job2->Initialize(archive).IsError());
            EXPECT_TRUE(job2->DoesLocalNodeHasLatestSCDir());
            EXPECT_EQ("NumColTot1.kxf|0|5\n", zutest::ReadFile(nodeB + "/CollectMap_Tot.kxf"));
            EXPECT_EQ(binary, zutest::ReadFile(nodeB + "/DirChange.kxf"));
            if (archive) {
                EXPECT_EQ("1 17\n", zutest::ReadFile(nodeB + "/restart/restartMapTot"));
            }
            zutest::WriteFile(nodeB + "/CollectMap_Tot.kxf", "NumColTot1.kxf|0|9\n");
            // Leaving the block finalizes job 2 through its destructor, which writes the state
            // compared below and uploads the changed map.
            job2->AddItemToProtect(nodeB + "/CollectMap_Tot.kxf");
        }
        EXPECT_EQ(StateText(2, 1, kTime + 2, 2), zutest::ReadFile(nodeB + "/SCDirState.kxf"));

        // Node A's state file names job 1 while the reference job is 2. That mismatch makes the
        // folder stale even though the critical file is there.
        auto job3 = f.Handler(3, 2, nodeA, {nodeA + "/CollectMap_Tot.kxf"});
        EXPECT_FALSE(job3->DoesLocalNodeHasLatestSCDir()) << "node A holds job 1's folder";
        ASSERT_FALSE(job3->Initialize(archive).IsError());
        EXPECT_TRUE(job3->DoesLocalNodeHasLatestSCDir());
        EXPECT_EQ("NumColTot1.kxf|0|9\n", zutest::ReadFile(nodeA + "/CollectMap_Tot.kxf"));
        // Job 2 listed only the map, so this is still the file job 1 left on node A: a fetch
        // leaves files it does not bring as they are.
        EXPECT_EQ(binary, zutest::ReadFile(nodeA + "/DirChange.kxf"));
    }
}

} // namespace
