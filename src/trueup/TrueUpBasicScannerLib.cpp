/*
 * Prepares and starts a stub scan for one client and application type. Initialize() asks the
 * client for its job-results directory, keeps it in m_jobResultsDirectory, empties the subclient
 * map and has CleanupPreviousOutput() delete earlier stub files below that directory. Run() then
 * hands the work to ScanLocalPaths(), which a derived class supplies. Initialize() has to come
 * first, because the cleanup path is built from the directory it stores. Neither of the two fills
 * the map: that takes a separate call to PopulateSubclientInfo().
 */
#include "trueup/TrueUpBasicScannerLib.h"

#include "appmanager/ClientApplicationList.h"
#include "appmanager/KXClient.h"
#include "foundation/FXPath.h"
#include "foundation/KxCast.h"
#include "logging/LogWriter.h"

#include <vector>

namespace {

// The platform's constants of the listings: their scope and request kind.
const int kBackupSetListScope = 1;
const int kListRequestKind = 13;

} // namespace

CTrueUpBasicScannerLib::CTrueUpBasicScannerLib(unsigned int clientId, unsigned int appTypeId)
    : m_clientId(clientId), m_appTypeId(appTypeId)
{
}

CTrueUpBasicScannerLib::~CTrueUpBasicScannerLib() {}

CZuError CTrueUpBasicScannerLib::Initialize()
{
    KXClient client(m_clientId);
    std::string directory;
    // The call reports through a plain integer, zero meaning success. The member is assigned only
    // after that test, so a failed lookup leaves the earlier directory and map in place.
    int result = client.getjobResultDirectory(directory, nullptr);
    if (result != 0) {
        KXLOG(-1, "Failed to get job results directory for client id %lu", kxcast::lu(m_clientId));
        return FXErrorUtil::ErrorInt(FXLOC, result, "Failed to get job results directory for client id %lu",
                                     kxcast::lu(m_clientId));
    }
    m_jobResultsDirectory = directory;
    KXLOG(0, "Job Results: %s", m_jobResultsDirectory.c_str());
    // Emptied before the cleanup, so the map holds nothing from an earlier use even when the
    // cleanup fails.
    m_subclientMap.clear();
    CZuError e = CleanupPreviousOutput();
    if (e.IsError()) {
        e.Push(FXLOC, "CleanupPreviousOutput failed");
        KXLOG(0, "%s: %s", e.GetMessage().c_str(), e.AsString().c_str());
        return e;
    }
    return CZuError::Success();
}

CZuError CTrueUpBasicScannerLib::Run()
{
    CZuError e = ScanLocalPaths();
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(0, "Local Harrow stub scan successful");
    return CZuError::Success();
}

CZuError CTrueUpBasicScannerLib::CleanupPreviousOutput()
{
    std::string folder = m_jobResultsDirectory;
    FXPath::Append(folder, "TrueUp").IgnoreError(); // a join never fails
    std::string pattern = folder;
    FXPath::Append(pattern, "StubGUID_*").IgnoreError();

    auto_find_handle search;
    FXFile::CFileData data;
    CZuError e = FXFile::KXFindFirstFile(pattern, search, data);
    // Win32 2 (file not found) and 3 (path not found) mean there is nothing to delete, as on a
    // client's first scan.
    if (FXErrorUtil::IsWin32(e, 2) || FXErrorUtil::IsWin32(e, 3)) return CZuError::Success();
    if (e.IsError()) return e.Push(FXLOC, "Failed to iterate through TrueUp folder");
    // The first find has already filled data, so the body runs once before the next entry is asked
    // for.
    do {
        std::string path = folder;
        FXPath::Append(path, data.getFileNameAsString()).IgnoreError();
        e = FXFile::RemoveFile(path);
        if (e.IsError()) return e.Push(FXLOC, "Failed delete file [%s]", path.c_str());
    } while (!FXFile::KXFindNextFile(search, data).IsError());
    return CZuError::Success();
}

CZuError CTrueUpBasicScannerLib::SendStubResultsToIndex() { return CZuError::Success(); }

CZuError CTrueUpBasicScannerLib::PopulateSubclientInfo()
{
    // Subclients listed by an earlier call must not survive into this one, since the loops below
    // only add or overwrite.
    m_subclientMap.clear();
    ClientApplicationList applications;
    std::vector<unsigned int> backupSetIds, backupSetFlags;
    std::vector<std::string> backupSetNames;
    if (applications.getBackupSetList(backupSetIds, backupSetNames, backupSetFlags, m_clientId, m_appTypeId,
                                      kBackupSetListScope, nullptr, kListRequestKind) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "getBackupSetList failed for clientid:%lu", kxcast::lu(m_clientId));
    for (unsigned int backupSetId : backupSetIds) {
        std::vector<unsigned int> subclientIds;
        std::vector<std::string> subclientNames;
        if (applications.getSubclientList(subclientIds, subclientNames, m_appTypeId, backupSetId, nullptr,
                                          kListRequestKind) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 1627, "getSubclientList failed for backupset: id[%lu]",
                                           kxcast::lu(backupSetId));
        // Assignment overwrites, where insert() would keep the first value: subclient 7 listed
        // under backup set 3 and then under 5 ends up mapped to 5.
        for (unsigned int subclientId : subclientIds) m_subclientMap[subclientId] = backupSetId;
    }
    return CZuError::Success();
}
