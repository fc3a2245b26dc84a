// Folder times recorded during a restore, applied at its end and reported in
// the restore results.
#include "filemeta/RestoreTimestampHandler.h"

#include "filemeta/KxLongPathHandler.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/FileIdentity.h"
#include "foundation/WorkFile.h"
#include "jobclient/JobClient.h"
#include "jobclient/JobManagerWorld.h"
#include "jobresults/StoreResults.h"
#include "CLibraryFault.h"
#include "OwnFileTesting.h"
#include "testing/FolderReadFault.h"
#include "testing/EventCatalogueTesting.h"
#include "testing/FileSizeLimit.h"
#include "testing/JobManagerTesting.h"
#include "testing/JobResultsTesting.h"
#include "testing/ScenarioProcess.h"
#include "testing/KillingLogWriter.h"
#include "testing/SystemCallFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

const long long kJob = 77;

CTimestampDataPtr Record(const std::string& name, long long mtime, long long atime, const std::string& reported = "")
{
    CTimestampDataPtr r(new CTimestampData());
    r->SetFileName(name);
    if (!reported.empty()) r->SetReportingFileName(reported);
    r->SetModifiedTime(CTimeStamp::FromUnixTime(mtime));
    r->SetAccessTime(CTimeStamp::FromUnixTime(atime));
    return r;
}

class RestoreTimestampHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { CJobResultsWorld::SetRoot(m_root.Path()); }
    void TearDown() override { CJobResultsWorld::Reset(); }
    std::string Results() const { return m_root.File("J" + std::to_string(kJob)); }
    std::string Folder(const std::string& name)
    {
        std::string path = m_data.File(name);
        mkdir(path.c_str(), 0755);
        return path;
    }
    static long long Mtime(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
    }

    zutest::CTempDir m_root, m_data;
    StoreResults m_store{1, kJob, false, nullptr};
    zutest::CScopedJobManager m_jobManager;
};

TEST_F(RestoreTimestampHandlerTest, TimesAreSetAtTheEndAndEveryFolderIsReported)
{
    std::string a = Folder("a"), b = Folder("b");
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
        ASSERT_FALSE(h.Add(Record(a, 1500000000, 1500000100)).IsError());
        ASSERT_FALSE(h.Add(Record(b, 1600000000, 1600000100, "/reported/b")).IsError());
        ASSERT_FALSE(h.Add(Record(" \t", 1, 1)).IsError()); // a blank name is not written
        std::string file = Results() + "/FolderTimestamps_" + std::to_string(getpid()) + "_77.kxf";
        EXPECT_EQ("<PATH>" + a + "|<MTIME>1500000000|<ATIME>1500000100\n<PATH>" + b +
                      "|<REPPATH>/reported/b|<MTIME>1600000000|<ATIME>1600000100\n",
                  zutest::ReadFile(file));
        zutest::WriteFile(a + "/written-later", "x"); // the restore's data changes the folder's times
        ASSERT_FALSE(h.Apply().IsError());
    }
    EXPECT_EQ(1500000000, Mtime(a));
    EXPECT_EQ(1600000000, Mtime(b));
    EXPECT_EQ(a + "   [DATA]  ->  5\n/reported/b   [DATA]  ->  5\n", zutest::ReadFile(Results() + "/restore.out"));
    EXPECT_FALSE(access((Results() + "/restore_foldertimestamp.out").c_str(), F_OK) == 0);
}

TEST_F(RestoreTimestampHandlerTest, NamesThatWouldSplitOrRedirectARecordAreRefused)
{
    CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
    zutest::CCaptureLog quiet(-1);
    for (const std::string& name : {std::string("/d/x\n<PATH>/etc"), std::string("/d/x\r"), std::string("/d/x|<ATIME>0"),
                                    std::string("/d/x|<path>/etc"), std::string("/d/x|<RepPath>/r")}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record(name, 1, 1)), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.AddLongpath(Record(name, 1, 1), 2), 87));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record("/ok", 1, 1, name), 3), 87));
    }
    EXPECT_FALSE(h.Add(Record("/d/a|b", 1, 1)).IsError()); // a bar before no tag is carried
    // The reporting name is read back only up to its first bar.
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record("/ok", 1, 1, "/r|x")), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record("/ok", 1, 1, "/r|"), 3), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.AddLongpath(Record("/ok", 1, 1, "|x"), 2), 87));
}

TEST_F(RestoreTimestampHandlerTest, FailedFoldersAreReportedWithOneEvent)
{
    zutest::CRecordEvents events;
    zutest::CCaptureLog quiet(-1);
    std::string a = Folder("a");
    CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
    ASSERT_FALSE(h.Add(Record(m_data.File("gone1"), 1, 1), 3).IsError());
    ASSERT_FALSE(h.Add(Record(a, 1500000000, 1), 3).IsError());
    ASSERT_FALSE(h.Add(Record(m_data.File("gone2"), 1, 1, "/shown"), 3).IsError());
    ASSERT_FALSE(h.Apply(3).IsError());
    const std::string failure = "   [DATA]    [ Event 0x17000070     Event 0x17000090 ]   ->  16\n";
    EXPECT_EQ(m_data.File("gone1") + failure + a + "   [DATA]  ->  5\n/shown" + failure,
              zutest::ReadFile(Results() + "/restore.out"));
    auto recorded = events.Events();
    ASSERT_EQ(1u, recorded.size());
    EXPECT_EQ(0x170000bbu, recorded[0].id);
    ASSERT_EQ(1u, recorded[0].insertions.size());
    EXPECT_EQ(std::string("\x03\0\0\0", 4), recorded[0].insertions[0]);

    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(-1), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(7), 2));
    EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(Record(m_data.File("gone3"), 1, 1)), 2));
    EXPECT_FALSE(h.Apply(Record(a, 1400000000, 1)).IsError());
    EXPECT_EQ(1400000000, Mtime(a));
}

// A folder whose name, or the name of a folder above it, became a link to a
// folder elsewhere after its record was written, in a folder that others can
// write (a link only root could make is followed above the folder): the
// times of what the link names stay, and the folder is reported failed. Both
// ways of setting times, the ordinary and the long.
TEST_F(RestoreTimestampHandlerTest, TimesAreNotSetThroughALinkAtTheFolderName)
{
    zutest::CCaptureLog quiet(-1);
    std::string outside = Folder("outside");
    std::string outsideX = outside + "/folderX";
    ASSERT_EQ(0, mkdir(outsideX.c_str(), 0755));
    struct utimbuf old = {1100000000, 1100000000};
    ASSERT_EQ(0, utime(outsideX.c_str(), &old));
    ASSERT_EQ(0, utime(outside.c_str(), &old));
    std::string deep = m_data.Path();
    while (deep.size() < 1100) deep += "/" + std::string(100, 'd');
    ASSERT_EQ(0, system(("mkdir -p '" + deep + "'").c_str()));
    ASSERT_EQ(0, chmod(m_data.Path().c_str(), 0777));
    ASSERT_EQ(0, chmod(deep.c_str(), 0777));
    int task = 4;
    for (const std::string& planted : {m_data.File("planted"), deep + "/planted"}) {
        for (const std::string& folder : {planted, planted + "/folderX"}) {
            SCOPED_TRACE(folder.size());
            if (folder == planted) ASSERT_EQ(0, symlink(outside.c_str(), planted.c_str()));
            {
                CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
                ASSERT_FALSE(h.Add(Record(folder, 1500000000, 1500000000, "/shown"), ++task).IsError());
                ASSERT_FALSE(h.Apply(task).IsError());
            }
            EXPECT_EQ(1100000000, Mtime(outside));
            EXPECT_EQ(1100000000, Mtime(outsideX));
            std::string results = zutest::ReadFile(Results() + "/restore.out");
            EXPECT_EQ("/shown   [DATA]    [ Event 0x17000070     Event 0x17000090 ]   ->  16\n", results);
            ::remove((Results() + "/restore.out").c_str());
        }
    }
}

// The two texts of a failure line are the catalogue's, each cut to 63 bytes.
TEST_F(RestoreTimestampHandlerTest, FailureLinesCarryTheCataloguesTexts)
{
    zutest::CCaptureLog quiet(-1);
    zutest::CScopedEventCatalogue catalogue;
    catalogue.Text(0x17000070, "Restore failed").Text(0x17000090, std::string(80, 'x'));
    CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
    ASSERT_FALSE(h.Add(Record(m_data.File("gone"), 1, 1), 3).IsError());
    ASSERT_FALSE(h.Apply(3).IsError());
    EXPECT_EQ(m_data.File("gone") + "   [DATA]    [ Restore failed     " + std::string(63, 'x') + " ]   ->  16\n",
              zutest::ReadFile(Results() + "/restore.out"));
}

// The results store where the test puts it: a job-results folder that is
// missing, and a restore results file outside the job's folder.
TEST(RestoreTimestampResultsStore, AMissingFolderAndResultsElsewhere)
{
    zutest::CCaptureLog quiet(-1);
    zutest::CScopedJobResults results;
    zutest::CTempDir data, elsewhere;
    std::string folder = data.File("a");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::string timestamps = data.File("FolderTimestamps_9.kxf");
    zutest::WriteFile(timestamps, "<PATH>" + folder + "|<MTIME>1500000000\n");

    results.Directory(data.File("missing"));
    {
        StoreResults store(1, kJob, false, nullptr);
        CRestoreTimestampHandler h(1, kJob, nullptr, &store);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(h.Add(Record(folder, 1, 1)), ENOENT));
        CZuError applied = h.Apply(timestamps);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(applied, ENOENT)) << applied.AsString(); // no result file could be made
        EXPECT_NE(std::string::npos, applied.AsString().find("Cannot merge folder timestamp results to restore.out"));
    }
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(1500000000, st.st_mtime); // the times are set all the same
    EXPECT_NE(0, access(data.File("missing").c_str(), F_OK));

    results.Directory(data.Path()).RestoreResultsFile(elsewhere.File("restore.out"));
    {
        StoreResults store(1, kJob, false, nullptr);
        CRestoreTimestampHandler h(1, kJob, nullptr, &store);
        ASSERT_FALSE(h.Apply(timestamps).IsError());
    }
    EXPECT_EQ(folder + "   [DATA]  ->  5\n", zutest::ReadFile(elsewhere.File("restore.out")));
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        ASSERT_FALSE(h.Apply(9).IsError());
    }
    std::string pid = std::to_string(getpid());
    EXPECT_EQ("BeginDistributedRestore pid:" + pid + "\n" + folder + "   [DATA]  ->  5\nEndDistributedRestore pid:" + pid + "\n",
              zutest::ReadFile(elsewhere.File("restore.out_9")));
    EXPECT_NE(0, access(data.File("restore_foldertimestamp_9.out").c_str(), F_OK));
}

// Names in a folder, "." and ".." left out.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Blocks of the handler's own results store that tests read back: one per
// processing, each whole; false when the text is anything else.
bool SplitBlocks(const std::string& text, const std::string& lines, std::vector<std::string>* pids)
{
    const std::string begin = "BeginDistributedRestore pid:", end = "EndDistributedRestore pid:";
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, begin.size(), begin) != 0) return false;
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) return false;
        std::string pid = text.substr(at + begin.size(), eol - at - begin.size());
        std::string block = begin + pid + "\n" + lines + end + pid + "\n";
        if (text.compare(at, block.size(), block) != 0) return false;
        pids->push_back(pid);
        at += block.size();
    }
    return true;
}

class RestoreTimestampMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"a", "b", "c"}) {
            std::string folder = m_data.File(name);
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            m_folders.push_back(folder);
            m_lines += folder + "   [DATA]  ->  5\n";
        }
    }
    // A job-results folder of its own with the timestamp file of task 1.
    void Fresh(int n)
    {
        m_dir = m_data.File("job" + std::to_string(n));
        ASSERT_EQ(0, mkdir(m_dir.c_str(), 0755));
        m_results.Directory(m_dir);
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        for (const std::string& folder : m_folders) ASSERT_FALSE(h.Add(Record(folder, 1500000000, 1), 1).IsError());
    }
    static CZuError ApplyTask()
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        return h.Apply(1);
    }
    static CZuError ApplyToCallersStore()
    {
        StoreResults store(1, kJob, false, nullptr);
        CRestoreTimestampHandler h(1, kJob, nullptr, &store);
        return h.Apply(1);
    }
    // The processing in a child killed at its nth log line: the child's exit
    // status (0 success) when it ran to its end, -1 when it was killed.
    static int KilledAt(int nth, CZuError (*apply)())
    {
        pid_t child = fork();
        if (child == 0) {
            zutest::CKillingLogWriter::Arm(nth, 10);
            _exit(apply().IsError() ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? -1 : -2;
    }
    // The processing of the file at path into either store, the nth call of
    // the kind failed through the seam (none with nth 0); hit: whether that
    // call was made.
    CZuError ProcessFailing(const std::string& path, bool own, ESystemCall call, int nth, bool* hit) const
    {
        zutest::CScopedSystemCallRecord record;
        if (nth != 0) FXSystemCallFault::Fail(call, nth, EIO, m_dir);
        CZuError e;
        {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
            e = h.Apply(path);
        }
        *hit = false;
        for (const SSystemCallRecord& r : record.Calls()) *hit = *hit || r.result == EIO;
        FXSystemCallFault::Reset();
        return e;
    }
    // A second timestamp file of task 1, of one folder, processed under the
    // task (a record without a name makes task 1 the handler's current task
    // and writes nothing), then removed.
    CZuError ApplyAnotherFileOfTheTask(bool own, const std::string& folder) const
    {
        const std::string second = m_dir + "/FolderTimestamps_x.kxf";
        zutest::WriteFile(second, "<PATH>" + folder + "|<MTIME>1500000000\n");
        CZuError e;
        {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
            e = h.Add(Record("", 1, 1), 1);
            if (!e.IsError()) e = h.Apply(second);
        }
        unlink(second.c_str());
        return e;
    }
    std::string Target() const { return zutest::ReadFile(m_dir + "/restore.out_1"); }
    bool ResultFileLeft() const { return access((m_dir + "/restore_foldertimestamp_1.out").c_str(), F_OK) == 0; }

    zutest::CScopedJobResults m_results;
    zutest::CTempDir m_data;
    std::vector<std::string> m_folders;
    std::string m_lines, m_dir;
};

// A block that does not fit leaves nothing behind for the next to be glued to.
TEST_F(RestoreTimestampMergeTest, AShortWriteLeavesNoPartOfTheBlock)
{
    zutest::CCaptureLog quiet(-1);
    Fresh(0);
    {
        CScopedFileSizeLimit limit(m_lines.size() + 10); // the result file fits, the block does not
        EXPECT_TRUE(ApplyTask().IsError());
    }
    EXPECT_EQ("", Target());
    EXPECT_TRUE(ResultFileLeft());
    ASSERT_FALSE(ApplyTask().IsError());
    std::vector<std::string> pids;
    EXPECT_TRUE(SplitBlocks(Target(), m_lines, &pids)) << Target();
    EXPECT_EQ(1u, pids.size());
}

// A child killed at each step of a processing, its block written whole, or
// torn as a kill inside its write leaves it; then the next processing. The
// restore results hold whole blocks only, the next one's last, and the
// killed one's block stays only where the killed processing was complete
// (its result file removed).
TEST_F(RestoreTimestampMergeTest, KilledAtEveryStepNothingIsTornOrTwice)
{
    zutest::CCaptureLog quiet(-1);
    const std::string self = std::to_string(getpid());
    int killed = 0, n = 0;
    for (int nth = 1;; ++nth) {
        bool finished = false;
        for (bool torn : {false, true}) {
            SCOPED_TRACE(std::to_string(nth) + (torn ? " torn" : ""));
            Fresh(++n);
            const int status = KilledAt(nth, ApplyTask);
            if (status >= 0) {
                EXPECT_EQ(0, status);
                finished = true;
                break;
            }
            ASSERT_EQ(-1, status);
            ++killed;
            const bool incomplete = ResultFileLeft();
            std::string left = Target();
            if (torn) {
                if (left.empty() || !incomplete) continue; // no write was under way
                ASSERT_EQ(0, truncate((m_dir + "/restore.out_1").c_str(), static_cast<off_t>(left.size() - 7)));
            }
            ASSERT_FALSE(ApplyTask().IsError());
            std::vector<std::string> pids;
            ASSERT_TRUE(SplitBlocks(Target(), m_lines, &pids)) << Target();
            ASSERT_FALSE(pids.empty());
            EXPECT_EQ(self, pids.back());
            EXPECT_EQ(incomplete || torn ? 1u : pids.size(), pids.size());
            EXPECT_LE(pids.size(), 2u);
            EXPECT_FALSE(ResultFileLeft());
        }
        if (finished) break;
        ASSERT_LT(nth, 100);
    }
    EXPECT_GE(killed, 8); // before, inside and after the merge
}

TEST_F(RestoreTimestampHandlerTest, AHandlerOfItsOwnAppendsAFramedBlockPerFile)
{
    std::string a = Folder("a"), b = Folder("b");
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        ASSERT_FALSE(h.Add(Record(a, 1500000000, 1), 1).IsError());
        ASSERT_FALSE(h.Add(Record(b, 1500000000, 1), 2).IsError());
        ASSERT_FALSE(h.Apply().IsError()); // two files merged under one task: the last one added
    }
    std::string pid = std::to_string(getpid());
    std::string frame = "BeginDistributedRestore pid:" + pid + "\n";
    std::string end = "EndDistributedRestore pid:" + pid + "\n";
    std::string merged = zutest::ReadFile(Results() + "/restore.out_2");
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = merged.find(frame); at != std::string::npos; at = merged.find(frame, at + 1)) ++n;
        return n;
    }());
    EXPECT_NE(std::string::npos, merged.find(frame + a + "   [DATA]  ->  5\n" + end));
    EXPECT_NE(std::string::npos, merged.find(frame + b + "   [DATA]  ->  5\n" + end));
}

TEST_F(RestoreTimestampHandlerTest, AStopEndsTheFileWithSuccessAndNothingMerged)
{
    std::string a = Folder("a");
    KXJobCtrlClient control(kJob);
    CJobManagerWorld::Get().SetCallResultFrom("checkQuitFlag", kJob, 1, 2); // asked at lines 1 and 51
    CRestoreTimestampHandler h(1, kJob, &control, &m_store);
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(h.Add(Record(a, 1000000000 + i, 1)).IsError());
    ASSERT_FALSE(h.Apply().IsError());
    EXPECT_EQ(1000000049, Mtime(a)); // lines 51 onward are not applied
    EXPECT_FALSE(access((Results() + "/restore.out").c_str(), F_OK) == 0);
    EXPECT_EQ(2, CJobManagerWorld::Get().CallCount("checkQuitFlag", kJob));
}

TEST_F(RestoreTimestampHandlerTest, LongPathsAndLongLinesAreApplied)
{
    std::string deep = m_data.Path();
    while (deep.size() < 1100) deep += "/" + std::string(100, 'd');
    ASSERT_EQ(0, system(("mkdir -p '" + deep + "'").c_str()));
    std::string a = Folder("a");
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.ApplyLongpath(), 2));
        ASSERT_FALSE(h.AddLongpath(Record(deep, 1300000000, 1), 4).IsError());
        ASSERT_FALSE(h.AddLongpath(Record(a, 1300000001, 1, std::string(70000, 'r')), 5).IsError());
        ASSERT_FALSE(h.ApplyLongpath().IsError());
    }
    EXPECT_EQ(1300000000, Mtime(deep));
    EXPECT_EQ(1300000001, Mtime(a));
    std::string results = zutest::ReadFile(Results() + "/restore.out");
    EXPECT_NE(std::string::npos, results.find(std::string(70000, 'r') + "   [DATA]  ->  5\n"));
}


uid_t Nobody()
{
    struct passwd* pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}

// Whatever stands at the mark's or the target's name, the processing ends
// with a clear error, in time, and cuts nothing from the restore results.
TEST_F(RestoreTimestampMergeTest, PlantedMarksAndTargetsFailTheMergeWithoutBlockingOrCutting)
{
    zutest::CCaptureLog quiet(-1);
    const std::string before = "BeginDistributedRestore pid:1\nkept   [DATA]  ->  5\nEndDistributedRestore pid:1\n";
    const struct {
        const char* name;
        std::function<void(const std::string& mark, const std::string& target)> plant;
    } rows[] = {
        {"a folder at the mark", [](const std::string& mark, const std::string&) { mkdir(mark.c_str(), 0755); }},
        {"a FIFO at the mark", [](const std::string& mark, const std::string&) { mkfifo(mark.c_str(), 0600); }},
        {"a FIFO at the target",
         [](const std::string&, const std::string& target) {
             unlink(target.c_str());
             mkfifo(target.c_str(), 0600);
         }},
        {"another user's mark that would cut the target",
         [](const std::string& mark, const std::string& target) {
             zutest::WriteFile(mark, "0\n" + target + "\n");
             ASSERT_EQ(0, chown(mark.c_str(), Nobody(), Nobody()));
         }},
        {"a mark this handler never writes",
         [](const std::string& mark, const std::string& target) { zutest::WriteFile(mark, "cut 0\n" + target + "\n"); }},
    };
    int n = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(++n);
        const std::string target = m_dir + "/restore.out_1", mark = m_dir + "/restore_foldertimestamp_1.out.merge";
        zutest::WriteFile(target, before);
        row.plant(mark, target);
        const int code = owntest::RunBounded(
            [] {
                CZuError e = ApplyTask();
                return !e.IsError() ? 0 : FXErrorUtil::IsWin32(e, 774) ? 7 : 1;
            },
            60);
        EXPECT_EQ(7, code) << "0: merged, 1: another error, -14: blocked, other negative: ended by that signal";
        struct stat st;
        ASSERT_EQ(0, lstat(target.c_str(), &st));
        if (S_ISREG(st.st_mode)) EXPECT_EQ(before, Target());
        EXPECT_TRUE(ResultFileLeft()); // the results stay for a processing that can merge them
    }
}

// A result file that cannot be removed fails its processing, and its mark
// no longer lets the next timestamp file of the task cut its block away;
// the retry of the file adds none of its lines again.
TEST_F(RestoreTimestampMergeTest, AResultFileThatCannotBeRemovedFailsAndLosesNoBlock)
{
    zutest::CCaptureLog quiet(-1);
    Fresh(0);
    // A second timestamp file, processed under the same task.
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    zutest::WriteFile(m_dir + "/FolderTimestamps_x.kxf", "<PATH>" + other + "|<MTIME>1500000000\n");
    CZuError e;
    {
        zutest::CScopedSystemCallFault busy(ESystemCall::Unlink, 1, EBUSY, "restore_foldertimestamp_1.out");
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        ASSERT_FALSE(h.Add(Record(m_folders[0], 1500000000, 1), 1).IsError()); // task 1 is the current task
        // The task's own file first, then the other, in this order whatever
        // order the file system lists them in.
        e = h.Apply(1);
        ASSERT_FALSE(h.Apply(m_dir + "/FolderTimestamps_x.kxf").IsError());
    }
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EBUSY)) << e.AsString();
    const std::string merged = Target();
    EXPECT_EQ(2u, [&] {
        size_t blocks = 0;
        for (size_t at = merged.find("BeginDistributedRestore"); at != std::string::npos;
             at = merged.find("BeginDistributedRestore", at + 1))
            ++blocks;
        return blocks;
    }()) << merged;
    EXPECT_NE(std::string::npos, merged.find(m_folders[0] + "   [DATA]  ->  5\n")) << merged;
    EXPECT_NE(std::string::npos, merged.find(other + "   [DATA]  ->  5\n")) << merged;
    EXPECT_FALSE(ResultFileLeft()); // the second file's processing removed it
    // The first file's retry adds none of its lines again, and leaves no mark.
    ASSERT_FALSE(ApplyTask().IsError());
    EXPECT_EQ(merged, Target());
    EXPECT_FALSE(ResultFileLeft());
    EXPECT_NE(0, access((m_dir + "/restore_foldertimestamp_1.out.merge").c_str(), F_OK));
}

