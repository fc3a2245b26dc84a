// The job's scan errors: each item the scan could not read or record is kept
// as a record of the job folder's "ScanError.kxf", so that a later process
// can report it to the job manager and the job's status tells the truth.
#pragma once

#include "MainRoad.h"

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

class CMainRoadScanErrors {
public:
    // The main road's own message ids (not the platform catalogue's): an item
    // or folder the scan could not read, and one it could not record in full.
    static const UINT UnreadableMessageId = 0x7F000001;
    static const UINT FailedItemMessageId = 0x7F000002;
    // The job status either implies: done, with errors.
    static const UINT CompletedWithErrors = 14;

    // Appends one record per unreadable path and failed item of the report
    // (the path escaped, so that no name can break its record, then "|" and
    // the reason), then reads the file back for the status they imply into
    // report.jobStatus. A job without any writes no file and keeps status 1.
    static CZuError Record(SScanReport& report);
};
