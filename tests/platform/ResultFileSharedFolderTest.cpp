// The result file in a folder that another user may write to (mode 1777,
// owned by that user, nobody): what nobody plants under the names of the
// result, its parts or its merge marker is never written through, read into
// the result or deleted. Opens that would block for ever on a planted FIFO
// run in children with a time bound.
#include "ResultFileTesting.h"

#include "foundation/ProcessState.h"
#include "platform/Unix/ResultFilePrivate.h"
#include "testing/FileLockFault.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace resultfiletest;

namespace {

class ResultFileSharedFolderTest : public ::testing::Test {
protected:
    ResultFileSharedFolderTest() : log(3), result(shared.File("out")) {}
    void SetUp() override
    {
        RESULTFILE_SHARED_FOLDER_OR_SKIP(shared);
        zutest::WriteFile(precious, "root's own\n");
        ASSERT_EQ(0, chmod(precious.c_str(), 0600));
    }
    // Runs the plant as nobody.
    void Plant(const std::function<std::string()>& plant) { ASSERT_EQ("", AsNobody(plant)); }

    // What stands at a name another user may take: nobody's file of the
    // text, nobody's link to root's precious file, nobody's FIFO, or a second
    // name of the precious file (made by root, where links are protected).
    enum EPlanted { NOBODYS_FILE, NOBODYS_LINK, NOBODYS_FIFO, SECOND_NAME };
    void PlantAt(EPlanted kind, const std::string& path, const std::string& text = std::string())
    {
        if (kind == SECOND_NAME) {
            ASSERT_EQ(0, link(precious.c_str(), path.c_str()));
            return;
        }
        Plant([&]() -> std::string {
            if (kind == NOBODYS_LINK) return symlink(precious.c_str(), path.c_str()) == 0 ? "" : "symlink";
            if (kind == NOBODYS_FIFO) return mkfifo(path.c_str(), 0666) == 0 ? "" : "mkfifo";
            zutest::WriteFile(path, text);
            return "";
        });
    }

