// The job client of one job: what the job manager keeps for that job.
#pragma once

#include "foundation/WinTypes.h"

#include <string>

// How a restart string is looked up; 0 asks for the job's own.
typedef int JMRestartLookupType;

class KXJobClient {
public:
    KXJobClient() : m_jobId(0), m_initialised(false) {}

    // Binds the client to a job on the job manager of that server. False when
    // the job manager cannot be spoken to about the job.
    bool init(const char* serverName, LONGLONG jobId, int platformType);
    // The restart string that the job manager keeps for the job; false (the
    // text untouched) when it keeps none or the client is not bound.
    bool getRestartString(std::string* restartString, JMRestartLookupType lookupType);

private:
    std::string m_serverName;
    LONGLONG m_jobId;
    bool m_initialised;
};
