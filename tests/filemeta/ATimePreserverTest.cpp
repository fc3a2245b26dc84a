// The access-time databases: FSMeta files found below the job results, grouped
// by volume GUID, folded into each volume's database by the greatest-ctime
// rule and deleted by their exact paths; and the scan evaluator's answers.
#include "ATimeTesting.h"
#include "OwnFileTesting.h"

#include "filemeta/ATimePreserver.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXFolder.h"
#include "foundation/FXPath.h"
#include "foundation/ZuDirectory.h"
#include "testing/ScanDBFault.h"
#include "testing/SystemCallFault.h"
#include "testing/WorkFileFault.h"

#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using attest::CJobResults;
using attest::Leftovers;
using attest::Records;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(ATimePreserverFind, OnlyFilesOfFoldersNamedExactlyFSMetaFilesAreFound)
{
    CJobResults jr;
    const std::string a = jr.WriteMeta("FSMetaFiles/G1_a", "1\t1\n");
    const std::string b = jr.WriteMeta("x/y/FSMetaFiles/G2_b", "1\t1\n");
    jr.WriteMeta("fsmetafiles/G3_c", "1\t1\n");             // differs in case
    jr.WriteMeta("FSMetaFiles/sub/G4_d", "1\t1\n");         // below a meta folder
    jr.WriteMeta("G5_e", "1\t1\n");                         // not in a meta folder
    jr.WriteMeta("../outside/FSMetaFiles/G6_f", "1\t1\n");  // reached only through a link
    ASSERT_EQ(0, symlink(jr.File("outside").c_str(), jr.File("2/link").c_str()));

    CATimePreserver preserver;
    std::vector<std::string> files;
    preserver.FindAllFiles(jr.File("2"), files);
    EXPECT_EQ(Sorted({a, b}), Sorted(files));

    std::vector<std::string> none;
    preserver.FindAllFiles(jr.File("missing"), none);
    EXPECT_TRUE(none.empty());
}

TEST(ATimePreserverFind, FilesAreGroupedByTheTextBeforeTheirFirstUnderscore)
{
    CATimePreserver preserver;
    std::map<std::string, std::vector<std::string> > groups;
    preserver.SplitFilesByGUID({"/j/2/FSMetaFiles/B_2_x", "/j/2/FSMetaFiles/A_1", "/k/FSMetaFiles/B_1", "/j/C",
                                "/j/_lead"},
                               groups);
    const std::map<std::string, std::vector<std::string> > expected = {
        {"", {"/j/_lead"}},
        {"A", {"/j/2/FSMetaFiles/A_1"}},
        {"B", {"/j/2/FSMetaFiles/B_2_x", "/k/FSMetaFiles/B_1"}},
        {"C", {"/j/C"}},
    };
    EXPECT_EQ(expected, groups);
}

TEST(ATimePreserverApply, TheFirstRunMakesTheCurrentDatabaseAndConsumesItsFiles)
{
    CJobResults jr;
    const std::string f1 = jr.WriteMeta("FSMetaFiles/VOL_1", "10\t100\n11\t110\n");
    const std::string f2 = jr.WriteMeta("a/FSMetaFiles/VOL_2", "12\t120\n");
    zutest::CCaptureLog log(0);
    CATimePreserver preserver;
    ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
    EXPECT_TRUE(log.Writer().Contains("Found 2 FSMetaFiles"));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{10, 100}, {11, 110}, {12, 120}}),
              Records(jr.CurrentDB("VOL"), {10, 11, 12}));
    EXPECT_FALSE(FXPath::DoesPathExist(jr.TemporaryDB("VOL")));
    EXPECT_FALSE(FXPath::DoesPathExist(f1));
    EXPECT_FALSE(FXPath::DoesPathExist(f2));
    for (const char* left : {"VOL_SourceFile.kxf", "VOL_DestFile.kxf", "VOL.tmp", "ATimePreserver.tmp"})
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File(left))) << left;
}

TEST(ATimePreserverApply, NoFSMetaFileIsASuccessThatMakesNothing)
{
    for (bool withFolder : {false, true}) {
        SCOPED_TRACE(withFolder ? "an empty 2 folder" : "no 2 folder");
        CJobResults jr;
        if (withFolder) {
            ASSERT_FALSE(CZuDirectory::Create(jr.File("2/FSMetaFiles"), true).IsError());
        }
        zutest::CCaptureLog log(0);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_TRUE(log.Writer().Contains("Found 0 FSMetaFiles"));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("FSMetaDB")));
    }
}

TEST(ATimePreserverApply, TheGreatestCTimePerKeyIsKeptWhateverTheOrderOfTheLines)
{
    for (const char* order : {"5 then 9", "9 then 5"}) {
        SCOPED_TRACE(order);
        CJobResults jr;
        jr.WriteMeta("FSMetaFiles/G_seed", "1\t7\n2\t50\n3\t30\n");
        {
            CATimePreserver seed;
            ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
        }
        const bool fiveFirst = std::string(order) == "5 then 9";
        jr.WriteMeta("FSMetaFiles/G_a", fiveFirst ? "1\t5\n" : "1\t9\n");
        jr.WriteMeta("FSMetaFiles/G_b", std::string(fiveFirst ? "1\t9\n" : "1\t5\n") + "2\t49\n3\t30\n4\t1\n");
        zutest::CCaptureLog log(7);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 9}, {2, 50}, {3, 30}, {4, 1}}),
                  Records(jr.CurrentDB("G"), {1, 2, 3, 4}));
        int updates = 0;
        for (const std::string& text : log.Writer().Texts())
            if (text.find("Update record from") != std::string::npos) ++updates;
        EXPECT_EQ(1, updates) << "an equal or smaller ctime changes and logs nothing";
    }
}

