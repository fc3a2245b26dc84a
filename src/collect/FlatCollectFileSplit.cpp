/*
 * Run checks the callback, sorts the file if asked, and hands over to Split. Split reads the
 * source twice: a first pass counts lines and data sizes to set a target per part, a second
 * streams the lines from a moved-aside copy into the parts, asking the callback about each
 * nonblank line. CPartFile holds the part now being written and is reused for the next one after
 * Close. The copy is deleted only once the last part is closed, so until then a failure can put
 * the source back.
 */
#include "collect/FlatCollectFileSplit.h"

#include "foundation/FXPath.h"
#include "foundation/LineReader.h"
#include "foundation/WorkFile.h"
#include "foundation/ZuBatchSort.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <cstdio>

namespace {

// One part being written. Every line is flushed as it is written, so the
// callback may look at the part on disk after each line.
class CPartFile {
public:
    CZuError Open(const std::string& path)
    {
        m_path = path;
        CZuError e = m_file.OpenInPlace(path, "w");
        if (!e.IsError()) return e;
        return FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Can't open file [%s] for writing", path.c_str())
            .PushCause(FXLOC, e);
    }
    CZuError Write(const std::string& line)
    {
        CZuError e = m_file.WriteLine(line);
        // The flush is tried only after a good write, and a failure of either step is reported
        // with the same message.
        if (!e.IsError()) e = m_file.Flush();
        if (!e.IsError()) return e;
        return FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Failed to add line to collect file (%s)",
                                       m_path.c_str())
            .PushCause(FXLOC, e);
    }
    CZuError Close()
    {
        // Closing a part that is not open counts as success.
        if (!m_file.IsOpen()) return CZuError::Success();
        CZuError e = m_file.Commit();
        if (!e.IsError()) return e;
        return FXErrorUtil::ErrorErrNo(FXLOC, FXErrorUtil::ErrNoOf(e), "Unable to close collect file [%s]", m_path.c_str())
            .PushCause(FXLOC, e);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    FXWorkFile m_file; // a part is written in place, each line flushed
};

// The smallest integer not below a / b, for positive b.
long long CeilDiv(long long a, long long b) { return (a + b - 1) / b; }

} // namespace

FlatCollectFileSplit::FlatCollectFileSplit(const std::string& collectFile, int collectNumber, int nextCollectNumber,
                                           int splitFactor, std::pair<int, int>& splitRange,
                                           std::list<SplitFileInfo>& splitFiles, IFlatCollectFileSplitCallback* callback,
                                           long flags)
    : m_splitRange(splitRange),
      m_splitFiles(splitFiles),
      m_collectFile(collectFile),
      m_collectNumber(collectNumber),
      m_nextCollectNumber(nextCollectNumber),
      m_splitFactor(splitFactor),
      m_flags(flags),
      m_callback(callback)
{
}

CZuError FlatCollectFileSplit::Run(int count)
{
    // Checked before the sort, so that a missing callback leaves the file on disk as it was. Split
    // checks again because it can be called without Run.
    if (m_callback == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "callback function is not set");
    if ((m_flags & kSortFirst) != 0) {
        CZuError e = Sort();
        if (e.IsError()) return e.Push(FXLOC);
    }
    CZuError e = Split(count);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Needs a callback. Split weighs a line twice, once while counting and once while writing, so the
// callback has to give the same size both times for the parts to match the computed target.
long long FlatCollectFileSplit::LineDataSize(const std::string& line)
{
    long long size = m_callback->GetLineDataSize(line.c_str());
    return size > 0 ? size : 0;
}

CZuError FlatCollectFileSplit::getCollectFileLiniCount(const std::string& path, long long& lines, long long& sizedLines,
                                                       long long& totalSize)
{
    CLineReader reader;
    CZuError e = reader.Open(path);
    if (e.IsError()) return e.Push(FXLOC, "Can't open collect file [%s]", path.c_str());
    // The results are reset only after the file has opened; when Open fails the caller's values
    // stay as they were.
    lines = sizedLines = totalSize = 0;
    // Without a callback the lines are still counted, and both size results stay 0.
    const bool useSizes = (m_flags & kUseDataSize) != 0 && m_callback != nullptr;
    std::string line;
    for (;;) {
        e = reader.ReadLine(line);
        // Win32 259 from the reader ends the loop normally, so it is tested before the general
        // error check.
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC, "Can't read collect file [%s]", path.c_str());
        if (useSizes) {
            long long size = LineDataSize(line);
            if (size > 0) {
                ++sizedLines;
                totalSize += size;
            }
        }
        ++lines;
    }
    return CZuError::Success();
}

