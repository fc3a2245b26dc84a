// One system call of the merge failed at a time (through the platform's
// seam, and the looks at a name at the C library), and the order of the
// calls that make a merge durable: a run that
// fails once its parts are merged leaves nothing that costs the same
// writer's next part, and each step reaches the disk before the step that
// relies on it.
#include "ResultFileTesting.h"

#include "../filemeta/CLibraryFault.h"

#include "foundation/ProcessState.h"
#include "platform/Unix/ResultFileMergeLock.h"
#include "platform/Unix/ResultFilePrivate.h"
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

// One run of finalize under the fault: its answer, its last error and how
// many calls the fault changed.
struct SFaultedRun {
    bool answered = false;
    CZuError error = CZuError::Success();
    int hits = 0;
};

SFaultedRun RunUnder(const zutest::SCLibraryFault& fault, const std::string& result, bool append)
{
    SFaultedRun run;
    zutest::CScopedCLibraryFault failing(fault);
    ResultFile file(result.c_str(), append);
    run.answered = file.finalize();
    run.error = file.GetLastError();
    run.hits = failing.Hits();
    return run;
}

// Every lstat of a path that holds the text fails (EIO).
zutest::SCLibraryFault EveryLstatOf(const std::string& pathPart)
{
    zutest::SCLibraryFault fault;
    fault.call = zutest::ECLibraryCall::Lstat;
    fault.pathPart = pathPart;
    fault.count = 0;
    return fault;
}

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
                const SFaultedRun run = RunUnder(fault, result, false);
                const bool answered = run.answered;
                if (run.hits == 0) {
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

// Every look at the result's name fails (EOVERFLOW), or every look from the
// one made once its flock is had, the result there before or not: the run
// pauses between its tries as its wait for the flock does, and fails at its
// limit with the look's errno, having made nothing. Before, it opened and
// locked the result again without a pause (about 12,700 times a second),
// failed EBUSY for a lock no one held, and left the result it made; and
// then, where its looks began to fail only after it had made the result,
// its removal of that result needed a look at the name and left it.
TEST_F(ResultFileFaultTest, AWaitWhoseLooksAllFailPausesAndFailsWithTheLooksErrno)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    // From the first look on, or from the look once its flock is had (a
    // missing result is made under the claim, with no flock and no look
    // after the first).
    const struct {
        bool before;
        int from;
    } cases[] = {{true, 1}, {false, 1}, {true, 2}};
    for (const auto& c : cases) {
        const bool before = c.before;
        {
            SCOPED_TRACE(std::string(before ? "a result before" : "no result") + ", from look " +
                         std::to_string(c.from));
            ::unlink(result.c_str());
            if (before) zutest::WriteFile(result, "OLD\n");
            EXPECT_EQ("", InChild([&]() -> std::string {
                zutest::SCLibraryFault fault;
                fault.call = zutest::ECLibraryCall::Lstat;
                fault.pathPart = result;
                fault.nth = c.from;
                fault.count = 0;
                fault.error = EOVERFLOW;
                zutest::CScopedCLibraryFault failing(fault);
                CZuError error = CZuError::Success();
                CResultFileMergeLock lock(result, dir.Path(), "out", error, [](std::vector<std::string>& claims) {
                    claims.clear();
                    return true;
                });
                if (lock.Take()) return "the lock was had";
                if (!FXErrorUtil::IsErrNo(error, EOVERFLOW) ||
                    error.GetMessage().find("Cannot look at the result") == std::string::npos)
                    return "failed otherwise: " + error.AsString();
                // A try every 20 ms at most within the limit of 1 second.
                if (failing.Hits() < 2 || failing.Hits() > 60)
                    return "the name was looked at " + std::to_string(failing.Hits()) + " times";
                return "";
            }, 10));
            EXPECT_EQ(before ? "OLD\n" : "", zutest::ReadFile(result));
            EXPECT_EQ(before, Exists(result));
            EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
        }
    }
    ::unlink(result.c_str());
}

