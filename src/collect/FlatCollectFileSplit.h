// Cuts one flat collect file into several collect files (parts) of about
// equal line count or data size, optionally sorting it first. The first part
// keeps the file's path and collect number; each further part takes the next
// free number and the path that the caller's callback gives for it. What goes
// into a part, what a line weighs and where a part may end is the callback's.
#pragma once

#include "foundation/ZuError.h"

#include <list>
#include <string>
#include <utility>

// One finished part.
struct SplitFileInfo {
    SplitFileInfo(int collectNumber, long long dataSize, long long lineCount)
        : m_collectNumber(collectNumber), m_dataSize(dataSize), m_lineCount(lineCount) {}

    int m_collectNumber;
    long long m_dataSize;  // sum of the data sizes of the lines written
    long long m_lineCount; // source lines that went to the part, blank and refused ones included
};

// Implemented by the caller; called on the caller's thread, one call at a time.
class IFlatCollectFileSplitCallback {
public:
    virtual std::string GetSplitFileName(int collectNumber) = 0;
    // The data size the line stands for; 0 when none. A negative size counts as 0.
    virtual long long GetLineDataSize(const char* line) = 0;
    // Asked only when a part should end before the current line; 0 keeps the
    // line in the current part (the cut is tried again on the next line).
    virtual int CanSplitHere() = 0;
    virtual void OnNewSplitFile() = 0;
    // false drops the line from every part.
    virtual bool AcceptLine(const std::string& line) = 0;
    virtual void OnLineWritten(const std::string& line) = 0;
    // Nonzero splits even a file judged too small.
    virtual int ForceSplit() = 0;
    virtual ~IFlatCollectFileSplitCallback() {}
};

// The range, the list and the callback are the caller's and must outlive the
// object; the path is copied. Not for use by several threads.
class FlatCollectFileSplit {
public:
    // Option bits of flags.
    static constexpr long kUseDataSize = 2; // weigh lines by the callback's data size
    static constexpr long kSortFirst = 4;   // Run sorts the file before splitting it

    FlatCollectFileSplit(const std::string& collectFile, int collectNumber, int nextCollectNumber, int splitFactor,
                         std::pair<int, int>& splitRange, std::list<SplitFileInfo>& splitFiles,
                         IFlatCollectFileSplitCallback* callback, long flags);
    virtual ~FlatCollectFileSplit() {}

    // Checks the callback, sorts on request, then splits with count.
    virtual CZuError Run(int count);
    // Sorts the file in place through the external sorter, in a work folder
    // "tmp_sort" beside it. A sort that cannot be made is logged and leaves
    // the file unsorted with success; only the final rename is an error.
    virtual CZuError Sort();
    // Cuts into count x split factor parts (Win32 87 when that is below 1).
    // The source is moved aside to its "_temp" copy while the parts are
    // written and moved back when writing fails.
    virtual CZuError Split(int count);
    // Lines of the file, and with kUseDataSize the lines that carry a data
    // size and the sum of those sizes. A last line without a line feed counts.
    virtual CZuError getCollectFileLiniCount(const std::string& path, long long& lines, long long& sizedLines,
                                             long long& totalSize);

private:
    // Puts the source back after a failed split; a failure to do so is added
    // to the error, since the collect file then holds only part of its lines.
    void RestoreSource(const std::string& copyPath, CZuError& e);
    long long LineDataSize(const std::string& line);

    std::pair<int, int>& m_splitRange;
    std::list<SplitFileInfo>& m_splitFiles;
    const std::string m_collectFile; // a copy: a temporary path given by the caller must not dangle
    int m_collectNumber;
    int m_nextCollectNumber;
    int m_splitFactor;
    long m_flags;
    IFlatCollectFileSplitCallback* m_callback;
};
