// Asks the backup index, through the platform's index-browse client, for
// every item that one job backed up, and has CJobBasedBrowseResponseHandler
// write each backed-up file into "ArchiveBitCollect.kxf" in the work folder.
// Runs on its caller's thread; responses are handled wherever the browse
// client delivers them.
#pragma once

#include "filemeta/FileOpsHandlerPrivate.h"
#include "flatindex/AbortOperationCheck.h"
#include "foundation/ZuError.h"

#include <string>

class CJobBasedBrowsehandler {
public:
    CJobBasedBrowsehandler(unsigned long subclientId, unsigned long plexonId, int appType, unsigned long clientId,
                           unsigned long instanceId, unsigned long backupSetId, long long jobId,
                           const std::string& workFolder, const std::string& secondString);
    ~CJobBasedBrowsehandler();

    // Error 774 when the browse cannot be made or run, or when the response
    // handler stopped it (an error response, an abort, a failed write): the
    // lines written until then stay in the file. A partial response counts
    // as a full one.
    CZuError PrepareBackedUpItemsCollect(const CAbortOperationCheckPtr& abortCheck);

    const std::string& GetResultsFile() const { return m_strResultsFile; }
    const CFileOpsHandlerPrivatePtr& GetPrivate() const { return m_ptrPrivate; }

private:
    CFileOpsHandlerPrivatePtr m_ptrPrivate;
    // The ids (all but the client id) and the job id are sent; the two
    // strings are not read.
    SFileOpsValues m_values;
    std::string m_strResultsFile;
};