    zutest::CCaptureLog log;
    CSharedFolder shared;
    zutest::CTempDir own;
    std::string precious = own.File("precious");
    std::string result;
};

std::string Errno(int expected, int got)
{
    return got == expected ? "" : "errno " + std::to_string(got) + ", not " + std::to_string(expected);
}

TEST_F(ResultFileSharedFolderTest, OnlyTheResultsOwnRegularPartsOfTheCallerAreTaken)
{
    const pid_t ended = EndedPid();
    const std::string mine = PartOf(result, ended, 12);
    zutest::WriteFile(mine, "mine\n");
    // A user's own file that looks like a part, another result's part, and
    // a second name of a file of the caller's.
    Plant([&] {
        zutest::WriteFile(shared.File("out.2026-12"), "a user's\n");
        return std::string();
    });
    zutest::WriteFile(shared.File("out.log." + std::to_string(ended) + "-12"), "out.log's part\n");
    const std::string linked = PartOf(result, ended, 13);
    ASSERT_EQ(0, link(precious.c_str(), linked.c_str()));

    ResultFile file(result.c_str(), false);
    ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
    EXPECT_EQ("mine\n", zutest::ReadFile(result));
    EXPECT_FALSE(Exists(mine));
    EXPECT_EQ("a user's\n", zutest::ReadFile(shared.File("out.2026-12")));
    EXPECT_EQ("out.log's part\n", zutest::ReadFile(shared.File("out.log." + std::to_string(ended) + "-12")));
    EXPECT_EQ("root's own\n", zutest::ReadFile(linked));
}

// Plants under the result's own name: finalize fails before it writes a
// byte, and the part stays.
TEST_F(ResultFileSharedFolderTest, PlantedResultIsNeverWrittenThrough)
{
    const struct {
        EPlanted kind;
        int err;
    } cases[] = {
        {NOBODYS_LINK, ELOOP},
        {NOBODYS_FILE, EPERM},
        {SECOND_NAME, EMLINK}, // where links are not protected
        {NOBODYS_FIFO, ENXIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ::unlink(result.c_str());
        PlantAt(c.kind, result, "theirs\n");
        const bool regular = S_ISREG(StatOf(result).st_mode);
        const std::string before = regular ? zutest::ReadFile(result) : "";
        const std::string part = PartOf(result, EndedPid(), 7);
        zutest::WriteFile(part, "part\n");
        EXPECT_EQ("", InChild([&]() -> std::string {
            ResultFile file(result.c_str(), false);
            if (file.finalize()) return "finalize held";
            if (!FXErrorUtil::IsErrNo(file.GetLastError(), c.err)) return file.GetLastError().AsString();
            return "";
        }));
        EXPECT_EQ("root's own\n", zutest::ReadFile(precious));
        if (regular) EXPECT_EQ(before, zutest::ReadFile(result));
        EXPECT_EQ("part\n", zutest::ReadFile(part));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
        ::unlink(part.c_str());
        ::unlink(result.c_str());
    }
}

// What nobody puts at the name of the earlier versions' lock, "<result>.lock"
// (a file, a link to root's file, a FIFO), or where the file system has no
// locks at the name of a claim of a process that runs: no merge is stopped,
// and the plant stays as it was. Before, each of those at "<result>.lock"
// failed every finalize at once.
TEST_F(ResultFileSharedFolderTest, WhatOthersPutAtTheLocksNamesStopsNoMerge)
{
    const std::string claimName =
        ResultFilePrivate::LockClaimName("out", getpid(), FXProcessState::StartTime(getpid()), 0xfedcba9876543210ull);
    for (const bool locks : {true, false}) {
        for (const std::string& name : {std::string("out.lock"), claimName}) {
            for (const EPlanted kind : {NOBODYS_FILE, NOBODYS_LINK, NOBODYS_FIFO}) {
                SCOPED_TRACE(std::string(locks ? "" : "no locks, ") + name + ", plant " + std::to_string(kind));
                const std::string at = shared.File(name);
                PlantAt(kind, at, "theirs\n");
                const struct stat planted = StatOf(at);
                const std::string part = PartOf(result, EndedPid(), 7);
                zutest::WriteFile(part, "part\n");
                EXPECT_EQ("", InChild([&]() -> std::string {
                    if (!locks && !zutest::RefuseFileLocks()) return "locks not refused";
                    ResultFile file(result.c_str(), false);
                    return file.finalize() ? "" : file.GetLastError().AsString();
                }));
                EXPECT_EQ("part\n", zutest::ReadFile(result));
                EXPECT_FALSE(Exists(part));
                const struct stat now = StatOf(at);
                EXPECT_EQ(planted.st_ino, now.st_ino);
                EXPECT_EQ(planted.st_mode, now.st_mode);
                if (kind == NOBODYS_FILE) EXPECT_EQ("theirs\n", zutest::ReadFile(at));
                EXPECT_EQ("root's own\n", zutest::ReadFile(precious));
                EXPECT_EQ(name == claimName ? std::vector<std::string>{claimName} : std::vector<std::string>(),
                          MergeFilesOf(result));
                ASSERT_EQ(0, unlink(at.c_str()));
                ASSERT_EQ(0, unlink(result.c_str()));
            }
        }
    }
}

// Plants under the caller's own part name: openForWrite gives no stream and
// writes nowhere.
TEST_F(ResultFileSharedFolderTest, PlantedPartIsNeverWrittenThrough)
{
    const struct {
        const char* name;
        int err;
        int kind; // 0 nobody's link, 1 nobody's file, 2 second name, 3 nobody's FIFO
    } cases[] = {
        {"nobody's link to a root file", ELOOP, 0},
        {"nobody's file", EPERM, 1},
        {"second name of a root file", EMLINK, 2},
        {"nobody's FIFO", ENXIO, 3},
    };
    for (const bool append : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (append ? ", append" : ""));
            EXPECT_EQ("", InChild([&]() -> std::string {
                const std::string part = PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()));
                std::string planted = AsNobody([&]() -> std::string {
                    if (c.kind == 0) return symlink(precious.c_str(), part.c_str()) == 0 ? "" : "symlink";
                    if (c.kind == 1) {
                        zutest::WriteFile(part, "theirs\n");
                        return chmod(part.c_str(), 0666) == 0 ? "" : "chmod";
                    }
                    if (c.kind == 3) return mkfifo(part.c_str(), 0666) == 0 ? "" : "mkfifo";
                    return "";
                });
                if (c.kind == 2 && link(precious.c_str(), part.c_str()) != 0) planted = "link";
                if (!planted.empty()) return planted;
                ResultFile file(result.c_str(), append);
                errno = 0;
                FILE* stream = file.openForWrite(false);
                const int err = errno;
                if (stream != nullptr) {
                    fputs("secret\n", stream);
                    fclose(stream);
                    return "a stream was given";
                }
                if (c.kind == 1 && zutest::ReadFile(part) != "theirs\n") return "nobody's file now: " + zutest::ReadFile(part);
                return Errno(c.err, err);
            }));
            EXPECT_EQ("root's own\n", zutest::ReadFile(precious));
        }
    }
}

