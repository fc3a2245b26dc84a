/*
 * Deletes leftover work files by wildcard. The constructor settles the flags and the archive
 * pattern; Execute then has UpdateListOfFilesToCleanup fill m_filesToCleanup and Cleanup list and
 * delete what matches. The list is the only link between the two steps and is never emptied here,
 * so a further Execute on the same object adds its patterns again.
 */
#include "jobstate/FSJobResultCleanup.h"

#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

namespace {

// The name with anything allowed before its ".kxf".
std::string KxfPattern(const std::string& fileName)
{
    // "CollectInc.kxf" becomes "CollectInc*.kxf", which covers the plain name as well as names
    // with more text before the extension.
    std::string stem = fileName;
    FXString::RemoveRight(stem, ".kxf");
    return FXString::Format("%s*.kxf", stem.c_str());
}

// Only the types named here qualify; a job type added elsewhere stays unqualified until it is
// listed.
const EScanJobType::ENUM kQualifiedTypes[] = {
    EScanJobType::FILE_ANALYTICS,
    EScanJobType::FILE_SYSTEM,
    EScanJobType::SOLR_CLOUD_BACKUP,
    EScanJobType::SOLR_INDEX,
    EScanJobType::UNIX_FILE_SYSTEM,
    EScanJobType::FILE_SYSTEM_DATA_MIGRATOR,
    EScanJobType::FILE_SYSTEM_HARROW,
    EScanJobType::FILE_SYSTEM_HARROW_SYNTHFULL_CLIENT_SCAN,
    EScanJobType::HARROW,
    EScanJobType::HARROW_SYNTHFULL_CLIENT_SCAN,
    EScanJobType::BRISK,
    EScanJobType::BRISK_NAS,
    EScanJobType::BLOCK_LEVEL_SNAP_BACKUP,
    EScanJobType::BLOCK_LEVEL_SNAP_CATALOG,
    EScanJobType::SNAP_BACKUP,
    EScanJobType::SNAP_BACKUP_WITH_SCAN,
    EScanJobType::SNAP_BACKUP_WITHOUT_SNAP_CATALOG,
    EScanJobType::SNAP_CATALOG,
    EScanJobType::SNAP_CATALOG_SNAPDIFF,
    EScanJobType::SNAP_DEFERRED_CATALOG,
};

} // namespace

CFSJobResultCleanup::CFSJobResultCleanup(const std::string& jobResultsDir, const long& backupType,
                                         const bool& isJobCommitted, const bool& includeSystemState,
                                         const long long& jobId)
    : m_jobResultsDir(jobResultsDir), m_backupType(backupType), m_isJobCommitted(isJobCommitted),
      m_isDifferentialJobSupported(true), m_includeSystemState(includeSystemState), m_jobId(jobId)
{
    // The order matters: SetSCParentDir fills m_dirName, from which the archive pattern is made.
    // For the folder "/jr/12" the parent is "/jr", the name "12" and the pattern "12_*.7z".
    SetDifferentialJobSupported();
    SetSCParentDir();
    m_zipPattern = m_dirName + "_*.7z";
}

void CFSJobResultCleanup::SetDifferentialJobSupported()
{
    unsigned int value = 0;
    // A return of 0 means no value was read, and the default of true from the constructor stays. A
    // value that was read turns the support off when it is 0 and on otherwise.
    if (KXPlatformInfo::getNumber("FileSystemAgent", "bDifferentialJobSupported", &value) == 0) return;
    m_isDifferentialJobSupported = value != 0;
    KXLOG(0, "bDifferentialJobSupported=[%d]", static_cast<int>(value));
}

void CFSJobResultCleanup::SetSCParentDir()
{
    // A folder that cannot be split leaves both parts empty; the archive
    // patterns then match nothing.
    FXPath::SplitParentPath(m_jobResultsDir, m_parentDir, m_dirName).IgnoreError();
}

void CFSJobResultCleanup::JoinPath(const std::string& folder, const std::string& name, std::string& path)
{
    path = folder;
    // Append fails only for an empty name; every name here is a constant.
    FXPath::Append(path, name).IgnoreError();
}

std::string CFSJobResultCleanup::GetUnixIncCollectFiles() { return KxfPattern("CollectInc.kxf"); }
std::string CFSJobResultCleanup::GetUnixTotCollectFiles() { return KxfPattern("CollectTot.kxf"); }

void CFSJobResultCleanup::AddPattern(const std::string& folder, const std::string& namePattern)
{
    std::string path;
    JoinPath(folder, namePattern, path);
    // Each entry is a full path with the wildcard in its last component, which Cleanup splits off
    // again.
    m_filesToCleanup.push_front(path);
}

void CFSJobResultCleanup::AddPattern(const std::string& namePattern) { AddPattern(m_jobResultsDir, namePattern); }

void CFSJobResultCleanup::AddZipFiles()
{
    AddPattern(m_zipPattern);
    // The archives may also lie beside the folder. The folder's name at the start of the pattern
    // keeps those of its neighbours out: "12_*.7z" does not match "13_1.7z".
    AddPattern(m_parentDir, m_zipPattern);
}

