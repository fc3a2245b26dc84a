/*
 * Builds the list of backed up items for one subclient by running an index browse whose results a
 * callback receives for a file in the work folder. A state file in the same folder decides the
 * scope: a usable time in it makes the browse start from that time, otherwise the browse covers
 * the current job alone. The state file is removed after the browse and the closing of the results
 * file have succeeded, so a run that fails earlier can be repeated with the same scope.
 */
#include "filemeta/VMSBackupAttBrowseHandler.h"

#include "filemeta/BackedUpItemsBrowse.h"
#include "filemeta/VMSBackupAttIndexContentCallback.h"
#include "foundation/FXPath.h"
#include "foundation/ZuFile.h"
#include "index/IdxBrowseClient.h"
#include "logging/LogWriter.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

CVMSBackupAttBrowseHandler::CVMSBackupAttBrowseHandler(unsigned long subclientId, unsigned long plexonId, int appType,
                                                       unsigned long clientId, unsigned long instanceId,
                                                       unsigned long backupSetId, const std::string& workFolder,
                                                       long long jobId)
    : m_nSubclientId(subclientId),
      m_nPlexonId(plexonId),
      m_nAppType(appType),
      m_nClientId(clientId),
      m_nInstanceId(instanceId),
      m_nBackupSetId(backupSetId),
      m_strWorkFolder(workFolder),
      m_nJobId(jobId)
{
}

CVMSBackupAttBrowseHandler::~CVMSBackupAttBrowseHandler() {}

// Reads a decimal number after optional white space and one sign, and stops at the first other
// character, so "1700000000\n" gives 1700000000. The length bounds each read, so the text needs no
// terminating null. Zero doubles as "no usable time": empty text, text without a leading digit and
// a number too large for long all return it, and the caller then browses by job.
long CVMSBackupAttBrowseHandler::ParseReferenceTime(const char* text, uint64_t length)
{
    const char* at = text;
    const char* end = text + length;
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == '\v' || *at == '\f')) ++at;
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
    if (at == end || *at < '0' || *at > '9') return 0;
    unsigned long long value = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        // Tests before multiplying, so value never exceeds LONG_MAX and the negation below cannot
        // overflow. If LONG_MAX were 127, value 12 with digit 7 passes since (127 - 7) / 10 is 12,
        // but digit 8 gives 11 and is refused.
        if (value > (static_cast<unsigned long long>(LONG_MAX) - digit) / 10) return 0; // no time at all
        value = value * 10 + digit;
    }
    return negative ? -static_cast<long>(value) : static_cast<long>(value);
}

CZuError CVMSBackupAttBrowseHandler::VMSBackupAttIndexBrowse()
{
    SBackedUpItemsRequest form;
    form.subclientId = m_nSubclientId;
    form.plexonId = m_nPlexonId;
    form.appType = m_nAppType;
    form.sendClientId = true;
    form.clientId = m_nClientId;
    form.instanceId = m_nInstanceId;
    form.backupSetId = m_nBackupSetId;
    form.option61 = 0;
    form.sendOption11 = true;
    form.sendAdvancedOption7 = false;
    form.queryName = "VMSBackupAtt";

    std::string stateFile = m_strWorkFolder;
    FXPath::Append(stateFile, "BackupAttFlag.kxf").IgnoreError(); // joining texts cannot fail
    KXLOG(3, "Checking if the file [%s] exists", stateFile.c_str());
    long referenceTime = 0;
    if (!FXPath::DoesPathExist(stateFile)) {
        KXLOG(3, "File [%s] not found.", stateFile.c_str());
    } else {
        KXLOG(3, "File [%s] already exists", stateFile.c_str());
        auto_ptr_array<char> buffer;
        uint64_t size = 0;
        CZuError e = CZuFile::ReadWholeFile(stateFile, buffer, size);
        // A failed or empty read does not end the run; referenceTime stays 0 and the job browse is
        // chosen below.
        if (e.IsError() || buffer.get() == nullptr || size == 0) {
            KXLOG(0, "Could not fetch ref time. Will be running browse only for current job.");
        } else {
            referenceTime = ParseReferenceTime(buffer.get(), size);
            KXLOG(3, "reference From time set to %ld", referenceTime);
        }
    }
    if (referenceTime == 0) {
        KXLOG(0, "Failed to read the FromTime from the state file, hence Index browse will be done only for current "
                 "job.");
        form.browseByJob = true;
        form.jobId = m_nJobId;
    } else {
        form.browseByJob = false;
        form.fromTime = referenceTime;
    }
    const databrowse::BrowseRequest request = MakeBackedUpItemsRequest(form);

    std::string resultsFile = m_strWorkFolder;
    FXPath::Append(resultsFile, "BackedUpFiles.kxf").IgnoreError(); // joining texts cannot fail
    // Declared outside the client's block because the client holds a pointer to it; the client is
    // destroyed before Close() is called.
    CVMSBackupAttIndexContentCallback callback(resultsFile);
    CZuError e = callback.Initialize();
    if (e.IsError()) return e.Push(FXLOC);
    {
        IdxBrowseClient client;
        int rc = client.Initialize(request, &callback, 2000, nullptr, nullptr);
        if (rc < 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "IdxBrowseClient::Initialize failed, browseRetCode=[%d]", rc);
        KXLOG(0, "Sending browse request to generate %s", "BackedUpFiles.kxf");
        rc = client.Browse(nullptr, nullptr);
        if (rc < 0) return FXErrorUtil::ErrorWin32(FXLOC, 774, "IdxBrowseClient::Browse failed, browseRetCode=[%d]", rc);
    }
    e = callback.Close();
    if (e.IsError()) return e.Push(FXLOC);
    // A stopped browse left the file without the rest of the items: keep
    // the state file, so that the next run asks for the same span again.
    if (callback.GetStopError().IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The VMSBackupAtt browse was stopped")
            .PushCause(FXLOC, callback.GetStopError());
    if (FXPath::DoesPathExist(stateFile)) {
        KXLOG(0, "Removing the state file [%s]", stateFile.c_str());
        // A failed removal is only logged, since the results are already complete; the next run
        // would then find the same time again.
        if (::unlink(stateFile.c_str()) != 0) KXLOG(-1, "Failed to remove the state file [%s]", stateFile.c_str());
    }
    return CZuError::Success();
}
