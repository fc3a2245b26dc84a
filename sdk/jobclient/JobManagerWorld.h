// The job manager as the stand-in knows it: one process-wide world that the
// job-manager client calls answer from and that tests fill and reset
// (through zutest::CScopedJobManager). Every answered call is counted by its
// name and job id, so tests can tell that an answer was remembered rather
// than asked for again.
//
// To add a call: give its scripted answers a member of SJobManagerState and
// a setter here, let the client call read them through Answer... and count
// itself with CountCall; Reset() clears every member at once.
//
// Safe for use by several threads at once: one lock guards the whole world.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CJobManagerWorld {
public:
    // Counted-call names of the client calls.
    static const char* const CallGetJobDisposition; // "GetJobDispositionByJobId"
    static const LONGLONG AnyJob = -1;
    static const char* const CallJobClientInit;    // "KXJobClient::init"
    static const char* const CallGetRestartString; // "KXJobClient::getRestartString"
    static const char* const CallGetJobStartTime;  // "GetJobStartTimeByJobId"

    static CJobManagerWorld& Get();

    // Forgets every scripted answer and every count.
    void Reset();

    // The job's disposition from now on; a job never scripted is unknown to
    // the job manager (Win32 1168).
    void SetJobDisposition(LONGLONG jobId, int subStatus, int subState);
    // The job's disposition query fails with this error from now on.
    void FailJobDisposition(LONGLONG jobId, const CZuError& error);

    // When a job started (Unix seconds) from now on; a job never given one
    // is unknown to the job manager (Win32 1168). A failure replaces it.
    void SetJobStartTime(LONGLONG jobId, long long unixSeconds);
    void FailJobStartTime(LONGLONG jobId, const CZuError& error);
    CZuError AnswerJobStartTime(const std::string& serverName, LONGLONG jobId, long long& unixSeconds);

    // The restart string that the job manager keeps for a job from now on;
    // a job never given one has none (getRestartString answers false).
    void SetRestartString(LONGLONG jobId, const std::string& restartString);
    // KXJobClient::init for the job answers false from now on.
    void FailJobClientInit(LONGLONG jobId);
    // The platform type of the last KXJobClient::init (0 before any).
    int LastPlatformType() const;

    // How often a call was answered for a job (AnyJob: for all jobs).
    int CallCount(const std::string& call, LONGLONG jobId = AnyJob) const;
    // The server name of the last call that named one.
    std::string LastServerName() const;

    // One call of a job's clients (JobClient.h): its name, the client's job
    // id, each argument as text (numbers in decimal, flags as "true"/"false",
    // absent pointers as "null") and, for pending causes, the event arguments
    // that travelled with it.
    struct SJobCall {
        std::string name;
        LONGLONG jobId = 0;
        std::vector<std::string> values;
        std::vector<std::string> eventArguments;
    };
    // The calls of that name (all names when empty) for a job, in call order.
    std::vector<SJobCall> Calls(const std::string& call = std::string(), LONGLONG jobId = AnyJob) const;
    // The result that a client call answers from now on (0 until scripted).
    void SetCallResult(const std::string& call, LONGLONG jobId, int result);
    // The same from the nth such call on, counted from now (nth 1: the next);
    // the calls before it answer 0.
    void SetCallResultFrom(const std::string& call, LONGLONG jobId, int result, int nth);
    // KXJobCtrlClient::checkQuitFlag of the job answers 1 (raised) from its
    // nth call on, counted from the last reset (1: at once).
    void RaiseQuitFlag(LONGLONG jobId, int fromCall = 1);
    // Used by the job's clients: records the call and gives its result.
    int AnswerJobCall(const SJobCall& call);

    // Used by the client calls of the stand-in.
    CZuError AnswerJobDisposition(const std::string& serverName, LONGLONG jobId, int& subStatus, int& subState);
    bool AnswerJobClientInit(const std::string& serverName, LONGLONG jobId, int platformType);
    bool AnswerRestartString(const std::string& serverName, LONGLONG jobId, std::string& restartString);

private:
    struct SDisposition {
        int subStatus = 0;
        int subState = 0;
        CZuError error;
    };
    struct SJobManagerState {
        std::map<LONGLONG, SDisposition> dispositions;
        std::map<LONGLONG, std::pair<long long, CZuError>> startTimes;
        std::map<std::pair<std::string, LONGLONG>, int> calls;
        std::string lastServerName;
        std::map<LONGLONG, std::string> restartStrings;
        std::map<LONGLONG, bool> failedClientInits;
        int lastPlatformType = 0;
        std::vector<SJobCall> jobCalls;
        std::map<std::pair<std::string, LONGLONG>, int> callResults;
        // Per call: the result, and the call count from which it holds.
        std::map<std::pair<std::string, LONGLONG>, std::pair<int, int>> callResultsFrom;
        std::map<LONGLONG, int> quitFromCall;
    };

    CJobManagerWorld() {}
    // Under m_lock.
    void CountCall(const std::string& call, LONGLONG jobId, const std::string& serverName);

    mutable std::mutex m_lock;
    SJobManagerState m_state;
};