TEST(ATimePreserverApply, LinesAreReadAsTheFSMetaFormatWritesThem)
{
    struct SCase {
        const char* name;
        std::vector<std::string> files; // one group, in list order
        std::map<uint64_t, uint64_t> records;
        std::string rejects; // the lines kept for want of a key and ctime, in sorted order
    } cases[] = {
        {"leading white space and a CR before the LF", {"  7\t 70\r\n8\t80\t extra\tfields\n"}, {{7, 70}, {8, 80}}, ""},
        {"empty lines", {"\n\n9\t90\n\n"}, {{9, 90}}, ""},
        {"a last line without its LF is a line of its own", {"1\t10\n2\t2", "0\n3\t30\n"}, {{1, 10}, {2, 2}, {3, 30}},
         "0\n"},
        {"a line without a TAB", {"5 50\n6\t60\n"}, {{6, 60}}, "5 50\n"},
        {"a field that is no number", {"x\t1\n2\ty\n3\t-4\n4\t40\n"}, {{4, 40}}, "2\ty\n3\t-4\nx\t1\n"},
        {"a number beyond 64 bits", {"18446744073709551616\t1\n5\t18446744073709551615\n"},
         {{5, 18446744073709551615ull}}, "18446744073709551616\t1\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CJobResults jr;
        // Names in list order within the group: the listing order of one
        // folder is the file system's, so each file has a folder of its own.
        for (size_t i = 0; i < c.files.size(); ++i)
            jr.WriteMeta("d" + std::to_string(i) + "/FSMetaFiles/G_" + std::to_string(i), c.files[i]);
        CATimePreserver preserver;
        std::vector<std::string> files;
        for (size_t i = 0; i < c.files.size(); ++i)
            files.push_back(jr.File("2/d" + std::to_string(i) + "/FSMetaFiles/G_" + std::to_string(i)));
        ASSERT_FALSE(preserver.initialize().IsError());
        ASSERT_FALSE(preserver.GetJobResultsDirectory().IsError());
        ASSERT_FALSE(preserver.ApplyFilesToDatabase("G", files).IsError());
        std::set<uint64_t> keys = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20};
        EXPECT_EQ(c.records, Records(jr.CurrentDB("G"), keys));
        const std::string rejects = jr.File("FSMetaDB/G_Rejects.kxf");
        EXPECT_EQ(c.rejects, FXPath::DoesPathExist(rejects) ? zutest::ReadFile(rejects) : std::string());
        for (const std::string& file : files) EXPECT_FALSE(FXPath::DoesPathExist(file));
    }
}

TEST(ATimePreserverApply, RecordsTheDatabaseRefusesAreKeptCountedAndNeverBlockTheVolume)
{
    CJobResults jr;
    jr.WriteMeta("FSMetaFiles/G_seed", "1\t10\n");
    {
        CATimePreserver seed;
        ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
    }
    const std::string meta = jr.WriteMeta("FSMetaFiles/G_a", "1\t11\n2\t20\n3\t30\n4\t40\n");
    {
        // The add of key 2 and the update of key 1 are refused.
        zutest::CScopedScanDBFault fault("KxScanDBObjectAddDBRecord", 1);
        KxScanDBFaults::Fail("KxScanDBObjectUpdateDBRecord", 1);
        zutest::CCaptureLog log(0);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_EQ(2u, preserver.GetRejectedRecordCount());
        EXPECT_TRUE(log.Writer().Contains("2 FSMeta records could not be stored in their databases"));
    }
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}, {3, 30}, {4, 40}}), Records(jr.CurrentDB("G"), {1, 2, 3, 4}));
    EXPECT_EQ("1\t11\n2\t20\n", zutest::ReadFile(jr.File("FSMetaDB/G_Rejects.kxf")));
    EXPECT_FALSE(FXPath::DoesPathExist(meta));

    // The same records refused again are kept once; a new one is added.
    jr.WriteMeta("FSMetaFiles/G_b", "2\t20\n5\t50\n");
    {
        zutest::CScopedScanDBFault fault("KxScanDBObjectAddDBRecord", 1, 2);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_EQ(2u, preserver.GetRejectedRecordCount());
    }
    EXPECT_EQ("1\t11\n2\t20\n5\t50\n", zutest::ReadFile(jr.File("FSMetaDB/G_Rejects.kxf")));

    // Where the rejects cannot be kept, nothing is consumed.
    jr.WriteMeta("FSMetaFiles/G_c", "6\t60\n");
    {
        zutest::CScopedScanDBFault fault("KxScanDBObjectAddDBRecord", 1);
        zutest::CScopedWorkFileFault full(EWorkFileStep::Write, 1, ENOSPC, "G_Rejects.kxf");
        CATimePreserver preserver;
        CZuError e = preserver.FindAndApplyCTimeMetaFiles();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
    }
    EXPECT_TRUE(FXPath::DoesPathExist(jr.File("2/FSMetaFiles/G_c")));
    EXPECT_EQ("1\t11\n2\t20\n5\t50\n", zutest::ReadFile(jr.File("FSMetaDB/G_Rejects.kxf")));
}

