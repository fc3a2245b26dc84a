/*
 * Forwards job operations to two job-manager clients held as raw pointers: the job-control client
 * for the quit flag and the finish calls, the backup-job client for nearly everything else. A null
 * client turns a call into a fallback: 1 for an int result, 0 for checkQuitFlag, nothing for a
 * void operation. The pointers come from a constructor or from setJobObjects, which has to run
 * before the operations can reach a client. Message arguments are streamed into the backup-job
 * client first, and the pending-cause call that uses them must follow directly.
 */
#include "jobstate/JMBkpOpsHQ.h"

#include "jobstate/PostOpsHandler.h"

namespace {

// The event-message type of every pending cause.
const EvMessageType kPendingCauseMessageType = static_cast<EvMessageType>(300);
// The integer argument of both finish calls.
const int kFinishedWorkValue = 120000;

} // namespace

// Both pointers start null, so the forwarding operations give their fallbacks until setJobObjects
// supplies clients.
JMBkpOpsHQ::JMBkpOpsHQ() : m_pBkpJobClient(nullptr), m_pJobCtrlClient(nullptr) {}

// Only the raw pointers are stored and no registration is kept with them, so the caller must keep
// both clients alive as long as this object.
JMBkpOpsHQ::JMBkpOpsHQ(KXBkpJobClient* backupClient, KXJobCtrlClient* controlClient)
    : m_pBkpJobClient(backupClient), m_pJobCtrlClient(controlClient)
{
}

JMBkpOpsHQ::JMBkpOpsHQ(const CJobManagerRegistrationPtr& registration) : JMBkpOpsHQ()
{
    // A registration without a backup-job client still serves the job-control
    // operations; the caller learns of it from setJobObjects.
    (void)setJobObjects(registration);
}

JMBkpOpsHQ::~JMBkpOpsHQ() {}

// Replaces the registration and both pointers together, so they always belong to the same
// registration; an empty one clears both. The result speaks for the backup-job client alone: false
// can still leave a usable job-control client, and true does not promise one.
bool JMBkpOpsHQ::setJobObjects(const CJobManagerRegistrationPtr& registration)
{
    // Kept beside the pointers because those, taken with get(), own nothing themselves.
    m_registration = registration;
    m_pBkpJobClient = registration ? registration->GetBackupJobClient().get() : nullptr;
    m_pJobCtrlClient = registration ? registration->GetJobControlClient().get() : nullptr;
    return m_pBkpJobClient != nullptr;
}

// Streams the texts in list order into the backup-job client, where they wait for the next message
// call. It dereferences the pointer without a test, so each caller must rule out null first.
void JMBkpOpsHQ::AddArguments(const std::vector<std::string>& arguments)
{
    for (const std::string& a : arguments) *m_pBkpJobClient << a.c_str();
}

void JMBkpOpsHQ::setFilesToXfer(LONGLONG count)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->setFilesToXfer(count);
}

int JMBkpOpsHQ::setUncompBytesToXfer(LONGLONG count)
{
    // The 1 stands for "no client" here and in the other int operations that forward this way;
    // with a client, its own result is passed through unchanged.
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setUncompBytesToXfer(count) : 1;
}

void JMBkpOpsHQ::setScanType(JMScanType type)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->setScanType(type);
}

void JMBkpOpsHQ::setScanTypeChangeReason(EvMessageContainer* reasons)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->setScanTypeChangeReason(reasons);
}

int JMBkpOpsHQ::updateInfo() { return m_pBkpJobClient != nullptr ? m_pBkpJobClient->updateInfo(false, nullptr) : 1; }

int JMBkpOpsHQ::setWebFoldersForSync(std::vector<ULONGLONG>& folders)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setWebFoldersForSync(folders) : 1;
}

void JMBkpOpsHQ::setNumStreams(ULONGLONG count)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->setNumStreams(count);
}

void JMBkpOpsHQ::setShadowCopyId(const std::string& id)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->setShadowCopyId(id);
}

int JMBkpOpsHQ::addScanFileFailures(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addScanFileFailures(count) : 1;
}

int JMBkpOpsHQ::addScanFolderFailures(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addScanFolderFailures(count) : 1;
}

