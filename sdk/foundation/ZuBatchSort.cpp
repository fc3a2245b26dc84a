/*
 * Sorts the lines of a text file in byte order within a memory limit, dropping repeated lines on
 * request. After init has stored the paths and the limit, sort gathers lines in m_batch, with
 * their places in m_lines, and spills a sorted run file each time the limit would be passed. If
 * nothing was spilled the batch goes straight to the result; otherwise the runs are merged, in
 * several passes if there are too many. Scratch files are listed in m_liveRuns, which is cleared
 * by a successful sort, the next sort or the destructor.
 */
#include "foundation/ZuBatchSort.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "foundation/WorkFile.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace {

// What one held line costs besides its bytes: its index entry.
const size_t kLineOverhead = sizeof(std::pair<size_t, size_t>);

// memcmp compares unsigned bytes, so no locale plays a part, and of two lines where one begins the
// other the shorter comes first: "ab" before "abc". Batches and merges must share this order, or
// merging sorted runs would not give a sorted file.
bool LessBytes(const char* a, size_t alen, const char* b, size_t blen)
{
    int c = memcmp(a, b, std::min(alen, blen));
    return c < 0 || (c == 0 && alen < blen);
}

struct SMergeHead {
    std::string line;
    size_t source;
};

// Swaps its arguments because priority_queue keeps the greatest element on top, while the merge
// needs the smallest line there.
struct SMergeHeadAfter {
    bool operator()(const SMergeHead* a, const SMergeHead* b) const
    {
        return LessBytes(b->line.data(), b->line.size(), a->line.data(), a->line.size());
    }
};

} // namespace

ZuBatchSort::ZuBatchSort() : m_ready(false), m_unique(false), m_memoryLimit(kDefaultMemoryLimit), m_runsWritten(0) {}

ZuBatchSort::~ZuBatchSort() { RemoveRuns(); }

void ZuBatchSort::RemoveRuns()
{
    // Scratch files: one that is already gone is as good as removed.
    for (const std::string& run : m_liveRuns) FXFile::RemoveFile(run).IgnoreError();
    m_liveRuns.clear();
}

