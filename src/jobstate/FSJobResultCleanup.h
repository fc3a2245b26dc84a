// Removes the work files that earlier jobs left in a subclient's job-results
// folder: collect files, file-extent collects and tables, directory-change
// files, content-index metadata, stub lists and the folder's 7z archives. The
// patterns to delete follow from the backup type and a few flags; Execute
// builds them and deletes every file that matches, once per call.
//
// Only files listed from the folder for a pattern are deleted, each by its
// own path; a deletion that fails is logged and the clean-up goes on.
// Not locked: one thread at a time.
#pragma once

#include "foundation/ZuError.h"
#include "pathcache/ScanJobType.h"

#include <list>
#include <string>

class CFSJobResultCleanup {
public:
    // backupType 1 selects the "Tot" files, 2 the "Inc" files; a committed
    // job has only its archives cleaned.
    CFSJobResultCleanup(const std::string& jobResultsDir, const long& backupType, const bool& isJobCommitted,
                        const bool& includeSystemState, const long long& jobId);
    virtual ~CFSJobResultCleanup() {}

    CZuError Execute();
    // Fills the list of patterns; a derived class may list other files.
    virtual CZuError UpdateListOfFilesToCleanup();
    CZuError Cleanup();

    static bool IsScanJobTypeQualifiedForCleanup(EScanJobType& type);

    // The patterns, in the order Cleanup takes them (the last added first).
    const std::list<std::string>& GetFilesToCleanup() const { return m_filesToCleanup; }

protected:
    void SetDifferentialJobSupported();
    void SetSCParentDir();
    void JoinPath(const std::string& folder, const std::string& name, std::string& path);
    std::string GetUnixIncCollectFiles();
    std::string GetUnixTotCollectFiles();

    void AddZipFiles();
    void AddIncCollectFiles();
    void AddTotCollectFiles();
    void AddIncExtentFiles();
    void AddTotExtentFiles();
    void AddTotDirChange();
    void AddIncSystemStateFiles();
    void AddTotSystemStateFiles();
    void AddExtentDBFiles();
    void AddSolrFiles();
    void AddStubFiles();
    // Puts the pattern of the name in the job-results folder at the front.
    void AddPattern(const std::string& namePattern);
    void AddPattern(const std::string& folder, const std::string& namePattern);

    std::string m_jobResultsDir;
    std::string m_parentDir;
    std::string m_dirName;
    std::string m_zipPattern;
    long long m_backupType;
    bool m_isJobCommitted;
    bool m_isDifferentialJobSupported;
    bool m_includeSystemState;
    long long m_jobId;
    std::list<std::string> m_filesToCleanup;
};
