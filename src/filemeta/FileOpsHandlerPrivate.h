// The record that the archive-bit handler, the job-based browse handler and
// its response handler share through shared pointers: the ids of the backup
// that is acted on, where its results go, and the caller's abort check. The
// browse handler writes the results path and the abort check before the
// browse starts; the response handler only reads them, and notes why it
// stopped, during the browse.
#pragma once

#include "flatindex/AbortOperationCheck.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

// The nine values that name the backup acted on, as the post-backup
// handlers take them: each handler keeps its own copy in this form.
struct SFileOpsValues {
    SFileOpsValues();
    SFileOpsValues(unsigned long subclientId, unsigned long plexonId, int appType, unsigned long clientId,
                   unsigned long instanceId, unsigned long backupSetId, long long jobId, const std::string& workFolder,
                   const std::string& secondString);

    uint64_t m_nSubclientId;
    uint64_t m_nPlexonId;
    int32_t m_nAppType;
    uint64_t m_nClientId;
    uint64_t m_nInstanceId;
    uint64_t m_nBackupSetId;
    int64_t m_nJobId;
    std::string m_strWorkFolder;
    std::string m_strSecondString; // kept for the owner
};

class CFileOpsHandlerPrivate {
public:
    CFileOpsHandlerPrivate();
    // Copies the nine values; the results path and the abort check start empty.
    CFileOpsHandlerPrivate(unsigned long subclientId, unsigned long plexonId, int appType, unsigned long clientId,
                           unsigned long instanceId, unsigned long backupSetId, long long jobId,
                           const std::string& workFolder, const std::string& secondString);
    ~CFileOpsHandlerPrivate();

    uint64_t m_nSubclientId;
    uint64_t m_nPlexonId;
    int32_t m_nAppType;
    uint64_t m_nClientId;
    uint64_t m_nInstanceId;
    uint64_t m_nBackupSetId;
    int64_t m_nJobId;
    std::string m_strWorkFolder;   // where "ArchiveBitCollect.kxf" is written
    std::string m_strSecondString; // kept for the owner
    std::string m_strResultsFile;
    CAbortOperationCheckPtr m_ptrAbortCheck;
    // Why the response handler answered false last (success: it never did).
    CZuError m_stopError;
    // Items passed over because their path holds a byte that the results
    // file cannot carry (a line break or a NUL).
    uint64_t m_nSkippedItems;
};
typedef boost::shared_ptr<CFileOpsHandlerPrivate> CFileOpsHandlerPrivatePtr;