std::string Label(const std::string& path, const std::string& dir)
{
    const std::string name = path.compare(0, dir.size() + 1, dir + "/") == 0 ? path.substr(dir.size() + 1) : path;
    if (path == dir) return "folder";
    if (name.find(".merge.tmp.") != std::string::npos) return "new mark";
    return name;
}

// The calls that make a merge durable, in their order: the target synced
// before the mark says "merged", the mark synced before the result file
// goes, the folder synced after that and before the mark goes.
TEST_F(RestoreTimestampMergeTest, TheMergeIsMadeDurableInOrder)
{
    zutest::CCaptureLog quiet(-1);
    Fresh(0);
    std::vector<std::string> calls;
    {
        zutest::CScopedSystemCallRecord record;
        ASSERT_FALSE(ApplyTask().IsError());
        for (const SSystemCallRecord& r : record.Calls()) {
            const char* kinds[] = {"fsync", "ftruncate", "unlink", "rmdir", "rename"};
            std::string call = std::string(kinds[static_cast<int>(r.call)]) + " " + Label(r.path, m_dir);
            if (!r.to.empty()) call += " to " + Label(r.to, m_dir);
            calls.push_back(call);
        }
    }
    const std::vector<std::string> expected = {
        "fsync new mark", "rename new mark to restore_foldertimestamp_1.out.merge", "fsync folder", // merging
        "fsync restore.out_1",                                                                    // the block
        "fsync new mark", "rename new mark to restore_foldertimestamp_1.out.merge", "fsync folder", // merged
        "unlink restore_foldertimestamp_1.out", "fsync folder", "unlink restore_foldertimestamp_1.out.merge",
    };
    EXPECT_EQ(expected, calls);
}

// Killed at each step of a processing through the caller's store, then
// processed again: the store holds every line once.
TEST_F(RestoreTimestampMergeTest, KilledAtEveryStepTheCallersStoreTakesEachLineOnce)
{
    zutest::CCaptureLog quiet(-1);
    int killed = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        Fresh(nth);
        const int status = KilledAt(nth, ApplyToCallersStore);
        if (status >= 0) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(m_lines, zutest::ReadFile(m_dir + "/restore.out"));
            break;
        }
        ASSERT_EQ(-1, status);
        ++killed;
        // Killed once its result file and mark were gone, the processing was
        // whole: the next one reports the folders again.
        const bool whole = !ResultFileLeft() && access((m_dir + "/restore_foldertimestamp_1.out.merge").c_str(), F_OK) != 0 &&
                           FXFile::Exists(m_dir + "/restore.out");
        ASSERT_FALSE(ApplyToCallersStore().IsError());
        EXPECT_EQ(whole ? m_lines + m_lines : m_lines, zutest::ReadFile(m_dir + "/restore.out"));
        EXPECT_FALSE(ResultFileLeft());
        ASSERT_LT(nth, 100);
    }
    EXPECT_GE(killed, 4); // before and after the lines are put
}

// Through the caller's store, which cannot take a line back: a processing
// after a failed put, or after a result file that could not be removed,
// hands over only the lines the store does not hold yet.
TEST_F(RestoreTimestampMergeTest, TheCallersStoreTakesEachLineOnceAcrossProcessings)
{
    zutest::CCaptureLog quiet(-1);
    Fresh(0);
    const std::string restoreOut = m_dir + "/restore.out";
    const auto apply = ApplyToCallersStore;
    CJobResultsWorld::FailPutLineFrom(3);
    EXPECT_TRUE(FXErrorUtil::IsWin32(apply(), 774));
    EXPECT_EQ(2u, zutest::ReadLines(restoreOut).size());
    CJobResultsWorld::FailPutLineFrom(0);
    ASSERT_FALSE(apply().IsError());
    EXPECT_EQ(m_lines, zutest::ReadFile(restoreOut));

    {
        zutest::CScopedSystemCallFault busy(ESystemCall::Unlink, 1, EBUSY, "restore_foldertimestamp_1.out");
        EXPECT_TRUE(FXErrorUtil::IsErrNo(apply(), EBUSY));
    }
    EXPECT_EQ(m_lines + m_lines, zutest::ReadFile(restoreOut)); // a second processing: its lines once more
    ASSERT_FALSE(apply().IsError());                            // the same processing again adds nothing
    EXPECT_EQ(m_lines + m_lines, zutest::ReadFile(restoreOut));
    EXPECT_FALSE(ResultFileLeft());
}

// Through the caller's store, with a mark that cannot be mapped (so counts
// go in with pwrite), each put's count failed in turn at the C library (a
// pwrite that fails, one that writes short): the count goes into the mark
// written anew and the processing succeeds with every line once. When the
// mark cannot be written anew either, the processing fails; its retry puts
// that one line again and loses none.
TEST_F(RestoreTimestampMergeTest, ACountThatCannotBeWrittenInPlaceIsWrittenWithTheMarkAnew)
{
    zutest::CCaptureLog quiet(-1);
    int n = 5000, hit = 0;
    for (bool renameFails : {false, true}) {
        for (int shortCalls : {0, 1}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(shortCalls != 0 ? "short" : "failed") + " pwrite #" + std::to_string(nth) +
                             (renameFails ? ", the new mark's rename failed too" : ""));
                Fresh(++n);
                const std::string restoreOut = m_dir + "/restore.out";
                CZuError e;
                int hits = 0;
                {
                    zutest::SCLibraryFault f;
                    f.call = zutest::ECLibraryCall::Pwrite;
                    f.pathPart = "restore_foldertimestamp_1.out.merge";
                    f.nth = nth;
                    f.shortCalls = shortCalls;
                    f.shortTo = 30; // the count and part of the hash
                    zutest::CScopedCLibraryFault fault(f);
                    zutest::SCLibraryFault unmapped;
                    unmapped.call = zutest::ECLibraryCall::Mmap;
                    unmapped.pathPart = f.pathPart;
                    unmapped.count = 0;
                    unmapped.error = ENODEV;
                    zutest::CScopedCLibraryFault noMap(unmapped);
                    zutest::CScopedSystemCallFault rename;
                    // The rename of the mark written anew after the put
                    // (the first one put the mark in place).
                    if (renameFails) rename.Fail(ESystemCall::Rename, 2, EIO, ".merge");
                    e = ApplyToCallersStore();
                    hits = fault.Hits();
                }
                if (hits == 0) {
                    EXPECT_FALSE(e.IsError()) << e.AsString();
                    break;
                }
                ++hit;
                if (!renameFails) {
                    EXPECT_FALSE(e.IsError()) << e.AsString();
                    EXPECT_EQ(m_lines, zutest::ReadFile(restoreOut));
                    EXPECT_FALSE(ResultFileLeft());
                    EXPECT_FALSE(FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge"));
                } else {
                    EXPECT_NE(std::string::npos, e.AsString().find("Cannot count the results put in")) << e.AsString();
                    e.IgnoreError();
                    ASSERT_FALSE(ApplyToCallersStore().IsError());
                    std::vector<std::string> put = zutest::ReadLines(restoreOut);
                    for (size_t i = 0, j = 0; i < m_folders.size(); ++i) {
                        const std::string line = m_folders[i] + "   [DATA]  ->  5";
                        ASSERT_LT(j, put.size());
                        EXPECT_EQ(line, put[j++]);
                        if (static_cast<int>(i) + 1 == nth) {
                            ASSERT_LT(j, put.size());
                            EXPECT_EQ(line, put[j++]); // the one line put but not counted
                        }
                        if (i + 1 == m_folders.size()) EXPECT_EQ(j, put.size());
                    }
                }
                ASSERT_LT(nth, 10);
            }
        }
    }
    EXPECT_GE(hit, 12); // three counts, failed and short, with and without the mark written anew
}

// Through the caller's store, each lseek of a put's append failed in turn
// at the C library: a put whose line was written whole but cannot tell
// where it landed fails the processing, and the mark counts that line as
// put, so the retry puts every other line and that one not again. Before,
// the retry put it a second time.
TEST_F(RestoreTimestampMergeTest, ALineWrittenWholeWhosePlaceIsNotKnownIsNotPutAgain)
{
    zutest::CCaptureLog quiet(-1);
    int n = 6000, failed = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("lseek #" + std::to_string(nth) + " failed");
        ASSERT_LT(nth, 20);
        Fresh(++n);
        const std::string restoreOut = m_dir + "/restore.out";
        CZuError e;
        int hits = 0;
        {
            zutest::SCLibraryFault f;
            f.call = zutest::ECLibraryCall::Lseek;
            f.pathPart = restoreOut;
            f.nth = nth;
            f.error = EOVERFLOW;
            zutest::CScopedCLibraryFault fault(f);
            e = ApplyToCallersStore();
            hits = fault.Hits();
        }
        if (hits == 0) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
            break;
        }
        if (e.IsError()) {
            ++failed;
            e.IgnoreError();
            ASSERT_FALSE(ApplyToCallersStore().IsError());
        }
        EXPECT_EQ(m_lines, zutest::ReadFile(restoreOut));
        EXPECT_FALSE(ResultFileLeft());
    }
    EXPECT_GE(failed, 1);
}

// Blocks of the handler's own results store, counted: -1 when the text is
// not whole blocks of exactly these lines.
int BlocksOf(const std::string& text, const std::string& lines)
{
    std::vector<std::string> pids;
    return SplitBlocks(text, lines, &pids) ? static_cast<int>(pids.size()) : -1;
}

// Result lines that fill more than one chunk of the result file, each
// chunk's write failed in turn at the C library: the processing fails before
// anything is merged, and its retry merges every line once, in order.
TEST_F(RestoreTimestampMergeTest, AResultFileOfSeveralChunksWhoseWriteFailsMergesNothing)
{
    zutest::CCaptureLog quiet(-1);
    std::string records, lines;
    for (int i = 0; i < 1200; ++i) {
        const std::string folder = m_data.File("gone-" + std::to_string(i)); // fails: a line of status 16
        records += "<PATH>" + folder + "|<MTIME>1500000000\n";
        lines += folder + "   [DATA]    [ Event 0x17000070     Event 0x17000090 ]   ->  16\n";
    }
    ASSERT_GT(lines.size(), 65536u);
    int n = 7000;
    for (bool own : {true, false}) {
        for (int nth : {1, 2}) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + ", chunk " + std::to_string(nth));
            m_dir = m_data.File("job" + std::to_string(++n));
            ASSERT_EQ(0, mkdir(m_dir.c_str(), 0755));
            m_results.Directory(m_dir);
            const std::string file = m_dir + "/FolderTimestamps_1.kxf";
            zutest::WriteFile(file, records);
            const std::string target = m_dir + (own ? "/restore.out_-1" : "/restore.out");
            CZuError e;
            {
                zutest::SCLibraryFault f;
                f.call = zutest::ECLibraryCall::Write;
                f.pathPart = "restore_foldertimestamp";
                f.nth = nth;
                zutest::CScopedCLibraryFault fault(f);
                bool hit = false;
                e = ProcessFailing(file, own, ESystemCall::Fsync, 0, &hit);
                EXPECT_EQ(1, fault.Hits());
            }
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
            EXPECT_FALSE(FXFile::Exists(target));
            bool hit = false;
            e = ProcessFailing(file, own, ESystemCall::Fsync, 0, &hit);
            ASSERT_FALSE(e.IsError()) << e.AsString();
            if (own)
                EXPECT_EQ(1, BlocksOf(zutest::ReadFile(target), lines));
            else
                EXPECT_EQ(lines, zutest::ReadFile(target));
        }
    }
}

