// Whether an earlier job ended successfully: from the caller's own lists of
// jobs known to have succeeded or failed, else from the job manager's
// sub-status of the job. Every definite answer is remembered for the life of
// the object, so no job is asked about twice with a definite result.
//
// No lock of its own: the state manager calls it under its lock. The known
// lists and the cache change in every call, so these calls must not run on
// several threads at once.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <set>
#include <string>

class CJobDispositionQueryCallback {
public:
    // The host name of the central server whose job manager is asked.
    explicit CJobDispositionQueryCallback(const std::string& serverName);
    virtual ~CJobDispositionQueryCallback();

    // Adds to the known lists; ids already there stay. Always success.
    virtual CZuError SetKnownSuccessfulJobs(const std::set<LONGLONG>& jobIds);
    virtual CZuError SetKnownFailedJobs(const std::set<LONGLONG>& jobIds);
    // Success with the answer in the flag, or an error (the flag false): the
    // job manager's own error, or Win32 774 while it has not decided yet
    // (sub-status 0). Sub-status 1 and 3 are successful, any other failed.
    // A job in both known lists counts as successful.
    virtual CZuError QueryJobDisposition(LONGLONG jobId, bool& successful);

private:
    std::string m_serverName;
    std::set<LONGLONG> m_knownSuccessfulJobs;
    std::set<LONGLONG> m_knownFailedJobs;
};

typedef boost::shared_ptr<CJobDispositionQueryCallback> CJobDispositionQueryCallbackPtr;