// The refused records and the database stand synced before the first
// FSMeta file goes, and the deletions are synced after it; a failed sync of
// the rejects file consumes nothing.
TEST(ATimePreserverApply, NothingIsDeletedBeforeTheFoldIsDurable)
{
    CJobResults jr;
    const std::string a = jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n2\t20\n");
    const std::string b = jr.WriteMeta("x/FSMetaFiles/G_b", "3\t30\n");
    {
        zutest::CScopedScanDBFault refused("KxScanDBObjectAddDBRecord", 2);
        zutest::CScopedSystemCallFault failed(ESystemCall::Fsync, 1, EIO, "G_Rejects.kxf");
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        CZuError e = preserver.FindAndApplyCTimeMetaFiles();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
    }
    EXPECT_TRUE(FXPath::DoesPathExist(a));
    EXPECT_TRUE(FXPath::DoesPathExist(b));

    std::vector<std::string> calls;
    {
        zutest::CScopedScanDBFault refused("KxScanDBObjectAddDBRecord", 2);
        zutest::CScopedSystemCallRecord record;
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        for (const SSystemCallRecord& r : record.Calls()) {
            const std::string kind = r.call == ESystemCall::Fsync ? "fsync " : r.call == ESystemCall::Unlink ? "unlink " : "other ";
            calls.push_back(kind + (r.path.compare(0, jr.Path().size(), jr.Path()) == 0 ? r.path.substr(jr.Path().size()) : r.path));
        }
    }
    EXPECT_EQ("2\t20\n", zutest::ReadFile(jr.File("FSMetaDB/G_Rejects.kxf")));
    auto at = [&](const std::string& call) {
        return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
    };
    auto last = [&](const std::string& call) {
        auto found = std::find(calls.rbegin(), calls.rend(), call);
        return found == calls.rend() ? calls.size() : static_cast<size_t>(calls.rend() - found - 1);
    };
    SCOPED_TRACE(::testing::PrintToString(calls));
    ASSERT_LT(at("unlink /2/FSMetaFiles/G_a"), calls.size());
    ASSERT_LT(at("unlink /2/x/FSMetaFiles/G_b"), calls.size());
    const size_t firstDeletion = std::min(at("unlink /2/FSMetaFiles/G_a"), at("unlink /2/x/FSMetaFiles/G_b"));
    EXPECT_LT(at("fsync /FSMetaDB/G_Rejects.kxf"), firstDeletion);
    EXPECT_LT(at("fsync /FSMetaDB"), firstDeletion); // the rejects file's name, made by the failed run
    EXPECT_LT(at("fsync /FSMetaDB/G_Rejects.kxf"), at("fsync /FSMetaDB"));
    EXPECT_LT(at("unlink /2/FSMetaFiles/G_a"), last("fsync /2/FSMetaFiles"));
    EXPECT_LT(last("fsync /2/FSMetaFiles"), calls.size());
    EXPECT_LT(at("unlink /2/x/FSMetaFiles/G_b"), last("fsync /2/x/FSMetaFiles"));
    EXPECT_LT(last("fsync /2/x/FSMetaFiles"), calls.size());
}

// A folder sync that fails fails the run: the rejects file's name, or the
// deletions of consumed FSMeta files, may not survive a crash. Nothing is
// lost, and the next run keeps each record once.
TEST(ATimePreserverApply, AFailedFolderSyncFailsTheRunAndTheNextRunKeepsEachRecordOnce)
{
    struct SRow {
        const char* name;
        const char* folder; // below the job results
        int nth;            // the folder's fsync among the calls on paths holding it
    } rows[] = {
        {"the rejects folder", "FSMetaDB", 2}, // after the rejects file's own
        {"an FSMeta folder", "2/FSMetaFiles", 1},
        {"the other FSMeta folder", "2/x/FSMetaFiles", 1},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CJobResults jr;
        jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n2\t20\n");
        jr.WriteMeta("x/FSMetaFiles/G_b", "3\t30\n");
        zutest::CCaptureLog quiet(-1);
        // Key 2 is refused in both runs, so that the rejects file is made.
        {
            zutest::CScopedScanDBFault refused("KxScanDBObjectAddDBRecord", 2);
            zutest::CScopedSystemCallFault failed(ESystemCall::Fsync, row.nth, EIO, jr.File(row.folder));
            CATimePreserver preserver;
            CZuError e = preserver.FindAndApplyCTimeMetaFiles();
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        }
        {
            zutest::CScopedScanDBFault refused("KxScanDBObjectAddDBRecord", 2);
            CATimePreserver preserver;
            CZuError e = preserver.FindAndApplyCTimeMetaFiles();
            ASSERT_FALSE(e.IsError()) << e.AsString();
        }
        EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}, {3, 30}}), Records(jr.CurrentDB("G"), {1, 2, 3}));
        EXPECT_EQ("2\t20\n", zutest::ReadFile(jr.File("FSMetaDB/G_Rejects.kxf")));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("2/FSMetaFiles/G_a")));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("2/x/FSMetaFiles/G_b")));
        EXPECT_EQ(std::vector<std::string>(), Leftovers(jr.Path())) << "the failed clean-up's work files";
    }
}

