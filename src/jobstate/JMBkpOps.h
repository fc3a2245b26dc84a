// What scan and backup code reports to the job manager, and how it asks the
// job controller whether to stop: one interface, so the same code runs inside
// a job (JMBkpOpsHQ) and in a scan without a job manager (JMBkpOpsOffline).
// Objects come from JMBkpOpsFactory as shared pointers whose deleter is the
// concrete class's; an object is never deleted through this interface.
#pragma once

#include "jobclient/JobClient.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class JMBkpOps {
public:
    virtual void setFilesToXfer(LONGLONG count) = 0;
    virtual int setUncompBytesToXfer(LONGLONG count) = 0;
    virtual void setScanType(JMScanType type) = 0;
    virtual void setScanTypeChangeReason(EvMessageContainer* reasons) = 0;
    virtual int updateInfo() = 0;
    virtual int setWebFoldersForSync(std::vector<ULONGLONG>& folders) = 0;
    virtual void setNumStreams(ULONGLONG count) = 0;
    virtual void setShadowCopyId(const std::string& id) = 0;
    virtual int addScanFileFailures(LONGLONG count) = 0;
    virtual int addScanFolderFailures(LONGLONG count) = 0;
    virtual int complete(KXJobStatus status, KXJobStatusFor statusFor) = 0;
    virtual int concatPhaseParams(const std::string& text, KXJobStrCatAction action) = 0;
    virtual int setReferenceTime(ULONGLONG time) = 0;
    virtual void terminateAllSessions() = 0;
    // Non-zero when the job must stop.
    virtual int checkQuitFlag() = 0;
    virtual int finishedWorkWithoutExit() = 0;
    virtual void finishedWork() = 0;
    virtual void setIndexingFailureFlag(bool flag) = 0;
    virtual int markJobAlive() = 0;
    virtual int addBackupFolderFailures(LONGLONG count) = 0;
    virtual int addBackupFileFailures(LONGLONG count) = 0;
    virtual int setPendingCause(int messageId) = 0;
    virtual int setPendingCause(int messageId, const std::string& argument) = 0;
    virtual int setPendingCause(int messageId, const std::vector<std::string>& arguments) = 0;
    virtual int setPendingCauseAndCriticalEvent(int messageId) = 0;
    virtual int setPendingCauseAndCriticalEvent(int messageId, const std::string& argument) = 0;
    virtual int setPendingCauseAndCriticalEvent(int messageId, const std::vector<std::string>& arguments) = 0;
    virtual void addFilesXferred(LONGLONG count) = 0;
    virtual KXJobCtrlClient* GetJobControlPtr() = 0;
    virtual KXBkpJobClient* GetJobClientPtr() = 0;
    virtual void setRunFSPostOps(PostOp operation) = 0;
    virtual int setXmlBlob(const std::string& xml, LONGLONG value) = 0;
    virtual int setIndexQueriedForIncompleteLargeFiles() = 0;
    virtual int setPendingCause2(int messageId, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1,
                                 int i2, int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags,
                                 unsigned int u1, unsigned int u2) = 0;
    virtual int setPendingCause2(int messageId, const std::string& argument, std::vector<LONGLONG>* jobIds, bool b1,
                                 EvMessageType type, int i1, int i2, int i3, bool b2, JMGUIAlertColorLevel color,
                                 JMPendingCauseFlags flags, unsigned int u1, unsigned int u2) = 0;
    virtual int setPendingCause2(int messageId, const std::vector<std::string>& arguments,
                                 std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1, int i2, int i3,
                                 bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1,
                                 unsigned int u2) = 0;

protected:
    ~JMBkpOps() {}
};

typedef boost::shared_ptr<JMBkpOps> JMBkpOpsPtr;
