// Re-orders the lines of one start-character collect file into a second file:
// by the depth of each line's path, by its "<USN>" tag, or by depth and change
// kind together (which also appends "|<SEQUENCE>" with the sort key). Only one
// small record per line (sort key and byte offset) is kept in memory; the
// second pass re-reads each line at its offset. Lines of any length are read
// whole.
//
// The sorted file is written under a temporary name beside it and renamed into
// place only when every line was written, so a failed sort leaves an earlier
// sorted file as it was. The sorted file must not be the collect file itself;
// such a sort is refused.
//
// One object is used by one thread at a time.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/LineReader.h"
#include "foundation/ZuError.h"

#include <string>

class CCollectFileFolderDepthSortInfo {
public:
    CCollectFileFolderDepthSortInfo() : m_depth(0), m_offset(0) {}
    bool operator<(const CCollectFileFolderDepthSortInfo& o) const
    {
        return m_depth != o.m_depth ? m_depth < o.m_depth : m_offset < o.m_offset;
    }
    int m_depth;
    long long m_offset;
};

class CCollectFileUsnSortInfo {
public:
    CCollectFileUsnSortInfo() : m_usn(0), m_offset(0) {}
    bool operator<(const CCollectFileUsnSortInfo& o) const
    {
        return m_usn != o.m_usn ? m_usn < o.m_usn : m_offset < o.m_offset;
    }
    long long m_usn;
    long long m_offset;
};

class CCollectFileSequenceSortInfo {
public:
    CCollectFileSequenceSortInfo() : m_sequence(0), m_offset(0) {}
    bool operator<(const CCollectFileSequenceSortInfo& o) const
    {
        return m_sequence != o.m_sequence ? m_sequence < o.m_sequence : m_offset < o.m_offset;
    }
    int m_sequence;
    long long m_offset;
};

class CCollectFileSort {
public:
    CCollectFileSort(const std::string& collectFileName, const std::string& sortedFileName);
    ~CCollectFileSort();
    CCollectFileSort(const CCollectFileSort&) = delete;
    CCollectFileSort& operator=(const CCollectFileSort&) = delete;

    CZuError OpenCollectFile();
    CZuError MoveToPosition(long long position);
    long long GetCurrentPosition() const;
    // Reads the next line and derives the values asked for; offset (required)
    // receives where the line starts. Win32 259 at the end of the file.
    CZuError GetNextLine(int* depth, int* changeKind, long long* usn, long long* offset);

    CZuError SortByDepth();
    CZuError SortByUsn();
    CZuError SortBySequence();

private:
    template <typename TRecord, typename TMakeKey>
    CZuError Sort(bool appendSequence, TMakeKey makeKey);
    CZuError ReadLine(std::string& line);
    CZuError CheckNotSameFile() const;

    std::string m_collectFileName;
    auto_fileptr m_file;
    std::string m_sortedFileName;
    // Reads whole lines from m_file.
    CLineReader m_lineReader;
};