// The lines of the restore results, each with the times it stands there.
// The handler's own store holds whole blocks only (of any process, each
// ended by the process that began it): a line outside one, and a block
// never ended, count as lines of their own.
std::map<std::string, int> MergedLines(const std::string& path, bool own)
{
    const std::string begin = "BeginDistributedRestore pid:", end = "EndDistributedRestore pid:";
    std::map<std::string, int> count;
    std::string pid; // of the block the line is in
    for (const std::string& line : zutest::ReadLines(path)) {
        if (own && pid.empty() && line.compare(0, begin.size(), begin) == 0 && line.size() > begin.size()) {
            pid = line.substr(begin.size());
            continue;
        }
        if (own && !pid.empty() && line == end + pid) {
            pid.clear();
            continue;
        }
        ++count[own && pid.empty() ? "outside a block: " + line : line];
    }
    if (!pid.empty()) ++count["a block not ended"];
    return count;
}

// Each call that makes the merge durable or cleans up after it, failed in
// turn: the run fails, nothing is lost (the block stands or its result file
// does), and a retry leaves the block, or every line of the caller's store,
// exactly once.
TEST_F(RestoreTimestampMergeTest, EachFailedCallFailsTheRunAndARetryLeavesOneBlock)
{
    zutest::CCaptureLog quiet(-1);
    int n = 200, hit = 0;
    for (bool own : {true, false}) {
        for (ESystemCall call : {ESystemCall::Fsync, ESystemCall::Unlink, ESystemCall::Rename, ESystemCall::Ftruncate}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(own ? "own store, " : "caller's store, ") + "call " +
                             std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth));
                Fresh(++n);
                const std::string restoreOut = m_dir + "/restore.out";
                CZuError first;
                bool failed = false;
                {
                    zutest::CScopedSystemCallRecord record;
                    FXSystemCallFault::Fail(call, nth, EIO, m_dir);
                    first = own ? ApplyTask() : ApplyToCallersStore();
                    for (const SSystemCallRecord& r : record.Calls()) failed = failed || r.result == EIO;
                }
                if (!failed) {
                    EXPECT_FALSE(first.IsError()) << first.AsString();
                    break;
                }
                ++hit;
                EXPECT_TRUE(first.IsError());
                first.IgnoreError();
                if (own) {
                    const int blocks = BlocksOf(Target(), m_lines);
                    EXPECT_TRUE(blocks == 1 || (blocks == 0 && ResultFileLeft())) << Target();
                } else {
                    EXPECT_TRUE(zutest::ReadFile(restoreOut) == m_lines || ResultFileLeft()) << zutest::ReadFile(restoreOut);
                }
                CZuError retry = own ? ApplyTask() : ApplyToCallersStore();
                EXPECT_FALSE(retry.IsError()) << retry.AsString();
                if (own)
                    EXPECT_EQ(1, BlocksOf(Target(), m_lines)) << Target();
                else
                    EXPECT_EQ(m_lines, zutest::ReadFile(restoreOut));
                EXPECT_FALSE(ResultFileLeft());
                ASSERT_LT(nth, 20);
            }
        }
    }
    EXPECT_GE(hit, 16); // the syncs, renames and unlinks of both stores
}

// Two processings of one timestamp file, each with one call through the
// seam failed (every call in turn, and for each of them every call of the
// retry in turn), a processing of a file without lines under the same result
// name, then a clean one: in either store no folder's line ever stands twice
// for one processing that succeeded, and at the end each stands once for
// each that did.
TEST_F(RestoreTimestampMergeTest, TwoFailedProcessingsAndAnEmptyFileLeaveEveryLineOnce)
{
    zutest::CCaptureLog quiet(-1);
    const ESystemCall calls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};
    const char* names[] = {"fsync", "ftruncate", "unlink", "rmdir", "rename"};
    std::string records;
    for (const std::string& folder : m_folders) records += "<PATH>" + folder + "|<MTIME>1500000000\n";
    int n = 1000, swept = 0;
    for (bool own : {true, false}) {
        // The processing of the file at path, the nth call of the kind failed
        // (none with nth 0); hit: whether it was made.
        auto process = [&](const std::string& path, ESystemCall call, int nth, bool* hit) {
            return ProcessFailing(path, own, call, nth, hit);
        };
        // Whole blocks (own store) or lines of every folder, each the same
        // number of times: that number, or -1.
        auto times = [&] {
            if (own) return BlocksOf(zutest::ReadFile(m_dir + "/restore.out_-1"), m_lines);
            const std::string text = zutest::ReadFile(m_dir + "/restore.out");
            for (int k = 0; k <= 3; ++k) {
                std::string expected;
                for (int i = 0; i < k; ++i) expected += m_lines;
                if (text == expected) return k;
            }
            return -1;
        };
        for (ESystemCall first : calls) {
            for (int firstNth = 1;; ++firstNth) {
                bool firstHit = true;
                for (ESystemCall second : calls) {
                    for (int secondNth = 1;; ++secondNth) {
                        SCOPED_TRACE(std::string(own ? "own store, " : "caller's store, ") + names[static_cast<int>(first)] +
                                     " #" + std::to_string(firstNth) + ", then " + names[static_cast<int>(second)] + " #" +
                                     std::to_string(secondNth));
                        m_dir = m_data.File("job" + std::to_string(++n));
                        ASSERT_EQ(0, mkdir(m_dir.c_str(), 0755));
                        m_results.Directory(m_dir);
                        const std::string file = m_dir + "/FolderTimestamps_" + std::to_string(getpid()) + "_77.kxf";
                        const std::string empty = m_dir + "/FolderTimestamps_4711_77.kxf";
                        zutest::WriteFile(file, records);
                        zutest::WriteFile(empty, "");
                        bool hit = false;
                        CZuError e = process(file, first, firstNth, &firstHit);
                        if (!firstHit) {
                            EXPECT_FALSE(e.IsError()) << e.AsString();
                            break;
                        }
                        e.IgnoreError();
                        EXPECT_LE(times(), 1);
                        EXPECT_GE(times(), 0);
                        e = process(file, second, secondNth, &hit);
                        const int succeeded = e.IsError() ? 0 : 1;
                        e.IgnoreError();
                        EXPECT_LE(times(), 1);
                        EXPECT_GE(times(), succeeded);
                        EXPECT_TRUE(process(empty, second, 0, &hit).IsError()); // it has no lines to merge
                        EXPECT_LE(times(), 1);
                        EXPECT_GE(times(), succeeded);
                        e = process(file, second, 0, &hit);
                        EXPECT_FALSE(e.IsError()) << e.AsString();
                        EXPECT_EQ(1 + succeeded, times());
                        EXPECT_FALSE(FXFile::Exists(m_dir + "/restore_foldertimestamp.out"));
                        EXPECT_FALSE(FXFile::Exists(m_dir + "/restore_foldertimestamp.out.merge"));
                        ++swept;
                        if (succeeded == 1) break;
                        ASSERT_LT(secondNth, 20);
                    }
                }
                if (!firstHit) break;
                ASSERT_LT(firstNth, 20);
            }
        }
    }
    EXPECT_GE(swept, 100);
}

// Two timestamp files merged under one result name: the first processed,
// then the second, then the first again, each call through the seam failed
// in turn in one of the three (the first one's clean-up among them, after
// its lines were merged), then a clean retry of each that failed. In either
// store every record's line stands once for each processing of its file that
// succeeded, once more at most while one has not ended since, and never
// torn; once all are done the folder holds nothing but the timestamp files
// and the restore results.
TEST_F(RestoreTimestampMergeTest, AnotherFileOfTheResultNameKeepsWhatAFailedOneMerged)
{
    zutest::CCaptureLog quiet(-1);
    const ESystemCall calls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};
    const char* names[] = {"fsync", "ftruncate", "unlink", "rmdir", "rename"};
    const std::string pid = std::to_string(getpid());
    struct SFile {
        std::string name;
        std::vector<std::string> lines; // one per record, told apart by its reporting name
        int succeeded = 0;
        bool open = false;
    };
    int n = 3000, swept = 0;
    for (bool own : {true, false}) {
        for (int phase = 0; phase < 3; ++phase) {
            for (ESystemCall call : calls) {
                for (int nth = 1;; ++nth) {
                    SCOPED_TRACE(std::string(own ? "own store, " : "caller's store, ") + names[static_cast<int>(call)] + " #" +
                                 std::to_string(nth) + " failed in processing " + std::to_string(phase + 1));
                    m_dir = m_data.File("job" + std::to_string(++n));
                    ASSERT_EQ(0, mkdir(m_dir.c_str(), 0755));
                    m_results.Directory(m_dir);
                    SFile files[2];
                    files[0].name = "FolderTimestamps_" + pid + "_77.kxf";
                    files[1].name = "FolderTimestamps_4712_77.kxf";
                    for (size_t i = 0; i < m_folders.size(); ++i) {
                        SFile& f = files[i < 2 ? 0 : 1];
                        const std::string reported = f.name.substr(0, 22) + "-" + std::to_string(i);
                        std::string records = zutest::ReadFile(m_dir + "/" + f.name);
                        zutest::WriteFile(m_dir + "/" + f.name, records + "<PATH>" + m_folders[i] + "|<REPPATH>" + reported +
                                                                    "|<MTIME>1500000000\n");
                        f.lines.push_back(reported + "   [DATA]  ->  5");
                    }
                    auto check = [&](bool final) {
                        std::map<std::string, int> count = MergedLines(m_dir + (own ? "/restore.out_-1" : "/restore.out"), own);
                        for (const SFile& f : files) {
                            for (const std::string& line : f.lines) {
                                EXPECT_GE(count[line], f.succeeded) << line;
                                EXPECT_LE(count[line], f.succeeded + (f.open ? 1 : 0)) << line;
                                count.erase(line);
                            }
                        }
                        EXPECT_TRUE(count.empty()) << count.begin()->first;
                        if (!final) return;
                        std::vector<std::string> left = Entries(m_dir);
                        std::sort(left.begin(), left.end());
                        std::vector<std::string> results = {files[1].name, files[0].name, own ? "restore.out_-1" : "restore.out"};
                        std::sort(results.begin(), results.end());
                        EXPECT_EQ(results, left);
                    };
                    bool hit = false;
                    const int order[] = {0, 1, 0};
                    for (int step = 0; step < 3; ++step) {
                        SFile& f = files[order[step]];
                        bool stepHit = false;
                        CZuError e = ProcessFailing(m_dir + "/" + f.name, own, call, step == phase ? nth : 0, &stepHit);
                        hit = hit || stepHit;
                        f.open = e.IsError();
                        EXPECT_TRUE(!f.open || stepHit) << e.AsString();
                        f.succeeded += f.open ? 0 : 1;
                        e.IgnoreError();
                        check(false);
                    }
                    for (SFile& f : files) {
                        if (!f.open) continue;
                        bool none = false;
                        CZuError e = ProcessFailing(m_dir + "/" + f.name, own, call, 0, &none);
                        EXPECT_FALSE(e.IsError()) << e.AsString();
                        f.open = false;
                        ++f.succeeded;
                    }
                    check(true);
                    if (!hit) break;
                    ++swept;
                    ASSERT_LT(nth, 30);
                }
            }
        }
    }
    EXPECT_GE(swept, 40); // the syncs, renames, unlinks and cuts of three processings, in both stores
}

