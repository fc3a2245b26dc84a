// The folder-time merge as a state machine: records added to a timestamp
// file, processings of it with one call through the seam failed at any step
// (or a line the caller's store refuses), processings of a file without
// records under the same result name, and at the end a clean processing
// (the retry of one that did not end),
// in either store. After every step the restore results are checked against
// a model that counts every line: each processing that succeeded stands once
// with the lines its file held then, a processing that did not end stands at
// most once with a part of its lines, a file without records changes
// nothing; after the clean run each processing that succeeded stands exactly
// once and no result file or mark is left.
//
// Input: the first byte picks the store (bit 0); then one step a byte (its
// low three bits), with the step's argument in the next byte where it takes
// one: 0-1 add a record (the folder), 2-4 process with a failed call (the
// call's kind and number), 5 process cleanly, 6 process the file without
// records (with a failed call), 7 add two records.
#include "FuzzSupport.h"

#include "filemeta/RestoreTimestampHandler.h"
#include "foundation/SystemCall.h"
#include "jobresults/StoreResults.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const int kFolders = 4;
const ESystemCall kCalls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};

void Empty(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) abort();
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) unlink((folder + "/" + name).c_str());
}

void Append(const std::string& path, const std::string& text)
{
    std::string now = fuzzsupport::ReadBytes(path) + text;
    fuzzsupport::WriteBytes(path, reinterpret_cast<const uint8_t*>(now.data()), now.size());
}

struct SMachine {
    bool own = true;
    std::string job, file, empty;
    std::vector<std::string> folders;
    std::vector<std::string> lines;               // the timestamp file's result lines, in order
    std::vector<std::vector<std::string>> rounds; // the lines of each processing that succeeded
    bool open = false;                            // a processing of the file failed since the last success

    std::string Target() const { return fuzzsupport::ReadBytes(own ? job + "/restore.out_-1" : job + "/restore.out"); }

    // A processing of the file at path; call and nth name the call failed
    // (nth 0: none; the kind past the seam's: the caller's store refuses
    // its nth line).
    bool Process(const std::string& path, int call, int nth)
    {
        if (nth != 0 && call < 4) FXSystemCallFault::Fail(kCalls[call], nth, EIO, job);
        if (nth != 0 && call == 4) CJobResultsWorld::FailPutLineFrom(nth);
        CZuError e;
        {
            StoreResults store(1, 77, false, nullptr);
            CRestoreTimestampHandler h(1, 77, nullptr, own ? nullptr : &store);
            e = h.Apply(path);
        }
        FXSystemCallFault::Reset();
        CJobResultsWorld::FailPutLineFrom(0);
        const bool succeeded = !e.IsError();
        e.IgnoreError();
        return succeeded;
    }

    void ProcessFile(int call, int nth)
    {
        if (lines.empty()) {
            // A file without records has nothing of its own to merge.
            FUZZ_CHECK(!Process(file, call, nth));
            return;
        }
        if (Process(file, call, nth)) {
            rounds.push_back(lines);
            open = false;
        } else {
            open = true;
        }
    }

    // The restore results as the model has them: every round once, in
    // order, then, while a processing has not ended, at most a part of the
    // lines of the file (whole, in the handler's own store: one block).
    void Check(bool final) const
    {
        const std::string text = Target();
        size_t at = 0;
        const std::string pid = std::to_string(getpid());
        const std::string begin = "BeginDistributedRestore pid:" + pid + "\n", end = "EndDistributedRestore pid:" + pid + "\n";
        for (const std::vector<std::string>& round : rounds) {
            std::string expected;
            for (const std::string& line : round) expected += line + "\n";
            if (own) expected = begin + expected + end;
            FUZZ_CHECK(text.compare(at, expected.size(), expected) == 0);
            at += expected.size();
        }
        std::string rest = text.substr(at);
        FUZZ_CHECK(rest.empty() || (open && !final));
        if (own && !rest.empty()) {
            FUZZ_CHECK(rest.size() >= begin.size() + end.size() && rest.compare(0, begin.size(), begin) == 0 &&
                       rest.compare(rest.size() - end.size(), end.size(), end) == 0);
            rest = rest.substr(begin.size(), rest.size() - begin.size() - end.size());
        }
        // A part of the file's lines, in order (the handler's own store: the
        // lines of one attempt, which the file's later lines only extend).
        size_t taken = 0;
        for (size_t i = 0; taken < rest.size(); ++i) {
            FUZZ_CHECK(i < lines.size());
            const std::string line = lines[i] + "\n";
            FUZZ_CHECK(rest.compare(taken, line.size(), line) == 0);
            taken += line.size();
        }
        if (final) {
            struct stat st;
            FUZZ_CHECK(lstat((job + "/restore_foldertimestamp.out").c_str(), &st) != 0);
            FUZZ_CHECK(lstat((job + "/restore_foldertimestamp.out.merge").c_str(), &st) != 0);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SMachine m;
    static const bool made = [] {
        m.job = fuzzsupport::WorkFile("job");
        if (mkdir(m.job.c_str(), 0700) != 0) abort();
        for (int i = 0; i < kFolders; ++i) {
            m.folders.push_back(fuzzsupport::WorkFile("folder" + std::to_string(i)));
            if (mkdir(m.folders.back().c_str(), 0700) != 0) abort();
        }
        m.file = m.job + "/FolderTimestamps_" + std::to_string(getpid()) + "_77.kxf";
        m.empty = m.job + "/FolderTimestamps_4711_77.kxf";
        CJobResultsWorld::SetDirectory(m.job);
        return true;
    }();
    (void)made;
    Empty(m.job);
    fuzzsupport::WriteBytes(m.file, nullptr, 0);
    fuzzsupport::WriteBytes(m.empty, nullptr, 0);
    m.own = size == 0 || (data[0] & 1) == 0;
    m.lines.clear();
    m.rounds.clear();
    m.open = false;

    auto add = [&](uint8_t which) {
        const std::string& folder = m.folders[which % kFolders];
        Append(m.file, "<PATH>" + folder + "|<MTIME>1500000000\n");
        m.lines.push_back(folder + "   [DATA]  ->  5");
    };
    const size_t kSteps = 24;
    size_t steps = 0;
    for (size_t at = 1; at < size && steps < kSteps; ++steps) {
        const int step = data[at++] & 7;
        const uint8_t argument = at < size ? data[at] : 0;
        switch (step) {
        case 0:
        case 1:
            add(argument);
            ++at;
            break;
        case 7:
            add(argument);
            add(static_cast<uint8_t>(argument >> 2));
            ++at;
            break;
        case 2:
        case 3:
        case 4:
            // The call: a kind of the seam's, or (the caller's store) a
            // refused line; its number among the calls of that kind, from 1.
            m.ProcessFile((argument >> 4) % (m.own ? 4 : 5), (argument & 15) + 1);
            ++at;
            break;
        case 5:
            m.ProcessFile(0, 0);
            break;
        case 6: {
            // No lines of its own to merge: it fails, and changes nothing.
            const std::string before = m.Target();
            FUZZ_CHECK(!m.Process(m.empty, (argument >> 4) % 4, (argument & 15) % 8));
            FUZZ_CHECK(m.Target() == before);
            ++at;
            break;
        }
        }
        m.Check(false);
    }
    // The retry of a processing that did not end, or a new one: clean, it
    // succeeds, and every processing that succeeded stands once.
    m.ProcessFile(0, 0);
    FUZZ_CHECK(!m.open);
    m.Check(true);
    return 0;
}