// The work files of runs that ended are removed by the next run, for a
// volume with nothing left to fold too; what is not plainly such a file of
// the service's own (another user's, a link, a second name, a temporary of a
// process that lives, the files of a run that holds its volume's mutex)
// stays as it is.
TEST(ATimePreserverApply, TheNextRunRemovesOnlyTheWorkFilesThatEndedRunsLeft)
{
    CJobResults jr;
    jr.WriteMeta("FSMetaFiles/G_seed", "1\t10\n");
    {
        zutest::CCaptureLog quiet(-1);
        CATimePreserver seed;
        ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
    }
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(ended, waitpid(ended, nullptr, 0));
    const std::string dead = "/FSMetaDB/G_CurrentDB/KxScanDB.sqlite.tmp." + std::to_string(ended);
    // One that ended and was not waited for yet: it runs no more code.
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    siginfo_t info;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT));
    const std::string zombieCopy = "/FSMetaDB/G_CurrentDB/KxScanDB.sqlite.tmp." + std::to_string(zombie);
    zutest::WriteFile(jr.Path() + zombieCopy, "db");
    const std::string live = "/FSMetaDB/G_CurrentDB/KxScanDB.sqlite.tmp." + std::to_string(getpid());
    ASSERT_FALSE(CZuDirectory::Create(jr.File("ATimePreserver.tmp/G_Sort"), true).IsError());
    for (const char* name : {"G_SourceFile.kxf", "G_DestFile.kxf", "G.tmp", "ATimePreserver.tmp/G_Sort/chunk.0",
                             "ATimePreserver.tmp/G_Sort/G.tmp.sorted", "L_SourceFile.kxf"})
        zutest::WriteFile(jr.File(name), "1\t10\n");
    zutest::WriteFile(jr.Path() + dead, "db");
    zutest::WriteFile(jr.Path() + live, "db");
    zutest::CTempDir elsewhere;
    const std::string victim = elsewhere.File("victim");
    zutest::WriteFile(victim, "keep");
    ASSERT_EQ(0, symlink(victim.c_str(), jr.File("H_SourceFile.kxf").c_str()));
    ASSERT_EQ(0, link(victim.c_str(), jr.File("H_DestFile.kxf").c_str()));
    std::vector<std::string> stay = {"/H_DestFile.kxf", "/H_SourceFile.kxf", "/L_SourceFile.kxf", live};
    if (geteuid() == 0) {
        // Another user's file, and another user's sort folder with a file of
        // theirs in it.
        zutest::WriteFile(jr.File("K_SourceFile.kxf"), "theirs");
        ASSERT_EQ(0, chown(jr.File("K_SourceFile.kxf").c_str(), 65534, 65534));
        ASSERT_FALSE(CZuDirectory::Create(jr.File("ATimePreserver.tmp/K_Sort"), true).IsError());
        zutest::WriteFile(jr.File("ATimePreserver.tmp/K_Sort/chunk.0"), "theirs");
        ASSERT_EQ(0, chown(jr.File("ATimePreserver.tmp/K_Sort/chunk.0").c_str(), 65534, 65534));
        ASSERT_EQ(0, chown(jr.File("ATimePreserver.tmp/K_Sort").c_str(), 65534, 65534));
        stay.insert(stay.end(), {"/ATimePreserver.tmp", "/ATimePreserver.tmp/K_Sort",
                                 "/ATimePreserver.tmp/K_Sort/chunk.0", "/K_SourceFile.kxf"});
    }
    std::sort(stay.begin(), stay.end());
    {
        KxNamedMutex running("L"); // a run of volume L is under way
        ASSERT_TRUE(running.lock());
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        running.unlock();
    }
    EXPECT_EQ(stay, Leftovers(jr.Path()));
    EXPECT_EQ("keep", zutest::ReadFile(victim));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}}), Records(jr.CurrentDB("G"), {1}));
    EXPECT_EQ(zombie, waitpid(zombie, nullptr, 0));
}

// The source work file and the rejects file are appended to only as
// regular files of this process's own, and the destination work file and
// the sort output are made only where no such file of another stands (the
// sort's renames would replace it): what another user puts at any of these
// names (where they can write the folder) fails the run at once with a
// clear error, is left as it stands, and nothing is consumed.
TEST(ATimePreserverApply, AnAppendRefusesWhatAnotherUserPutsAtItsName)
{
    using owntest::EPlant;
    for (const char* name : {"G_SourceFile.kxf", "FSMetaDB/G_Rejects.kxf", "G_DestFile.kxf", "G.tmp"}) {
        for (EPlant plant : {EPlant::Link, EPlant::Fifo, EPlant::OthersFile}) {
            SCOPED_TRACE(std::string(name) + ", " + owntest::PlantName(plant));
            CJobResults jr;
            const std::string meta = jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n2\t20\n");
            ASSERT_FALSE(CZuDirectory::Create(jr.File("FSMetaDB"), true).IsError());
            owntest::CVictim victim;
            if (!owntest::Plant(plant, jr.File(name), victim)) continue; // another user needs root
            const int answer = owntest::RunBounded([&] {
                zutest::CCaptureLog quiet(-1);
                KxScanDBFaults::Reset();
                KxScanDBFaults::Fail("KxScanDBObjectAddDBRecord", 2); // so that the rejects file is written
                CATimePreserver preserver;
                const CZuError e = preserver.FindAndApplyCTimeMetaFiles();
                if (!e.IsError()) return 1;
                fprintf(stderr, "%s\n", e.AsString().c_str());
                return e.AsString().find("is no regular file of this process's own") != std::string::npos ? 0 : 2;
            });
            EXPECT_EQ(0, answer) << "1: the run succeeded, 2: another error, -14: it waited";
            owntest::ExpectPlantUntouched(plant, jr.File(name), victim);
            EXPECT_EQ("1\t10\n2\t20\n", zutest::ReadFile(meta));
        }
    }
}

// An FSMeta file is read only as a regular file of the service's own: what
// another user who can write an FSMeta folder puts at an FSMeta name (a
// link to a root file of FSMeta lines, a FIFO that a writer keeps open with
// a record in it, a file of their own) is neither read nor deleted, and the
// run folds the other files.
TEST(ATimePreserverApply, WhatAnotherUserPutsAtAnFSMetaNameIsLeftUnread)
{
    using owntest::EPlant;
    const std::string lines = "5\t50\n";
    for (EPlant plant : {EPlant::Link, EPlant::Fifo, EPlant::OthersFile}) {
        SCOPED_TRACE(owntest::PlantName(plant));
        CJobResults jr;
        const std::string own = jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n");
        const std::string planted = jr.File("2/FSMetaFiles/G_b");
        owntest::CVictim victim(lines);
        if (!owntest::Plant(plant, planted, victim, lines)) continue; // another user needs root
        auto_handle writer(plant == EPlant::Fifo ? open(planted.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1);
        if (plant == EPlant::Fifo)
            ASSERT_EQ(static_cast<ssize_t>(lines.size()), write(writer.get(), lines.data(), lines.size()));
        const int answer = owntest::RunBounded(
            [&] {
                zutest::CCaptureLog quiet(-1);
                CATimePreserver preserver;
                const CZuError e = preserver.FindAndApplyCTimeMetaFiles();
                if (e.IsError()) fprintf(stderr, "%s\n", e.AsString().c_str());
                return e.IsError() ? 1 : 0;
            },
            10);
        EXPECT_EQ(0, answer) << "1: the run failed, -14: it waited";
        EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}}), Records(jr.CurrentDB("G"), {1, 5}));
        EXPECT_FALSE(FXPath::DoesPathExist(own));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("FSMetaDB/G_Rejects.kxf")));
        owntest::ExpectPlantUntouched(plant, planted, victim, lines);
        if (plant == EPlant::Fifo) {
            char back[16];
            EXPECT_EQ(static_cast<ssize_t>(lines.size()), read(writer.get(), back, sizeof back)) << "the record was read";
        }
    }
}

