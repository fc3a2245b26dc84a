// Writes one collect file: one line for each file or folder entry that its
// caller adds, formatted by the formatter passed with the entry. Before each
// entry it writes the entry's missing ancestor folders (topmost first), and it
// remembers the folders written so that none is written twice. The ancestors
// of the job's content roots (surfaces) are written only as not counted and
// the file-system root above them never; folders marked fabricated by the
// affinity operations end in "|<FABRICATED>". Over-long paths are skipped and
// counted; the counted file and folder lines are counted.
//
// Failures are returned, never reported as success: a write with no open
// file (Win32 6 "File not open"), a short write, a name that the line cannot
// carry (Win32 87; nothing is written for it). A failed write leaves the
// writer's counters and caches, and the formatter, as they were before it;
// after a write error on the stream every later write and Close fail too.
//
// Not thread-safe: one thread at a time uses a writer (and the private state
// that a derived writer shares with it).
#pragma once

#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/CollectLineFormatter.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

// The caller's bookkeeping of what is present and what was written, used in
// place of the writer's own cache of written folders when the writer's
// delegate-paths option is on. The library holds no implementation.
class CCheckIfAlreadyPresent {
public:
    virtual ~CCheckIfAlreadyPresent() {}
    // The item is already present and is not to be written.
    virtual bool IsAlreadyPresent(const std::string& path) = 0;
    virtual bool IsItemInPreviousJob(const std::string& path);
    virtual bool IsWritten(const std::string& path);
    // The default fails with Win32 50 (not supported).
    virtual CZuError SetWritten(const std::string& path);
};
typedef boost::shared_ptr<CCheckIfAlreadyPresent> CCheckIfAlreadyPresentPtr;

class CBasicCollectFilePrivate;
typedef boost::shared_ptr<CBasicCollectFilePrivate> CBasicCollectFilePrivatePtr;

class CBasicCollectFile {
public:
    CBasicCollectFile();
    virtual ~CBasicCollectFile();
    CBasicCollectFile(const CBasicCollectFile&) = delete;
    CBasicCollectFile& operator=(const CBasicCollectFile&) = delete;

    void SetOutputFilePath(const std::string& path);
    const std::string& GetOutputFilePath() const;
    // Mode "ab+" when appending, "wb" otherwise.
    CZuError OpenOutputFile(bool append);
    // Flushes the output (the file is closed when the writer goes); Win32 774
    // when the flush fails or an earlier write failed.
    CZuError Close();
    // Writes the text unchanged and a line feed; nothing is counted or
    // recorded. An empty text writes an empty line.
    CZuError RawWriteLine(const std::string& line);

    void SetIsFullBackup(bool isFullBackup);
    void SetAllowFolders(bool allow, bool quiet = false);
    bool IsAllowFolders() const;
    void SetAllowFoldersBelowSurface(bool allow);
    void SetAddAncestorPaths(bool add);
    void SetModifyMetadataForAncestor(bool modify);
    bool IsModifyMetadataForAncestor() const;
    void SetDelegatePaths(bool delegatePaths);
    // Longest full path, in bytes, that is written; 0 means no limit.
    void SetPathMaximumLength(uint64_t length);
    void SetCheckIfAlreadyPresent(const CCheckIfAlreadyPresentPtr& delegate);
    void ResetCheckIfAlreadyPresent();

    CZuError AddEntry(const CCollectFileFileEntry& entry, CCollectLineFormatter& formatter);
    CZuError AddEntry(const CCollectFileFolderEntry& entry, CCollectLineFormatter& formatter);

    // Records the ancestors of a content root: each is written only as not
    // counted; the root of the file system is never written.
    void AddSurface(const std::string& contentRoot);
    // Sets affinity bits (affinity << 16) on the path, or with flags bit 2 on
    // its parent; with flags bit 1 also on every ancestor above that folder.
    CZuError SetAffinity(const std::string& path, DWORD affinity, DWORD flags);
    // Turns affinity-2 requests into fabricated marks on the ancestors of the
    // topmost requesting folder of each chain.
    CZuError FinalizeAffinityFabricated();

    long long GetCountedFoldersWritten() const;
    long long GetCountedFilesWritten() const;
    // Paths skipped because they were longer than the maximum length.
    long long GetSkippedLongPaths() const;
    void LogTimeCounters();
    void DumpDiagnosticData();
    void DumpDiagnosticData(const CLineWriterPtr& writer, const std::string& title);

    CBasicCollectFilePrivatePtr GetPrivate() const;

    // Hooks of the ancestor walk, for derived writers.
    virtual bool IsFolderAlreadyAdded(const std::string& path);
    virtual CZuError ModifyAncestorMetadata(const CCollectFileFolderEntryPtr& ancestor,
                                            CCollectLineFormatter& formatter, bool& savedFlag, std::string& savedText);
    virtual CZuError ResetModifiedMetadata(CCollectLineFormatter& formatter, bool& savedFlag, std::string& savedText);
    virtual CZuError ProcessFolderEntry(const CCollectFileEntry* entry, const CCollectFileFolderEntryPtr& ancestor,
                                        CCollectLineFormatter& formatter);
    virtual CZuError ProcessCollectFileEntry(const std::string& ancestorPath,
                                             const CCollectFileFolderEntryPtr& ancestor, bool& adhoc);

private:
    CZuError AddAncestors(const CCollectFileEntry& entry, CCollectLineFormatter& formatter);

    CBasicCollectFilePrivatePtr m_private;
};
