// What the central management server answers to this process's client
// libraries (application ids, subclients, their content), as tests define it.
// There is one world per process, shared by every stand-in class that would
// ask the server; tests fill it, the stand-ins read it, and tests reset it
// (zutest::CScopedCentralServer does both ends). Each record holds what the
// stand-ins answer today; further answers of the server are added to these
// records, or as records of their own beside them, as their users come.
// All members may be called from several threads at once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BackupContent;

// A subclient's filter configuration as it stood from a time on: its raw
// filter lists by type (2 to 5) and its no-directories list.
struct SCentralServerConfigAsOf {
    std::map<int, std::vector<std::string>> filters;
    std::vector<std::string> nodirs;
};

// One subclient as the server knows it, by subclient id. The text form of an
// application id names a subclient by this id in decimal (see ApplicationId).
struct SCentralServerSubclient {
    SCentralServerSubclient() {}
    SCentralServerSubclient(unsigned long type, std::vector<std::string> entries)
        : appType(type), content(std::move(entries))
    {
    }

    unsigned long appType = 0;   // the application type of its application id
    int appTypeResult = 0;       // non-zero: reading the application type fails with it
    bool configReadable = true;  // false: the subclient's configuration cannot be fetched
    std::vector<std::string> content; // its content entries, in their configured order
    int contentResult = 0;       // non-zero: reading the content fails with it

    // The subclient's configuration (its name, last backup, the server's XML
    // replies and its raw filter lists). A file-system subclient's object is
    // also its configuration (SubclientConf); other types are not.
    bool fileSystem = true;
    std::string name;
    int nameResult = 0;
    unsigned long long clientId = 0, instanceId = 0, backupsetId = 0; // its application id's numbers
    long long lastBackupStartTime = 0; // Unix seconds
    int lastBackupResult = 0;
    std::string backupsetContentReply;  // XML text of the backup set's content
    std::string extensionGroupingReply; // XML text of the file types and extensions
    int backupsetResult = 0;
    std::string modifiedFilesReply;     // XML text of the files added since a time
    int modifiedFilesResult = 0;
    std::map<int, std::vector<std::string>> filters; // raw filter lists by type (2 to 5)
    std::map<int, int> filterResults;                // non-zero: reading that type fails with it
    std::string jobResultsDirectory;                 // what GetSubclientDir writes
    std::string guid;                                // the subclient's GUID text (getGUIDStr)

    // The configuration at earlier times, by the Unix time it took effect: a
    // configuration positioned at a date answers the latest entry at or
    // before it, else the lists above (filters, nodirs).
    std::map<long long, SCentralServerConfigAsOf> history;
    std::vector<std::string> nodirs; // the no-directories list (FSSubclientConf::nodirs)
    int nodirsResult = 0;            // non-zero: FSSubclientConf::nodirs fails (negative result)
    int fsLoadResult = 0;            // non-zero: FSSubclientConf::load fails (negative result)
    bool clientReadable = true;      // false: ApplicationId::getClient has no client record

    // Subclient properties. The stored backup reference times (a serialized
    // NAS::Backup_ReferenceTimesList; empty when not stored) and the failure
    // of copying them out.
    std::string referenceTimes;
    int referenceTimesCopyResult = 0;
    // The force-full-scan property; unset reads as 524289 (0x80001).
    bool forceFullScanSet = false;
    std::string forceFullScan;
    int forceFullScanReadResult = 0;  // non-zero: reading the property fails with it
    int forceFullScanWriteResult = 0; // non-zero: writing fails with it (the value is kept)
    // The preserve-access-times property and the failure of reading it.
    bool preserveFileAccessTimes = false;
    int preserveFileAccessTimesResult = 0;
    // Whether the subclient's client is indexed with indexing V2, and the
    // failure of reading the client's properties.
    bool indexingV2 = true;
    int indexingV2Result = 0;
};