CZuError FlatCollectFileSplit::Sort()
{
    // For "/data/list" the work folder is "/data/tmp_sort" and the sorter's result
    // "/data/tmp_sort/tmp_list".
    std::string folder, name;
    FXPath::SplitParentPath(m_collectFile, folder, name).IgnoreError(); // splitting a text cannot fail
    std::string workDir = folder;
    FXPath::Append(workDir, "tmp_sort").IgnoreError(); // joining texts cannot fail
    const std::string sortedName = "tmp_" + name;
    std::string sortedPath = workDir;
    FXPath::Append(sortedPath, sortedName).IgnoreError(); // joining texts cannot fail
    KXLOG(3, "collect file[%s] workDir[%s] file[%s]", m_collectFile.c_str(), workDir.c_str(), name.c_str());

    CZuError e = CZuUTFOSAPI::mkdir(workDir, 0777);
    // The work folder is not removed after a sort, so finding it already there is normal.
    if (e.IsError() && !FXErrorUtil::IsErrNo(e, EEXIST)) {
        KXLOG(-1, "%s dirname[%s]", e.AsString().c_str(), workDir.c_str());
        return CZuError::Success();
    }
    // A sorted file left by an earlier run is replaced by the sort's own
    // commit anyway; this only clears the room early.
    FXFile::RemoveFile(sortedPath).IgnoreError();
    KXLOG(1, "sorting file '%s'.", m_collectFile.c_str());
    {
        // The inner block destroys the sorter before the rename below, so nothing it holds until
        // its destructor runs is still held when its result is moved.
        ZuBatchSort sorter;
        e = sorter.init(m_collectFile, sortedName, workDir, 0, 1, 1, 0);
        if (e.IsError()) {
            KXLOG(-1, "%s", e.AsString().c_str());
            return CZuError::Success();
        }
        e = sorter.sort();
        if (e.IsError()) {
            KXLOG(-1, "%s", e.AsString().c_str());
            return CZuError::Success();
        }
    }
    KXLOG(4, "rename temporary file '%s' to '%s'", sortedPath.c_str(), m_collectFile.c_str());
    e = CZuUTFOSAPI::rename(sortedPath, m_collectFile);
    if (e.IsError()) return e.Push(FXLOC, "rename(%s,%s)", sortedPath.c_str(), m_collectFile.c_str());
    KXLOG(4, "file '%s' sorted.", m_collectFile.c_str());
    return CZuError::Success();
}

void FlatCollectFileSplit::RestoreSource(const std::string& copyPath, CZuError& e)
{
    // The copy goes back to the path that the first part was written to, so callers close that
    // part and the reader beforehand. Only this path is restored; parts under other names are not
    // touched.
    CZuError moved = FXFile::KXMoveFileEx(copyPath, m_collectFile, 1);
    // On success the error is left alone, and the caller reports the failure that stopped the
    // split.
    if (!moved.IsError()) return;
    KXLOG(-1, "Unable to move [%s] back over [%s]: %s", copyPath.c_str(), m_collectFile.c_str(), moved.AsString().c_str());
    e.Push(FXLOC, "the collect file's content is left in [%s]", copyPath.c_str());
}

