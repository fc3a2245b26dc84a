// The commit of a job that the job manager ended early: the unprocessed tail
// of each of its collect files (from the restart offset its backup reached)
// is gathered into one commit collect file beside a copy of its
// directory-change data, and later jobs read the items back from it.
//
// One object serves one commit on its caller's thread and locks nothing; no
// lock guards the job-results folder, so one commit runs there at a time.
#pragma once

#include "dirchange/IDirChange.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdio>
#include <functional>
#include <string>

class ScanCommitJobsPrivate;

class ScanCommitJobs {
public:
    typedef std::function<bool(const std::string&)> tLineFilter;
    typedef std::function<CZuError(const std::string&)> UncommittedCallback;

    // Derives every name the commit reads or writes; touches no file.
    ScanCommitJobs(const std::string& serverHostName, LONGLONG jobId, LONGLONG carryForwardJobId,
                   LONGLONG synthFullJobId, LONGLONG commitJobId, long jobType, const std::string& jobResultsFolder,
                   EDirChangeMethod dirChangeMethod, const std::string& prevDirChangeFile, bool carryForwardForSynthFull);
    ~ScanCommitJobs();

    // Job types 1, 64, 128 and 16384 are full ones.
    bool IsCommitJobTypeFull();
    std::string GetCommitFileName() const;
    std::string GetCommitDirChangeFileName() const;

    // Restart data: the restart table from the restart-offset files, then
    // corrected by the job manager's restart string.
    CZuError FindOffsetDataFromRestartMapFile();
    CZuError GetRestartString();
    CZuError ParseRestartString();
    CZuError FurtherParse(const std::string& group);
    CZuError FindColIdsAndOffset(const std::string& item);

    // Clean-up before a commit: reuse tells whether this job's commit files
    // are complete.
    CZuError CleanupAndScanForCommitFiles(bool& reuse);
    CZuError CleanupAndScanForFile(const std::string& folder, const std::string& pattern, const std::string& fileToKeep,
                                   bool& found);
    CZuError Cleanup(const std::string& folder, const std::string& pattern);
    // After a synthetic full, the committed job's incremental files become
    // the new cycle's full ones (copies; the incremental files stay).
    CZuError CarryForwardCollectsForCommittedSynthFull();
    CZuError FindAndRenameFile(const std::string& pattern, const std::string& fullPart, const std::string& incPart);
    CZuError RenameFileExtentEligibleCollects();
    CZuError RenameFileExtentNumCollects();
    // In the last path component only; the number of replacements.
    int ReplaceFileExtentEligiblePrefix(std::string& name);
    int ReplaceFileExtentNumcolPrefix(std::string& name);

    // Builds (or reuses) the commit collect file and the commit copy of the
    // directory-change data. The commit collect file is only ever renamed
    // into place whole, after it was flushed, synced and closed and after the
    // directory-change copy beside it succeeded.
    CZuError CreateCommitFile();
    void SetExtentBackup(bool extentBackup);
    void SetExtentContainerCollectFormDBPath(const std::string& path);
    // Copies the source's lines from its current position to the destination
    // (both stay open and the caller's); count gets the lines written.
    CZuError AppendThisFileToThat(FILE* destination, FILE* source, LONGLONG& count, tLineFilter* filter);
    CZuError PreProcessEntry(std::string& line);
    bool FilterEntry(const std::string& line);
    CZuError PostProcessEntry(const std::string& line);
    void ConvertFileExtentEntryToRegularCollectEntry(std::string& line);

    // Directory-change data of the committed job.
    CZuError CommitDirChange();
    CZuError CopyDirChange(const std::string& source, const std::string& target);

    // Readers of the commit collect file. A deleted-item entry whose path
    // exists again is passed over.
    bool IsIIMEntryExisted(const std::string& line);
    CZuError AppendCommitFileToThisFile(FILE* output, const std::string& outputName);
    CZuError ProcessUncommittedItems(UncommittedCallback* callback);

private:
    boost::shared_ptr<ScanCommitJobsPrivate> m_ptrPrivate;
};
