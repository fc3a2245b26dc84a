// The mark beside a folder timestamp result file: whatever stands at its
// name (any bytes, the bytes naming this very target, timestamp file and a
// result file left beside it, a folder, a FIFO), with the timestamp file
// holding its line or none, a processing ends without blocking and without
// an exception; a failed one leaves the restore results as they were, one
// that succeeds leaves them a part of what they were followed by its one
// whole block, no result file, and of the mark only what other timestamp
// files' entries it held.
#include "FuzzSupport.h"

#include "filemeta/RestoreTimestampHandler.h"
#include "foundation/FileIdentity.h"
#include "jobresults/StoreResults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Device, inode and generation, as a mark records a file.
std::string Identity(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FXFileIdentity id;
    if (fd < 0 || FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, id) != 0) abort();
    close(fd);
    return std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.generation);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string job = fuzzsupport::WorkFile("job"), folder = fuzzsupport::WorkFile("folder");
    static const std::string timestamps = job + "/FolderTimestamps_1.kxf";
    static const std::string record = "<PATH>" + folder + "|<MTIME>1500000000\n";
    static const std::string line = folder + "   [DATA]  ->  5\n";
    static const bool made = [] {
        mkdir(job.c_str(), 0700);
        mkdir(folder.c_str(), 0700);
        CJobResultsWorld::SetDirectory(job);
        fuzzsupport::WriteBytes(timestamps, reinterpret_cast<const uint8_t*>(record.data()), record.size());
        return true;
    }();
    (void)made;
    const std::string target = job + "/restore.out_1", mark = job + "/restore_foldertimestamp_1.out.merge";
    const std::string result = job + "/restore_foldertimestamp_1.out";
    const std::string before = "BeginDistributedRestore pid:1\nkept   [DATA]  ->  5\nEndDistributedRestore pid:1\n";
    unlink(mark.c_str());
    rmdir(mark.c_str());
    unlink(result.c_str());
    fuzzsupport::WriteBytes(target, reinterpret_cast<const uint8_t*>(before.data()), before.size());

    // The first byte: what stands at the mark's name (two bits), whether a
    // result file of the folder's line is left beside it, and whether the
    // timestamp file holds its line or none (truncated: the same file).
    const int plant = size == 0 ? 0 : data[0] % 4;
    const bool leftover = size != 0 && (data[0] / 4) % 2 == 1;
    const bool empty = size != 0 && (data[0] / 8) % 2 == 1;
    if (truncate(timestamps.c_str(), 0) != 0) abort();
    if (!empty) fuzzsupport::WriteBytes(timestamps, reinterpret_cast<const uint8_t*>(record.data()), record.size());
    if (leftover) fuzzsupport::WriteBytes(result, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    std::string bytes = size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (plant == 1) {
        mkdir(mark.c_str(), 0700);
    } else if (plant == 2) {
        mkfifo(mark.c_str(), 0600);
    } else {
        if (plant == 3) {
            // A mark of this target, this timestamp file and the result
            // file left beside it, as a merge of the same results writes it.
            const std::string t = Identity(target), f = Identity(timestamps);
            const std::string r = leftover ? Identity(result) : "0 0 0";
            // The older marks knew a file by device and inode.
            const std::string t2 = t.substr(0, t.rfind(' ')), f2 = f.substr(0, f.rfind(' '));
            bytes = Replaced(Replaced(Replaced(Replaced(Replaced(Replaced(bytes, "@TI", t), "@FI", f), "@RI", r), "@OT", t2), "@OF", f2),
                             "@T", target);
        }
        fuzzsupport::WriteBytes(mark, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    CZuError e;
    {
        CRestoreTimestampHandler h(1, 77, nullptr, nullptr);
        e = h.Apply(1);
    }
    const std::string after = fuzzsupport::ReadBytes(target);
    if (e.IsError()) {
        e.IgnoreError(); // refused: only the restore results are checked
        FUZZ_CHECK(after == before);
        return 0;
    }
    const std::string pid = std::to_string(getpid());
    const std::string block = "BeginDistributedRestore pid:" + pid + "\n" + folder + "   [DATA]  ->  5\nEndDistributedRestore pid:" + pid + "\n";
    FUZZ_CHECK(after.size() >= block.size() && after.compare(after.size() - block.size(), block.size(), block) == 0);
    FUZZ_CHECK(before.compare(0, after.size() - block.size(), after, 0, after.size() - block.size()) == 0);
    struct stat st;
    FUZZ_CHECK(lstat(result.c_str(), &st) != 0);
    // What stays of the mark is the entries of other timestamp files, for
    // their own processings: a second processing of this file adds its
    // whole block once more and leaves them as they stood.
    if (lstat(mark.c_str(), &st) == 0) {
        const std::string kept = fuzzsupport::ReadBytes(mark);
        {
            CRestoreTimestampHandler h(1, 77, nullptr, nullptr);
            e = h.Apply(1);
        }
        FUZZ_CHECK(!e.IsError());
        FUZZ_CHECK(fuzzsupport::ReadBytes(target) == after + block);
        FUZZ_CHECK(fuzzsupport::ReadBytes(mark) == kept);
        FUZZ_CHECK(lstat(result.c_str(), &st) != 0);
    }
    return 0;
}
