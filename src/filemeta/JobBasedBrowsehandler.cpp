/*
 * Runs one index browse for a job and reports whether its results file is whole. The constructor
 * copies the values twice: m_values feeds the request, the shared record feeds the response
 * handler. PrepareBackedUpItemsCollect fills the record first, then sends the request, and at the
 * end reads back from the record whether the handler stopped.
 */
#include "filemeta/JobBasedBrowsehandler.h"

#include "appmanager/Subclient.h"
#include "filemeta/BackedUpItemsBrowse.h"
#include "filemeta/BrowseResponseHandler.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "index/IdxBrowseClient.h"
#include "logging/LogWriter.h"

CJobBasedBrowsehandler::CJobBasedBrowsehandler(unsigned long subclientId, unsigned long plexonId, int appType,
                                               unsigned long clientId, unsigned long instanceId,
                                               unsigned long backupSetId, long long jobId,
                                               const std::string& workFolder, const std::string& secondString)
    : m_values(subclientId, plexonId, appType, clientId, instanceId, backupSetId, jobId, workFolder, secondString)
{
    // Null when the allocation fails; a constructor has no result to say so, and
    // PrepareBackedUpItemsCollect tests for it.
    m_ptrPrivate = make_shared_nothrow<CFileOpsHandlerPrivate>(subclientId, plexonId, appType, clientId, instanceId, backupSetId, jobId, workFolder, secondString);
}

CJobBasedBrowsehandler::~CJobBasedBrowsehandler() {}

CZuError CJobBasedBrowsehandler::PrepareBackedUpItemsCollect(const CAbortOperationCheckPtr& abortCheck)
{
    KXDEBUG_FUNCTION();
    if (!m_ptrPrivate) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Private data is NULL");
    CFileOpsHandlerPrivate& record = *m_ptrPrivate;
    record.m_ptrAbortCheck = abortCheck;
    // Append extends its argument in place, so it starts from a copy and the work folder stays as
    // given.
    record.m_strResultsFile = record.m_strWorkFolder;
    FXPath::Append(record.m_strResultsFile, "ArchiveBitCollect.kxf").IgnoreError(); // joining texts cannot fail
    // Set before the steps that can fail, so GetResultsFile may name a file that was never made.
    m_strResultsFile = record.m_strResultsFile;
    // Clears what an earlier call on this object left, which would otherwise fail this one.
    record.m_stopError = CZuError::Success();

    bool indexingV2 = false; // asked as the client asks it; the request is the same for both
    if (shouldUseIndexingV2(static_cast<unsigned long>(m_values.m_nPlexonId), static_cast<int>(m_values.m_nSubclientId),
                            indexingV2) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to get Client Properties index version");

    // What is not set here keeps the form's defaults: browsing by job, from time 0, and no client
    // id sent.
    SBackedUpItemsRequest form;
    form.subclientId = m_values.m_nSubclientId;
    form.plexonId = m_values.m_nPlexonId;
    form.appType = m_values.m_nAppType;
    form.instanceId = m_values.m_nInstanceId;
    form.backupSetId = m_values.m_nBackupSetId;
    form.jobId = m_values.m_nJobId;
    form.queryName = "ArchiveBit";
    const databrowse::BrowseRequest request = MakeBackedUpItemsRequest(form);

    // The client gets a bare pointer to the handler, so the handler is declared first and is
    // destroyed after the client.
    CJobBasedBrowseResponseHandler handler(m_ptrPrivate);
    IdxBrowseClient client;
    int rc = client.Initialize(request, &handler, 2000, nullptr, nullptr);
    // Both signs of failure are tested, the negative return and the client's own flag.
    if (rc < 0 || client.isInitFailed())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "IdxBrowseClient::Initialize failed, browseRetCode=[%d]", rc);
    KXLOG(0, "Sending browse request to generate archivebitCollect");
    rc = client.Browse(nullptr, nullptr);
    // Only a negative code fails here; zero and positive ones go on to the test of the handler's
    // stop error.
    if (rc < 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "IdxBrowseClient::Browse failed, browseRetCode=[%d]", rc);
    // A browse whose handler stopped left the file without the rest of the
    // job's items: not a success, whatever the client answered.
    if (record.m_stopError.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The browse response handler stopped")
            .PushCause(FXLOC, record.m_stopError);
    return CZuError::Success();
}
