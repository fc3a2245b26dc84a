/*
 * Turns job client calls into named lists of texts and hands them to CJobManagerWorld, whose
 * answer becomes the return value. The reporting methods go through Record, which adds the
 * client's job id and, for pending causes, the event arguments gathered so far. The job controller
 * calls the file's Answer function directly. Binding and restart strings take another path: init
 * asks the world whether the job can be bound, and getRestartString works only after that
 * succeeded.
 */
#include "jobclient/JobClient.h"

#include "jobclient/JobManagerWorld.h"

namespace {

// The overloads keep the sign and width of the argument. Enum arguments are cast to int by the
// callers, so their number is what gets recorded.
std::string Text(LONGLONG v) { return std::to_string(v); }
std::string Text(ULONGLONG v) { return std::to_string(v); }
std::string Text(int v) { return std::to_string(v); }
std::string Text(unsigned int v) { return std::to_string(v); }
// Bools need their own function: passed to Text, true would be promoted to int and recorded as
// "1".
std::string Flag(bool v) { return v ? "true" : "false"; }
// Tells whether a pointer was given, not what it points to, so the contents of a job id list or
// reason container are not in the record.
template <typename P> std::string Pointer(const P* p) { return p == nullptr ? "null" : "set"; }

// A free function because two callers have no KXJobClient to work from: the static
// terminateAllSessions and KXJobCtrlClient.
int Answer(const char* call, LONGLONG jobId, const std::vector<std::string>& values,
           const std::vector<std::string>& eventArguments = std::vector<std::string>())
{
    CJobManagerWorld::SJobCall c;
    c.name = call;
    c.jobId = jobId;
    c.values = values;
    c.eventArguments = eventArguments;
    return CJobManagerWorld::Get().AnswerJobCall(c);
}

} // namespace

// Event arguments stay on the client through calls such as markJobAlive, which leave the flag
// false. With two arguments added, the next setPendingCause records both and the one after it
// records none.
int KXJobClient::Record(const char* call, const std::vector<std::string>& values, bool withEventArguments)
{
    std::vector<std::string> arguments;
    if (withEventArguments) {
        for (const Argument& a : getArguments()) arguments.push_back(a.bytes);
        // Must follow the copy above. It also comes before the answer, so the arguments are used
        // up even when the call returns an error.
        clearArguments();
    }
    return Answer(call, m_jobId, values, arguments);
}

int KXJobClient::setPendingCause(int messageId, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1,
                                 int i2, int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags,
                                 unsigned int u1, unsigned int u2)
{
    // The twelve texts keep the parameter order, so a reader finds them by position: messageId is
    // at index 0 and u2 at index 11.
    return Record("setPendingCause",
                  {Text(messageId), Pointer(jobIds), Flag(b1), Text(int(type)), Text(i1), Text(i2), Text(i3), Flag(b2),
                   Text(int(color)), Text(int(flags)), Text(u1), Text(u2)},
                  true);
}

int KXJobClient::setPendingCauseAndCriticalEvent(int messageId, int i1, bool b1, EvMessageType type, bool b2,
                                                 JMGUIAlertColorLevel color, JMPendingCauseFlags flags,
                                                 unsigned int u1, unsigned int u2)
{
    // Nine texts here, with no job id list, so positions differ from setPendingCause: i1 is at
    // index 1 and u2 at index 8.
    return Record("setPendingCauseAndCriticalEvent",
                  {Text(messageId), Text(i1), Flag(b1), Text(int(type)), Flag(b2), Text(int(color)), Text(int(flags)),
                   Text(u1), Text(u2)},
                  true);
}

int KXJobClient::markJobAlive() { return Record("markJobAlive", {}); }
int KXJobClient::setXmlBlob(std::string xml, LONGLONG value) { return Record("setXmlBlob", {xml, Text(value)}); }
// No client exists in a static call, hence job id 0; the result has nowhere to go.
void KXJobClient::terminateAllSessions() { (void)Answer("terminateAllSessions", 0, {}); }