namespace {

// Changes what the join has read before the merge and the clean-up, as a
// writer or another user can.
class CChangingPreserver : public CATimePreserver {
public:
    explicit CChangingPreserver(std::function<void()> change) : m_change(std::move(change)) {}
    CZuError AppendAndSortMetaFiles(std::string guid, std::vector<std::string> files) override
    {
        const CZuError e = CATimePreserver::AppendAndSortMetaFiles(guid, files);
        m_change();
        return e;
    }

private:
    std::function<void()> m_change;
};

} // namespace

// The clean-up deletes an FSMeta file only while its name leads to the file
// the join read, as it was read: one written to since, or put at the name
// since, keeps its records for the next run, which folds them.
TEST(ATimePreserverApply, AnFSMetaFileChangedSinceTheJoinReadItIsLeftForTheNextRun)
{
    struct SRow {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* left; // what the file holds after the run
    } rows[] = {
        {"appended to", [](const std::string& path) { std::ofstream(path, std::ios::app) << "2\t20\n"; },
         "1\t10\n2\t20\n"},
        {"replaced by a new file",
         [](const std::string& path) {
             zutest::WriteFile(path + ".new", "2\t20\n");
             ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
         },
         "2\t20\n"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CJobResults jr;
        const std::string meta = jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n");
        {
            zutest::CCaptureLog quiet(-1);
            CChangingPreserver preserver([&] { row.change(meta); });
            ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        }
        EXPECT_EQ(row.left, zutest::ReadFile(meta));
        {
            zutest::CCaptureLog quiet(-1);
            CATimePreserver preserver;
            ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        }
        EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}, {2, 20}}), Records(jr.CurrentDB("G"), {1, 2}));
        EXPECT_FALSE(FXPath::DoesPathExist(meta));
    }
}

// Each call of a run through the system-call seam failed in turn: whatever
// the run answers, the next clean run leaves every record once in the
// database, no FSMeta file and no work file.
TEST(ATimePreserverApply, EachFailedSystemCallLeavesTheNextRunEveryRecordOnce)
{
    auto write = [](const CJobResults& jr) {
        jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n2\t20\n");
        jr.WriteMeta("x/FSMetaFiles/G_b", "3\t30\n");
    };
    std::vector<SSystemCallRecord> calls;
    {
        CJobResults jr;
        write(jr);
        zutest::CCaptureLog quiet(-1);
        zutest::CScopedSystemCallRecord record;
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        calls = record.Calls();
    }
    std::map<ESystemCall, int> counts;
    for (const SSystemCallRecord& call : calls) {
        const int nth = ++counts[call.call];
        SCOPED_TRACE(call.path + " #" + std::to_string(nth));
        CJobResults jr;
        write(jr);
        zutest::CCaptureLog quiet(-1);
        {
            zutest::CScopedSystemCallFault failed(call.call, nth, EIO);
            CATimePreserver preserver;
            preserver.FindAndApplyCTimeMetaFiles().IgnoreError(); // either answer; the next run tells
        }
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}, {2, 20}, {3, 30}}), Records(jr.CurrentDB("G"), {1, 2, 3}));
        EXPECT_EQ(std::vector<std::string>(), Leftovers(jr.Path()));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("2/FSMetaFiles/G_a")));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.File("2/x/FSMetaFiles/G_b")));
    }
    EXPECT_GE(counts[ESystemCall::Unlink], 4) << "two FSMeta files and two work files";
}

// The clean-up removes the work files and the sort folder's files only while
// they are what the run made: another user's file put in their place once
// the join is done stays.
TEST(ATimePreserverApply, TheCleanUpLeavesWhatAnotherUserPutInPlaceOfAWorkFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "another user's files need root";
    CJobResults jr;
    const std::string meta = jr.WriteMeta("FSMetaFiles/G_a", "1\t10\n");
    const std::string source = jr.File("G_SourceFile.kxf");
    const std::string sorting = jr.File("ATimePreserver.tmp/G_Sort/theirs");
    {
        zutest::CCaptureLog quiet(-1);
        CChangingPreserver preserver([&] {
            for (const std::string& path : {source, sorting}) {
                zutest::WriteFile(path + ".new", "theirs\n");
                ASSERT_EQ(0, chown((path + ".new").c_str(), 65534, 65534));
                ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
            }
        });
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
    }
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}}), Records(jr.CurrentDB("G"), {1}));
    EXPECT_FALSE(FXPath::DoesPathExist(meta));
    EXPECT_EQ("theirs\n", zutest::ReadFile(source));
    EXPECT_EQ("theirs\n", zutest::ReadFile(sorting));
}