int JMBkpOpsHQ::complete(KXJobStatus status, KXJobStatusFor statusFor)
{
    // Tested before the call because the two fixed arguments, 0 and pending cause 0, are of use
    // only to a client.
    if (m_pBkpJobClient == nullptr) return 1;
    return m_pBkpJobClient->complete(status, statusFor, 0, static_cast<KXPendingCause>(0));
}

int JMBkpOpsHQ::concatPhaseParams(const std::string& text, KXJobStrCatAction action)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->concatPhaseParams(text, action) : 1;
}

int JMBkpOpsHQ::setReferenceTime(ULONGLONG time)
{
    // The client takes a signed time, so a value above 9223372036854775807 would not keep its
    // meaning through the cast.
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setReferenceTime(static_cast<LONGLONG>(time)) : 1;
}

// Goes to KXJobClient itself and tests neither pointer, so it acts even when this object has no
// clients.
void JMBkpOpsHQ::terminateAllSessions() { KXJobClient::terminateAllSessions(); }

// Without a client the answer is 0, no stop asked; the usual fallback of 1 would make the caller
// quit.
int JMBkpOpsHQ::checkQuitFlag() { return m_pJobCtrlClient != nullptr ? m_pJobCtrlClient->checkQuitFlag() : 0; }

int JMBkpOpsHQ::finishedWorkWithoutExit()
{
    // Depends on the job-control client only, so it still works after a registration that had no
    // backup-job client.
    return m_pJobCtrlClient != nullptr ? m_pJobCtrlClient->finishedWorkWithoutExit(kFinishedWorkValue) : 1;
}

void JMBkpOpsHQ::finishedWork()
{
    if (m_pJobCtrlClient != nullptr) (void)m_pJobCtrlClient->finishedWork(kFinishedWorkValue);
}

void JMBkpOpsHQ::setIndexingFailureFlag(bool flag)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->setIndexingFailureFlag(flag, false);
}

int JMBkpOpsHQ::markJobAlive() { return m_pBkpJobClient != nullptr ? m_pBkpJobClient->markJobAlive() : 1; }

int JMBkpOpsHQ::addBackupFolderFailures(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addBackupFolderFailures(count) : 1;
}

int JMBkpOpsHQ::addBackupFileFailures(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addBackupFileFailures(count) : 1;
}

// The common end of the three forms: the other two stream their arguments and then call this one.
// Apart from the message id and the fixed message type, everything it sends is null, false or 0.
int JMBkpOpsHQ::setPendingCause(int messageId)
{
    if (m_pBkpJobClient == nullptr) return 1;
    return m_pBkpJobClient->setPendingCause(messageId, nullptr, false, kPendingCauseMessageType, 0, 0, 0, false,
                                            static_cast<JMGUIAlertColorLevel>(0), static_cast<JMPendingCauseFlags>(0),
                                            0, 0);
}

int JMBkpOpsHQ::setPendingCause(int messageId, const std::string& argument)
{
    if (m_pBkpJobClient == nullptr) return 1;
    // The braces make a list of one, so even an empty text is streamed as one argument.
    AddArguments({argument});
    // The qualified name bypasses an override in a derived class, so the argument just streamed
    // goes with this class's own call.
    return JMBkpOpsHQ::setPendingCause(messageId);
}

int JMBkpOpsHQ::setPendingCause(int messageId, const std::vector<std::string>& arguments)
{
    // An empty list is refused with 1 and no cause is sent, the same result as having no client.
    if (m_pBkpJobClient == nullptr || arguments.empty()) return 1;
    AddArguments(arguments);
    return JMBkpOpsHQ::setPendingCause(messageId);
}

// The counterpart of the plain setPendingCause for causes that are critical events too; both
// argument forms end here when they have something to stream.
int JMBkpOpsHQ::setPendingCauseAndCriticalEvent(int messageId)
{
    if (m_pBkpJobClient == nullptr) return 1;
    return m_pBkpJobClient->setPendingCauseAndCriticalEvent(messageId, 0, false, kPendingCauseMessageType, false,
                                                            static_cast<JMGUIAlertColorLevel>(0),
                                                            static_cast<JMPendingCauseFlags>(0), 0, 0);
}

int JMBkpOpsHQ::setPendingCauseAndCriticalEvent(int messageId, const std::string& argument)
{
    if (m_pBkpJobClient == nullptr) return 1;
    AddArguments({argument});
    return JMBkpOpsHQ::setPendingCauseAndCriticalEvent(messageId);
}

