// The one object of the process that starts the job manager's file-system
// post-operation phase and tells whether the job's phase parameters need
// " -CLO ".
//
// GetInstance may be called by several threads at once: the instance is made
// once, under a lock with a second test. setRunFSPostOps and
// AddPostOpsPhaseParams take no lock; the process uses them from one thread
// at a time.
#pragma once

#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "jobclient/JobClient.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

class CPostOpsHandler;
typedef boost::shared_ptr<CPostOpsHandler> CPostOpsHandlerPtr;

class CPostOpsHandler {
public:
    // The client is not owned; in use it is the job's backup-job client.
    explicit CPostOpsHandler(KXJobClient* client);
    ~CPostOpsHandler() {}

    // The instance of the process: made by the first call with that call's
    // client, which it keeps for good; later calls' clients are ignored.
    // Empty when it could not be made (a later call tries again).
    static CPostOpsHandlerPtr GetInstance(KXJobClient* client);

    // Starts the phase for codes 1 to 4; any other code is no error and does
    // nothing. errno 13 when there is no client.
    CZuError setRunFSPostOps(const PostOp& operation);
    // Appends " -CLO " when exactly one phase was started and it was for code 3.
    CZuError AddPostOpsPhaseParams(std::string& phaseParams);

    int GetRunCount() const { return m_runCount; }

    static CPostOpsHandlerPtr m_ptrPostOpsHandler;

private:
    KXJobClient* m_pKXJobClient;
    int m_runCount;
    bool m_ranForCode3;

    // Set once m_ptrPostOpsHandler holds the instance, so that the first test
    // of GetInstance reads it without the lock and sees it whole.
    static std::atomic<CPostOpsHandler*> s_published;
    static FXCriticalSection s_creationLock;
};