// Each run appends its refused records to the rejects file, the same file:
// a last line that a write cut short is cut away, never glued to; a run
// holds one batch at a time, and the lines of a run that failed after
// keeping some are not kept twice by the next.
TEST(ATimePreserverApply, TheRejectsFileIsAppendedToWholeLinesOnly)
{
    CJobResults jr;
    ASSERT_FALSE(CZuDirectory::Create(jr.File("FSMetaDB"), true).IsError());
    const std::string rejects = jr.File("FSMetaDB/G_Rejects.kxf");
    zutest::WriteFile(rejects, "1\t11\n9\t9");
    struct stat before;
    ASSERT_EQ(0, stat(rejects.c_str(), &before));
    jr.WriteMeta("FSMetaFiles/G_a", "2\t20\n3\t30\n");
    {
        zutest::CScopedScanDBFault refused("KxScanDBObjectAddDBRecord", 1);
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
    }
    EXPECT_EQ("1\t11\n2\t20\n", zutest::ReadFile(rejects));
    struct stat after;
    ASSERT_EQ(0, stat(rejects.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Lines that hold no record are kept as they stand: three of them fill a
    // batch, which goes to the file while the merge goes on; the fourth
    // waits for the end of the merge, where its write fails.
    const std::string big = std::string(400000, 'a') + "\n" + std::string(400000, 'b') + "\n" +
                            std::string(400000, 'c') + "\n";
    const std::string meta = jr.WriteMeta("FSMetaFiles/G_b", big + "d\n");
    {
        zutest::CScopedWorkFileFault full(EWorkFileStep::Write, 2, ENOSPC, "G_Rejects.kxf");
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        EXPECT_TRUE(FXErrorUtil::IsErrNo(preserver.FindAndApplyCTimeMetaFiles(), ENOSPC));
    }
    EXPECT_EQ("1\t11\n2\t20\n" + big, zutest::ReadFile(rejects));
    EXPECT_TRUE(FXPath::DoesPathExist(meta));
    {
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_EQ(4u, preserver.GetRejectedRecordCount());
    }
    EXPECT_EQ("1\t11\n2\t20\n" + big + "d\n", zutest::ReadFile(rejects));
    EXPECT_FALSE(FXPath::DoesPathExist(meta));
}

// A run that refuses nothing still cuts a stopped run's torn line away, and
// the cut is durable before the run does anything else: a crash after the
// run consumed its files must not bring the torn line back to be glued to
// the next append. A sync that fails stops the run with nothing consumed.
TEST(ATimePreserverApply, ATornRejectsLineIsCutAndSyncedBeforeTheRunGoesOn)
{
    CJobResults jr;
    ASSERT_FALSE(CZuDirectory::Create(jr.File("FSMetaDB"), true).IsError());
    const std::string rejects = jr.File("FSMetaDB/G_Rejects.kxf");
    zutest::WriteFile(rejects, "1\t11\n9\t9");
    jr.WriteMeta("FSMetaFiles/G_a", "2\t20\n");
    std::vector<std::string> calls;
    {
        zutest::CScopedSystemCallRecord record;
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        const char* kinds[] = {"fsync ", "ftruncate ", "unlink ", "rmdir ", "rename "};
        for (const SSystemCallRecord& r : record.Calls())
            calls.push_back(kinds[static_cast<int>(r.call)] +
                            (r.path.compare(0, jr.Path().size(), jr.Path()) == 0 ? r.path.substr(jr.Path().size()) : r.path));
    }
    EXPECT_EQ("1\t11\n", zutest::ReadFile(rejects));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{2, 20}}), Records(jr.CurrentDB("G"), {1, 2, 9}));
    SCOPED_TRACE(::testing::PrintToString(calls));
    const auto cut = std::find(calls.begin(), calls.end(), "ftruncate /FSMetaDB/G_Rejects.kxf");
    ASSERT_NE(calls.end(), cut);
    ASSERT_NE(calls.end(), cut + 1);
    EXPECT_EQ("fsync /FSMetaDB/G_Rejects.kxf", *(cut + 1));

    zutest::WriteFile(rejects, "1\t11\n9\t9");
    const std::string meta = jr.WriteMeta("FSMetaFiles/G_b", "3\t30\n");
    {
        zutest::CScopedSystemCallFault failed(ESystemCall::Fsync, 1, EIO, "G_Rejects.kxf");
        zutest::CCaptureLog quiet(-1);
        CATimePreserver preserver;
        CZuError e = preserver.FindAndApplyCTimeMetaFiles();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
    }
    EXPECT_TRUE(FXPath::DoesPathExist(meta));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{2, 20}}), Records(jr.CurrentDB("G"), {1, 2, 3, 9}));
}

TEST(ATimePreserverApply, TheJoinedFileIsTheGroupsBytesInGroupOrder)
{
    CJobResults jr;
    const std::string a = jr.WriteMeta("FSMetaFiles/G_a", "2\t2");
    const std::string b = jr.WriteMeta("FSMetaFiles/G_b", "0\n1\t1\n");
    CATimePreserver preserver;
    ASSERT_FALSE(preserver.GetJobResultsDirectory().IsError());
    ASSERT_FALSE(preserver.AppendAndSortMetaFiles("G", {a, b}).IsError());
    // A line end after the file whose last line had none.
    EXPECT_EQ("2\t2\n0\n1\t1\n", zutest::ReadFile(jr.File("G_SourceFile.kxf")));
    EXPECT_EQ("0\n1\t1\n2\t2\n", zutest::ReadFile(jr.File("G_DestFile.kxf")));
    EXPECT_EQ(jr.File("FSMetaDB/G_TemporaryDB"), preserver.GetCTimeDBPaths("G", 0));
    EXPECT_EQ(jr.File("FSMetaDB/G_CurrentDB"), preserver.GetCTimeDBPaths("G", 1));
    EXPECT_EQ("", preserver.GetCTimeDBPaths("G", 2));
    EXPECT_EQ(jr.File("ATimePreserver.tmp/.._Sort"), preserver.GetSortFolder(".."));

    std::ofstream unused;
    const CZuError e = preserver.AppendMetaFiles(unused, jr.File("none"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(std::string::npos, e.AsString().find("Open(" + jr.File("none") + ") failed due to error=[fail bit]"));
}

namespace {

// A writer that leaves a new FSMeta file while the run is under way.
class CLateWriterPreserver : public CATimePreserver {
public:
    explicit CLateWriterPreserver(const std::string& late) : m_late(late) {}
    CZuError AppendAndSortMetaFiles(std::string guid, std::vector<std::string> files) override
    {
        zutest::WriteFile(m_late, "77\t77\n");
        return CATimePreserver::AppendAndSortMetaFiles(guid, files);
    }

private:
    std::string m_late;
};

} // namespace

TEST(ATimePreserverApply, ANameHoldingWildcardsDeletesOnlyItself)
{
    CJobResults jr;
    const std::string wild = jr.WriteMeta("FSMetaFiles/G_1*", "1\t1\n");
    const std::string set = jr.WriteMeta("FSMetaFiles/G_[ab]", "2\t2\n");
    // Written after the listing: "G_a" before the run starts, "G_1late"
    // while it runs; "[ab]" and "1*" taken as patterns would match them.
    const std::string late = jr.File("2/FSMetaFiles/G_1late");
    const std::string lateToo = jr.File("2/FSMetaFiles/G_a");
    zutest::WriteFile(lateToo, "88\t88\n");
    CLateWriterPreserver preserver(late);
    ASSERT_FALSE(preserver.initialize().IsError());
    ASSERT_FALSE(preserver.GetJobResultsDirectory().IsError());
    ASSERT_FALSE(preserver.ApplyFilesToDatabase("G", {wild, set}).IsError());
    EXPECT_FALSE(FXPath::DoesPathExist(wild));
    EXPECT_FALSE(FXPath::DoesPathExist(set));
    EXPECT_EQ("77\t77\n", zutest::ReadFile(late)) << "never applied, so never deleted";
    EXPECT_EQ("88\t88\n", zutest::ReadFile(lateToo));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 1}, {2, 2}}), Records(jr.CurrentDB("G"), {1, 2, 77, 88}));
}