// A processing of a timestamp file killed at each step, another file of the
// same task processed in full, then the retry of the first: in either store
// every line stands once for each processing that ended, and nothing stands
// beside the results.
TEST_F(RestoreTimestampMergeTest, KilledAtEveryStepWithAnotherFileBetweenEveryLineStandsOnce)
{
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    int n = 4000, killed = 0;
    for (bool own : {true, false}) {
        const auto apply = own ? ApplyTask : ApplyToCallersStore;
        const std::string targetName = own ? "restore.out_1" : "restore.out";
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + ", killed at log line " + std::to_string(nth));
            Fresh(++n);
            const int status = KilledAt(nth, apply);
            if (status >= 0) break;
            ASSERT_EQ(-1, status);
            ++killed;
            // Killed once its result file and mark were gone, it had ended.
            const int ended = !ResultFileLeft() && !FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge") &&
                                      FXFile::Exists(m_dir + "/" + targetName)
                                  ? 1
                                  : 0;
            ASSERT_FALSE(ApplyAnotherFileOfTheTask(own, other).IsError());
            ASSERT_FALSE(apply().IsError());
            std::map<std::string, int> count = MergedLines(m_dir + "/" + targetName, own);
            for (const std::string& folder : m_folders) {
                EXPECT_EQ(ended + 1, count[folder + "   [DATA]  ->  5"]) << folder;
                count.erase(folder + "   [DATA]  ->  5");
            }
            EXPECT_EQ(1, count[other + "   [DATA]  ->  5"]);
            count.erase(other + "   [DATA]  ->  5");
            EXPECT_TRUE(count.empty()) << count.begin()->first;
            std::vector<std::string> left = Entries(m_dir);
            std::sort(left.begin(), left.end());
            EXPECT_EQ((std::vector<std::string>{"FolderTimestamps_1.kxf", targetName}), left);
            ASSERT_LT(nth, 100);
        }
    }
    EXPECT_GE(killed, 10);
}

// A processing killed at each step, its retry unable to begin its result
// file anew (the first unlink fails), then a clean one: no folder's line is
// lost or doubled, in either store.
TEST_F(RestoreTimestampMergeTest, AKilledProcessingThenARetryThatCannotBeginItsResultsLoseNoLine)
{
    zutest::CCaptureLog quiet(-1);
    int n = 2000, killed = 0;
    for (bool own : {true, false}) {
        const auto apply = own ? ApplyTask : ApplyToCallersStore;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + ", killed at log line " + std::to_string(nth));
            Fresh(++n);
            if (KilledAt(nth, apply) >= 0) break;
            ++killed;
            // Killed once its result file and mark were gone, it had ended.
            const int ended = !ResultFileLeft() && !FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge") &&
                                      FXFile::Exists(m_dir + (own ? "/restore.out_1" : "/restore.out"))
                                  ? 1
                                  : 0;
            int retried = 0;
            {
                zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, m_dir);
                retried = apply().IsError() ? 0 : 1;
            }
            ASSERT_FALSE(apply().IsError());
            const int expected = ended + retried + 1;
            if (own) {
                EXPECT_EQ(expected, BlocksOf(Target(), m_lines)) << Target();
            } else {
                std::string lines;
                for (int i = 0; i < expected; ++i) lines += m_lines;
                EXPECT_EQ(lines, zutest::ReadFile(m_dir + "/restore.out"));
            }
            EXPECT_FALSE(ResultFileLeft());
            ASSERT_LT(nth, 100);
        }
    }
    EXPECT_GE(killed, 10);
}

// A failed sync of the results folder is reported with the errno the sync
// answered, whatever the calls made after it answered (the store's own job
// folder: its check makes calls of its own).
TEST_F(RestoreTimestampMergeTest, AFailedFolderSyncIsReportedWithItsOwnErrno)
{
    zutest::CCaptureLog quiet(-1);
    m_results.Directory("");
    m_dir = m_results.JobFolder(kJob);
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, nullptr);
        for (const std::string& folder : m_folders) ASSERT_FALSE(h.Add(Record(folder, 1500000000, 1), 1).IsError());
    }
    // The sixth sync: the folder's, after the result file's removal.
    zutest::CScopedSystemCallFault eio(ESystemCall::Fsync, 6, EIO, m_dir);
    CZuError e = ApplyTask();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Cannot sync the folder")) << e.AsString();
}

// A result file that could not be removed after its lines were merged is
// removed by the next processing, never merged again, even when that one is
// of a timestamp file without lines (another process's); the retry of the
// file whose clean-up failed leaves its block once.
TEST_F(RestoreTimestampMergeTest, AResultFileMergedBeforeIsNeverMergedAgain)
{
    zutest::CCaptureLog quiet(-1);
    int n = 300;
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own store" : "caller's store");
        Fresh(++n);
        const std::string mine = m_dir + "/FolderTimestamps_" + std::to_string(getpid()) + "_77.kxf";
        const std::string empty = m_dir + "/FolderTimestamps_4711_77.kxf";
        zutest::WriteFile(empty, "");
        auto apply = [&](const std::string& path, bool write = false) {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
            if (write)
                for (const std::string& folder : m_folders) EXPECT_FALSE(h.Add(Record(folder, 1500000000, 1)).IsError());
            return h.Apply(path);
        };
        const auto merged = [&] {
            return own ? BlocksOf(zutest::ReadFile(m_dir + "/restore.out_-1"), m_lines)
                       : (zutest::ReadFile(m_dir + "/restore.out") == m_lines ? 1 : -1);
        };
        {
            zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp.out");
            EXPECT_TRUE(FXErrorUtil::IsErrNo(apply(mine, true), EIO));
        }
        EXPECT_EQ(1, merged());
        CZuError e = apply(empty);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 2)) << e.AsString(); // no lines of its own to merge
        EXPECT_EQ(1, merged());
        EXPECT_NE(0, access((m_dir + "/restore_foldertimestamp.out").c_str(), F_OK));
        // A processing of the file whose clean-up failed, again.
        EXPECT_FALSE(apply(mine).IsError());
        EXPECT_EQ(1, merged());
    }
}

// A mark in the forms of the versions before: one entry whose lines are not
// counted, and the older one that knew files by device and inode only. A
// processing of the same file after a failed clean-up still replaces its
// block, or puts no line twice, and so it does when another timestamp file
// of the task merged its lines in between.
TEST_F(RestoreTimestampMergeTest, MarksOfTheVersionBeforeAreHonoured)
{
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const std::string otherLine = other + "   [DATA]  ->  5\n";
    int n = 500;
    for (int form : {0, 1, 2}) {
        for (bool between : {false, true}) {
            const bool own = form != 2, uncounted = form == 0;
            SCOPED_TRACE(std::string(uncounted ? "own store, lines not counted" : own ? "own store" : "caller's store") +
                         (between ? ", another file merged in between" : ""));
            Fresh(++n);
            {
                zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
                EXPECT_TRUE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
            }
            // "<state> <numbers...> <handle>\n[target\n]" to the older
            // numbers: no handle and no counts, or no generations and no
            // result file either.
            const std::string mark = m_dir + "/restore_foldertimestamp_1.out.merge";
            std::string text = zutest::ReadFile(mark);
            const size_t eol = text.find('\n');
            std::vector<std::string> f;
            for (size_t at = 0; at < eol;) {
                size_t blank = std::min(text.find(' ', at), eol);
                f.push_back(text.substr(at, blank - at));
                at = blank + 1;
            }
            ASSERT_EQ(own ? 17u : 10u, f.size()) << text;
            std::string older = own ? f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[6] + " " + f[7]
                                    : f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4];
            if (uncounted) {
                older = f[0];
                for (size_t i = 1; i < 12; ++i) older += " " + f[i];
            }
            ASSERT_EQ(0, unlink(mark.c_str()));
            zutest::WriteFile(mark, older + text.substr(eol));
            if (between) ASSERT_FALSE(ApplyAnotherFileOfTheTask(own, other).IsError());
            EXPECT_FALSE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
            if (own) {
                const std::string pid = std::to_string(getpid());
                const std::string otherBlock = "BeginDistributedRestore pid:" + pid + "\n" + otherLine + "EndDistributedRestore pid:" + pid + "\n";
                std::string merged = Target();
                const size_t at = merged.find(otherBlock);
                EXPECT_EQ(between, at != std::string::npos) << merged;
                if (at != std::string::npos) merged.erase(at, otherBlock.size());
                EXPECT_EQ(1, BlocksOf(merged, m_lines)) << Target();
            } else {
                EXPECT_EQ(m_lines + (between ? otherLine : ""), zutest::ReadFile(m_dir + "/restore.out"));
            }
            EXPECT_NE(0, access(mark.c_str(), F_OK));
        }
    }
}

// A "merging" entry of another timestamp file whose block began past the
// target's end (the target was cut below its start since, as a merge that
// cut away an unfinished block before it leaves it) stands for no bytes of
// the target: the block merged next and the one after it stay whole, and
// no "merging" entry is left. Of each form: without counts, with none of
// its lines standing before it, and with some.
TEST_F(RestoreTimestampMergeTest, AMergingEntryPastTheTargetsEndCutsNoBlockMergedAfter)
{
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const std::string pid = std::to_string(getpid());
    const auto blockOf = [&pid](const std::string& lines) {
        return "BeginDistributedRestore pid:" + pid + "\n" + lines + "EndDistributedRestore pid:" + pid + "\n";
    };
    const std::string before = "BeginDistributedRestore pid:1\nkept   [DATA]  ->  5\nEndDistributedRestore pid:1\n";
    struct SCase {
        const char* name;
        const char* counts; // after the identities
    };
    const SCase cases[] = {
        {"without counts", ""},
        {"no line standing before it", " 0 0 3 12345"},
        {"two lines standing before it", " 2 999 3 12345"},
    };
    int n = 700;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(++n);
        const std::string target = m_dir + "/restore.out_1", mark = m_dir + "/restore_foldertimestamp_1.out.merge";
        zutest::WriteFile(target, before);
        const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        FXFileIdentity id;
        ASSERT_EQ(0, FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, id));
        close(fd);
        const std::string targetId = std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
                                     std::to_string(id.generation);
        // Of a timestamp file that is not here, its block from a byte past
        // the end to well past the blocks to come.
        zutest::WriteFile(mark, "merging " + std::to_string(before.size() + 1) + " " + std::to_string(before.size() + 10000) +
                                    " " + targetId + " 1 2 3 0 0 0" + c.counts + "\n" + target + "\n");
        ASSERT_FALSE(ApplyTask().IsError());
        EXPECT_EQ(before + blockOf(m_lines), Target());
        ASSERT_FALSE(ApplyAnotherFileOfTheTask(true, other).IsError());
        EXPECT_EQ(before + blockOf(m_lines) + blockOf(other + "   [DATA]  ->  5\n"), Target());
        EXPECT_EQ(std::string::npos, (FXFile::Exists(mark) ? zutest::ReadFile(mark) : std::string()).find("merging"));
    }
}

// Another file at the timestamp file's name after a failed clean-up, on a
// file system that hands the freed inode number out again at once: its
// block goes in beside the earlier one, which stays, and the caller's store
// takes its lines although they read as those put before.
TEST(RestoreTimestampOnExt4, AFileInAFreedInodeIsNotTakenForTheOneBefore)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_RestoreTimestampScenario.FreedInodeReused", options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