// What the stand-ins were last asked, for tests to check.
struct SCentralServerRequests {
    unsigned long long backupsetIds[5] = {0, 0, 0, 0, 0}; // the five ids of getFSBackupsetContent
    long long backupsetQueryTime = -1;   // its query time, Unix seconds (-1: never asked)
    bool backupsetFlag = false;
    std::string modifiedFileRequest;     // the serialized request text
    long long filterDate = -1;           // the date last set on a configuration, Unix seconds
    std::vector<int> filterReads;        // the filter types read, in order
    std::string jobResultsClient;        // the client name GetSubclientDir was given
    unsigned long jobResultsPlexonId = 0;
    unsigned long referenceTimesRemoved = 0; // removeBkpRefTime calls
    std::vector<std::string> forceFullScanWrites; // every value written, in order
    std::string configTextAsked;          // the last text a configuration's getConfigText gave
    // Every KXClient::getNetworkHostname, in order: the client asked, by its
    // name, or "#<id>" for a client made from an id.
    std::vector<std::string> networkHostnameClients;
};

// An additional setting of the server for a client (AdvancedSettingsHelper).
struct SCentralServerSetting {
    int value = 0;
    int result = 0; // non-zero: reading it fails with it
};

// One job option written through App_MiscOptions::setMiscOption.
struct SCentralServerMiscOption {
    long long jobId = 0;
    int option = 0;
    int value1 = 0;
    int value2 = 0;
    bool textNull = false;
    unsigned int plexonId = 0;
};

// One read of an additional setting, as it was asked.
struct SCentralServerSettingRead {
    int clientId = 0;
    int number = 0;
    std::string name;
    std::string table;
};

// One client as the server knows it, by client name: its id and the paths of
// its database instances (one list of paths per instance).
struct SCentralServerClient {
    unsigned long long clientId = 0;
    std::vector<std::vector<std::string>> databasePaths;
    int databasePathsResult = 0; // non-zero: asking for the database paths fails with it
    std::string jobResultsDirectory; // what KXClient::getjobResultDirectory answers
    int jobResultsResult = 0;        // non-zero: asking for it fails with it
    int backupSetListResult = 0;     // non-zero: listing its backup sets fails with it
    std::string networkHostname;     // what KXClient::getNetworkHostname answers
    int networkHostnameResult = 0;   // non-zero: asking for it fails with it
};

// One backup set as the server knows it, by backup-set id: whose it is (the
// client id and application type its listing is asked by), its name and
// flags, and its subclients in their listed order. A subclient may stand in
// several backup sets.
struct SCentralServerBackupSet {
    unsigned int clientId = 0;
    unsigned int appType = 0;
    std::string name;
    unsigned int flags = 0;
    std::vector<std::pair<unsigned int, std::string>> subclients; // id and name
    int subclientListResult = 0; // non-zero: listing its subclients fails with it
};

// One call of a stored procedure (App_ExecuteSP::executeStoredProcedure).
struct SStoredProcedureCall {
    unsigned long procedure = 0;
    std::string request; // the request's XML text as sent
    int result = 0;      // what the call answered
};
// A test's stand-in for a stored procedure: request text in, reply text out,
// 0 for success.
typedef std::function<int(const std::string& request, std::string& reply)> StoredProcedureHandler;

// One call of the replication adapter (appmanager/MirrorflowReplication.h)
// or one switch of the message cache, in the order they came: the operation
// ("getSiteReplication", "setSiteReplication", "cacheOn", "cacheOff"), the
// request or record sent as XML text, and the result answered.
struct SSiteReplicationCall {
    std::string operation;
    std::string text;
    int result = 0;
};

class CCentralServerWorld {
public:
    static CCentralServerWorld& Get();

