// One system call of the merge failed at a time (through the platform's
// seam, and the looks at a name at the C library), and the order of the
// calls that make a merge durable: a run that
// fails once its parts are merged leaves nothing that costs the same
// writer's next part, and each step reaches the disk before the step that
// relies on it.
#include "ResultFileTesting.h"

#include "../filemeta/CLibraryFault.h"

#include "platform/Unix/ResultFileMergeLock.h"
#include "testing/FileLockFault.h"
#include "testing/RegularFileHook.h"
#include "testing/SystemCallFault.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace resultfiletest;

namespace {

class ResultFileFaultTest : public ::testing::Test {
protected:
    ResultFileFaultTest() : log(-2), result(dir.File("out")) {}
    zutest::CCaptureLog log;
    zutest::CTempDir dir;
    std::string result;
};

// The calls as a test reads them: the kind and the file's part in the merge.
std::vector<std::string> Steps(const std::vector<SSystemCallRecord>& calls, const std::string& folder,
                               const std::string& result, const std::vector<std::string>& parts)
{
    auto role = [&](const std::string& path) -> std::string {
        if (path == folder) return "folder";
        if (path == result) return "result";
        for (size_t i = 0; i < parts.size(); ++i)
            if (path == parts[i]) return "part " + std::to_string(i + 1);
        const std::string stem = result + ".merging.";
        if (path.compare(0, stem.size() + 5, stem + "lock.") == 0) return "claim";
        if (path.compare(0, stem.size(), stem) == 0 && path.size() >= stem.size() + 16)
            return path.size() == stem.size() + 16 ? "marker" : path.substr(stem.size() + 16) == ".new" ? "marker.new" : path;
        return path;
    };
    std::vector<std::string> steps;
    for (const SSystemCallRecord& call : calls) {
        std::string step = call.call == ESystemCall::Fsync       ? "fsync "
                           : call.call == ESystemCall::Ftruncate ? "ftruncate "
                           : call.call == ESystemCall::Unlink    ? "unlink "
                           : call.call == ESystemCall::Rename    ? "rename "
                                                                 : "rmdir ";
        step += role(call.path);
        if (!call.to.empty()) step += " to " + role(call.to);
        if (call.result != 0) step += " failed " + std::to_string(call.result);
        steps.push_back(step);
    }
    return steps;
}

// The result is synced before the marker says "merged", each part before
// the marker records what it was, the marker before any part is deleted, and
// the folder after each renaming and deleting, the marker deleted last.
TEST_F(ResultFileFaultTest, TheMergeReachesTheDiskInOrder)
{
    const pid_t ended = EndedPid();
    const std::vector<std::string> parts = {PartOf(result, ended, 1), PartOf(result, ended, 2)};
    zutest::WriteFile(parts[0], "one\n");
    zutest::WriteFile(parts[1], "two\n");
    std::vector<std::string> steps;
    {
        zutest::CScopedSystemCallRecord record;
        ResultFile file(result.c_str(), false);
        ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        steps = Steps(record.Calls(), dir.Path(), result, parts);
    }
    const std::vector<std::string> expected = {
        // "taking"
        "fsync marker.new",
        "rename marker.new to marker",
        "fsync folder",
        "ftruncate result",
        "fsync part 1",
        "fsync part 2",
        "fsync result",
        // "merged"
        "fsync marker.new",
        "rename marker.new to marker",
        "fsync folder",
        "unlink part 1",
        "unlink part 2",
        "fsync folder",
        "unlink marker",
        "fsync folder",
        "unlink claim",
    };
    EXPECT_EQ(expected, steps);
    EXPECT_EQ("one\ntwo\n", zutest::ReadFile(result));
}

// The same thread writes its part, finalize fails at a step after the parts
// were merged, the thread writes its part again (appending, as its part is
// opened with the append flag) and finalize runs again: the result holds
// each write once. Before, a marker left by the failed run listed the part's
// name, and the next run deleted the new part unread and answered true.
TEST_F(ResultFileFaultTest, AFailureAfterTheMergeNeverCostsTheWritersNextPart)
{
    const struct {
        const char* name;
        ESystemCall call;
        int64_t nth;
        const char* pathPart; // "" any
        const char* failedStep;
    } cases[] = {
        {"the folder's sync after the part is deleted", ESystemCall::Fsync, 7, "", "fsync folder failed 5"},
        {"the marker's deletion", ESystemCall::Unlink, 1, ".merging.", "unlink marker failed 5"},
        {"the folder's sync once the marker says merged", ESystemCall::Fsync, 6, "", "fsync folder failed 5"},
        {"the renaming of the marker to merged", ESystemCall::Rename, 2, "", "rename marker.new to marker failed 5"},
        {"the result's sync", ESystemCall::Fsync, 4, "", "fsync result failed 5"},
        // The part is merged and stays: the next run takes only what the
        // writer added to it since.
        {"the part's deletion", ESystemCall::Unlink, 1, "", "unlink part 1 failed 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(result.c_str());
        const std::string part = PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()));
        ResultFile file(result.c_str(), true);
        ASSERT_TRUE(WritePart(file, "first\n"));
        {
            zutest::CScopedSystemCallRecord record;
            zutest::CScopedSystemCallFault fault(c.call, c.nth, EIO, c.pathPart);
            EXPECT_FALSE(file.finalize());
            const std::vector<std::string> steps = Steps(record.Calls(), dir.Path(), result, {part});
            EXPECT_NE(steps.end(), std::find(steps.begin(), steps.end(), c.failedStep)) << "another step failed";
        }
        EXPECT_TRUE(FXErrorUtil::IsErrNo(file.GetLastError(), EIO)) << file.GetLastError().AsString();
        ASSERT_TRUE(WritePart(file, "second\n"));
        ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
        EXPECT_EQ("first\nsecond\n", zutest::ReadFile(result));
        EXPECT_FALSE(Exists(part));
        EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
    }
}