TEST(ATimePreserverApply, AFailedGuidStopsTheRunAndTheNextRunStartsItAfresh)
{
    CJobResults jr;
    const std::string a = jr.WriteMeta("FSMetaFiles/A_1", "1\t1\n");
    const std::string b = jr.WriteMeta("FSMetaFiles/B_1", "2\t2\n");
    {
        // The first database open is that of A: it fails after A's temporary
        // folder was prepared.
        zutest::CScopedScanDBFault fault("KxScanDBObjectInitialize", 1);
        CATimePreserver preserver;
        const CZuError e = preserver.FindAndApplyCTimeMetaFiles();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        const std::string text = e.AsString();
        EXPECT_NE(std::string::npos, text.find("Cannot apply FSMetaFiles to the Database for A"));
        EXPECT_NE(std::string::npos, text.find("Cannot Initialize the Database in Directory"));
        EXPECT_NE(std::string::npos, text.find("Cannot Apply CTime MetaFiles to the Databases"));
    }
    EXPECT_TRUE(FXPath::DoesPathExist(a));
    EXPECT_TRUE(FXPath::DoesPathExist(b));
    EXPECT_TRUE(FXFolder::DoesFolderExist(jr.TemporaryDB("A")));
    EXPECT_FALSE(FXPath::DoesPathExist(jr.CurrentDB("A")));
    EXPECT_FALSE(FXPath::DoesPathExist(jr.TemporaryDB("B"))) << "B is not touched";

    CATimePreserver again;
    ASSERT_FALSE(again.FindAndApplyCTimeMetaFiles().IsError());
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 1}}), Records(jr.CurrentDB("A"), {1, 2}));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{2, 2}}), Records(jr.CurrentDB("B"), {1, 2}));
}

TEST(ATimePreserverApply, ATemporaryFolderLeftByAnInterruptedRunIsResetFirst)
{
    for (bool removeFails : {false, true}) {
        SCOPED_TRACE(removeFails ? "its database files cannot be removed" : "its database files are removed");
        CJobResults jr;
        jr.WriteMeta("FSMetaFiles/G_1", "1\t10\n");
        {
            CATimePreserver seed;
            ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
        }
        // An interrupted run's working copy, holding a record it never applied.
        ASSERT_FALSE(CZuDirectory::Create(jr.TemporaryDB("G"), true).IsError());
        {
            KxScanDBImports library;
            KxScanDBPtr db = library.CreateScanObject(library.CreateEmptyBackupTimeRecordObject());
            ASSERT_FALSE(library.KxScanDBObjectInitialize(db, jr.TemporaryDB("G")).IsError());
            ASSERT_FALSE(library.KxScanDBObjectAddDBRecord(db, library.CreateBackupTimeRecordObject(99, 99)).IsError());
            ASSERT_FALSE(library.KxScanDBObjectClose(db).IsError());
        }
        zutest::WriteFile(jr.TemporaryDB("G") + "/junk", "x");
        jr.WriteMeta("FSMetaFiles/G_2", "2\t20\n");
        zutest::CScopedScanDBFault fault;
        if (removeFails) KxScanDBFaults::Fail("KxScanDBObjectRemove", 1);
        zutest::CCaptureLog log(0);
        CATimePreserver preserver;
        ASSERT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
        EXPECT_EQ(removeFails, log.Writer().Contains("Cannot remove Database files in"));
        EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 10}, {2, 20}}), Records(jr.CurrentDB("G"), {1, 2, 99}));
        EXPECT_FALSE(FXPath::DoesPathExist(jr.TemporaryDB("G")));
    }
}

TEST(ATimePreserverApply, PlatformFailuresAreReportedWithTheirTexts)
{
    struct SCase {
        const char* call;
        int64_t code;
        const char* text;
    } cases[] = {
        {"CreateEmptyBackupTimeRecordObject", 14, "Cannot create a BackupTime record object"},
        {"CreateScanObject", 14, "Cannot create KxScanDB Object"},
        {"CreateBackupTimeRecordObject", 14, "Cannot create new BackupTime Record Object"},
        {"KxScanDBObjectCheckDBRecord", 1627, "Cannot check whether the record exists in the Database FileKey=1 CTime=1"},
        {"KxScanDBObjectCopy", 1627, "Copying VolumeCTimeDB from"},
        {"KxScanDBObjectClose", 1627, "Cannot close the VolumeCTimeDB for G"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.call);
        CJobResults jr;
        const std::string meta = jr.WriteMeta("FSMetaFiles/G_1", "1\t1\n");
        zutest::CScopedScanDBFault fault(c.call, 1);
        CATimePreserver preserver;
        const CZuError e = preserver.FindAndApplyCTimeMetaFiles();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, c.code)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find(c.text)) << e.AsString();
        EXPECT_TRUE(FXPath::DoesPathExist(meta)) << "a failed run consumes nothing";
    }
}

