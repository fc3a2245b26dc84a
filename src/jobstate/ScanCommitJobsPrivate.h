#pragma once

#include "collectset/RestartMapFileHandler.h"
#include "dirchange/IDirChange.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

class ScanCommitJobsPrivate {
public:
    ScanCommitJobsPrivate();
    ~ScanCommitJobsPrivate();

    std::string m_strServerHostName;
    LONGLONG m_llJobId;
    LONGLONG m_llCarryForwardJobId;
    LONGLONG m_llSynthFullJobId;
    LONGLONG m_llCommitJobId;
    long m_lJobType;
    bool m_bCarryForwardForSynthFull;
    std::string m_strJobResultsFolder;
    EDirChangeMethod m_eDirChangeMethod;
    std::string m_strPrevDirChangeContainer;
    std::string m_strPrevDirChangeFile;
    std::string m_strCommitTempFile;
    std::string m_strCommitCollectFile;
    std::string m_strCommitDirChangeContainer;
    std::string m_strCommitDirChangeFile;
    std::string m_strRestartString;
    std::string m_strCollectFilePrefix;
    std::string m_strFileExtentEligibleCollectPrefix;
    std::string m_strFileExtentCollectPrefix;
    std::string m_strRestartMapFile;
    std::string m_strFileExtentRestartFile;
    std::string m_strExtentContainerCollectPath;
    bool m_bConvertFileExtentEntries;
    bool m_bExtentBackup;
    std::map<int, CRestartMapFileEntry> m_mapRestartOffsets;
};

namespace commitfiles {

extern const std::string s_strTempCommitFileName;
extern const std::string s_strCommitCollectFileSearchPattern;
extern const std::string s_strCommitDirChangeContainerSearchPattern;
extern const std::string s_strCommitDirChangeFileSearchPattern;

// The folder joined with a name (the join cannot fail).
std::string InFolder(const std::string& folder, const std::string& name);
// Every occurrence replaced in the last path component only, so that a
// job-results folder whose own path holds the text sends no copy elsewhere.
int ReplaceInLastComponent(std::string& path, const std::string& from, const std::string& to);
// The directory-change container named after a directory-change file.
std::string CreateDirChangeContainerNameFromFileName(const std::string& fileName);
// An error that only says the file was not there (Win32 2 or ENOENT).
bool IsNotFound(const CZuError& e);

// The commit's line loop: each line of the source from its current position,
// trimmed of its line end, skipped when empty or exactly "/" or "\", handed
// to the hooks and the filter, then to the writer. Count gets the lines
// written. A line longer than the buffer is Win32 13, never two entries.
struct SLineHooks {
    std::function<CZuError(std::string&)> pre;
    std::function<bool(const std::string&)> filter; // true drops the line
    std::function<CZuError(const std::string&)> write;
    std::function<CZuError(const std::string&)> post;
};
CZuError CopyLines(FILE* source, const SLineHooks& hooks, LONGLONG& count);

// The line buffer of the copies and readers: 64 MiB, left uninitialised.
struct SLineBuffer {
    explicit SLineBuffer(size_t bytes) : data(new char[bytes]), size(bytes) {}
    std::unique_ptr<char[]> data;
    size_t size;
};
typedef boost::shared_ptr<SLineBuffer> SLineBufferPtr;
// Allocated without throwing (Win32 14 when it cannot be).
CZuError LineBuffer(SLineBufferPtr& buffer);
// One line without its line end; gotOne false at the end of the source. A
// read error is an errno error, never the end.
CZuError ReadLine(FILE* source, SLineBuffer& buffer, std::string& line, bool& gotOne);

} // namespace commitfiles
