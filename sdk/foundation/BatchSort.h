// The foundation's other external sorter, in the form that takes a full
// output path and answers 0 or an error number: the lines of the input are
// put in byte order (ZuBatchSort) inside the work folder, and the sorted file
// is then renamed onto the output path. The work folder must exist and should
// be on the output's file system.
#pragma once

#include "foundation/ZuError.h"
#include "foundation/ZuBatchSort.h"

#include <string>

class BatchSort {
public:
    BatchSort() : m_ready(false) {}

    // The settings are those of ZuBatchSort::init: unique, two option words
    // without effect, the memory budget (0: the default). 0 on success.
    int init(const std::string& inputPath, const std::string& outputPath, const std::string& workFolder, int unique,
             int option2, int option3, long memoryLimit);
    // 0 when the output holds the sorted lines; otherwise the error is kept
    // (GetLastError) and the output is left as it was.
    int sort();

    const CZuError& GetLastError() const { return m_lastError; }

private:
    int Fail(const CZuError& e);

    ZuBatchSort m_sorter;
    bool m_ready;
    std::string m_outputPath;
    std::string m_sortedPath;
    CZuError m_lastError;
};
