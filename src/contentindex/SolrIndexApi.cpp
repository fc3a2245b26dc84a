/*
 * Runs the backup, restore and status operations of a content-index role as ordered sequences of
 * calls on one private object, which talks to the server and keeps the state between calls.
 * Operations that need the server first pass through EnsureInitialized, except in-place path
 * mapping, which has to learn the role from the path before it initialises. A backup lists the
 * cores, makes the commit point, reports the files and writes the metadata file, and EndBackup
 * releases the commit point. Each layer adds its code location to a failure and returns it.
 */
#include "contentindex/SolrIndexApi.h"

#include "contentindex/SolrIndexApiPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"

CSolrIndexApi::CSolrIndexApi(unsigned int clientId, const std::string& metadataDirectory, const std::string& roleName,
                             KXJobCtrlClient* jobControl, bool completeRestore)
    : m_bInitialized(false),
      m_pPrivate(new CSolrIndexApiPrivate(clientId, metadataDirectory, roleName, jobControl, completeRestore))
{
}

CSolrIndexApi::~CSolrIndexApi() { m_pPrivate.reset(); }

bool CSolrIndexApi::IsInitialized() { return m_bInitialized; }

// The caller hands in its own location, so the error points at the operation that needed the
// server and not at this helper. That is why callers return this error without pushing to it
// again.
CZuError CSolrIndexApi::EnsureInitialized(const FXCodeLocation& location)
{
    if (m_bInitialized) return CZuError::Success();
    CZuError e = Initialize();
    if (e.IsError()) return e.Push(location, "Failed to initialize");
    return CZuError::Success();
}

CZuError CSolrIndexApi::Initialize()
{
    CZuError e = m_pPrivate->LoadKxCurlWrapper();
    if (e.IsError()) return e.Push(FXLOC);
    e = m_pPrivate->InitializePerformanceCounters();
    if (e.IsError()) return e.Push(FXLOC);
    e = m_pPrivate->GetSolrURL();
    if (e.IsError()) return e.Push(FXLOC);
    // Set only after all three steps have succeeded. After a failure the object stays
    // uninitialised, and the next operation that needs the server runs every step again.
    m_bInitialized = true;
    return CZuError::Success();
}

CZuError CSolrIndexApi::GetAllFiles(CSolrItemCallBack& callback)
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    std::vector<std::string> cores;
    e = m_pPrivate->GetAllSolrDBCores(cores);
    if (e.IsError()) return e.Push(FXLOC);
    App::SolrIndexBackup reply;
    // The reply to this call holds the file list that is reported below, so the commit point has
    // to exist before a file is handed to the callback.
    e = m_pPrivate->CreateCommitPointAndGetFilesFromSolrCore(cores, reply);
    if (e.IsError()) return e.Push(FXLOC, "Failed to create commit point");
    e = HandleMailRole(cores, callback);
    if (e.IsError()) return e.Push(FXLOC, "Failed to process mail metadata");
    e = m_pPrivate->GetAllFiles(reply, callback);
    if (e.IsError()) return e.Push(FXLOC, "Error while getting files");
    // Comes last, so a failure while reporting files returns before this call writes the metadata
    // file.
    e = SaveMetaData();
    if (e.IsError()) return e.Push(FXLOC, "Error saving metadata files");
    return CZuError::Success();
}