// Each look at a marker's name (the free name the first marker of a run is
// given, and the marker that a later one replaces) failed once in turn
// (EOVERFLOW), and all of them at once: a run that fails says the look's
// errno, and the next run merges every line once. Before, the failed
// look read as a marker replaced (ESTALE) or as no free name (EEXIST).
TEST_F(ResultFileFaultTest, AFailedLookAtAMarkerSaysTheLooksErrno)
{
    const pid_t ended = EndedPid();
    const std::string parts[] = {PartOf(result, ended, 1), PartOf(result, ended, 2)};
    for (const int count : {1, 0}) {
        int failedRuns = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("the " + std::to_string(nth) + "th look failed" + (count == 0 ? " and all after" : ""));
            ASSERT_LT(nth, 20);
            for (const std::string& name : MergeFilesOf(result)) ::unlink(dir.File(name).c_str());
            ::unlink(result.c_str());
            zutest::WriteFile(parts[0], "one\n");
            zutest::WriteFile(parts[1], "two\n");
            zutest::SCLibraryFault fault;
            fault.call = zutest::ECLibraryCall::Lstat;
            fault.pathPart = result + ".merging.";
            fault.nth = nth;
            fault.count = count;
            fault.error = EOVERFLOW;
            const SFaultedRun run = RunUnder(fault, result, false);
            if (run.hits == 0) break;
            if (!run.answered) {
                ++failedRuns;
                EXPECT_TRUE(FXErrorUtil::IsErrNo(run.error, EOVERFLOW)) << run.error.AsString();
                ResultFile next(result.c_str(), false);
                ASSERT_TRUE(next.finalize()) << next.GetLastError().AsString();
            }
            EXPECT_EQ("one\ntwo\n", zutest::ReadFile(result));
            EXPECT_EQ(std::vector<std::string>(), MergeFilesOf(result));
            if (HasFailure() || count == 0) break;
        }
        EXPECT_GE(failedRuns, 1);
    }
}