// A new part is the caller's alone whatever the umask, and a new result
// gets what the umask leaves of 0666 (all of it here); a thread that opens
// its part again gets the same part; an existing result keeps its inode,
// owner and mode.
TEST_F(ResultFileSharedFolderTest, NewPartsArePrivateAndOwnFilesKeepWhatTheyAre)
{
    EXPECT_EQ("", InChild([&]() -> std::string {
        umask(0);
        ResultFile file(result.c_str(), false);
        if (!WritePart(file, "one\n")) return "first open";
        const std::string part = PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()));
        const struct stat first = StatOf(part);
        if ((first.st_mode & 07777) != 0600) return "part mode " + std::to_string(first.st_mode & 07777);
        ResultFile appending(result.c_str(), true);
        if (!WritePart(appending, "two\n")) return "second open";
        if (StatOf(part).st_ino != first.st_ino || zutest::ReadFile(part) != "one\ntwo\n") return "not the same part";
        if (!WritePart(file, "three\n")) return "third open";
        if (StatOf(part).st_ino != first.st_ino || zutest::ReadFile(part) != "three\n") return "not truncated in place";
        if (!file.finalize()) return file.GetLastError().AsString();
        if ((StatOf(result).st_mode & 07777) != 0666) return "result mode " + std::to_string(StatOf(result).st_mode & 07777);
        return "";
    }));
    EXPECT_EQ("three\n", zutest::ReadFile(result));

    ASSERT_EQ(0, chmod(result.c_str(), 0644));
    const struct stat before = StatOf(result);
    const std::string part = PartOf(result, EndedPid(), 3);
    zutest::WriteFile(part, "four\n");
    ResultFile again(result.c_str(), true);
    ASSERT_TRUE(again.finalize()) << again.GetLastError().AsString();
    const struct stat after = StatOf(result);
    EXPECT_EQ("three\nfour\n", zutest::ReadFile(result));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_mode, after.st_mode);
}

