/*
 * Gives the reporting calls of JMBkpOps a default that does nothing and keeps no state. Calls with
 * an int result return 1 whatever they are given, apart from checkQuitFlag, and the two client
 * getters return null. A report that a derived class does not override is therefore dropped
 * without a log line or an error.
 */
#include "jobstate/JMBkpOpsCommon.h"

void JMBkpOpsCommon::setFilesToXfer(LONGLONG) {}
int JMBkpOpsCommon::setUncompBytesToXfer(LONGLONG) { return 1; }
void JMBkpOpsCommon::setScanType(JMScanType) {}
// The container is neither read nor freed, so it stays the caller's.
void JMBkpOpsCommon::setScanTypeChangeReason(EvMessageContainer*) {}
int JMBkpOpsCommon::updateInfo() { return 1; }
int JMBkpOpsCommon::setWebFoldersForSync(std::vector<ULONGLONG>&) { return 1; }
void JMBkpOpsCommon::setNumStreams(ULONGLONG) {}
void JMBkpOpsCommon::setShadowCopyId(const std::string&) {}
int JMBkpOpsCommon::addScanFileFailures(LONGLONG) { return 1; }
int JMBkpOpsCommon::addScanFolderFailures(LONGLONG) { return 1; }
// The status is not kept: a failed job gets the same 1 as a completed one.
int JMBkpOpsCommon::complete(KXJobStatus, KXJobStatusFor) { return 1; }
int JMBkpOpsCommon::concatPhaseParams(const std::string&, KXJobStrCatAction) { return 1; }
int JMBkpOpsCommon::setReferenceTime(ULONGLONG) { return 1; }
void JMBkpOpsCommon::terminateAllSessions() {}
// Zero here, unlike the 1 of its neighbours, because non-zero means stop: a 1 would end a scan at
// its first poll.
int JMBkpOpsCommon::checkQuitFlag() { return 0; }
int JMBkpOpsCommon::finishedWorkWithoutExit() { return 1; }
// Control simply comes back to the caller; nothing here ends the process.
void JMBkpOpsCommon::finishedWork() {}
void JMBkpOpsCommon::setIndexingFailureFlag(bool) {}
int JMBkpOpsCommon::markJobAlive() { return 1; }
int JMBkpOpsCommon::addBackupFolderFailures(LONGLONG) { return 1; }
int JMBkpOpsCommon::addBackupFileFailures(LONGLONG) { return 1; }
int JMBkpOpsCommon::setPendingCause(int) { return 1; }
int JMBkpOpsCommon::setPendingCause(int, const std::string&) { return 1; }
int JMBkpOpsCommon::setPendingCause(int, const std::vector<std::string>&) { return 1; }
int JMBkpOpsCommon::setPendingCauseAndCriticalEvent(int) { return 1; }
int JMBkpOpsCommon::setPendingCauseAndCriticalEvent(int, const std::string&) { return 1; }
int JMBkpOpsCommon::setPendingCauseAndCriticalEvent(int, const std::vector<std::string>&) { return 1; }
void JMBkpOpsCommon::addFilesXferred(LONGLONG) {}
// There is no client behind the defaults, so a caller has to test this pointer and the next before
// using them.
KXJobCtrlClient* JMBkpOpsCommon::GetJobControlPtr() { return nullptr; }
KXBkpJobClient* JMBkpOpsCommon::GetJobClientPtr() { return nullptr; }
void JMBkpOpsCommon::setRunFSPostOps(PostOp) {}
int JMBkpOpsCommon::setXmlBlob(const std::string&, LONGLONG) { return 1; }
int JMBkpOpsCommon::setIndexQueriedForIncompleteLargeFiles() { return 1; }
// The three overloads ignore their arguments, so a null job list does no harm here.
int JMBkpOpsCommon::setPendingCause2(int, std::vector<LONGLONG>*, bool, EvMessageType, int, int, int, bool, JMGUIAlertColorLevel, JMPendingCauseFlags, unsigned int, unsigned int) { return 1; }
int JMBkpOpsCommon::setPendingCause2(int, const std::string&, std::vector<LONGLONG>*, bool, EvMessageType, int, int, int, bool, JMGUIAlertColorLevel, JMPendingCauseFlags, unsigned int, unsigned int) { return 1; }
int JMBkpOpsCommon::setPendingCause2(int, const std::vector<std::string>&, std::vector<LONGLONG>*, bool, EvMessageType, int, int, int, bool, JMGUIAlertColorLevel, JMPendingCauseFlags, unsigned int, unsigned int) { return 1; }