TEST(DISABLED_RestoreTimestampScenario, FreedInodeReused)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    const std::string skip = zutest::MountSmallExt4("/tmp/ext4");
    if (!skip.empty()) GTEST_SKIP() << skip;
    zutest::CCaptureLog quiet(-1);
    zutest::CScopedJobResults results;
    const std::string folder = "/tmp/ext4/a";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const std::string line = folder + "   [DATA]  ->  5\n";
    int n = 0;
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own store" : "caller's store");
        const std::string dir = "/tmp/ext4/job" + std::to_string(++n);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        results.Directory(dir);
        const std::string timestamps = dir + "/FolderTimestamps_1.kxf";
        auto apply = [&](bool write) {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
            if (write) EXPECT_FALSE(h.Add(Record(folder, 1500000000, 1), 1).IsError());
            return h.Apply(1);
        };
        auto inode = [&] {
            struct stat st;
            return stat(timestamps.c_str(), &st) == 0 ? st.st_ino : 0;
        };
        {
            zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
            EXPECT_TRUE(apply(true).IsError());
        }
        const ino_t before = inode();
        ASSERT_EQ(0, unlink(timestamps.c_str()));
        EXPECT_FALSE(apply(true).IsError());
        ASSERT_EQ(before, inode()) << "ext4 gave the new file another inode number";
        if (own) {
            const std::string pid = std::to_string(getpid());
            const std::string block = "BeginDistributedRestore pid:" + pid + "\n" + line + "EndDistributedRestore pid:" + pid + "\n";
            EXPECT_EQ(block + block, zutest::ReadFile(dir + "/restore.out_1"));
        } else {
            EXPECT_EQ(line + line, zutest::ReadFile(dir + "/restore.out"));
        }
    }
}

// What a merge killed while it wrote its mark left: the temporary of a
// process that is gone (a zombie too: it runs no more code) is removed, one
// of a live process stays, and so does whatever is not a file of this
// process's own.
TEST_F(RestoreTimestampMergeTest, TemporariesOfMergesWhoseProcessIsGoneAreRemoved)
{
    zutest::CCaptureLog quiet(-1);
    Fresh(400);
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    pid_t live = fork();
    if (live == 0) {
        char c;
        close(gate[1]);
        while (read(gate[0], &c, 1) < 0) {
        }
        _exit(0);
    }
    close(gate[0]);
    pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    siginfo_t ended;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT)); // left unreaped
    const std::string stem = m_dir + "/restore_foldertimestamp_1.out.merge.tmp.";
    const std::string ofZombie = stem + std::to_string(zombie) + ".5";
    zutest::WriteFile(ofZombie, "merged 0 1");
    const std::string ofDead = stem + std::to_string(dead) + ".1", ofLive = stem + std::to_string(live) + ".1";
    const std::string otherTask = m_dir + "/restore_foldertimestamp.out.merge.tmp." + std::to_string(dead) + ".2";
    const std::string linked = stem + std::to_string(dead) + ".3", twoNames = stem + std::to_string(dead) + ".4";
    for (const std::string& path : {ofDead, ofLive, otherTask, twoNames}) zutest::WriteFile(path, "merged 0 1");
    ASSERT_EQ(0, link(twoNames.c_str(), (m_dir + "/second-name").c_str()));
    ASSERT_EQ(0, symlink(ofLive.c_str(), linked.c_str()));
    EXPECT_FALSE(ApplyTask().IsError());
    close(gate[1]);
    waitpid(live, nullptr, 0);
    waitpid(zombie, nullptr, 0);
    struct stat st;
    EXPECT_NE(0, lstat(ofDead.c_str(), &st));
    EXPECT_NE(0, lstat(ofZombie.c_str(), &st));
    EXPECT_NE(0, lstat(otherTask.c_str(), &st));
    EXPECT_EQ(0, lstat(ofLive.c_str(), &st));
    EXPECT_EQ(0, lstat(linked.c_str(), &st));
    EXPECT_EQ(0, lstat(twoNames.c_str(), &st));
    EXPECT_EQ(1, BlocksOf(Target(), m_lines));
}

// A second timestamp file of task 1 whose clean-up failed keeps its entry
// in the mark; the file is then deleted, or replaced by another file at its
// name. The next processing of task 1 drops that entry, and the mark goes
// with its own.
TEST_F(RestoreTimestampMergeTest, TheEntryOfATimestampFileThatIsGoneIsDroppedAndTheMarkGoes)
{
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const std::string otherLine = other + "   [DATA]  ->  5\n";
    const std::string mark = "/restore_foldertimestamp_1.out.merge";
    int n = 8000;
    for (bool own : {true, false}) {
        for (bool replaced : {false, true}) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + (replaced ? ", replaced" : ", deleted"));
            Fresh(++n);
            {
                zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
                EXPECT_TRUE(ApplyAnotherFileOfTheTask(own, other).IsError()); // and the file is deleted
            }
            ASSERT_TRUE(FXFile::Exists(m_dir + mark));
            if (replaced) zutest::WriteFile(m_dir + "/FolderTimestamps_x.kxf", "<PATH>" + other + "|<MTIME>1500000000\n");
            ASSERT_FALSE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
            EXPECT_FALSE(FXFile::Exists(m_dir + mark)) << zutest::ReadFile(m_dir + mark);
            if (own) {
                const std::string pid = std::to_string(getpid());
                EXPECT_EQ("BeginDistributedRestore pid:" + pid + "\n" + otherLine + "EndDistributedRestore pid:" + pid + "\n" +
                              "BeginDistributedRestore pid:" + pid + "\n" + m_lines + "EndDistributedRestore pid:" + pid + "\n",
                          Target());
            } else {
                EXPECT_EQ(otherLine + m_lines, zutest::ReadFile(m_dir + "/restore.out"));
            }
            unlink((m_dir + "/FolderTimestamps_x.kxf").c_str());
        }
    }
}

// A timestamp file whose processing could not clean up keeps its entry
// while it stands: a processing of another file whose look at the folder
// fails (at each of its searches in turn) drops no entry, and the file's
// retry puts nothing twice.
TEST_F(RestoreTimestampMergeTest, AFolderThatCannotBeReadKeepsTheEntriesOfItsFiles)
{
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const std::string otherLine = other + "   [DATA]  ->  5";
    int n = 8050;
    for (bool own : {true, false}) {
        for (int nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + ", search " + std::to_string(nth));
            Fresh(++n);
            const std::string second = m_dir + "/FolderTimestamps_x.kxf";
            const auto applySecond = [&] {
                StoreResults store(1, kJob, false, nullptr);
                CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
                CZuError e = h.Add(Record("", 1, 1), 1);
                return e.IsError() ? e : h.Apply(second);
            };
            zutest::WriteFile(second, "<PATH>" + other + "|<MTIME>1500000000\n");
            {
                zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
                EXPECT_TRUE(applySecond().IsError());
            }
            ASSERT_TRUE(FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge"));
            CZuError first;
            {
                zutest::CScopedFolderReadFault fails(nth, EIO, m_dir);
                first = own ? ApplyTask() : ApplyToCallersStore();
            }
            if (first.IsError()) ASSERT_FALSE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
            applySecond().IgnoreError();
            std::map<std::string, int> count = MergedLines(m_dir + (own ? "/restore.out_1" : "/restore.out"), own);
            EXPECT_EQ(1, count[otherLine]);
            for (const std::string& folder : m_folders) EXPECT_EQ(1, count[folder + "   [DATA]  ->  5"]) << folder;
            unlink(second.c_str());
        }
    }
}

// The processing of a second timestamp file of task 1, at path, into either
// store (a record without a name makes task 1 the handler's current task and
// writes nothing).
CZuError ApplyUnderTheTask(const std::string& path, bool own)
{
    StoreResults store(1, kJob, false, nullptr);
    CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
    CZuError e = h.Add(Record("", 1, 1), 1);
    return e.IsError() ? e : h.Apply(path);
}

// A timestamp file of task 1 whose clean-up failed, processed from a folder
// of its own, or renamed into another folder since, keeps its entry while
// another file of the task is processed: its retry, at the name it has now,
// adds none of its lines again.
TEST_F(RestoreTimestampMergeTest, AnEntryStaysWhereverItsFileLies)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "files looked up by their handles";
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const std::string otherLine = other + "   [DATA]  ->  5";
    int n = 8060;
    for (bool own : {true, false}) {
        for (bool renamed : {false, true}) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + (renamed ? ", renamed" : ", elsewhere"));
            Fresh(++n);
            const std::string elsewhere = m_data.File("elsewhere" + std::to_string(n));
            ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
            std::string file = (renamed ? m_dir : elsewhere) + "/FolderTimestamps_x.kxf";
            zutest::WriteFile(file, "<PATH>" + other + "|<MTIME>1500000000\n");
            {
                zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
                EXPECT_TRUE(ApplyUnderTheTask(file, own).IsError());
            }
            ASSERT_TRUE(FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge"));
            if (renamed) {
                const std::string moved = elsewhere + "/done.kxf";
                ASSERT_EQ(0, rename(file.c_str(), moved.c_str()));
                file = moved;
            }
            ASSERT_FALSE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
            ASSERT_FALSE(ApplyUnderTheTask(file, own).IsError());
            std::map<std::string, int> count = MergedLines(m_dir + (own ? "/restore.out_1" : "/restore.out"), own);
            EXPECT_EQ(1, count[otherLine]);
            for (const std::string& folder : m_folders) EXPECT_EQ(1, count[folder + "   [DATA]  ->  5"]) << folder;
            EXPECT_FALSE(FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge"));
        }
    }
}

// A timestamp file on another file system than the job-results folder (an
// ext4 below the private /tmp), processed from there, whose clean-up
// failed: it is looked up on its own file system, so its entry stays while
// it stands (its retry adds no line again) and goes once it is deleted.
TEST(RestoreTimestampOnExt4, AnEntryOfAFileOnAnotherFileSystemGoesOnlyWithIt)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "files looked up by their handles";
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario("DISABLED_RestoreTimestampScenario.FileOnAnotherFileSystem", options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

TEST(DISABLED_RestoreTimestampScenario, FileOnAnotherFileSystem)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    const std::string skip = zutest::MountSmallExt4("/tmp/ext4");
    if (!skip.empty()) GTEST_SKIP() << skip;
    zutest::CCaptureLog quiet(-1);
    zutest::CScopedJobResults results;
    const std::string ofTask = "/tmp/a", other = "/tmp/ext4/b";
    ASSERT_EQ(0, mkdir(ofTask.c_str(), 0755));
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    int n = 0;
    for (bool own : {true, false}) {
        for (bool deleted : {false, true}) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + (deleted ? ", deleted" : ", standing"));
            const std::string dir = "/tmp/job" + std::to_string(++n);
            ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
            results.Directory(dir);
            const std::string file = "/tmp/ext4/FolderTimestamps_x" + std::to_string(n) + ".kxf";
            zutest::WriteFile(file, "<PATH>" + other + "|<MTIME>1500000000\n");
            {
                zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
                EXPECT_TRUE(ApplyUnderTheTask(file, own).IsError());
            }
            ASSERT_TRUE(FXFile::Exists(dir + "/restore_foldertimestamp_1.out.merge"));
            if (deleted) ASSERT_EQ(0, unlink(file.c_str()));
            {
                StoreResults store(1, kJob, false, nullptr);
                CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
                ASSERT_FALSE(h.Add(Record(ofTask, 1500000000, 1), 1).IsError());
                ASSERT_FALSE(h.Apply(1).IsError());
            }
            if (!deleted) ASSERT_FALSE(ApplyUnderTheTask(file, own).IsError());
            EXPECT_FALSE(FXFile::Exists(dir + "/restore_foldertimestamp_1.out.merge"));
            std::map<std::string, int> count = MergedLines(dir + (own ? "/restore.out_1" : "/restore.out"), own);
            EXPECT_EQ(1, count[other + "   [DATA]  ->  5"]);
            EXPECT_EQ(1, count[ofTask + "   [DATA]  ->  5"]);
        }
    }
}