void CFSJobResultCleanup::AddIncCollectFiles() { AddPattern(GetUnixIncCollectFiles()); }
void CFSJobResultCleanup::AddTotCollectFiles() { AddPattern(GetUnixTotCollectFiles()); }

void CFSJobResultCleanup::AddIncExtentFiles()
{
    AddPattern("FileExtentNumColInc*.kxf");
    AddPattern("FileExtentEligibleNumColInc*.kxf");
}

void CFSJobResultCleanup::AddTotExtentFiles()
{
    AddPattern("FileExtentNumColTot*.kxf");
    AddPattern("FileExtentEligibleNumColTot*.kxf");
}

void CFSJobResultCleanup::AddTotDirChange() { AddPattern("DCTot.kxf"); }

// No system-state files exist on this platform.
void CFSJobResultCleanup::AddIncSystemStateFiles() {}
void CFSJobResultCleanup::AddTotSystemStateFiles() {}

void CFSJobResultCleanup::AddExtentDBFiles()
{
    AddPattern("FileExtentTable*.dat");
    AddPattern("FileExtentTable*.idx");
}

void CFSJobResultCleanup::AddSolrFiles()
{
    AddPattern("solrCloudMetaData.kxf");
    AddPattern("solrCollectionsInfo.xml");
    AddPattern("*SolrBackupResponse.kxf");
}

void CFSJobResultCleanup::AddStubFiles()
{
    // This pattern has no extension, so it takes files of any extension that begin with the
    // prefix.
    AddPattern("IndexLookupStubCollect_*");
    AddPattern(KxfPattern("FSBriskStubbedFilesVer10.kxf"));
    AddPattern(KxfPattern("FsBriskScanStubCollectLookup.kxf"));
}

CZuError CFSJobResultCleanup::UpdateListOfFilesToCleanup()
{
    // Added before the tests below, so the archives are listed even when the job is committed or
    // the backup type is unknown.
    AddZipFiles();
    if (m_isJobCommitted) {
        KXLOG(0, "Subclient dir cleanup is skipped as the job [%lld] is committed", m_jobId);
        return CZuError::Success();
    }
    if (m_backupType == 2) {
        AddIncCollectFiles();
        AddIncExtentFiles();
        // Without differential support the "Tot" collect files and the directory-change file go as
        // well; the "Tot" extent files stay.
        if (!m_isDifferentialJobSupported) {
            AddTotDirChange();
            AddTotCollectFiles();
        }
        if (m_includeSystemState) AddIncSystemStateFiles();
    } else if (m_backupType == 1) {
        AddTotCollectFiles();
        AddTotExtentFiles();
        if (m_includeSystemState) AddTotSystemStateFiles();
    } else {
        // Any other type is not an error. The return skips the shared patterns below, yet Execute
        // still runs Cleanup on the archive patterns already in the list.
        KXLOG(0, "Subclient dir cleanup is not supported for backup type [%lu].",
              static_cast<unsigned long>(m_backupType));
        return CZuError::Success();
    }
    // Reached for types 1 and 2 alike: these files carry no "Inc" or "Tot" in their names.
    AddExtentDBFiles();
    AddSolrFiles();
    AddStubFiles();
    return CZuError::Success();
}

CZuError CFSJobResultCleanup::Cleanup()
{
    for (const std::string& pattern : m_filesToCleanup) {
        std::string folder;
        std::string namePattern;
        // A pattern that cannot be split names no folder to list.
        if (FXPath::SplitParentPath(pattern, folder, namePattern).IsError()) continue;
        // Listed afresh for each pattern, after the files of the earlier ones are gone, so a
        // pattern that appears twice finds only what could not be deleted before.
        std::list<std::string> matches;
        // A folder that cannot be listed (the parent of a job-results folder
        // may be gone) yields no match.
        FXFile::GetMatchingFiles(folder, namePattern, matches, false).IgnoreError();
        for (const std::string& match : matches) {
            // The listed path itself, never a pattern again: a name read from
            // the disk may hold "*" and must not widen what is deleted.
            CZuError e = FXFile::RemoveFile(match);
            KXLOG(0, "Deleting File [%s]", match.c_str());
            // The error goes to the log and no further, so Cleanup returns success even when
            // single files remain.
            if (e.IsError()) KXLOG(-1, "Failed to delete File [%s], error=%s", match.c_str(), e.AsString().c_str());
        }
    }
    return CZuError::Success();
}

CZuError CFSJobResultCleanup::Execute()
{
    // The call is virtual, so a derived class's list is the one cleaned. If it fails, nothing is
    // deleted.
    CZuError e = UpdateListOfFilesToCleanup();
    if (e.IsError()) return e.Push(FXLOC);
    e = Cleanup();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

bool CFSJobResultCleanup::IsScanJobTypeQualifiedForCleanup(EScanJobType& type)
{
    // The first listed type that is selected decides; the rest are not asked.
    for (EScanJobType::ENUM t : kQualifiedTypes)
        if (type.IsSelected(t)) return true;
    return false;
}