// The result is opened only once a part is: a part that cannot be opened is
// reported and leaves the result as it was. A folder under a part's name is
// no part at all.
TEST_F(ResultFileSharedFolderTest, PartThatCannotBeOpenedLeavesTheResultAlone)
{
    const pid_t ended = EndedPid();
    EXPECT_EQ("", AsNobody([&]() -> std::string {
        zutest::WriteFile(result, "OLD\n");
        const std::string part = PartOf(result, ended, 1);
        zutest::WriteFile(part, "unreadable\n");
        if (chmod(part.c_str(), 0) != 0) return "chmod";
        ResultFile file(result.c_str(), false);
        if (file.finalize()) return "finalize held";
        if (!FXErrorUtil::IsErrNo(file.GetLastError(), EACCES)) return file.GetLastError().AsString();
        if (file.GetLastError().GetMessage().find("Failed to open part file " + part) == std::string::npos)
            return file.GetLastError().GetMessage();
        if (zutest::ReadFile(result) != "OLD\n") return "result now: " + zutest::ReadFile(result);
        if (!Exists(part)) return "part gone";
        return "";
    }));

    const std::string mine = own.File("r");
    zutest::WriteFile(mine, "OLD\n");
    ASSERT_EQ(0, mkdir(PartOf(mine, ended, 2).c_str(), 0700));
    ResultFile file(mine.c_str(), false);
    EXPECT_TRUE(file.finalize()) << file.GetLastError().AsString();
    EXPECT_EQ("OLD\n", zutest::ReadFile(mine));
    EXPECT_TRUE(Exists(PartOf(mine, ended, 2)));
}