// A timestamp file whose clean-up failed, and which the processing of
// another file of the task cannot open for a passing reason (EMFILE, EIO at
// the C library), is not taken for gone: neither looked up by its handle,
// nor, for an entry of an earlier version without one, among the files of
// the job-results folder. Its retry adds none of its lines again.
TEST_F(RestoreTimestampMergeTest, ATimestampFileThatCannotBeOpenedKeepsItsEntry)
{
    zutest::CCaptureLog quiet(-1);
    const std::string other = m_data.File("d");
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const std::string otherLine = other + "   [DATA]  ->  5";
    const std::string mark = "/restore_foldertimestamp_1.out.merge";
    int n = 8070;
    for (bool own : {true, false}) {
        for (bool handle : {true, false}) {
            for (int error : {EMFILE, EIO}) {
                SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + (handle ? "" : ", no handle") + ", " +
                             strerror(error));
                Fresh(++n);
                const std::string second = m_dir + "/FolderTimestamps_x.kxf";
                zutest::WriteFile(second, "<PATH>" + other + "|<MTIME>1500000000\n");
                {
                    zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
                    EXPECT_TRUE(ApplyUnderTheTask(second, own).IsError());
                }
                std::string text = zutest::ReadFile(m_dir + mark);
                ASSERT_FALSE(text.empty());
                if (!handle) {
                    // The entry as the version before wrote it: the same
                    // numbers, no handle at the end of its first line.
                    const size_t eol = text.find('\n'), blank = text.rfind(' ', eol);
                    ASSERT_NE(std::string::npos, text.find(':', blank)) << text;
                    text.erase(blank, eol - blank);
                    ASSERT_EQ(0, unlink((m_dir + mark).c_str()));
                    zutest::WriteFile(m_dir + mark, text);
                }
                {
                    zutest::SCLibraryFault fault;
                    fault.call = zutest::ECLibraryCall::Open;
                    fault.pathPart = "FolderTimestamps_x.kxf";
                    fault.count = 0;
                    fault.error = error;
                    zutest::CScopedCLibraryFault fails(fault);
                    ASSERT_FALSE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
                    EXPECT_GT(fails.Hits(), 0);
                }
                ASSERT_FALSE(ApplyUnderTheTask(second, own).IsError());
                std::map<std::string, int> count = MergedLines(m_dir + (own ? "/restore.out_1" : "/restore.out"), own);
                EXPECT_EQ(1, count[otherLine]);
                for (const std::string& folder : m_folders) EXPECT_EQ(1, count[folder + "   [DATA]  ->  5"]) << folder;
                EXPECT_FALSE(FXFile::Exists(m_dir + mark));
            }
        }
    }
}

// A mark grown past its bound by a thousand timestamp files whose clean-up
// failed (as an earlier version left it): the merge of another file is
// refused before anything goes in, naming files that wait, while a waiting
// file's own processing goes on; once some of them are gone their entries
// go, the mark fits, and the merge goes in once, leaving the entries of the
// files that still wait.
TEST_F(RestoreTimestampMergeTest, AMarkPastItsBoundRefusesTheMergeUntilItsFilesAreGone)
{
    zutest::CCaptureLog quiet(-1);
    int n = 8100;
    const int kEntries = 1200;
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own store" : "caller's store");
        Fresh(++n);
        const std::string mark = m_dir + "/restore_foldertimestamp_1.out.merge";
        std::string text;
        std::vector<std::string> waiting;
        // Enough entries to pass the bound whatever the digits of the device,
        // inode and generation (fewer on tmpfs).
        for (int i = 0; i < kEntries; ++i) {
            waiting.push_back(m_dir + "/FolderTimestamps_w" + std::to_string(i) + ".kxf");
            zutest::WriteFile(waiting.back(), "");
            int fd = open(waiting.back().c_str(), O_RDONLY);
            FXFileIdentity id;
            ASSERT_EQ(0, FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, id));
            close(fd);
            text += FXString::Format("put %020llu %016llx %llu %llu %llu 1 2 3\n", 1ULL, 0xabcULL,
                                     static_cast<unsigned long long>(id.device), static_cast<unsigned long long>(id.inode),
                                     static_cast<unsigned long long>(id.generation));
        }
        ASSERT_GT(text.size(), 65536u);
        zutest::WriteFile(mark, text);
        const std::string target = m_dir + (own ? "/restore.out_1" : "/restore.out");
        CZuError e = own ? ApplyTask() : ApplyToCallersStore();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find("[" + waiting[0] + "]")) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find("and " + std::to_string(kEntries - 5) + " more")) << e.AsString();
        EXPECT_FALSE(FXFile::Exists(target));
        EXPECT_EQ(text, zutest::ReadFile(mark));
        // A waiting file's own processing goes on and takes its entry out.
        const std::string line = m_folders[0] + "   [DATA]  ->  5\n";
        zutest::WriteFile(waiting.back(), "<PATH>" + m_folders[0] + "|<MTIME>1500000000\n");
        {
            StoreResults store(1, kJob, false, nullptr);
            CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
            ASSERT_FALSE(h.Add(Record("", 1, 1), 1).IsError()); // task 1 is the handler's
            e = h.Apply(waiting.back());
            EXPECT_FALSE(e.IsError()) << e.AsString();
        }
        for (int i = 0; i < 200; ++i) ASSERT_EQ(0, unlink(waiting[i].c_str()));
        e = own ? ApplyTask() : ApplyToCallersStore();
        ASSERT_FALSE(e.IsError()) << e.AsString();
        const std::string pid = std::to_string(getpid());
        if (own)
            EXPECT_EQ("BeginDistributedRestore pid:" + pid + "\n" + line + "EndDistributedRestore pid:" + pid + "\n" +
                          "BeginDistributedRestore pid:" + pid + "\n" + m_lines + "EndDistributedRestore pid:" + pid + "\n",
                      Target());
        else
            EXPECT_EQ(line + m_lines, zutest::ReadFile(target));
        // The entries of the files that still wait, as they stood.
        size_t from = 0, to = text.size();
        for (int i = 0; i < 200; ++i) from = text.find('\n', from) + 1;
        to = text.rfind('\n', to - 2) + 1;
        EXPECT_EQ(text.substr(from, to - from), zutest::ReadFile(mark));
        EXPECT_FALSE(ResultFileLeft());
    }
}

// No merge writes a mark that its reader refuses, and none stops the result
// name for good: a mark at the bound (to the byte, and 100 bytes short of
// it) whose entry of this very timestamp file is of a shorter, older form
// beside the entries of a standing file with long targets. The file's own
// processing, whose new entry takes more than the one it replaces, is not
// refused: it merges every line once and takes its entry out, and the mark
// shrinks to the other entries as they stood. A processing that would add
// an entry to that mark is refused before anything goes in, and the mark
// stays readable and as it was; and a target whose name holds a line end is
// never named in a mark.
TEST_F(RestoreTimestampMergeTest, NoMarkIsWrittenThatItsReaderRefuses)
{
    zutest::CCaptureLog quiet(-1);
    const size_t readBound = 1 << 20;
    const auto idOf = [](const std::string& path) {
        int fd = open(path.c_str(), O_RDONLY);
        FXFileIdentity id;
        EXPECT_EQ(0, FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, id));
        close(fd);
        return std::to_string(id.device) + " " + std::to_string(id.inode);
    };
    int n = 8150;
    for (bool own : {true, false}) {
        for (size_t below : {0, 100}) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + ", " + std::to_string(below) +
                         " bytes below the bound");
            Fresh(++n);
            const std::string mark = m_dir + "/restore_foldertimestamp_1.out.merge";
            const std::string target = m_dir + (own ? "/restore.out_1" : "/restore.out");
            const std::string mine = idOf(m_dir + "/FolderTimestamps_1.kxf");
            const std::string entry = own ? "merged 0 0 1 2 " + mine + "\n" + target + "\n"
                                          : "put 00000000000000000000 cbf29ce484222325 " + mine + "\n";
            const std::string waiting = m_dir + "/FolderTimestamps_w.kxf";
            zutest::WriteFile(waiting, "");
            const size_t size = readBound - below;
            std::string text;
            while (text.size() + entry.size() < size) {
                std::string filler = "merged 0 0 1 2 " + idOf(waiting) + "\n" + m_dir + "/elsewhere/";
                const size_t room = size - entry.size() - text.size() - filler.size() - 1;
                filler += std::string(std::min<size_t>(room, 4000), 'y') + "\n";
                if (filler.size() > size - entry.size() - text.size()) break;
                text += filler;
            }
            text += entry;
            ASSERT_EQ(size, text.size());
            zutest::WriteFile(mark, text);
            CZuError e = own ? ApplyTask() : ApplyToCallersStore();
            ASSERT_FALSE(e.IsError()) << e.AsString();
            if (own)
                EXPECT_EQ(1, BlocksOf(Target(), m_lines)) << Target();
            else
                EXPECT_EQ(m_lines, zutest::ReadFile(target));
            const std::string others = text.substr(0, text.size() - entry.size());
            EXPECT_EQ(others, zutest::ReadFile(mark));
            // Without an entry of its own, the processing would grow the
            // mark past its bound.
            e = own ? ApplyTask() : ApplyToCallersStore();
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
            EXPECT_NE(std::string::npos, e.AsString().find("would pass 1048576 bytes")) << e.AsString();
            EXPECT_NE(std::string::npos, e.AsString().find("[" + waiting + "]")) << e.AsString();
            EXPECT_EQ(others, zutest::ReadFile(mark));
            if (own)
                EXPECT_EQ(1, BlocksOf(Target(), m_lines)) << Target();
            else
                EXPECT_EQ(m_lines, zutest::ReadFile(target));
        }
    }
    // A target the mark cannot name, whose merge a failed clean-up would
    // leave marked.
    Fresh(++n);
    const std::string broken = m_dir + "/line\nend";
    ASSERT_EQ(0, mkdir(broken.c_str(), 0755));
    m_results.RestoreResultsFile(broken + "/restore.out");
    {
        zutest::CScopedSystemCallFault eio(ESystemCall::Unlink, 1, EIO, "restore_foldertimestamp_1.out");
        CZuError e = ApplyTask();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
    }
    EXPECT_FALSE(FXFile::Exists(broken + "/restore.out_1"));
    m_results.RestoreResultsFile("");
    CZuError e = ApplyTask();
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(1, BlocksOf(Target(), m_lines)) << Target();
    EXPECT_FALSE(FXFile::Exists(m_dir + "/restore_foldertimestamp_1.out.merge"));
}

// The mark temporaries standing in the job-results folder.
std::vector<std::string> MarkTemporaries(const std::string& dir)
{
    std::vector<std::string> left;
    for (const std::string& name : Entries(dir))
        if (name.find(".merge.tmp.") != std::string::npos) left.push_back(name);
    return left;
}

// A mark written anew whose rename and then removal fail (through the seam
// and at the C library) leaves its temporary while this process lives: the
// next processing in the same process takes it away and merges once.
TEST_F(RestoreTimestampMergeTest, AMarkTemporaryWhoseRenameAndRemovalFailedIsTakenByTheNextProcessing)
{
    zutest::CCaptureLog quiet(-1);
    int n = 6000;
    for (bool own : {true, false}) {
        for (bool cLibrary : {false, true}) {
            SCOPED_TRACE(std::string(own ? "own store" : "caller's store") + (cLibrary ? ", at the C library" : ", through the seam"));
            Fresh(++n);
            CZuError e;
            {
                zutest::CScopedSystemCallFault seam;
                std::unique_ptr<zutest::CScopedCLibraryFault> rename, unlink;
                if (cLibrary) {
                    zutest::SCLibraryFault f;
                    f.pathPart = ".merge.tmp.";
                    f.call = zutest::ECLibraryCall::Rename;
                    rename.reset(new zutest::CScopedCLibraryFault(f));
                    f.call = zutest::ECLibraryCall::Unlink;
                    unlink.reset(new zutest::CScopedCLibraryFault(f));
                } else {
                    seam.Fail(ESystemCall::Rename, 1, EIO, ".merge.tmp.");
                    seam.Fail(ESystemCall::Unlink, 1, EIO, ".merge.tmp.");
                }
                e = own ? ApplyTask() : ApplyToCallersStore();
            }
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
            EXPECT_EQ(1u, MarkTemporaries(m_dir).size());
            ASSERT_FALSE((own ? ApplyTask() : ApplyToCallersStore()).IsError());
            EXPECT_TRUE(MarkTemporaries(m_dir).empty());
            if (own)
                EXPECT_EQ(1, BlocksOf(Target(), m_lines)) << Target();
            else
                EXPECT_EQ(m_lines, zutest::ReadFile(m_dir + "/restore.out"));
        }
    }
}

