// The folder-time merge as a state machine: records added to two timestamp
// files that merge under one result name, processings of either with one
// call through the seam failed at any step (or a line the caller's store
// refuses), processings of a file without records under the same result
// name, and at the end a clean processing of each file with records (the
// retry of one that did not end), in either store. After every step the
// restore results are checked against a model that counts every line (each
// record's line names its file and its place in it): a record stands once
// for each processing of its file that succeeded while it was there, and
// once more at most while a processing of its file has not ended since; a
// file without records changes nothing. After the clean runs every record
// stands exactly that often, and the results folder holds nothing but the
// timestamp files and the restore results.
//
// Input: the first byte picks the store (bit 0); then one step a byte (its
// low three bits; bit 3 picks the timestamp file), with the step's argument
// in the next byte where it takes one: 0-1 add a record (the folder), 2-4
// process with a failed call (the call's kind and number), 5 process
// cleanly, 6 process the file without records (with a failed call), 7 add
// two records.
#include "FuzzSupport.h"

#include "filemeta/RestoreTimestampHandler.h"
#include "foundation/SystemCall.h"
#include "jobresults/StoreResults.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const int kFolders = 4;
const int kFiles = 2;
const ESystemCall kCalls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};

std::vector<std::string> Names(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) abort();
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

void Append(const std::string& path, const std::string& text)
{
    std::string now = fuzzsupport::ReadBytes(path) + text;
    fuzzsupport::WriteBytes(path, reinterpret_cast<const uint8_t*>(now.data()), now.size());
}

struct SFile {
    std::string path;
    std::vector<std::string> lines; // the result line of each record, in order
    std::vector<int> succeeded;     // per record: the processings that succeeded with it
    bool open = false;              // a processing failed since the last that succeeded
};

struct SMachine {
    bool own = true;
    std::string job, empty;
    std::vector<std::string> folders;
    SFile files[kFiles];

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

    void ProcessFile(SFile& f, int call, int nth)
    {
        if (f.lines.empty()) {
            // A file without records has nothing of its own to merge.
            const std::string before = Target();
            FUZZ_CHECK(!Process(f.path, call, nth));
            FUZZ_CHECK(Target() == before);
            return;
        }
        f.open = !Process(f.path, call, nth);
        if (!f.open)
            for (int& n : f.succeeded) ++n;
    }

    // The restore results as the model has them. The handler's own store
    // holds whole framed blocks only, each of lines of one file in their
    // order; every record's line stands as often as the processings of its
    // file that succeeded with it, once more at most while one has not ended.
    void Check(bool final) const
    {
        const std::string text = Target();
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t eol = text.find('\n', at);
            FUZZ_CHECK(eol != std::string::npos); // nothing torn
            lines.push_back(text.substr(at, eol - at));
            at = eol + 1;
        }
        std::map<std::string, std::pair<int, int>> place; // line: file, record
        for (int f = 0; f < kFiles; ++f)
            for (size_t i = 0; i < files[f].lines.size(); ++i) place[files[f].lines[i]] = {f, static_cast<int>(i)};
        const std::string pid = std::to_string(getpid());
        const std::string begin = "BeginDistributedRestore pid:" + pid, end = "EndDistributedRestore pid:" + pid;
        std::map<std::string, int> count;
        bool inBlock = false;
        int blockFile = -1, last = -1;
        for (const std::string& line : lines) {
            if (own && !inBlock) {
                FUZZ_CHECK(line == begin);
                inBlock = true;
                blockFile = last = -1;
                continue;
            }
            if (own && line == end) {
                inBlock = false;
                continue;
            }
            auto at = place.find(line);
            FUZZ_CHECK(at != place.end());
            if (own) {
                FUZZ_CHECK(blockFile == -1 || blockFile == at->second.first);
                FUZZ_CHECK(at->second.second > last);
                blockFile = at->second.first;
                last = at->second.second;
            }
            ++count[line];
        }
        FUZZ_CHECK(!inBlock);
        for (const SFile& f : files) {
            for (size_t i = 0; i < f.lines.size(); ++i) {
                const int n = count[f.lines[i]];
                FUZZ_CHECK(n >= f.succeeded[i]);
                FUZZ_CHECK(n <= f.succeeded[i] + (f.open && !final ? 1 : 0));
            }
        }
        if (final) {
            // Nothing beside the results once every merge is done.
            std::set<std::string> allowed = {"restore.out", "restore.out_-1", empty.substr(job.size() + 1)};
            for (const SFile& f : files) allowed.insert(f.path.substr(job.size() + 1));
            for (const std::string& name : Names(job)) FUZZ_CHECK(allowed.count(name) == 1);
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
        // No current task: all three merge under restore_foldertimestamp.out.
        m.files[0].path = m.job + "/FolderTimestamps_" + std::to_string(getpid()) + "_77.kxf";
        m.files[1].path = m.job + "/FolderTimestamps_4712_77.kxf";
        m.empty = m.job + "/FolderTimestamps_4711_77.kxf";
        CJobResultsWorld::SetDirectory(m.job);
        return true;
    }();
    (void)made;
    for (const std::string& name : Names(m.job)) unlink((m.job + "/" + name).c_str());
    fuzzsupport::WriteBytes(m.empty, nullptr, 0);
    m.own = size == 0 || (data[0] & 1) == 0;
    for (SFile& f : m.files) {
        fuzzsupport::WriteBytes(f.path, nullptr, 0);
        f.lines.clear();
        f.succeeded.clear();
        f.open = false;
    }

    auto add = [&](SFile& f, uint8_t which) {
        const std::string& folder = m.folders[which % kFolders];
        // The reporting name tells the record's line from every other.
        const std::string name = "file" + std::to_string(&f - m.files) + "-record" + std::to_string(f.lines.size());
        Append(f.path, "<PATH>" + folder + "|<REPPATH>" + name + "|<MTIME>1500000000\n");
        f.lines.push_back(name + "   [DATA]  ->  5");
        f.succeeded.push_back(0);
    };
    const size_t kSteps = 24;
    size_t steps = 0;
    for (size_t at = 1; at < size && steps < kSteps; ++steps) {
        const int step = data[at] & 7;
        SFile& f = m.files[(data[at] >> 3) & 1];
        ++at;
        const uint8_t argument = at < size ? data[at] : 0;
        switch (step) {
        case 0:
        case 1:
            add(f, argument);
            ++at;
            break;
        case 7:
            add(f, argument);
            add(f, static_cast<uint8_t>(argument >> 2));
            ++at;
            break;
        case 2:
        case 3:
        case 4:
            // The call: a kind of the seam's, or (the caller's store) a
            // refused line; its number among the calls of that kind, from 1.
            m.ProcessFile(f, (argument >> 4) % (m.own ? 4 : 5), (argument & 15) + 1);
            ++at;
            break;
        case 5:
            m.ProcessFile(f, 0, 0);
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
    // The retry of each processing that did not end, or a new one: clean,
    // it succeeds, and every line stands as often as its file succeeded.
    for (SFile& f : m.files) {
        if (f.lines.empty()) continue;
        m.ProcessFile(f, 0, 0);
        FUZZ_CHECK(!f.open);
    }
    m.Check(true);
    return 0;
}