// A writer that writes to its part after finalize read it (as one taken at
// the deadline may): here when the merge logs that it deletes the part. The
// part is kept with every byte, the run fails, and the next run (the append
// flag clear or set) adds what the writer added after what the failed run
// merged: all of the part when the writer emptied it and wrote it anew.
// Before, the failed run deleted its marker, and the next run without the
// append flag emptied the result, losing the other part's bytes.
TEST_F(ResultFileFaultTest, APartWrittenToAfterItWasReadIsKeptAndTakenOnce)
{
    const struct {
        const char* name;
        const char* mode;
        const char* text;
        const char* taken;
    } cases[] = {
        {"appended to", "a", "late\n", "late\n"},
        {"emptied and written again", "w", "rewritten\n", "rewritten\n"},
    };
    for (const bool append : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(append ? "append, " : "truncate, ") + c.name);
            zutest::WriteFile(result, "OLD\n");
            const std::string before = append ? "OLD\n" : "";
            const pid_t ended = EndedPid();
            const std::string parts[] = {PartOf(result, ended, 1), PartOf(result, ended, 2)};
            zutest::WriteFile(parts[0], "one\n");
            zutest::WriteFile(parts[1], "two\n");
            const CLogWriterInterfacePtr previous = g_ptrLogWriter;
            const std::string late = parts[0];
            g_ptrLogWriter = boost::make_shared<CActAtLine>("deleting part", [&late, &c] {
                FILE* part = fopen(late.c_str(), c.mode);
                if (part == nullptr) return;
                fputs(c.text, part);
                fclose(part);
            });
            ResultFile file(result.c_str(), append);
            const bool merged = file.finalize();
            g_ptrLogWriter = previous;
            EXPECT_FALSE(merged);
            EXPECT_NE(std::string::npos,
                      file.GetLastError().GetMessage().find("Part file " + parts[0] + " changed after it was merged"))
                << file.GetLastError().AsString();
            EXPECT_EQ(before + "one\ntwo\n", zutest::ReadFile(result));
            EXPECT_FALSE(Exists(parts[1]));

            ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
            EXPECT_EQ(before + "one\ntwo\n" + c.taken, zutest::ReadFile(result));
            EXPECT_FALSE(Exists(parts[0]));
            EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
        }
    }
}