// Another thread's write of a mark of the same folder while processings
// sweep it: one held open across a processing, and a bounded run of writes
// beside twenty processings. No temporary of a write in progress is taken:
// each write reaches its mark.
TEST_F(RestoreTimestampMergeTest, TheSweepLeavesTheTemporaryOfAWriteInProgressInAnotherThread)
{
    zutest::CCaptureLog quiet(-1);
    Fresh(6100);
    const std::string otherMark = m_dir + "/restore_foldertimestamp_9.out.merge";
    {
        std::promise<void> opened, swept;
        std::thread writer([&] {
            FXWorkFile file;
            EXPECT_FALSE(file.CreateExclusive(otherMark).IsError());
            EXPECT_FALSE(file.Write("merged 0 0\n").IsError());
            opened.set_value();
            swept.get_future().wait();
            EXPECT_FALSE(file.Commit().IsError());
        });
        opened.get_future().wait();
        EXPECT_FALSE(ApplyTask().IsError());
        EXPECT_EQ(1u, MarkTemporaries(m_dir).size());
        swept.set_value();
        writer.join();
    }
    EXPECT_EQ("merged 0 0\n", zutest::ReadFile(otherMark));
    std::atomic<bool> stop{false};
    int written = 0, failed = 0;
    std::thread writer([&] {
        while (!stop.load()) {
            const std::string text = std::to_string(written) + "\n";
            if (FXFile::WriteFileAtomically(otherMark, text).IsError() || zutest::ReadFile(otherMark) != text)
                ++failed;
            ++written;
        }
    });
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(ApplyTask().IsError());
    stop = true;
    writer.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(0, failed);
    EXPECT_TRUE(MarkTemporaries(m_dir).empty());
}

struct SVictim {
    std::string path, content;
    struct stat before;
};

SVictim MakeVictim(const std::string& path)
{
    SVictim v{path, "root's own\n", {}};
    zutest::WriteFile(path, v.content);
    chmod(path.c_str(), 0600);
    struct utimbuf old = {1100000000, 1100000000};
    utime(path.c_str(), &old);
    stat(path.c_str(), &v.before);
    return v;
}

void ExpectUntouched(const SVictim& v)
{
    struct stat now;
    ASSERT_EQ(0, stat(v.path.c_str(), &now));
    EXPECT_EQ(v.content, zutest::ReadFile(v.path));
    EXPECT_EQ(v.before.st_mtime, now.st_mtime);
    EXPECT_EQ(v.before.st_mode, now.st_mode);
    EXPECT_EQ(v.before.st_uid, now.st_uid);
}

// A results folder that another user made first: whatever they put at the
// names of the handler's own files (a link to a file of root's, a FIFO) is
// refused at once, and what it leads to is left as it was.
TEST_F(RestoreTimestampHandlerTest, WhatAnotherUserPutsAtTheHandlersNamesIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "files of another user";
    zutest::CCaptureLog quiet(-1);
    const std::string a = Folder("a");
    const std::string victimPath = m_data.File("victim");
    using Plant = std::function<void(const std::string& at)>;
    const Plant link = [&](const std::string& at) { ASSERT_EQ(0, symlink(victimPath.c_str(), at.c_str())); };
    const Plant fifo = [](const std::string& at) { ASSERT_EQ(0, mkfifo(at.c_str(), 0666)); };
    const std::string pidFile = "FolderTimestamps_%d_77.kxf"; // the child's own pid
    const struct {
        const char* what;
        const char* name;
        Plant plant;
        bool callersStore; // else: the handler's own
        bool add;          // the Add fails, else the Apply
    } rows[] = {
        {"a link at the result file", "restore_foldertimestamp_1.out", link, false, false},
        {"a link at the result file, the caller's store", "restore_foldertimestamp_1.out", link, true, false},
        {"a FIFO at the result file", "restore_foldertimestamp_1.out", fifo, false, false},
        {"a link at the task's timestamp file", "FolderTimestamps_1.kxf", link, false, true},
        {"a FIFO at the task's timestamp file", "FolderTimestamps_1.kxf", fifo, false, true},
        {"a link at the process's timestamp file", pidFile.c_str(), link, false, true},
        {"a link at the restore results", "restore.out", link, true, false},
        {"a FIFO at the restore results", "restore.out", fifo, true, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = m_data.File("nobodys" + std::to_string(++n));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, chown(dir.c_str(), Nobody(), Nobody()));
        CJobResultsWorld::SetDirectory(dir);
        const SVictim victim = MakeVictim(victimPath);
        const int code = owntest::RunBounded(
            [&] {
                StoreResults store(1, kJob, false, nullptr);
                CRestoreTimestampHandler h(1, kJob, nullptr, row.callersStore ? &store : nullptr);
                const std::string name = row.name == pidFile ? FXString::Format(row.name, static_cast<int>(getpid())) : row.name;
                if (!row.add && h.Add(Record(a, 1500000000, 1), 1).IsError()) return 2;
                row.plant(dir + "/" + name);
                CZuError e = !row.add ? h.Apply(1) : row.name == pidFile ? h.Add(Record(a, 1, 1)) : h.Add(Record(a, 1, 1), 1);
                return e.IsError() ? 0 : 1;
            },
            10);
        EXPECT_EQ(0, code) << "1: succeeded, 2: the timestamp file was not written, -14: blocked, other negative: crashed";
        ExpectUntouched(victim);
    }
}

// Another user's timestamp file in the results folder, naming a folder of
// root's: never read, never deleted, and the folder keeps its times.
TEST_F(RestoreTimestampHandlerTest, AnotherUsersTimestampFileIsLeftAlone)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "files of another user";
    zutest::CCaptureLog quiet(-1);
    const std::string rootFolder = Folder("roots");
    struct utimbuf old = {1100000000, 1100000000};
    ASSERT_EQ(0, utime(rootFolder.c_str(), &old));
    m_store.getDirectory();
    const std::string planted = Results() + "/FolderTimestamps_9.kxf";
    zutest::WriteFile(planted, "<PATH>" + rootFolder + "|<MTIME>1500000000|<ATIME>1500000000\n");
    ASSERT_EQ(0, chown(planted.c_str(), Nobody(), Nobody()));
    {
        CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
        EXPECT_FALSE(h.Apply().IsError()); // nothing of the job's own failed
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(9), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(planted), 774));
    }
    EXPECT_EQ(1100000000, Mtime(rootFolder));
    EXPECT_TRUE(FXFile::Exists(planted));
    EXPECT_FALSE(FXFile::Exists(Results() + "/restore.out"));
}

// The stand-in store keeps a job's folder that was there already only when
// it is a folder of the caller's own that no one else can write.
TEST(RestoreTimestampResultsStore, AJobFolderMadeByAnotherIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "a folder of another user";
    zutest::CCaptureLog quiet(-1);
    const struct {
        const char* what;
        std::function<void(const std::string& folder, const std::string& elsewhere)> make;
        bool kept;
    } rows[] = {
        {"missing", [](const std::string&, const std::string&) {}, true},
        {"the caller's own", [](const std::string& f, const std::string&) { mkdir(f.c_str(), 0755); }, true},
        {"another user's",
         [](const std::string& f, const std::string&) {
             mkdir(f.c_str(), 0755);
             ASSERT_EQ(0, chown(f.c_str(), Nobody(), Nobody()));
         },
         false},
        {"writable by all",
         [](const std::string& f, const std::string&) {
             mkdir(f.c_str(), 0755);
             chmod(f.c_str(), 0777);
         },
         false},
        {"a link to a folder of the caller's",
         [](const std::string& f, const std::string& elsewhere) { ASSERT_EQ(0, symlink(elsewhere.c_str(), f.c_str())); }, false},
    };
    long long job = 500;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        zutest::CScopedJobResults results;
        zutest::CTempDir elsewhere;
        const std::string folder = results.JobFolder(++job);
        row.make(folder, elsewhere.Path());
        StoreResults store(1, job, false, nullptr);
        const char* dir = store.getDirectory();
        EXPECT_EQ(row.kept, dir != nullptr);
        if (dir != nullptr) EXPECT_EQ(folder, dir);
    }
}

// When the store refuses the job's folder (another user made it first),
// the handler has nowhere to keep its files: every call that would write or
// read one fails, and nothing is made in the working folder or in theirs.
TEST(RestoreTimestampResultsStore, WithoutAFolderNothingIsWrittenAnywhere)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "a folder of another user";
    zutest::CCaptureLog quiet(-1);
    zutest::CScopedJobResults results;
    zutest::CTempDir working, data;
    const std::string theirs = results.JobFolder(kJob);
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    ASSERT_EQ(0, chown(theirs.c_str(), Nobody(), Nobody()));
    const std::string folder = data.File("a"), timestamps = data.File("FolderTimestamps_3.kxf");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    zutest::WriteFile(timestamps, "<PATH>" + folder + "|<MTIME>1500000000\n");
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    ASSERT_EQ(0, chdir(working.Path().c_str()));
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own store" : "caller's store");
        StoreResults store(1, kJob, false, nullptr);
        CRestoreTimestampHandler h(1, kJob, nullptr, own ? nullptr : &store);
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record(folder, 1, 1)), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Add(Record(folder, 1, 1), 3), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.AddLongpath(Record(folder, 1, 1), 3), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(3), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.Apply(timestamps), 774));
        EXPECT_TRUE(FXErrorUtil::IsWin32(h.ApplyLongpath(), 774));
    }
    ASSERT_EQ(0, chdir(before));
    EXPECT_EQ(std::vector<std::string>(), Entries(working.Path()));
    EXPECT_EQ(std::vector<std::string>(), Entries(theirs));
    EXPECT_EQ(std::vector<std::string>({"FolderTimestamps_3.kxf", "a"}), [&] {
        std::vector<std::string> names = Entries(data.Path());
        std::sort(names.begin(), names.end());
        return names;
    }());
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_NE(1500000000, st.st_mtime); // no folder time is set either
}

// A restore below a folder that a link of root's leads to (as "home" on
// image-based systems): the folders' times are set, whether the job named
// its destination or not.
TEST_F(RestoreTimestampHandlerTest, FoldersBelowALinkOfRootsGetTheirTimes)
{
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "a link only root could make";
    zutest::CCaptureLog quiet(-1);
    ASSERT_EQ(0, system(("mkdir -p '" + m_data.File("var/home/u/restore/d") + "'").c_str()));
    ASSERT_EQ(0, symlink(m_data.File("var/home").c_str(), m_data.File("home").c_str()));
    const std::string destination = m_data.File("home/u/restore"), folder = destination + "/d";
    long long mtime = 1500000000;
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "destination named" : "no destination named");
        ASSERT_EQ(0, KxLongPathHandler::SetJobDestination(named ? destination : ""));
        {
            CRestoreTimestampHandler h(1, kJob, nullptr, &m_store);
            ASSERT_FALSE(h.Add(Record(folder, ++mtime, 1), named ? 2 : 3).IsError());
            EXPECT_FALSE(h.Apply(named ? 2 : 3).IsError());
        }
        EXPECT_EQ(mtime, Mtime(m_data.File("var/home/u/restore/d")));
        EXPECT_EQ(folder + "   [DATA]  ->  5\n", zutest::ReadFile(Results() + "/restore.out"));
        ::remove((Results() + "/restore.out").c_str());
    }
    KxLongPathHandler::SetJobDestination("");
}

} // namespace
