// The foundation's external sorter: puts the lines of a text file in byte
// order into a new file inside a work folder, with bounded memory. Lines are
// read into memory up to the budget, each full batch is sorted and written as
// a run file in the work folder, and the runs are merged (in several passes
// when there are more than kMaxMergeFanIn). The input is never changed.
#pragma once

#include "foundation/ZuError.h"

#include <string>
#include <vector>

class FXWorkFile;

class ZuBatchSort {
public:
    static constexpr size_t kDefaultMemoryLimit = 64u << 20;
    static constexpr size_t kMaxMergeFanIn = 64;

    ZuBatchSort();
    // Removes run files that a failed sort left behind.
    ~ZuBatchSort();
    ZuBatchSort(const ZuBatchSort&) = delete;
    ZuBatchSort& operator=(const ZuBatchSort&) = delete;

    // inputPath: the file to sort; outputName: the sorted file's name inside
    // workDir. unique nonzero drops repeated equal lines; the two option
    // words after it are accepted and have no effect; memoryLimit is the
    // budget in bytes for lines held at once (0: kDefaultMemoryLimit). Win32
    // 87 for an empty path or name.
    CZuError init(const std::string& inputPath, const std::string& outputName, const std::string& workDir, int unique,
                  int option2, int option3, long memoryLimit);
    // Writes workDir/outputName through a temporary name renamed into place.
    // Every line ends in a line feed afterwards, an unterminated last line of
    // the input included. Win32 6 before init.
    CZuError sort();

    // Run files written by the last sort (0 when everything fitted in memory).
    size_t GetRunCount() const { return m_runsWritten; }

private:
    // The batch in memory, sorted, as a run file of its own.
    CZuError WriteRun(std::vector<std::string>& runs);
    // The batch, sorted (repeats dropped when unique), into out; then empty.
    CZuError WriteBatch(FXWorkFile& out);
    CZuError Merge(const std::vector<std::string>& inputs, FXWorkFile& out);
    void RemoveRuns();

    bool m_ready;
    bool m_unique;
    size_t m_memoryLimit;
    std::string m_inputPath;
    std::string m_outputPath;
    std::string m_runPrefix;
    size_t m_runsWritten;
    // The batch in memory: the bytes of its lines one after another, and for
    // each line its offset and length.
    std::string m_batch;
    std::vector<std::pair<size_t, size_t> > m_lines;
    std::vector<std::string> m_liveRuns; // run files on disk now
};
