// The readers of a commit collect file: its items back to a caller's file or
// function, without the deleted items whose path exists again.
#include "jobstate/ScanCommitJobs.h"

#include "foundation/FXPath.h"
#include "jobstate/ScanCommitJobsPrivate.h"
#include "logging/LogWriter.h"


using namespace commitfiles;

// True only for an entry marked 'd' or 'D' at index 2 whose path is on disk now. The path runs
// from index 3 to the first '|' or the end: "00d/home/a|5" tests "/home/a".
bool ScanCommitJobs::IsIIMEntryExisted(const std::string& line)
{
    // Three characters are the least that make line[2] and substr(3) valid; a shorter line counts
    // as not existing and is kept by the callers.
    if (line.size() <= 2) return false;
    if (line[2] != 'd' && line[2] != 'D') return false;
    std::string path = line.substr(3);
    const size_t bar = path.find('|');
    if (bar != std::string::npos) path.erase(bar);
    return FXPath::DoesPathExist(path);
}

// The caller supplies an open output; outputName serves the messages only.
CZuError ScanCommitJobs::AppendCommitFileToThisFile(FILE* output, const std::string& outputName)
{
    if (output == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87);
    const std::string& commitFile = m_ptrPrivate->m_strCommitCollectFile;
    auto_fileptr source;
    CZuError e = FXFile::kxfopen(source, commitFile, "r");
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file [%s] for reading", commitFile.c_str());
    // A true result drops the line, so a deleted item whose path is back is not appended.
    tLineFilter filter = [this](const std::string& line) { return IsIIMEntryExisted(line); };
    LONGLONG count = 0;
    e = AppendThisFileToThat(output, source.get(), count, &filter);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to append commit file [%s] to file [%s]", commitFile.c_str(), outputName.c_str());
    KXLOG(0, "%lld uncommitted file names appended to [%s]", static_cast<long long>(count), outputName.c_str());
    return CZuError::Success();
}

// Reads with ReadLine directly but skips the same lines as CopyLines. A callback error stops the
// walk at once, and items already handed over are not taken back.
CZuError ScanCommitJobs::ProcessUncommittedItems(UncommittedCallback* callback)
{
    KXDEBUG_FUNCTION();
    const std::string& commitFile = m_ptrPrivate->m_strCommitCollectFile;
    auto_fileptr source;
    CZuError e = FXFile::kxfopen(source, commitFile, "r");
    if (e.IsError()) return e.Push(FXLOC, "Failed to open file [%s] for reading", commitFile.c_str());
    SLineBufferPtr buffer;
    e = LineBuffer(buffer);
    if (e.IsError()) return e;
    long long itemCount = 0;
    for (;;) {
        std::string line;
        bool gotOne = false;
        e = ReadLine(source.get(), *buffer, line, gotOne);
        if (e.IsError()) return e.Push(FXLOC, "Failed to read file, FileName=[%s]", commitFile.c_str());
        if (!gotOne) break;
        if (line.empty() || line == "/" || line == "\\") continue;
        if (IsIIMEntryExisted(line)) continue;
        // Without a callback the file is still read to its end, so read errors are reported, but
        // no item is counted and the total is not logged.
        if (callback != nullptr && *callback) {
            ++itemCount;
            e = (*callback)(line);
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    if (itemCount > 0) KXLOG(0, "ItemCount=[%lld]", itemCount);
    return CZuError::Success();
}