// A part that cannot be opened when its turn comes (here it has gained a
// second name) stays whole on disk while the others are merged and
// deleted; the run fails and the next one, the append flag clear, adds the
// part after them. Before, the next run emptied the result.
TEST_F(ResultFileFaultTest, APartThatCannotBeOpenedIsAddedByTheNextRun)
{
    const pid_t ended = EndedPid();
    const std::string parts[] = {PartOf(result, ended, 1), PartOf(result, ended, 2)};
    zutest::WriteFile(parts[0], "one\n");
    zutest::WriteFile(parts[1], "two\n");
    const std::string second = dir.File("second name");
    const CLogWriterInterfacePtr previous = g_ptrLogWriter;
    g_ptrLogWriter = boost::make_shared<CActAtLine>("processing file '" + parts[1] + "'",
                                                    [&] { EXPECT_EQ(0, link(parts[1].c_str(), second.c_str())); });
    ResultFile file(result.c_str(), false);
    const bool merged = file.finalize();
    g_ptrLogWriter = previous;
    EXPECT_FALSE(merged);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(file.GetLastError(), EMLINK)) << file.GetLastError().AsString();
    EXPECT_EQ("one\n", zutest::ReadFile(result));
    EXPECT_FALSE(Exists(parts[0]));
    ASSERT_EQ(0, unlink(second.c_str()));
    ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
    EXPECT_EQ("one\ntwo\n", zutest::ReadFile(result));
    EXPECT_FALSE(Exists(parts[1]));
    EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
}

// Each fsync, ftruncate, unlink and rename of a merge failed in turn, then
// the calling thread writes to its part again and a run without faults
// follows: every line is in the result once, whichever step failed, and
// whether the result stood before or the run made it. A run that has
// merged and deleted parts and then fails leaves a marker that has the next
// run append, whatever its flag; a part left merged has only what was added
// to it since taken. A marker left behind records the result that stands.
// Before, a run that made the result and failed at the folder's sync after
// its first marker was renamed into place removed the result that marker
// records (a result made anew at that name by anyone then failed every
// later run: "is not what its merge marker records").
TEST_F(ResultFileFaultTest, EachFailedCallInTurnCostsTheNextRunNoLine)
{
    const ESystemCall calls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};
    const pid_t ended = EndedPid();
    const std::string own = PartOf(result, getpid(), static_cast<unsigned long long>(pthread_self()));
    const std::string parts[] = {PartOf(result, ended, 1), PartOf(result, ended, 2), own};
    for (const bool before : {true, false}) {
    for (const bool append : {false, true}) {
        for (const ESystemCall call : calls) {
            int failures = 0;
            for (int64_t nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(before ? "" : "no result before, ") + (append ? "append" : "truncate") +
                             ", call kind " + std::to_string(static_cast<int>(call)) + ", failed at the " +
                             std::to_string(nth) + "th");
                ASSERT_LT(nth, 40);
                for (const std::string& name : MergeFilesOf(result)) ::unlink(dir.File(name).c_str());
                for (const std::string& part : parts) ::unlink(part.c_str());
                ::unlink(result.c_str());
                if (before) zutest::WriteFile(result, "OLD\n");
                zutest::WriteFile(parts[0], "one\n");
                zutest::WriteFile(parts[1], "two\n");
                ResultFile file(result.c_str(), append);
                ASSERT_TRUE(WritePart(file, "first\n"));
                bool ok = false;
                bool failed = false;
                {
                    zutest::CScopedSystemCallRecord record;
                    zutest::CScopedSystemCallFault fault(call, nth, EIO);
                    ok = file.finalize();
                    for (const SSystemCallRecord& r : record.Calls()) failed = failed || r.result == EIO;
                }
                if (!failed) {
                    EXPECT_TRUE(ok) << file.GetLastError().AsString();
                    break;
                }
                ++failures;
                // A call the run tried again (a claim's removal): it merged
                // every line and left nothing.
                if (ok) {
                    std::vector<std::string> lines = zutest::ReadLines(result);
                    std::sort(lines.begin(), lines.end());
                    std::vector<std::string> expected = {"first", "one", "two"};
                    if (append && before) expected.insert(expected.begin(), "OLD");
                    EXPECT_EQ(expected, lines);
                    EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
                    if (HasFailure()) return;
                    continue;
                }
                // A marker left for the next run records the result, which
                // is still there.
                const std::string marker = MarkerOf(result);
                if (!marker.empty()) {
                    const std::vector<std::string> lines = zutest::ReadLines(marker);
                    ASSERT_GE(lines.size(), 2u);
                    const std::string recorded = lines[1].substr(lines[1].rfind(' ') + 1);
                    EXPECT_EQ(recorded, std::to_string(static_cast<unsigned long long>(StatOf(result).st_ino)))
                        << "the result the marker records is gone";
                }
                // Appending to what the part holds, if it is still there.
                ResultFile appending(result.c_str(), true);
                ASSERT_TRUE(WritePart(appending, "second\n"));
                ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
                std::vector<std::string> lines = zutest::ReadLines(result);
                std::sort(lines.begin(), lines.end());
                std::vector<std::string> expected = {"first", "one", "second", "two"};
                if (append && before) expected.insert(expected.begin(), "OLD");
                EXPECT_EQ(expected, lines);
                for (const std::string& part : parts) EXPECT_FALSE(Exists(part)) << part;
                EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
                if (HasFailure()) return;
            }
            EXPECT_GT(failures, 0);
        }
    }
    }
}

