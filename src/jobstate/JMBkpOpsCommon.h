// Fixed harmless answers for every operation: nothing is done, checkQuitFlag
// says no stop was asked (0), the client pointers are null and every other
// result is 1.
#pragma once

#include "jobstate/JMBkpOps.h"

// Gives each listed operation of JMBkpOps a fixed answer, so that a class for running without a
// job manager, such as JMBkpOpsOffline, adds only a constructor and a destructor. The class
// declares no data, so no call depends on an earlier one and no order of calls is needed.
class JMBkpOpsCommon : public JMBkpOps {
public:
    void setFilesToXfer(LONGLONG count) override;
    int setUncompBytesToXfer(LONGLONG count) override;
    void setScanType(JMScanType type) override;
    void setScanTypeChangeReason(EvMessageContainer* reasons) override;
    int updateInfo() override;
    int setWebFoldersForSync(std::vector<ULONGLONG>& folders) override;
    void setNumStreams(ULONGLONG count) override;
    void setShadowCopyId(const std::string& id) override;
    int addScanFileFailures(LONGLONG count) override;
    int addScanFolderFailures(LONGLONG count) override;
    int complete(KXJobStatus status, KXJobStatusFor statusFor) override;
    int concatPhaseParams(const std::string& text, KXJobStrCatAction action) override;
    int setReferenceTime(ULONGLONG time) override;
    void terminateAllSessions() override;
    // The answer 0 lets a caller that polls for a stop carry on; the 1 of the other int operations
    // would read here as a stop request.
    int checkQuitFlag() override;
    int finishedWorkWithoutExit() override;
    void finishedWork() override;
    void setIndexingFailureFlag(bool flag) override;
    int markJobAlive() override;
    int addBackupFolderFailures(LONGLONG count) override;
    int addBackupFileFailures(LONGLONG count) override;
    // The three forms overload one name, so a derived class that overrides one of them hides the
    // other two from calls made through its own type.
    int setPendingCause(int messageId) override;
    int setPendingCause(int messageId, const std::string& argument) override;
    int setPendingCause(int messageId, const std::vector<std::string>& arguments) override;
    int setPendingCauseAndCriticalEvent(int messageId) override;
    int setPendingCauseAndCriticalEvent(int messageId, const std::string& argument) override;
    int setPendingCauseAndCriticalEvent(int messageId, const std::vector<std::string>& arguments) override;
    void addFilesXferred(LONGLONG count) override;
    // Callers must test this pointer and the next one before use, since null is the normal answer
    // here.
    KXJobCtrlClient* GetJobControlPtr() override;
    KXBkpJobClient* GetJobClientPtr() override;
    void setRunFSPostOps(PostOp operation) override;
    int setXmlBlob(const std::string& xml, LONGLONG value) override;
    int setIndexQueriedForIncompleteLargeFiles() override;
    int setPendingCause2(int messageId, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1, int i2, int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1, unsigned int u2) override;
    int setPendingCause2(int messageId, const std::string& argument, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1, int i2, int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1, unsigned int u2) override;
    int setPendingCause2(int messageId, const std::vector<std::string>& arguments, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1, int i2, int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1, unsigned int u2) override;
    // Public, unlike the destructor of JMBkpOps, so a shared pointer made for the concrete class
    // can destroy it.
    virtual ~JMBkpOpsCommon() {}
};