int JMBkpOpsHQ::setPendingCauseAndCriticalEvent(int messageId, const std::vector<std::string>& arguments)
{
    if (m_pBkpJobClient == nullptr) return 1;
    // Unlike setPendingCause, an empty list still sends the cause, through
    // the virtual call so that a derived class's form applies.
    if (arguments.empty()) return setPendingCauseAndCriticalEvent(messageId);
    AddArguments(arguments);
    return JMBkpOpsHQ::setPendingCauseAndCriticalEvent(messageId);
}

void JMBkpOpsHQ::addFilesXferred(LONGLONG count)
{
    if (m_pBkpJobClient != nullptr) (void)m_pBkpJobClient->addFilesXferred(count);
}

KXJobCtrlClient* JMBkpOpsHQ::GetJobControlPtr() { return m_pJobCtrlClient; }

KXBkpJobClient* JMBkpOpsHQ::GetJobClientPtr() { return m_pBkpJobClient; }

void JMBkpOpsHQ::setRunFSPostOps(PostOp operation)
{
    // The handler is one per process and keeps the client of the first GetInstance call. Clients
    // should therefore be set before this runs for the first time: a null pointer passed then
    // stays, and later phases are not started.
    CPostOpsHandlerPtr handler = CPostOpsHandler::GetInstance(m_pBkpJobClient);
    if (!handler) return;
    // The job goes on without the phase; the handler's error (no job client)
    // is of no use to this caller, which has no result to give.
    handler->setRunFSPostOps(operation).IgnoreError();
}

int JMBkpOpsHQ::setXmlBlob(const std::string& xml, LONGLONG value)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setXmlBlob(xml, value) : 1;
}

int JMBkpOpsHQ::setIndexQueriedForIncompleteLargeFiles()
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setIndexQueriedForIncompleteLargeFiles() : 1;
}

// Unlike setPendingCause, the caller chooses the message type and all further values, which pass
// through untouched. The forms with arguments stream them and then end here.
int JMBkpOpsHQ::setPendingCause2(int messageId, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1,
                                 int i2, int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags,
                                 unsigned int u1, unsigned int u2)
{
    if (m_pBkpJobClient == nullptr) return 1;
    return m_pBkpJobClient->setPendingCause(messageId, jobIds, b1, type, i1, i2, i3, b2, color, flags, u1, u2);
}

int JMBkpOpsHQ::setPendingCause2(int messageId, const std::string& argument, std::vector<LONGLONG>* jobIds, bool b1,
                                 EvMessageType type, int i1, int i2, int i3, bool b2, JMGUIAlertColorLevel color,
                                 JMPendingCauseFlags flags, unsigned int u1, unsigned int u2)
{
    if (m_pBkpJobClient == nullptr) return 1;
    AddArguments({argument});
    return JMBkpOpsHQ::setPendingCause2(messageId, jobIds, b1, type, i1, i2, i3, b2, color, flags, u1, u2);
}

int JMBkpOpsHQ::setPendingCause2(int messageId, const std::vector<std::string>& arguments,
                                 std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1, int i2, int i3,
                                 bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1,
                                 unsigned int u2)
{
    // As in setPendingCause, an empty list returns 1 before anything is streamed or sent.
    if (m_pBkpJobClient == nullptr || arguments.empty()) return 1;
    // Streaming comes after both tests, so a refused call leaves no stray arguments for the next
    // message.
    AddArguments(arguments);
    return JMBkpOpsHQ::setPendingCause2(messageId, jobIds, b1, type, i1, i2, i3, b2, color, flags, u1, u2);
}

int JMBkpOpsHQ::addFilesIndexed(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addFilesIndexed(count) : 1;
}

int JMBkpOpsHQ::addContentIdxFileFailures(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addContentIdxFileFailures(count) : 1;
}

int JMBkpOpsHQ::setFilesSoFar(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setFilesSoFar(count) : 1;
}

int JMBkpOpsHQ::addUncompBytesToXfer(LONGLONG count)
{
    // The client's second argument is fixed to false, so callers of this class cannot choose it.
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->addUncompBytesToXfer(count, false) : 1;
}

int JMBkpOpsHQ::setUnCompBytesToAdd(LONGLONG count)
{
    return m_pBkpJobClient != nullptr ? m_pBkpJobClient->setUnCompBytesToAdd(count) : 1;
}