// A writer's part merged and then grown while the run that merged it ran
// (that run fails with "changed after it was merged" and keeps its
// marker), grown again; a second run with one call of a kind failed (each
// in turn); the writers append again; a clean third run. Every line of the
// grown part is in the result once, beside those of a second writer whose
// part is merged, deleted and made anew between the runs. Before, a second
// run that failed at the grown part's sync left its offset out of the
// marker, and the third run merged the part whole: "p 0" twice.
TEST_F(ResultFileFaultTest, AGrownPartKeepsItsOffsetUntilItsNewBytesAreMerged)
{
    const ESystemCall calls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};
    const pid_t ended = EndedPid();
    const std::string grown = PartOf(result, ended, 1), other = PartOf(result, ended, 2);
    auto write = [](const std::string& path, const char* line) {
        FILE* part = fopen(path.c_str(), "a");
        ASSERT_NE(nullptr, part);
        fputs(line, part);
        fclose(part);
    };
    for (const bool append : {false, true}) {
        for (const ESystemCall call : calls) {
            for (int64_t nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(append ? "append" : "truncate") + ", call kind " +
                             std::to_string(static_cast<int>(call)) + ", failed at the " + std::to_string(nth) + "th");
                ASSERT_LT(nth, 40);
                for (const std::string& name : MergeFilesOf(result)) ::unlink(dir.File(name).c_str());
                ::unlink(grown.c_str());
                ::unlink(other.c_str());
                zutest::WriteFile(result, "OLD\n");
                write(grown, "p 0\n");
                write(other, "q 0\n");
                {
                    const CLogWriterInterfacePtr previous = g_ptrLogWriter;
                    g_ptrLogWriter = boost::make_shared<CActAtLine>("deleting part", [&] { write(grown, "p 1\n"); });
                    ResultFile file(result.c_str(), append);
                    const bool merged = file.finalize();
                    g_ptrLogWriter = previous;
                    ASSERT_FALSE(merged);
                    ASSERT_NE(std::string::npos, file.GetLastError().GetMessage().find("changed after it was merged"));
                }
                write(grown, "p 2\n");
                write(other, "q 1\n");
                bool failed = false;
                bool merged = false;
                {
                    zutest::CScopedSystemCallRecord record;
                    zutest::CScopedSystemCallFault fault(call, nth, EIO);
                    ResultFile file(result.c_str(), append);
                    merged = file.finalize();
                    for (const SSystemCallRecord& r : record.Calls()) failed = failed || r.result == EIO;
                }
                std::vector<std::string> expected = {"p 0", "p 1", "p 2", "q 0", "q 1"};
                if (failed) {
                    // A run that ended well starts the next one anew.
                    write(grown, "p 3\n");
                    write(other, "q 2\n");
                    ResultFile file(result.c_str(), append);
                    ASSERT_TRUE(file.finalize()) << file.GetLastError().AsString();
                    expected = {"p 0", "p 1", "p 2", "p 3", "q 0", "q 1", "q 2"};
                    // A call the run tried again (a claim's removal): it
                    // ended well, and the next run began anew.
                    if (merged && !append) expected = {"p 3", "q 2"};
                } else {
                    EXPECT_TRUE(merged);
                }
                std::vector<std::string> lines = zutest::ReadLines(result);
                std::sort(lines.begin(), lines.end());
                if (append) expected.insert(expected.begin(), "OLD");
                EXPECT_EQ(expected, lines);
                EXPECT_FALSE(Exists(grown));
                EXPECT_FALSE(Exists(other));
                EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
                if (HasFailure() || !failed) break;
            }
            if (HasFailure()) return;
        }
    }
}

} // namespace