// What nobody leaves at the names of the merge's markers and their
// temporaries (before, or after a run of the caller failed): none of it is
// taken for the caller's marker, none of it stops the merge, and none of it
// is deleted or written.
TEST_F(ResultFileSharedFolderTest, WhatOthersLeaveAtTheMarkersNamesIsNeitherTakenNorDeleted)
{
    const pid_t ended = EndedPid();
    const std::string part = PartOf(result, ended, 1);
    // Would cut the result back to nothing and take the part again.
    const std::string takingAll = "ResultFile merge 1\ntaking 0\n" + std::to_string(ended) + "-1\nend\n";
    const struct {
        const char* name;
        const char* entry;
        EPlanted kind;
        std::string text; // "2": a marker of this version
    } cases[] = {
        {"nobody's marker of the earlier version", "out.merging", NOBODYS_FILE, takingAll},
        {"nobody's marker", "out.merging.0123456789abcdef", NOBODYS_FILE, "2"},
        {"nobody's link at the earlier marker's name", "out.merging", NOBODYS_LINK, ""},
        {"nobody's link at a marker's name", "out.merging.00000000000000aa", NOBODYS_LINK, ""},
        {"nobody's FIFO at a marker's name", "out.merging.00000000000000ff", NOBODYS_FIFO, ""},
        {"nobody's file at the earlier temporary name", "out.merging.new", NOBODYS_FILE, "theirs\n"},
        {"nobody's file at a temporary name", "out.merging.0123456789abcdef.new", NOBODYS_FILE, "theirs\n"},
        {"a second name of root's file at the earlier temporary name", "out.merging.new", SECOND_NAME, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string entry = shared.File(c.entry);
        zutest::WriteFile(result, "OLD\n");
        zutest::WriteFile(part, "part\n");
        const std::string text = c.text != "2" ? c.text
                                               : "ResultFile merge 2\ntaking 0 " + std::to_string(StatOf(result).st_ino) +
                                                     "\n" + std::to_string(ended) + "-1\nend\n";
        PlantAt(c.kind, entry, text);
        const struct stat planted = StatOf(entry);
        ResultFile file(result.c_str(), true);
        EXPECT_TRUE(file.finalize()) << file.GetLastError().AsString();
        EXPECT_EQ("OLD\npart\n", zutest::ReadFile(result));
        EXPECT_FALSE(Exists(part));
        EXPECT_EQ(planted.st_ino, StatOf(entry).st_ino) << "deleted or replaced";
        if (c.kind == NOBODYS_FILE) EXPECT_EQ(text, zutest::ReadFile(entry));
        EXPECT_EQ(std::vector<std::string>{c.entry}, MergeFilesOf(result)) << "the caller's own marker is gone";
        EXPECT_EQ("root's own\n", zutest::ReadFile(precious));
        ASSERT_EQ(0, unlink(entry.c_str()));
    }
}

// The caller's own "merged" marker lists names at which nobody has since put
// a link, a FIFO or a file of its own, or at which a second name of another
// file of the caller's stands; the marker records what each of them is now,
// so that only the test of the caller's own parts stands between them and
// deletion. None is deleted; the part that was merged is. A marker of the
// earlier version (the names only) is refused, touching nothing.
TEST_F(ResultFileSharedFolderTest, AMergedMarkerDeletesNothingButTheCallersParts)
{
    const pid_t ended = EndedPid();
    const std::string planted = PartOf(result, ended, 1);
    const std::string merged = PartOf(result, ended, 2);
    const struct {
        const char* name;
        EPlanted kind;
    } cases[] = {
        {"nobody's link", NOBODYS_LINK},
        {"a second name of root's file", SECOND_NAME},
        {"nobody's FIFO", NOBODYS_FIFO},
        {"nobody's file", NOBODYS_FILE},
    };
    for (const int version : {2, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            zutest::WriteFile(result, "OLD\nmine\n");
            zutest::WriteFile(merged, "mine\n");
            PlantAt(c.kind, planted, "theirs\n");
            const struct stat before = StatOf(planted);
            const std::string writer = std::to_string(ended) + "-";
            const std::string marker =
                version == 2 ? "ResultFile merge 2\nmerged 9 " + std::to_string(StatOf(result).st_ino) + "\n" + writer +
                                   "1 " + IdentityText(planted) + "\n" + writer + "2 " + IdentityText(merged) + "\nend\n"
                             : "ResultFile merge 1\nmerged 9\n" + writer + "1\n" + writer + "2\nend\n";
            const std::string markerPath = result + (version == 2 ? ".merging.000000000000beef" : ".merging");
            zutest::WriteFile(markerPath, marker);

            ResultFile file(result.c_str(), false);
            EXPECT_EQ(version == 2, file.finalize()) << file.GetLastError().AsString();
            EXPECT_EQ("OLD\nmine\n", zutest::ReadFile(result));
            EXPECT_EQ(before.st_ino, StatOf(planted).st_ino) << "deleted";
            EXPECT_EQ(version == 1, Exists(merged));
            EXPECT_EQ(version == 1, Exists(markerPath));
            if (version == 1) EXPECT_TRUE(FXErrorUtil::IsErrNo(file.GetLastError(), EINVAL));
            if (c.kind == NOBODYS_FILE) EXPECT_EQ("theirs\n", zutest::ReadFile(planted));
            EXPECT_EQ("root's own\n", zutest::ReadFile(precious));
            ::unlink(planted.c_str());
            ::unlink(merged.c_str());
            ::unlink(markerPath.c_str());
        }
    }
}

// A writer whose process the caller may not signal (its real and saved user
// is root, it writes as nobody) runs until it ends; once it has ended and
// waits, unreaped, for its parent, it counts as ended.
TEST_F(ResultFileSharedFolderTest, WriterThatCannotBeSignalledCountsAsRunningUntilItEnds)
{
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(NobodyIds(uid, gid));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ready[0]);
        if (setresgid(gid, gid, 0) != 0 || setresuid(0, uid, 0) != 0) _exit(3);
        ResultFile file(result.c_str(), false);
        FILE* part = file.openForWrite(false);
        if (part == nullptr) _exit(4);
        fputs("first\n", part);
        fflush(part);
        if (write(ready[1], "w", 1) != 1) _exit(5);
        sleep(4);
        fputs("second\n", part);
        _exit(fclose(part) == 0 ? 0 : 6);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);

    // The writer stays unreaped until the merge is over.
    EXPECT_EQ("", AsNobody([&]() -> std::string {
        zutest::CCaptureLog seen(0);
        ResultFile file(result.c_str(), false);
        if (!file.finalize()) return file.GetLastError().AsString();
        if (zutest::ReadFile(result) != "first\nsecond\n") return "result: " + zutest::ReadFile(result);
        if (LinesWith(seen.Writer(), "is still running") == 0) return "never waited";
        if (LinesWith(seen.Writer(), "will process open file") != 0) return "waited for the deadline";
        return "";
    }, 50));
    int status = -1;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
