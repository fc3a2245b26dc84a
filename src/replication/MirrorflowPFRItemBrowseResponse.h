// The handler of the backup-index browse that matches a replication's source
// items to this client's pending file renames: for each browse response it
// checks the status and counts the items whose path its content mapper
// translates. Its user fills m_contentMapper (local paths as host paths, the
// replication's source paths as proxy paths), may set m_jobCtrlClient, runs
// the browse and then reads the count, the status and the error code.
//
// Over several responses of one browse the count adds up; m_responseOk tells
// of the last response and m_errorCode of the last failed one that carried an
// error entry.
//
// Threads: called on the browse's thread only; takes no lock.
#pragma once

#include "index/IdxBrowseClientResp.h"
#include "jobclient/JobClient.h"
#include "replication/MirrorflowRepContentMapper.h"

#include <cstdint>

class CMirrorflowPFRItemBrowseResponse : public IdxBrowseClientResp {
public:
    CMirrorflowPFRItemBrowseResponse();

    // False for a failed response or a quit request; true otherwise, also for
    // a message that is no browse response (logged).
    bool processResp(CNMessageBase* message) override;
    // Non-zero when the job was asked to stop; 0 without a job-control client.
    int CheckQuitFlag();

    uint64_t m_matchedItemCount;
    int32_t m_errorCode;
    bool m_responseOk;
    CMirrorflowRepContentMapper m_contentMapper;
    KXJobCtrlClientPtr m_jobCtrlClient;
};