namespace {

// Closes this process's descriptor of the file at path, under the code that
// holds it: its next look at the file fails (EBADF).
void CloseDescriptorOf(const std::string& path)
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    std::vector<int> found;
    while (const struct dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found.push_back(atoi(entry->d_name));
    }
    closedir(fds);
    for (const int fd : found) close(fd);
}

} // namespace

// The result's create succeeds and the look at what it made fails: the run
// fails and leaves no empty result behind it, with locks and where there
// are none; the part stays for the next run. Before, the empty result
// stayed, and once no part was left it stayed for good.
TEST_F(ResultFileFaultTest, ARunThatCannotLookAtTheResultItMadeLeavesNone)
{
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "locks" : "no locks");
        const std::string part = PartOf(result, EndedPid(), 1);
        zutest::WriteFile(part, "one\n");
        EXPECT_EQ("", InChild([&]() -> std::string {
            if (!locks && !zutest::RefuseFileLocks()) return "file locks not refused";
            bool made = false;
            {
                zutest::CScopedAfterOpen hook([&](const std::string& path, int flags) {
                    if (path != result || (flags & O_EXCL) == 0 || made) return;
                    made = true;
                    CloseDescriptorOf(result);
                });
                ResultFile file(result.c_str(), false);
                if (file.finalize()) return "answered true";
                if (file.GetLastError().GetMessage().find("Failed to open source file") == std::string::npos)
                    return "failed otherwise: " + file.GetLastError().AsString();
            }
            if (!made) return "the result was never made";
            if (Exists(result)) return "the empty result it made stayed";
            if (!MergeFilesOf(result).empty()) return "it left " + MergeFilesOf(result).front();
            if (zutest::ReadFile(part) != "one\n") return "the part changed";
            ResultFile again(result.c_str(), false);
            if (!again.finalize()) return "the next run failed: " + again.GetLastError().AsString();
            return zutest::ReadFile(result) == "one\n" && !Exists(part) ? "" : "the line is not merged once";
        }));
        ::unlink(result.c_str());
    }
}