TEST(ATimePreserverApply, AnUnknownJobResultsFolderIsError1627)
{
    zutest::CScopedSettings none;
    CATimePreserver preserver;
    const CZuError e = preserver.FindAndApplyCTimeMetaFiles();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_NE(std::string::npos, e.AsString().find("Error 0 obtaining location of FileSystemAgent Directory"));
}

namespace {

class ATimeEvaluator : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_guid = attest::VolumeGuid("/vol");
        m_jr.WriteMeta("FSMetaFiles/" + m_guid + "_1", "1\t100\n2\t0\n");
        CATimePreserver apply;
        ASSERT_FALSE(apply.FindAndApplyCTimeMetaFiles().IsError());
    }

    CJobResults m_jr;
    std::string m_guid;
};

} // namespace

TEST_F(ATimeEvaluator, AnItemIsLeftOutOnlyWhileItsCTimeEqualsTheRecordedOne)
{
    struct SCase {
        const char* name;
        uint64_t key;
        long long ctime;
        bool selected;
        const char* line; // the level-3 line, or null for none
    } cases[] = {
        {"equal", 1, 100, false, "This Item does not qualifies by DBCTime Check"},
        {"greater", 1, 101, true, "This Item qualifies by DBCTime Check"},
        {"smaller", 1, 99, true, nullptr},
        {"a key not recorded", 3, 100, true, nullptr},
        {"a clear change time against a stored 0", 2, 0, false, "does not qualifies"},
        {"a clear change time against a stored 100", 1, 0, true, nullptr},
    };
    CATimePreserver evaluator;
    ASSERT_FALSE(evaluator.OpenSourceVolumeCTimeDB("/vol").IsError());
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::CCaptureLog log(3);
        EXPECT_EQ(c.selected, evaluator.IsSelected(attest::Item(c.key, c.ctime)));
        bool any = false;
        for (const std::string& t : log.Writer().Texts()) any = any || t.find("DBCTime Check") != std::string::npos;
        if (c.line == nullptr) {
            EXPECT_FALSE(any);
        } else {
            EXPECT_TRUE(log.Writer().Contains(c.line));
        }
    }
    ASSERT_FALSE(evaluator.CloseSourceVolumeCTimeDB("/vol").IsError());

    zutest::CScopedScanDBFault count;
    EXPECT_TRUE(evaluator.IsSelected(attest::Item(1, 100))) << "after the close every item is selected";
    EXPECT_EQ(0, KxScanDBFaults::Calls("KxScanDBObjectCheckDBRecord"));
}

TEST_F(ATimeEvaluator, WithoutAUsableDatabaseEveryItemIsSelected)
{
    {
        zutest::CCaptureLog log(0);
        CATimePreserver evaluator;
        ASSERT_FALSE(evaluator.OpenSourceVolumeCTimeDB("/other").IsError());
        EXPECT_TRUE(log.Writer().Contains("Doesn't exist : So This evaluator will always return true"));
        zutest::CScopedScanDBFault count;
        EXPECT_TRUE(evaluator.IsSelected(attest::Item(1, 100)));
        EXPECT_EQ(0, KxScanDBFaults::Calls("KxScanDBObjectCheckDBRecord"));
    }
    {
        zutest::CScopedScanDBFault fault("KxScanDBObjectInitialize", 1);
        CATimePreserver evaluator;
        const CZuError e = evaluator.OpenSourceVolumeCTimeDB("/vol");
        EXPECT_NE(std::string::npos, e.AsString().find("The Evaluator will return true always."));
        EXPECT_TRUE(evaluator.IsSelected(attest::Item(1, 100)));
    }
    {
        CATimePreserver evaluator;
        ASSERT_FALSE(evaluator.OpenSourceVolumeCTimeDB("/vol").IsError());
        zutest::CScopedScanDBFault fault("KxScanDBObjectCheckDBRecord", 1);
        zutest::CCaptureLog log(0);
        EXPECT_TRUE(evaluator.IsSelected(attest::Item(1, 100)));
        EXPECT_TRUE(log.Writer().Contains("Cannot check whether the record exists in the Database"));
        KxScanDBFaults::Fail("CreateBackupTimeRecordObject", 1);
        EXPECT_TRUE(evaluator.IsSelected(attest::Item(1, 100)));
        EXPECT_TRUE(log.Writer().Contains("Cannot create new BackupTime Record Object"));
    }
}

TEST_F(ATimeEvaluator, TheDestructorClosesOnlyADatabaseStillOpen)
{
    zutest::CScopedScanDBFault count;
    {
        CATimePreserver evaluator;
        ASSERT_FALSE(evaluator.OpenSourceVolumeCTimeDB("/vol").IsError());
    }
    EXPECT_EQ(1, KxScanDBFaults::Calls("KxScanDBObjectClose"));
    {
        CATimePreserver evaluator;
        ASSERT_FALSE(evaluator.OpenSourceVolumeCTimeDB("/vol").IsError());
        ASSERT_FALSE(evaluator.CloseSourceVolumeCTimeDB("/vol").IsError());
    }
    EXPECT_EQ(2, KxScanDBFaults::Calls("KxScanDBObjectClose"));
    {
        // A failed close keeps the flag, so the destructor tries once more.
        CATimePreserver evaluator;
        ASSERT_FALSE(evaluator.OpenSourceVolumeCTimeDB("/vol").IsError());
        KxScanDBFaults::Fail("KxScanDBObjectClose", 1);
        const CZuError e = evaluator.CloseSourceVolumeCTimeDB("/vol");
        EXPECT_NE(std::string::npos, e.AsString().find("Cannot close the VolumeCTimeDB for " + m_guid));
    }
    EXPECT_EQ(4, KxScanDBFaults::Calls("KxScanDBObjectClose"));
}