CZuError CSolrIndexApi::HandleMailRole(std::vector<std::string> cores, CSolrItemCallBack& callback)
{
    // The role name is compared without regard to case, and other roles leave before the database
    // properties are requested.
    if (FXString::CompareNoCase(m_pPrivate->GetCurrentRole(), "Mail Index") != 0) return CZuError::Success();
    App::SolrIndexBackup props;
    CZuError e = m_pPrivate->GetMailIndexDbProps(props);
    if (e.IsError()) return e.Push(FXLOC, "error querying mail index DB properties");
    e = m_pPrivate->GetMailIndexMetaDataFiles(cores, props, callback);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Does not initialise the object: it writes what the private object has gathered, so it belongs
// after the commit point has been made.
CZuError CSolrIndexApi::SaveMetaData()
{
    CZuError e = m_pPrivate->WriteSolrCommitPointMetadataFile();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrIndexApi::EndBackup()
{
    CZuError e = DeleteCommitPoint();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrIndexApi::DeleteCommitPoint()
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    e = m_pPrivate->DeleteCommitPoint();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrIndexApi::CheckDBStatus()
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    e = m_pPrivate->CheckSolrCoreStatus();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrIndexApi::CheckSolrRoleStatus(const std::string& role)
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    e = m_pPrivate->CheckSolrRoleStatus(role);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrIndexApi::ProcessRestorePath(const std::string& path, std::string& destination, bool& skip)
{
    if (!m_bInitialized) {
        RestoreFileDetail detail;
        CZuError e = detail.ParseDummyFilePath(path, skip);
        if (e.IsError()) return e.Push(FXLOC);
        // A skipped path leaves the object uninitialised and the role unset, so the next path gets
        // the chance to name the role.
        if (skip) return CZuError::Success();
        // The role has to be in place before Initialize, so that its steps already run for the
        // role named by the path. Once the object is initialised, later paths no longer change the
        // role here.
        m_pPrivate->SetCurrentRole(detail.m_strRoleName);
        e = Initialize();
        if (e.IsError()) return e.Push(FXLOC, "Failed to initialize");
    }
    // The full path is passed on, because the details parsed above are local and served only to
    // find the role.
    CZuError e = m_pPrivate->GetActualRestorePath(path, destination, skip);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CSolrIndexApi::GetOutOfPlaceRestorePath(const std::string& path, const std::string& destinationFolder,
                                                 std::string& destination, bool& skip)
{
    RestoreFileDetail detail;
    CZuError e = detail.ParseDummyFilePath(path, skip);
    if (e.IsError()) return e.Push(FXLOC);
    if (skip) return CZuError::Success();
    destination = destinationFolder;
    // For the folder /out, core c1 and file f, type 2 gives /out/c1/Config/f, type 3 gives
    // /out/KxIdxLuceneDB/f, and other types give /out/f.
    if (detail.m_eFileType == 2) {
        FXPath::Append(destination, detail.m_strCoreName, 0).IgnoreError(); // never fails
        FXPath::Append(destination, "Config", 0).IgnoreError();
    } else if (detail.m_eFileType == 3) {
        FXPath::Append(destination, "KxIdxLuceneDB", 0).IgnoreError();
    }
    FXPath::Append(destination, detail.m_strFilePath, 0).IgnoreError();
    return CZuError::Success();
}

CZuError CSolrIndexApi::ProcessCore(std::string core)
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    // The reply is needed for the call but dropped afterwards; the caller learns only whether the
    // start succeeded.
    App::SolrIndexBackup reply;
    e = m_pPrivate->StartSolrCoreRestore(core, reply, true);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Initialises on demand even when no restore was started, so a failure to initialise is returned
// before any completion is attempted.
CZuError CSolrIndexApi::StopRestore()
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    e = m_pPrivate->StopRestore();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Runs without initialising the object, so it can be called before any operation that contacts the
// server.
CZuError CSolrIndexApi::ReadAndUpdateMetadata(const std::string& path, bool flag)
{
    CZuError e = m_pPrivate->ReadAndUpdateMetadata(path, flag);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// The end of the folders is reported through the error path as well, so a caller has to look at
// the error code before treating the result as a failure.
CZuError CSolrIndexApi::GetFolder(std::string& folder)
{
    CZuError e = EnsureInitialized(FXLOC);
    if (e.IsError()) return e;
    e = m_pPrivate->GetFolder(folder);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Does not initialise the object; GetFolder has to come first, since it initialises and selects
// the folder whose files are returned here.
CZuError CSolrIndexApi::GetNextFile(FileDetail& file)
{
    CZuError e = m_pPrivate->GetNextFile(file);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