// The claim of a run that has ended (of either form of its name) whose
// every look fails, where there are no locks: its holder, which its name
// tells, is gone, so the run passes over it and merges; the claim of a
// holder that runs (process 1) stands, and the run fails EBUSY at its limit
// having touched nothing. Before, the ended run's claim stood too, and every
// run failed while the look failed.
TEST_F(ResultFileFaultTest, AnEndedRunsClaimThatCannotBeLookedAtIsPassedOver)
{
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nResultFileLockWaitSeconds", "1");
    const pid_t ended = EndedPid();
    const struct {
        const char* name;
        std::string claim;
        bool merges;
    } cases[] = {
        {"an ended run's claim", ResultFilePrivate::LockClaimName("out", ended, 12345, 0x0123456789abcdefull), true},
        {"an ended run's claim of the fixed form", ResultFilePrivate::ShortLockClaimName("out", ended, 12345, 7), true},
        {"a running holder's claim",
         ResultFilePrivate::LockClaimName("out", 1, FXProcessState::StartTime(1), 0x0123456789abcdefull), false},
        {"a running holder's claim of the fixed form",
         ResultFilePrivate::ShortLockClaimName("out", 1, FXProcessState::StartTime(1), 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string claim = dir.File(c.claim);
        const std::string part = PartOf(result, ended, 1);
        zutest::WriteFile(claim, "");
        zutest::WriteFile(part, "one\n");
        EXPECT_EQ("", InChild([&]() -> std::string {
            if (!zutest::RefuseFileLocks()) return "file locks not refused";
            const SFaultedRun run = RunUnder(EveryLstatOf(claim), result, false);
            if (run.answered != c.merges) return "answered " + run.error.AsString();
            if (!run.answered && !FXErrorUtil::IsErrNo(run.error, EBUSY)) return "failed otherwise: " + run.error.AsString();
            return run.hits > 0 ? "" : "the claim was never looked at";
        }, 20));
        EXPECT_EQ(c.merges ? "one\n" : "", zutest::ReadFile(result));
        EXPECT_NE(c.merges, Exists(part));
        EXPECT_TRUE(Exists(claim));
        ::unlink(claim.c_str());
        ::unlink(part.c_str());
        ::unlink(result.c_str());
        EXPECT_EQ(std::vector<std::string>(), NamesIn(dir.Path()));
    }
}

// One part whose every look fails (lstat at its name, or statx at its
// descriptor), beside two that
// can be looked at, the result there before, the append flag clear or set:
// the others are merged once, the part stays whole with the marker kept, and
// the run answers false with the look's errno; once the look works, the
// next run (the append flag clear) adds the part after them. Before, nothing
// was merged while the look failed.
TEST_F(ResultFileFaultTest, APartThatCanNeverBeLookedAtHoldsBackOnlyItself)
{
    const pid_t ended = EndedPid();
    const std::string a = PartOf(result, ended, 1), b = PartOf(result, ended, 2), c = PartOf(result, ended, 3);
    for (const zutest::ECLibraryCall look : {zutest::ECLibraryCall::Lstat, zutest::ECLibraryCall::Statx})
    for (const bool append : {false, true}) {
        SCOPED_TRACE(std::string(append ? "append" : "truncate") + ", look " + std::to_string(static_cast<int>(look)));
        zutest::WriteFile(result, "OLD\n");
        zutest::WriteFile(a, "a1\n");
        zutest::WriteFile(b, "b1\nb2\n");
        zutest::WriteFile(c, "c1\n");
        const std::string before = append ? "OLD\n" : "";
        zutest::SCLibraryFault fault = EveryLstatOf(b);
        fault.call = look;
        const SFaultedRun run = RunUnder(fault, result, append);
        EXPECT_FALSE(run.answered);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(run.error, EIO)) << run.error.AsString();
        EXPECT_NE(std::string::npos, run.error.GetMessage().find(b)) << run.error.AsString();
        EXPECT_EQ(before + "a1\nc1\n", zutest::ReadFile(result));
        EXPECT_GT(run.hits, 0);
        EXPECT_FALSE(Exists(a));
        EXPECT_FALSE(Exists(c));
        EXPECT_EQ("b1\nb2\n", zutest::ReadFile(b));
        EXPECT_NE("", MarkerOf(result));
        ResultFile next(result.c_str(), false);
        ASSERT_TRUE(next.finalize()) << next.GetLastError().AsString();
        EXPECT_EQ(before + "a1\nc1\nb1\nb2\n", zutest::ReadFile(result));
        EXPECT_EQ(std::vector<std::string>{"out"}, NamesIn(dir.Path()));
    }
}

// A part that a "merged" marker records (the run before could not delete
// it) whose every look fails, and a part written since: the later part is
// merged once, the recorded part stays whole with its record, and the run
// answers false with the look's errno; a run that also fails its write of
// the result leaves a "taking" marker that lists the record as its merged
// line before the writer it takes, and the run after it, the look still
// failing, ends that marker as well. The record keeps its place: the
// records after it (their parts gone) come with it, so that their bytes
// still end at the size recorded. Once the look works, the next run deletes
// the part, and every line is in the result once. Before, nothing was
// merged while the look failed.
TEST_F(ResultFileFaultTest, ARecordedPartThatCannotBeLookedAtHoldsBackOnlyItself)
{
    const pid_t ended = EndedPid();
    const std::string a = PartOf(result, ended, 1), b = PartOf(result, ended, 2), c = PartOf(result, ended, 3);
    const auto writer = [this](const std::string& part) { return part.substr(result.size() + 1); };
    for (const bool failTaking : {false, true}) {
        SCOPED_TRACE(failTaking ? "a write of the result failing too" : "the look alone failing");
        for (const std::string& name : NamesIn(dir.Path())) ::unlink(dir.File(name).c_str());
        zutest::WriteFile(a, "a1\n");
        zutest::WriteFile(b, "b1\n");
        const std::string records = writer(a) + " " + IdentityText(a) + "\n" + writer(b) + " " + IdentityText(b) + "\n";
        {
            zutest::CScopedSystemCallFault unlinkA(ESystemCall::Unlink, 1, EIO, a);
            ResultFile first(result.c_str(), false);
            ASSERT_FALSE(first.finalize());
        }
        ASSERT_TRUE(Exists(a));
        ASSERT_FALSE(Exists(b));
        zutest::WriteFile(c, "c1\n");
        const std::string recordC = writer(c) + " " + IdentityText(c) + "\n";
        const std::string ino = std::to_string(static_cast<unsigned long long>(StatOf(result).st_ino));
        if (failTaking) {
            zutest::SCLibraryFault write;
            write.call = zutest::ECLibraryCall::Write;
            write.pathPart = result;
            write.nth = 2; // the "taking" marker's is the first
            zutest::CScopedCLibraryFault writing(write);
            const SFaultedRun run = RunUnder(EveryLstatOf(a), result, false);
            EXPECT_FALSE(run.answered);
            EXPECT_EQ(1, writing.Hits());
            EXPECT_EQ("a1\nb1\n", zutest::ReadFile(result));
            EXPECT_EQ("ResultFile merge 2\ntaking 6 " + ino + "\n" + records + writer(c) + "\nend\n",
                      zutest::ReadFile(MarkerOf(result)));
            EXPECT_EQ("c1\n", zutest::ReadFile(c));
        }
        const SFaultedRun run = RunUnder(EveryLstatOf(a), result, false);
        EXPECT_FALSE(run.answered);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(run.error, EIO)) << run.error.AsString();
        EXPECT_NE(std::string::npos, run.error.GetMessage().find(a)) << run.error.AsString();
        EXPECT_GT(run.hits, 0);
        EXPECT_EQ("a1\nb1\nc1\n", zutest::ReadFile(result));
        EXPECT_FALSE(Exists(c));
        EXPECT_EQ("a1\n", zutest::ReadFile(a));
        EXPECT_EQ("ResultFile merge 2\nmerged 9 " + ino + "\n" + records + recordC + "end\n",
                  zutest::ReadFile(MarkerOf(result)));
        ResultFile next(result.c_str(), false);
        ASSERT_TRUE(next.finalize()) << next.GetLastError().AsString();
        EXPECT_EQ("a1\nb1\nc1\n", zutest::ReadFile(result));
        EXPECT_EQ(std::vector<std::string>{"out"}, NamesIn(dir.Path()));
    }
}