CZuError ZuBatchSort::init(const std::string& inputPath, const std::string& outputName, const std::string& workDir,
                           int unique, int, int, long memoryLimit)
{
    if (inputPath.empty() || outputName.empty() || workDir.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Sort needs an input, an output name and a work folder");
    m_inputPath = inputPath;
    m_outputPath = workDir;
    FXPath::Append(m_outputPath, outputName).IgnoreError(); // joining texts cannot fail
    m_runPrefix = m_outputPath + ".run";
    m_unique = unique != 0;
    // Zero or a negative limit selects the default.
    m_memoryLimit = memoryLimit > 0 ? static_cast<size_t>(memoryLimit) : kDefaultMemoryLimit;
    m_ready = true;
    return CZuError::Success();
}

CZuError ZuBatchSort::WriteRun(std::vector<std::string>& runs)
{
    std::string path = m_runPrefix + std::to_string(m_runsWritten++);
    // Listed before the file is opened, so that a run which fails halfway is removed as well.
    m_liveRuns.push_back(path);
    FXWorkFile out;
    CZuError e = out.OpenInPlace(path, "wb");
    if (!e.IsError()) e = WriteBatch(out);
    if (!e.IsError()) e = out.Close(); // a scratch file: not synced
    if (e.IsError()) return e.Push(FXLOC, "Failed to write sort file [%s]", path.c_str());
    runs.push_back(path);
    return CZuError::Success();
}

// Sorts only the (offset, length) entries; the text stays where it is. Lines "b", "a", "b" make
// the batch "bab" with entries (0,1), (1,1), (2,1), sorted to (1,1) first; with m_unique the
// output is "a", "b". The batch is emptied on success, ready for the next run.
CZuError ZuBatchSort::WriteBatch(FXWorkFile& out)
{
    const char* base = m_batch.data();
    std::sort(m_lines.begin(), m_lines.end(), [base](const std::pair<size_t, size_t>& a, const std::pair<size_t, size_t>& b) {
        return LessBytes(base + a.first, a.second, base + b.first, b.second);
    });
    CZuError e;
    const std::pair<size_t, size_t>* previous = nullptr;
    for (size_t i = 0; !e.IsError() && i < m_lines.size(); ++i) {
        const std::pair<size_t, size_t>& l = m_lines[i];
        // Equal lines are neighbours after the sort, so comparing with the last line written is
        // enough.
        if (m_unique && previous != nullptr && previous->second == l.second &&
            memcmp(base + previous->first, base + l.first, l.second) == 0)
            continue;
        e = out.WriteLine(base + l.first, l.second);
        previous = &l;
    }
    if (e.IsError()) return e.Push(FXLOC);
    m_batch.clear();
    m_lines.clear();
    return CZuError::Success();
}

CZuError ZuBatchSort::Merge(const std::vector<std::string>& inputs, FXWorkFile& out)
{
    std::vector<CLineReader> readers(inputs.size());
    // Sized once and not changed afterwards: the queue holds pointers into it, which a
    // reallocation would leave dangling.
    std::vector<SMergeHead> heads(inputs.size());
    std::priority_queue<SMergeHead*, std::vector<SMergeHead*>, SMergeHeadAfter> queue;
    for (size_t i = 0; i < inputs.size(); ++i) {
        CZuError e = readers[i].Open(inputs[i]);
        if (e.IsError()) return e.Push(FXLOC);
        heads[i].source = i;
        e = readers[i].ReadLine(heads[i].line);
        // 259 is the reader's end of input, so an empty file simply never enters the queue.
        if (FXErrorUtil::IsWin32(e, 259)) continue;
        if (e.IsError()) return e.Push(FXLOC);
        queue.push(&heads[i]);
    }
    CZuError e;
    std::string last;
    bool haveLast = false;
    while (!queue.empty()) {
        SMergeHead* head = queue.top();
        queue.pop();
        // Each run is free of repeats by itself, but the same line may stand in several runs.
        // haveLast is needed because the empty last would otherwise swallow an empty first line.
        if (!m_unique || !haveLast || head->line != last) {
            e = out.WriteLine(head->line);
            if (e.IsError()) return e.Push(FXLOC);
            if (m_unique) {
                last = head->line;
                haveLast = true;
            }
        }
        // The head is refilled only while it is out of the queue; changing a line inside it would
        // break the heap's order.
        e = readers[head->source].ReadLine(head->line);
        if (FXErrorUtil::IsWin32(e, 259)) continue;
        if (e.IsError()) return e.Push(FXLOC);
        queue.push(head);
    }
    return CZuError::Success();
}

CZuError ZuBatchSort::sort()
{
    if (!m_ready) return FXErrorUtil::ErrorWin32(FXLOC, 6, "Sort not initialised");
    RemoveRuns();
    m_runsWritten = 0;
    m_batch.clear();
    m_lines.clear();

    CLineReader reader;
    CZuError e = reader.Open(m_inputPath);
    if (e.IsError()) return e.Push(FXLOC);
    std::vector<std::string> runs;
    std::string line;
    for (;;) {
        e = reader.ReadLine(line);
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e.Push(FXLOC);
        // Counts the text and the index entries, the new line's included. With a limit of 100 and
        // 16-byte entries, three lines of 40 bytes in all and a new one of 10 give 50 + 4 * 16 =
        // 114, so the three are written first. A line larger than the limit is still taken when
        // the batch is empty.
        if (!m_lines.empty() && m_batch.size() + line.size() + (m_lines.size() + 1) * kLineOverhead > m_memoryLimit) {
            e = WriteRun(runs);
            if (e.IsError()) return e.Push(FXLOC);
        }
        // The offset must be taken before the append, while the batch's size is still where this
        // line will start.
        m_lines.push_back(std::make_pair(m_batch.size(), line.size()));
        m_batch.append(line);
    }
    reader.Close();

    // The sorted file is made under a temporary name so that a failed sort
    // never leaves a partial file under the name callers look for.
    FXWorkFile result;
    e = result.Create(m_outputPath, m_outputPath + ".part");
    if (e.IsError()) return e.Push(FXLOC);
    if (runs.empty()) {
        e = WriteBatch(result); // everything fitted: no run files at all
        if (e.IsError()) return e.Push(FXLOC);
    } else {
        if (!m_lines.empty()) {
            e = WriteRun(runs);
            if (e.IsError()) return e.Push(FXLOC);
        }
        // Merge passes until the runs fit one merge.
        size_t pass = 0;
        // Each pass merges neighbouring groups into one file each. If the fan-in were 4, 10 runs
        // would become 3 (groups of 4, 4 and 2), which the final merge takes at once.
        while (runs.size() > kMaxMergeFanIn) {
            std::vector<std::string> next;
            for (size_t first = 0; first < runs.size(); first += kMaxMergeFanIn) {
                std::vector<std::string> group(runs.begin() + first,
                                               runs.begin() + std::min(runs.size(), first + kMaxMergeFanIn));
                // The "m", the pass and the group's index keep the name apart from the first runs
                // and from the files this pass is reading: the first is ".runm0_0" after the
                // output path.
                std::string merged = m_runPrefix + "m" + std::to_string(pass) + "_" + std::to_string(next.size());
                m_liveRuns.push_back(merged);
                FXWorkFile out;
                e = out.OpenInPlace(merged, "wb");
                if (!e.IsError()) e = Merge(group, out);
                if (!e.IsError()) e = out.Close();
                if (e.IsError()) return e.Push(FXLOC, "Failed to write sort file [%s]", merged.c_str());
                // scratch, removed again at the end
                for (const std::string& g : group) FXFile::RemoveFile(g).IgnoreError();
                next.push_back(merged);
            }
            runs.swap(next);
            ++pass;
        }
        e = Merge(runs, result);
        if (e.IsError()) return e.Push(FXLOC);
    }
    e = result.Commit();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write sort file [%s]", m_outputPath.c_str());
    // Groups merged earlier are still listed though their files are gone, which RemoveRuns
    // tolerates.
    RemoveRuns();
    return CZuError::Success();
}