    // Forgets every record and every count.
    void Reset();
    // Adds or replaces the subclient's record.
    void DefineSubclient(unsigned long subclientId, const SCentralServerSubclient& subclient);
    // A copy of the record; false when the server does not know the id.
    bool FindSubclient(unsigned long subclientId, SCentralServerSubclient& subclient) const;
    // Changes the record in place under the world's lock; false (and nothing
    // done) when the server does not know the id.
    template <class F> bool UpdateSubclient(unsigned long subclientId, F update)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_subclients.find(subclientId);
        if (it == m_subclients.end()) return false;
        update(it->second, m_requests);
        return true;
    }

    // Additional settings by client id and name.
    void DefineSetting(unsigned long long clientId, const std::string& name, const SCentralServerSetting& setting);
    // 0 with the value, the setting's failure, or 1168 when it is not set.
    int AnswerSetting(const SCentralServerSettingRead& read, int& value);
    std::vector<SCentralServerSettingRead> SettingReads() const;
    // Job options: every setMiscOption answers result from now on (0 until set).
    void FailMiscOptions(int result);
    int AnswerMiscOption(const SCentralServerMiscOption& option);
    std::vector<SCentralServerMiscOption> MiscOptions() const;

    // Fills the content with the subclient's entries, appending to what it
    // holds, and counts the read: 0, the record's content result, or 1168
    // for a subclient the server does not know (nothing is added then).
    int ReadContent(unsigned long subclientId, BackupContent& content);
    // How often the subclient's content was read since the last reset.
    unsigned long ContentReads(unsigned long subclientId) const;

    // The requests the configuration stand-ins were given, since the last reset.
    SCentralServerRequests Requests() const;
    template <class F> void Record(F update)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        update(m_requests);
    }
    // Adds or replaces the client's record.
    void DefineClient(const std::string& clientName, const SCentralServerClient& client);
    // A copy of the record; false when the server does not know the name.
    bool FindClient(const std::string& clientName, SCentralServerClient& client) const;
    // A copy of the record of the client with that id; false when none has it.
    bool FindClientById(unsigned long long clientId, SCentralServerClient& client) const;
    // Adds or replaces the backup set's record.
    void DefineBackupSet(unsigned int backupSetId, const SCentralServerBackupSet& backupSet);
    // The ids of the backup sets of a client and application type, in id order.
    std::vector<unsigned int> BackupSetsOf(unsigned int clientId, unsigned int appType) const;
    // A copy of the record; false when the server does not know the id.
    bool FindBackupSet(unsigned int backupSetId, SCentralServerBackupSet& backupSet) const;

    // Stored procedures by number. A procedure without a handler answers
    // 1168 and leaves the reply untouched; every call is recorded.
    void SetStoredProcedure(unsigned long procedure, const StoredProcedureHandler& handler);
    int AnswerStoredProcedure(unsigned long procedure, const std::string& request, std::string& reply);
    std::vector<SStoredProcedureCall> StoredProcedureCalls() const;

    // Site replication records as XML texts of App::MirrorflowReplicationInfo,
    // by the task id that a request's subtask names; replaces the task's list.
    void DefineSiteReplications(unsigned long long taskId, const std::vector<std::string>& records);
    std::vector<std::string> SiteReplications(unsigned long long taskId) const;
    // The results the next calls of an operation ("getSiteReplication",
    // "setSiteReplication") answer, one per call in order; 0 once used up.
    void ScriptSiteReplicationResults(const std::string& operation, const std::vector<int>& results);
    // Used by the adapter: the next scripted result of the operation.
    int NextSiteReplicationResult(const std::string& operation);
    // Used by the adapter: records a call (or a cache switch) in order.
    void RecordSiteReplicationCall(const SSiteReplicationCall& call);
    // Used by the adapter: a record sent with result 0 replaces the stored
    // record of the same replication id, wherever it is stored.
    void StoreSentSiteReplication(long long replicationId, const std::string& record);
    std::vector<SSiteReplicationCall> SiteReplicationCalls() const;

private:
    CCentralServerWorld() {}

    mutable std::mutex m_lock; // guards the maps and the requests
    std::map<unsigned long, SCentralServerSubclient> m_subclients;
    std::map<unsigned long, unsigned long> m_contentReads;
    std::map<std::string, SCentralServerClient> m_clients;
    std::map<unsigned int, SCentralServerBackupSet> m_backupSets;
    SCentralServerRequests m_requests;
    std::map<std::pair<unsigned long long, std::string>, SCentralServerSetting> m_settings;
    std::vector<SCentralServerSettingRead> m_settingReads;
    int m_miscOptionResult = 0;
    std::vector<SCentralServerMiscOption> m_miscOptions;
    std::map<unsigned long, StoredProcedureHandler> m_storedProcedures;
    std::vector<SStoredProcedureCall> m_storedProcedureCalls;
    std::map<unsigned long long, std::vector<std::string>> m_siteReplications;
    std::map<std::string, std::vector<int>> m_siteReplicationResults;
    std::vector<SSiteReplicationCall> m_siteReplicationCalls;
};