// Each unlink of the names a merge keeps beside the result failed once in
// turn, with a marker's temporary that a killed run left: a run that
// answers true leaves only the result, and the next run merges every line
// once. Before, a run whose removal of the temporary failed answered true
// with it left beside the result.
TEST_F(ResultFileFaultTest, ARunAnsweringTrueLeavesNothingBesideTheResult)
{
    const pid_t ended = EndedPid();
    const std::string part = PartOf(result, ended, 1);
    const std::string leftover = result + ".merging.0123456789abcdef.new";
    int failedRuns = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("the " + std::to_string(nth) + "th unlink failed");
        ASSERT_LT(nth, 20);
        for (const std::string& name : MergeFilesOf(result)) ::unlink(dir.File(name).c_str());
        ::unlink(result.c_str());
        zutest::WriteFile(part, "one\n");
        zutest::WriteFile(leftover, "ResultFile merge 2\n");
        zutest::SCLibraryFault fault;
        fault.call = zutest::ECLibraryCall::Unlink;
        fault.pathPart = result + ".merging";
        fault.nth = nth;
        const SFaultedRun run = RunUnder(fault, result, false);
        if (run.hits == 0) {
            EXPECT_TRUE(run.answered);
            break;
        }
        if (run.answered) {
            EXPECT_EQ(std::vector<std::string>{"out"}, NamesIn(dir.Path())) << "answered true";
        } else {
            ++failedRuns;
            ResultFile next(result.c_str(), false);
            ASSERT_TRUE(next.finalize()) << next.GetLastError().AsString();
            EXPECT_EQ(std::vector<std::string>{"out"}, NamesIn(dir.Path()));
        }
        EXPECT_EQ("one\n", zutest::ReadFile(result));
        if (HasFailure()) break;
    }
    EXPECT_GE(failedRuns, 1);
}

