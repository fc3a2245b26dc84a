// The job's own clients of the job manager. Every call of the stand-in is
// recorded in CJobManagerWorld (by its name, the client's job id and the text
// of each argument) and answers the result that tests scripted for it (0 when
// none was), so tests read back exactly what was sent.
#pragma once

#include "foundation/WinTypes.h"
#include "jobclient/JobClientTypes.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// How a restart string is looked up; 0 asks for the job's own.
typedef int JMRestartLookupType;

// A job client is also the event message of its next pending cause: the
// arguments added to it travel with the next setPendingCause... call, which
// consumes them.
class KXJobClient : public EvEvent {
public:
    explicit KXJobClient(LONGLONG jobId = 0) : m_jobId(jobId) {}
    ~KXJobClient() override {}

    LONGLONG getJobId() const { return m_jobId; }

    // Binds the client to a job on the job manager of that server. False when
    // the job manager cannot be spoken to about the job.
    bool init(const char* serverName, LONGLONG jobId, int platformType);
    // The restart string that the job manager keeps for the job; false (the
    // text untouched) when it keeps none or the client is not bound.
    bool getRestartString(std::string* restartString, JMRestartLookupType lookupType);

    int setPendingCause(int messageId, std::vector<LONGLONG>* jobIds, bool b1, EvMessageType type, int i1, int i2,
                        int i3, bool b2, JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1,
                        unsigned int u2);
    int setPendingCauseAndCriticalEvent(int messageId, int i1, bool b1, EvMessageType type, bool b2,
                                        JMGUIAlertColorLevel color, JMPendingCauseFlags flags, unsigned int u1,
                                        unsigned int u2);
    int markJobAlive();
    int setXmlBlob(std::string xml, LONGLONG value);
    // Ends every session of the process with the job manager; recorded under
    // job id 0.
    static void terminateAllSessions();

protected:
    // Records the call with its argument texts and returns its scripted result.
    int Record(const char* call, const std::vector<std::string>& values, bool withEventArguments = false);

private:
    LONGLONG m_jobId;
    std::string m_serverName;
    bool m_initialised = false;
};

// Reports of a backup or scan job: counters, failures, completion, phases.
class KXBkpJobClient : public KXJobClient {
public:
    explicit KXBkpJobClient(LONGLONG jobId = 0) : KXJobClient(jobId) {}

    int setFilesToXfer(LONGLONG count);
    int setUncompBytesToXfer(LONGLONG count);
    int addUncompBytesToXfer(LONGLONG count, bool flag);
    int setUnCompBytesToAdd(LONGLONG count);
    int setScanType(JMScanType type);
    int setScanTypeChangeReason(EvMessageContainer* reasons);
    int updateInfo(bool flag, bool* changed);
    int setWebFoldersForSync(std::vector<ULONGLONG>& folders);
    int setNumStreams(ULONGLONG count);
    int setShadowCopyId(const std::string& id);
    int addScanFileFailures(LONGLONG count);
    int addScanFolderFailures(LONGLONG count);
    int complete(KXJobStatus status, KXJobStatusFor statusFor, int value, KXPendingCause cause);
    int concatPhaseParams(const std::string& text, KXJobStrCatAction action);
    int setReferenceTime(LONGLONG time);
    int addFilesIndexed(LONGLONG count);
    int addContentIdxFileFailures(LONGLONG count);
    int setFilesSoFar(LONGLONG count);
    int setIndexingFailureFlag(bool flag, bool flag2);
    int addBackupFolderFailures(LONGLONG count);
    int addBackupFileFailures(LONGLONG count);
    int addFilesXferred(LONGLONG count);
    int setIndexQueriedForIncompleteLargeFiles();
    int runPostOperationPhase();
};

// The job controller: whether the job must stop, and the end of its work.
class KXJobCtrlClient {
public:
    explicit KXJobCtrlClient(LONGLONG jobId = 0) : m_jobId(jobId) {}
    virtual ~KXJobCtrlClient() {}

    // Non-zero when the job manager asks the job to stop.
    int checkQuitFlag();
    LONGLONG GetJobID() const { return m_jobId; }
    // The real controller ends the process here; the stand-in only records it.
    int finishedWork(int value);
    int finishedWorkWithoutExit(int value);

private:
    LONGLONG m_jobId;
};

typedef boost::shared_ptr<KXBkpJobClient> KXBkpJobClientPtr;
typedef boost::shared_ptr<KXJobCtrlClient> KXJobCtrlClientPtr;

// The clients a job registered with the job manager; either may be absent.
class CJobManagerRegistration {
public:
    CJobManagerRegistration(const KXBkpJobClientPtr& backupClient, const KXJobCtrlClientPtr& controlClient)
        : m_backupClient(backupClient), m_controlClient(controlClient) {}
    KXBkpJobClientPtr GetBackupJobClient() const { return m_backupClient; }
    KXJobCtrlClientPtr GetJobControlClient() const { return m_controlClient; }

private:
    KXBkpJobClientPtr m_backupClient;
    KXJobCtrlClientPtr m_controlClient;
};
typedef boost::shared_ptr<CJobManagerRegistration> CJobManagerRegistrationPtr;
