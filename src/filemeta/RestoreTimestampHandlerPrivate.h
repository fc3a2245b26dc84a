// The state of a CRestoreTimestampHandler: its files and what they are for.
#pragma once

#include "filemeta/TimestampData.h"
#include "foundation/AutoOwners.h"
#include "foundation/FileIdentity.h"
#include "foundation/ZuError.h"
#include "jobresults/RestoreStatus.h"

#include <string>
#include <utility>
#include <vector>

class KXJobCtrlClient;
class KxLongPathHandler;
class StoreResults;

class CRestoreTimestampHandlerPrivate {
public:
    CRestoreTimestampHandlerPrivate(unsigned long clientId, long long jobId, KXJobCtrlClient* jobControl, StoreResults* results);
    ~CRestoreTimestampHandlerPrivate();

    CZuError Add(const CTimestampDataPtr& record);
    CZuError Add(const CTimestampDataPtr& record, int task);
    CZuError AddLongpath(const CTimestampDataPtr& record, int task);
    CZuError Close();
    CZuError Apply();
    CZuError Apply(const std::string& path);
    CZuError ApplyOne(const CTimestampDataPtr& record);
    CZuError Apply(int task);
    CZuError ApplyLongpath();

    CZuError LoadDoc();
    CZuError LoadDoc(int task);
    CZuError LoadDocLongpath(int task);
    CZuError OpenFileForWrite(const std::string& name, auto_handle& file, bool truncate);
    CZuError ProcessDoc(const std::wstring& path);
    CZuError Apply(const CTimestampDataPtr& record, bool);
    CZuError UpdateResults(const CTimestampDataPtr& record, RESTORE_STATUS_STRING_MAPPING status);
    CZuError MergeResults();
    CZuError RemoveResults();

private:
    std::string Directory() const;
    // The job-results folder; Win32 774 when the store has none, so that no
    // file of the handler's is ever made anywhere else.
    CZuError ResultsFolder(std::string& dir) const;
    std::string InDirectory(const std::string& name) const;
    std::string ResultFileName() const;
    std::string MarkPath() const;
    CZuError Write(auto_handle& file, const std::string& kind, const CTimestampDataPtr& record);
    // Writes the result lines kept back to the result file, whole or not at
    // all; none are kept back afterwards.
    CZuError WritePendingResults();
    CZuError SyncDirectory() const;
    // Closes and removes the result file of a processing that merges
    // nothing (best effort: no other processing merges it).
    void DropResults();

    [[maybe_unused]] unsigned long m_clientId; // kept as the caller gave it, not read
    long long m_jobId;
    KXJobCtrlClient* m_jobControl;
    StoreResults* m_results;
    // The handler's own files, each opened as FXRegularFile::OpenOwn keeps
    // them: never through a link, never a FIFO, never another user's file.
    auto_handle m_timestampFile;
    auto_handle m_longPathFile;
    auto_handle m_resultFile;
    bool m_timestampFileOpened = false;
    int m_currentTask = -1;
    // The long-path stream keeps a task of its own: appending a long path of
    // one task to the open file of another would apply it under that task.
    int m_longPathTask = -1;
    bool m_ownsResults = false;
    KxLongPathHandler* m_longPathHandler = nullptr;
    // The timestamp file being processed: the merge mark's entry of its
    // lines is known by it, beside those of other files of the result name.
    FXFileIdentity m_file;
    // And what finds it again wherever it lies (timestampfiles::HandleOf).
    std::string m_fileHandle;
    // The result file this handler began (m_resultFile, read and written):
    // the only one a merge of it takes lines from. One that another
    // processing left is never merged: its lines are of a processing that
    // failed, and the retry of that timestamp file writes them again.
    std::string m_resultPath;
    FXFileIdentity m_resultId;
    // Result lines not written to m_resultFile yet: they go in chunks, and
    // before the merge reads the file back or the processing ends early.
    std::string m_resultPending;
    // A result line of the processing could not be written: it fails before
    // anything is merged, since its block or its lines would stand in the
    // restore results without that folder.
    bool m_linesMissing = false;
    CZuError m_linesError;
    // Set by ProcessDoc when the file was not one of the caller's own.
    bool m_refused = false;
};
