// Lists the files that a subclient's backups hold since a reference time,
// each with its backup time, into "BackedUpFiles.kxf" in the work folder, for
// the client's backup-attribute update. The reference time is read from the
// state file "BackupAttFlag.kxf" in the same folder (one decimal number);
// without a usable one the browse covers the current job only. The state
// file is removed only after a browse that succeeded, so a failed run leaves
// it for the next one. Runs on its caller's thread.
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <string>

class CVMSBackupAttBrowseHandler {
public:
    CVMSBackupAttBrowseHandler(unsigned long subclientId, unsigned long plexonId, int appType, unsigned long clientId,
                               unsigned long instanceId, unsigned long backupSetId, const std::string& workFolder,
                               long long jobId);
    virtual ~CVMSBackupAttBrowseHandler();

    // Fails with the results file's open or close error, with error 774 when
    // the browse cannot be made or run, and with error 774 when the response
    // handler stopped it (a partial or error response, a failed write).
    CZuError VMSBackupAttIndexBrowse();

    // The reference time that a state file's text gives (0: none): one
    // signed decimal number after leading white space, read within length.
    static long ParseReferenceTime(const char* text, uint64_t length);

private:
    uint64_t m_nSubclientId;
    uint64_t m_nPlexonId;
    int32_t m_nAppType;
    uint64_t m_nClientId;
    uint64_t m_nInstanceId;
    uint64_t m_nBackupSetId;
    std::string m_strWorkFolder;
    int64_t m_nJobId;
};