CZuError FlatCollectFileSplit::Split(int count)
{
    // Widened before multiplying: a count of 100000 with a factor of 50000 gives 5000000000, which
    // an int cannot hold.
    const long long parts = static_cast<long long>(count) * m_splitFactor;
    // (0, 0) on return means that no part beyond the first was begun. The list of parts is not
    // cleared here, entries are only appended.
    m_splitRange = std::make_pair(0, 0);
    const std::string copyPath = m_collectFile + "_temp";
    if (parts < 1)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Can't split collect file [%s] into %lld files", m_collectFile.c_str(), parts);
    if (m_callback == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "callback function is not set");

    long long lines = 0, sizedLines = 0, totalSize = 0;
    CZuError e = getCollectFileLiniCount(m_collectFile, lines, sizedLines, totalSize);
    if (e.IsError()) return e.Push(FXLOC);
    // This and the other early successes below leave the file in place and add nothing to
    // m_splitFiles, which is how a caller can tell that no split took place.
    if (lines == 0) {
        KXLOG(0, "Collect file [%s] is empty", m_collectFile.c_str());
        return CZuError::Success();
    }
    if (lines == 1) {
        KXLOG(0, "Collect file [%s] has only one item.", m_collectFile.c_str());
        return CZuError::Success();
    }

    bool useSizes = false;
    if ((m_flags & kUseDataSize) != 0) {
        // Sizes are used only when more than four fifths of the lines carry one. With 10 lines the
        // threshold is 8, so 9 sized lines are needed; with 7 lines it is 6, so all 7 are.
        const long long threshold = CeilDiv(4 * lines, 5);
        useSizes = sizedLines > threshold;
        if (!useSizes)
            KXLOG(0, "Number of items in collect #%d with size is too low (%ld / %ld). Will not use size to split file.",
                  m_collectNumber, static_cast<long>(sizedLines), static_cast<long>(lines));
    }
    // Rounding up keeps the number of parts from exceeding the request, but it may fall short: 10
    // lines in 4 parts give 3 per part and parts of 3, 3, 3 and 1, while 5 lines in 4 parts give 2
    // per part and only three parts.
    long long linesPerPart = CeilDiv(lines, parts);
    if (linesPerPart == 0) linesPerPart = 1;
    // A value of 0 also serves as the switch that makes the loop below cut by line count.
    long long sizePerPart = useSizes && totalSize > 0 ? CeilDiv(totalSize, parts) : 0;
    KXLOG(0, "Data size of collect file #%d = %llu (lines=%lld), SizePerCollectFile = %llu linesPerFile=%ld", m_collectNumber,
          static_cast<unsigned long long>(totalSize), lines, static_cast<unsigned long long>(sizePerPart),
          static_cast<long>(linesPerPart));
    // One line per part means there are no more lines than parts, for example 3 lines for 4 parts.
    // A target by size still goes on to split.
    if (m_callback->ForceSplit() == 0 && linesPerPart == 1 && sizePerPart == 0) {
        KXLOG(0, "The content of collect file #%d is too small. Will not split. (linesPerFile:%d totalOfFileSize:%d sizePerFile:%d)",
              m_collectNumber, static_cast<int>(linesPerPart), static_cast<int>(totalSize), static_cast<int>(sizePerPart));
        return CZuError::Success();
    }
    KXLOG(0, "Will attempt split collect file [%s] into %d files", m_collectFile.c_str(), static_cast<int>(parts));

    // The first part is written to the source's own path, so the source has to be moved away
    // before that path is opened for writing. If the move fails no part has been started and there
    // is nothing to restore.
    e = FXFile::KXMoveFileEx(m_collectFile, copyPath, 1);
    if (e.IsError()) return e.Push(FXLOC);

    int currentNumber = m_collectNumber;
    CPartFile part;
    e = part.Open(m_collectFile);
    if (e.IsError()) {
        RestoreSource(copyPath, e);
        return e.Push(FXLOC);
    }
    CLineReader copy;
    e = copy.Open(copyPath);
    if (e.IsError()) {
        e.Push(FXLOC, "Can't open file [%s] for reading", copyPath.c_str());
        part.Close().IgnoreError(); // the failure above is the one to report
        RestoreSource(copyPath, e);
        return e;
    }
    long long partLines = 0, partSize = 0;
    KXLOG(3, "Writing to [%s]", part.Path().c_str());
    m_callback->OnNewSplitFile();

    std::string line;
    for (;;) {
        e = copy.ReadLine(line);
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) {
            e.Push(FXLOC, "Can't read file [%s]", copyPath.c_str());
            part.Close().IgnoreError(); // the failure above is the one to report
            copy.Close();
            RestoreSource(copyPath, e);
            return e;
        }
        // Counted before the filter because linesPerPart was derived from all lines. A skipped
        // line never triggers a cut: with 3 per part, a refused fourth line stays with the old
        // part, and an accepted fifth line then cuts, giving the old part a count of 4.
        ++partLines;
        if (line.empty() || !m_callback->AcceptLine(line)) continue;
        const long long lineSize = LineDataSize(line);
        // By size, a part ends before the line that would reach the target: with a target of 100
        // and 60 written, a line of 40 cuts and one of 39 does not. The test for partSize above 0
        // lets a line larger than the target into a part that has no data yet, instead of closing
        // that part without any.
        bool cut = sizePerPart > 0 ? partSize > 0 && partSize + lineSize >= sizePerPart : partLines > linesPerPart;
        if (cut && m_callback->CanSplitHere() == 0) cut = false;
        KXLOG_MASK(0x10, 1, "Current Size:%llu file size:%lld currLine:%ld shouldSplit:%d",
                   static_cast<unsigned long long>(partSize), lineSize, static_cast<long>(partLines), cut ? 1 : 0);
        if (cut) {
            // partLines already includes the current line, which opens the next part; hence the
            // minus one here and the restart at 1 below.
            const long long finishedLines = partLines - 1;
            KXLOG(0, "Finishing file [%s] with %lldMb data and %ld lines.", part.Path().c_str(), partSize / 1048576,
                  static_cast<long>(finishedLines));
            // The part is listed only after it has closed without error, so each entry stands for
            // a completed file.
            e = part.Close();
            if (e.IsError()) {
                copy.Close();
                RestoreSource(copyPath, e);
                return e.Push(FXLOC);
            }
            m_splitFiles.push_back(SplitFileInfo(currentNumber, partSize, finishedLines));
            partSize = 0;
            partLines = 1;
            // 0 marks the start of the range as unset, so the next collect number is expected to
            // be nonzero. With collect number 3, next number 7 and three parts, the parts are 3, 7
            // and 8 and the range is (7, 8).
            if (m_splitRange.first == 0) m_splitRange.first = m_nextCollectNumber;
            m_splitRange.second = m_nextCollectNumber;
            currentNumber = m_nextCollectNumber++;
            e = part.Open(m_callback->GetSplitFileName(currentNumber));
            if (e.IsError()) {
                copy.Close();
                RestoreSource(copyPath, e);
                return e.Push(FXLOC);
            }
            KXLOG(3, "Writing to [%s]", part.Path().c_str());
            m_callback->OnNewSplitFile();
        }
        partSize += lineSize;
        e = part.Write(line);
        if (e.IsError()) {
            part.Close().IgnoreError(); // the failure above is the one to report
            copy.Close();
            RestoreSource(copyPath, e);
            return e.Push(FXLOC);
        }
        m_callback->OnLineWritten(line);
    }
    KXLOG(0, "Finishing file [%s] with %lldMb data and %ld lines.", part.Path().c_str(), partSize / 1048576,
          static_cast<long>(partLines));
    copy.Close();
    e = part.Close();
    if (e.IsError()) {
        RestoreSource(copyPath, e);
        return e.Push(FXLOC);
    }
    // The last part is listed even when every line was refused; it is then an empty file with size
    // 0 and the full line count.
    m_splitFiles.push_back(SplitFileInfo(currentNumber, partSize, partLines));
    // The parts are whole: a copy that stays only takes room, so it is logged.
    CZuError removed = FXFile::RemoveFile(copyPath);
    if (removed.IsError()) KXLOG(-1, "Unable to remove [%s]: %s", copyPath.c_str(), removed.AsString().c_str());
    return CZuError::Success();
}
