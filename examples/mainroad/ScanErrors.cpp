/*
 * Turns the report's two lists into records of one error file, unreadable paths first, each
 * through Append, and then asks that file for the job status. The first call that fails ends the
 * work and its error goes to the caller.
 */
#include "ScanErrors.h"

#include "collect/EscapeFileName.h"
#include "jobstate/ScanErrorFileHandler.h"

namespace {

CZuError Append(CScanErrorFileHandler& file, UINT messageId, const std::string& path, const std::string& reason)
{
    CScanErrorFileData record;
    record.m_messageId = messageId;
    // Escaped, a name holds no line break and no "|": it stays one argument.
    record.m_arguments = escapeFileName(path.c_str()) + "|" + reason;
    record.m_jobStatus = CMainRoadScanErrors::CompletedWithErrors;
    CZuError e = file.WriteMessage(record);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

} // namespace

CZuError CMainRoadScanErrors::Record(SScanReport& report)
{
    // Set before any return, so a job without errors and one whose records could not be written
    // both leave with 1.
    report.jobStatus = 1;
    if (report.unreadablePaths.empty() && report.failedItems.empty()) return CZuError::Success();
    CScanErrorFileHandler file(report.jobDir);
    for (const std::string& p : report.unreadablePaths) {
        CZuError e = Append(file, UnreadableMessageId, p, "cannot be read");
        if (e.IsError()) return e.Push(FXLOC);
    }
    for (const SFailedItem& f : report.failedItems) {
        CZuError e = Append(file, FailedItemMessageId, f.path, f.reason);
        if (e.IsError()) return e.Push(FXLOC);
    }
    // Read into a local, so that the report changes only once the read has succeeded.
    UINT status = 1;
    CZuError e = file.GetJobStatus(status);
    if (e.IsError()) return e.Push(FXLOC);
    report.jobStatus = status;
    return CZuError::Success();
}