// The counters below keep no totals. Calling addFilesXferred(5) twice leaves two records of "5",
// not one of "10".
int KXBkpJobClient::setFilesToXfer(LONGLONG count) { return Record("setFilesToXfer", {Text(count)}); }
int KXBkpJobClient::setUncompBytesToXfer(LONGLONG count) { return Record("setUncompBytesToXfer", {Text(count)}); }
int KXBkpJobClient::addUncompBytesToXfer(LONGLONG count, bool flag)
{
    return Record("addUncompBytesToXfer", {Text(count), Flag(flag)});
}
int KXBkpJobClient::setUnCompBytesToAdd(LONGLONG count) { return Record("setUnCompBytesToAdd", {Text(count)}); }
int KXBkpJobClient::setScanType(JMScanType type) { return Record("setScanType", {Text(int(type))}); }
int KXBkpJobClient::setScanTypeChangeReason(EvMessageContainer* reasons)
{
    return Record("setScanTypeChangeReason", {Pointer(reasons)});
}
// The changed flag is never written through, so the caller's bool keeps the value it had before
// the call.
int KXBkpJobClient::updateInfo(bool flag, bool* changed) { return Record("updateInfo", {Flag(flag), Pointer(changed)}); }
int KXBkpJobClient::setWebFoldersForSync(std::vector<ULONGLONG>& folders)
{
    std::vector<std::string> values;
    // One text per folder in list order; an empty list still makes a call, with no values.
    for (ULONGLONG f : folders) values.push_back(Text(f));
    return Record("setWebFoldersForSync", values);
}
int KXBkpJobClient::setNumStreams(ULONGLONG count) { return Record("setNumStreams", {Text(count)}); }
int KXBkpJobClient::setShadowCopyId(const std::string& id) { return Record("setShadowCopyId", {id}); }
int KXBkpJobClient::addScanFileFailures(LONGLONG count) { return Record("addScanFileFailures", {Text(count)}); }
int KXBkpJobClient::addScanFolderFailures(LONGLONG count) { return Record("addScanFolderFailures", {Text(count)}); }
int KXBkpJobClient::complete(KXJobStatus status, KXJobStatusFor statusFor, int value, KXPendingCause cause)
{
    return Record("complete", {Text(int(status)), Text(int(statusFor)), Text(value), Text(int(cause))});
}
int KXBkpJobClient::concatPhaseParams(const std::string& text, KXJobStrCatAction action)
{
    return Record("concatPhaseParams", {text, Text(int(action))});
}
int KXBkpJobClient::setReferenceTime(LONGLONG time) { return Record("setReferenceTime", {Text(time)}); }
int KXBkpJobClient::addFilesIndexed(LONGLONG count) { return Record("addFilesIndexed", {Text(count)}); }
int KXBkpJobClient::addContentIdxFileFailures(LONGLONG count)
{
    return Record("addContentIdxFileFailures", {Text(count)});
}
int KXBkpJobClient::setFilesSoFar(LONGLONG count) { return Record("setFilesSoFar", {Text(count)}); }
int KXBkpJobClient::setIndexingFailureFlag(bool flag, bool flag2)
{
    return Record("setIndexingFailureFlag", {Flag(flag), Flag(flag2)});
}
int KXBkpJobClient::addBackupFolderFailures(LONGLONG count) { return Record("addBackupFolderFailures", {Text(count)}); }
int KXBkpJobClient::addBackupFileFailures(LONGLONG count) { return Record("addBackupFileFailures", {Text(count)}); }
int KXBkpJobClient::addFilesXferred(LONGLONG count) { return Record("addFilesXferred", {Text(count)}); }
int KXBkpJobClient::setIndexQueriedForIncompleteLargeFiles() { return Record("setIndexQueriedForIncompleteLargeFiles", {}); }
int KXBkpJobClient::runPostOperationPhase() { return Record("runPostOperationPhase", {}); }

int KXJobCtrlClient::checkQuitFlag() { return Answer("checkQuitFlag", m_jobId, {}); }
int KXJobCtrlClient::finishedWork(int value) { return Answer("finishedWork", m_jobId, {Text(value)}); }
int KXJobCtrlClient::finishedWorkWithoutExit(int value)
{
    return Answer("finishedWorkWithoutExit", m_jobId, {Text(value)});
}

// These two names carry the class prefix, unlike the bare names given to Record, such as
// "markJobAlive".
const char* const CJobManagerWorld::CallJobClientInit = "KXJobClient::init";
const char* const CJobManagerWorld::CallGetRestartString = "KXJobClient::getRestartString";

void CJobManagerWorld::SetRestartString(LONGLONG jobId, const std::string& restartString)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A second text for the same job replaces the first. An empty text still counts as kept, so
    // the lookup returns true for it.
    m_state.restartStrings[jobId] = restartString;
}

void CJobManagerWorld::FailJobClientInit(LONGLONG jobId)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // AnswerJobClientInit tests whether the key is present and does not read the stored bool.
    m_state.failedClientInits[jobId] = true;
}

// The value from the latest init of any job, including one that was refused.
int CJobManagerWorld::LastPlatformType() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state.lastPlatformType;
}

bool CJobManagerWorld::AnswerJobClientInit(const std::string& serverName, LONGLONG jobId, int platformType)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Runs with m_lock held, and std::mutex is not recursive, so CountCall must not take that lock
    // itself. Counting comes before the outcome is decided, so refused inits are counted too.
    CountCall(CallJobClientInit, jobId, serverName);
    m_state.lastPlatformType = platformType;
    return m_state.failedClientInits.count(jobId) == 0;
}

bool CJobManagerWorld::AnswerRestartString(const std::string& serverName, LONGLONG jobId, std::string& restartString)
{
    std::lock_guard<std::mutex> hold(m_lock);
    CountCall(CallGetRestartString, jobId, serverName);
    auto found = m_state.restartStrings.find(jobId);
    // Returns before the assignment, which leaves the caller's text as it was.
    if (found == m_state.restartStrings.end()) return false;
    restartString = found->second;
    return true;
}

bool KXJobClient::init(const char* serverName, LONGLONG jobId, int platformType)
{
    m_serverName = serverName != nullptr ? serverName : "";
    m_jobId = jobId;
    // Server and job id are already replaced at this point, so after a refused init later reports
    // go out under the new id; just getRestartString is blocked.
    m_initialised = CJobManagerWorld::Get().AnswerJobClientInit(m_serverName, jobId, platformType);
    return m_initialised;
}

bool KXJobClient::getRestartString(std::string* restartString, JMRestartLookupType)
{
    // An unbound client or null target returns before the world is asked, so the attempt is not
    // counted. The lookup type is unnamed because it has no effect on the result.
    if (!m_initialised || restartString == nullptr) return false;
    return CJobManagerWorld::Get().AnswerRestartString(m_serverName, m_jobId, *restartString);
}