// Where the run's claim is of the fixed form (a name of 226 bytes: it
// guards its merge), with locks and without, and where only the compact
// names fit (227 bytes, under the flock alone), with and without the
// result before (without locks only a result made under the claim, as
// the runs are slow there): each call of a kind failed in turn, at the seam and at
// the C library (on the files of the result's name); then a writer adds a
// part and a clean run follows. Every line is in the result once and
// nothing but the result is left.
TEST_F(ResultFileFaultTest, EachFailedCallInTurnCostsNoLineWhereTheMergeIsGuardedOrCompact)
{
    const size_t longest = static_cast<size_t>(pathconf(dir.Path().c_str(), _PC_NAME_MAX));
    const ESystemCall seam[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};
    const zutest::ECLibraryCall library[] = {zutest::ECLibraryCall::Open,  zutest::ECLibraryCall::Write,
                                             zutest::ECLibraryCall::Lstat, zutest::ECLibraryCall::Flock,
                                             zutest::ECLibraryCall::Rename, zutest::ECLibraryCall::Unlink};
    for (const size_t length : {longest - 29, longest - 28}) {
        for (const bool locks : {true, false}) {
            if (!locks && length + 29 > longest) continue; // fails touching nothing
            SCOPED_TRACE(std::to_string(length) + " bytes, " + (locks ? "locks" : "no locks"));
            const std::string name(length, 'g');
            const std::string path = dir.File(name);
            const auto sweep = [&]() -> std::string {
                zutest::CCaptureLog quiet(-2);
                if (!locks && !zutest::RefuseFileLocks()) return "locks not refused";
                const pid_t ended = EndedPid();
                int failures = 0;
                // Each kind of call by its index: seam calls first, then the
                // C library's.
                for (size_t kind = 0; kind < 4 + 6; ++kind) {
                    for (const bool before : {true, false}) {
                        for (const bool append : {false, true}) {
                            // Without locks each run asks flock again, apart:
                            // only a result made under the claim, cut.
                            if (!locks && (before || append)) continue;
                            for (int nth = 1;; ++nth) {
                                const std::string at = "call kind " + std::to_string(kind) + " failed at the " +
                                                       std::to_string(nth) + "th" + (before ? "" : ", no result") +
                                                       (append ? ", append" : "");
                                if (nth >= 60) return "no end" + at;
                                for (const std::string& left : NamesIn(dir.Path())) ::unlink(dir.File(left).c_str());
                                if (before) zutest::WriteFile(path, "OLD\n");
                                zutest::WriteFile(PartOf(path, ended, 1), "one\n");
                                zutest::WriteFile(PartOf(path, ended, 2), "two\n");
                                bool ok = false;
                                bool failed = false;
                                if (kind < 4) {
                                    zutest::CScopedSystemCallRecord record;
                                    zutest::CScopedSystemCallFault fault(seam[kind], nth, EIO);
                                    ResultFile file(path.c_str(), append);
                                    ok = file.finalize();
                                    for (const SSystemCallRecord& r : record.Calls()) failed = failed || r.result == EIO;
                                } else {
                                    zutest::SCLibraryFault fault;
                                    fault.call = library[kind - 4];
                                    fault.pathPart = path;
                                    fault.nth = nth;
                                    const SFaultedRun run = RunUnder(fault, path, append);
                                    ok = run.answered;
                                    failed = run.hits > 0;
                                }
                                if (!failed && !ok) return "failed without a fault" + at;
                                std::vector<std::string> expected = {"one", "two"};
                                if (!ok) {
                                    ++failures;
                                    zutest::WriteFile(PartOf(path, ended, 3), "three\n");
                                    expected.push_back("three");
                                    ResultFile file(path.c_str(), true);
                                    if (!file.finalize()) return "the next run failed" + at + ": " + file.GetLastError().AsString();
                                }
                                std::vector<std::string> lines = zutest::ReadLines(path);
                                std::sort(lines.begin(), lines.end());
                                if (append && before) expected.insert(expected.begin(), "OLD");
                                // A run that failed before it cut the result
                                // keeps what it held, for the next to add to.
                                if (!ok && !append && before && !lines.empty() && lines.front() == "OLD")
                                    expected.insert(expected.begin(), "OLD");
                                std::sort(expected.begin(), expected.end());
                                if (lines != expected) {
                                    std::string text;
                                    for (const std::string& line : lines) text += line + " ";
                                    return "the result holds " + text + at;
                                }
                                if (NamesIn(dir.Path()) != std::vector<std::string>{name})
                                    return NamesIn(dir.Path()).back() + " left" + at;
                                if (!failed) break;
                            }
                        }
                    }
                }
                return failures > 0 ? "" : "no call failed";
            };
            EXPECT_EQ("", InChild(sweep, 240));
        }
    }
}