// Every look at one part in turn (lstat at its name, statx at its
// descriptor) answers EIO once; no result before, two parts of an ended
// writer (a: three lines, b: one), or a third part c written after a run
// that left its "merged" marker (its unlink of part a failed), the part
// whose looks fail. A run whose look failed answers false unless it merged
// every line and left nothing; the next run, append off, leaves every
// part's lines once. Before, the look at part b (or, after the marker, at
// part c) read as no part of ours: the run answered true with the part
// left, and the next run cut away the lines merged before it.
TEST_F(ResultFileFaultTest, APartWhoseLookFailsIsNeverPassedOver)
{
    const pid_t ended = EndedPid();
    const std::string a = PartOf(result, ended, 1), b = PartOf(result, ended, 2), c = PartOf(result, ended, 3);
    const zutest::ECLibraryCall looks[] = {zutest::ECLibraryCall::Lstat, zutest::ECLibraryCall::Statx};
    for (const bool afterMarker : {false, true}) {
        for (const zutest::ECLibraryCall look : looks) {
            int hit = 0;
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(afterMarker ? "after a marker, " : "") + "look " +
                             std::to_string(static_cast<int>(look)) + ", the " + std::to_string(nth) + "th failed");
                ASSERT_LT(nth, 30);
                for (const std::string& name : MergeFilesOf(result)) ::unlink(dir.File(name).c_str());
                for (const std::string& part : {a, b, c}) ::unlink(part.c_str());
                ::unlink(result.c_str());
                zutest::WriteFile(a, "a1\na2\na3\n");
                zutest::WriteFile(b, "b1\n");
                std::vector<std::string> expected = {"a1", "a2", "a3", "b1"};
                if (afterMarker) {
                    {
                        zutest::CScopedSystemCallFault unlinkA(ESystemCall::Unlink, 1, EIO, a);
                        ResultFile first(result.c_str(), false);
                        ASSERT_FALSE(first.finalize());
                    }
                    ASSERT_NE("", MarkerOf(result));
                    zutest::WriteFile(c, "c1\n");
                    expected.push_back("c1");
                }
                zutest::SCLibraryFault fault;
                fault.call = look;
                fault.pathPart = afterMarker ? c : b;
                fault.nth = nth;
                bool answered = false;
                int hits = 0;
                {
                    zutest::CScopedCLibraryFault failing(fault);
                    ResultFile run(result.c_str(), false);
                    answered = run.finalize();
                    hits = failing.Hits();
                }
                if (hits == 0) {
                    EXPECT_TRUE(answered);
                    break;
                }
                ++hit;
                if (answered) {
                    std::vector<std::string> lines = zutest::ReadLines(result);
                    std::sort(lines.begin(), lines.end());
                    EXPECT_EQ(expected, lines) << "answered true";
                    EXPECT_EQ(std::vector<std::string>(), NamesIn(dir.Path(), "out."));
                    if (HasFailure()) return;
                    continue;
                }
                ResultFile next(result.c_str(), false);
                ASSERT_TRUE(next.finalize()) << next.GetLastError().AsString();
                std::vector<std::string> lines = zutest::ReadLines(result);
                std::sort(lines.begin(), lines.end());
                EXPECT_EQ(expected, lines);
                EXPECT_EQ(std::vector<std::string>(), NamesIn(dir.Path(), "out."));
                if (HasFailure()) return;
            }
            EXPECT_GE(hit, 2);
        }
    }
}

// Every look at the result's name fails once its flock is had (the name
// cannot be told to lead to the file locked): the wait ends within its
// limit, EBUSY, having touched nothing. Before, the run closed, opened and
// locked the result again for ever.
TEST_F(ResultFileFaultTest, AWaitWhoseLooksAllFailEndsWithinItsLimit)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    zutest::WriteFile(result, "OLD\n");
    EXPECT_EQ("", InChild([&]() -> std::string {
        zutest::SCLibraryFault fault;
        fault.call = zutest::ECLibraryCall::Lstat;
        fault.pathPart = result;
        fault.count = 0;
        zutest::CScopedCLibraryFault failing(fault);
        CZuError error = CZuError::Success();
        CResultFileMergeLock lock(result, dir.Path(), "out", error, [](std::vector<std::string>& claims) {
            claims.clear();
            return true;
        });
        if (lock.Take()) return "the lock was had";
        if (error.GetMessage().find("not had within 1 seconds") == std::string::npos)
            return "failed otherwise: " + error.AsString();
        return failing.Hits() > 1 ? "" : "the name was looked at once only";
    }, 10));
    EXPECT_EQ("OLD\n", zutest::ReadFile(result));
    EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
}
