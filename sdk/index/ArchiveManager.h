// The archive manager's client as far as the job-info publishers ask it
// anything: the record of one archive file. The answers come from the
// process-wide archive-manager world below, which tests fill per job with the
// archive files the job wrote and reset (zutest::CScopedIndexingService in
// testing/IndexingServiceTesting.h). Safe for use by several threads at once:
// one lock guards the world.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct GetAfileInfoArgsCC_t {
    uint64_t afileId = 0;
    uint64_t reserved = 0; // callers pass 0
    uint64_t plexonId = 0;
};

// The archive file record. The first three numbers identify the archive file
// and are published in that order.
struct GetAfileInfoRetCC_t {
    uint64_t afileNumber = 0;
    uint64_t aGroupNumber = 0;
    uint64_t plexonId = 0;
    uint64_t appId = 0;
    uint64_t backupLevel = 0; // the low 32 bits are the job's backup level
    uint64_t creationTime = 0;
    uint64_t creationTimeExtra = 0; // published beside the creation time
    uint64_t jobId = 0;
};

// The jobs of an application, oldest first as the archive manager lists them.
struct GetJobListByAppIdArgsCC_t {
    uint64_t appId = 0;
};

struct JobIdListEl_t {
    uint64_t jobId = 0;
    uint64_t reserved = 0;
};

struct GetJobListByAppIdRetCC_t {
    std::vector<JobIdListEl_t> jobIdList;
};

struct GetArchFileListForJobListArgsCC_t {
    uint64_t plexonId = 0;
    std::vector<uint64_t> jobIdList;
    std::vector<int> intList;
    uint64_t last = 0;
};

// One archive file of a job list. Members not named for their use carry
// nothing the library reads.
struct GetArchFileListForJobRetCC_t {
    uint64_t reserved1 = 0;
    uint64_t jobId = 0;
    uint64_t reserved3 = 0;
    uint64_t afileId = 0;
    uint64_t reserved5 = 0;
    uint64_t backupType = 0; // 1 is a full backup
    uint64_t fileType = 0;
    uint64_t creationTime = 0;
    uint64_t reserved9 = 0;
    uint32_t flags = 0;
    bool isSnap = false; // the archive file belongs to a snapshot backup
    std::string name;
};

struct ConvertCopyIdToCopyPrecedenceArgsCC_t {
    uint64_t aGroupNumber = 0;
    int64_t copyId = 0;
};

struct ConvertCopyIdToCopyPrecedenceRetCC_t {
    uint64_t copyPrecedence = 0;
};

class ArMgrClientAPI {
public:
    // 0 with the record of the archive file (args->plexonId, args->afileId);
    // the scripted failure, or 1168 for an archive file the world does not
    // know, with the record untouched.
    int getAfileInfo(GetAfileInfoArgsCC_t* args, GetAfileInfoRetCC_t* record);
    // 0 with the application's jobs appended in the order they were defined
    // (none for an application without jobs), or the scripted failure.
    int getJobListByAppId(GetJobListByAppIdArgsCC_t* args, GetJobListByAppIdRetCC_t* jobs);
    // 0 with the listed archive files of the named jobs appended, job by job
    // in the order of the request, or the scripted failure.
    int getArchFileListForJobList(GetArchFileListForJobListArgsCC_t* args,
                                  std::vector<GetArchFileListForJobRetCC_t>* afiles);
    // The scripted result and precedence (0 and 0 unless scripted); 87 for
    // null arguments.
    int convertCopyIdToCopyPrecedence(ConvertCopyIdToCopyPrecedenceArgsCC_t* args,
                                      ConvertCopyIdToCopyPrecedenceRetCC_t* answer);
};

// The archive manager's data-server interface: the archive file of an
// application at a time, and an archive file's job.
// The request of the lookup by time. The meaning of the switches and the two
// 32-bit members belongs to the archive manager; callers set every member as
// its users do, so the defaults below (the archive manager's own) never reach
// a lookup.
struct GetAfileIdByTimeArgsDS_t {
    uint64_t appId = 0;
    uint64_t plexonId = 0;
    int64_t afileType = 0;
    uint64_t time = 0;
    uint64_t copyId = 0;
    uint8_t switch1 = 1;
    uint8_t switch2 = 0;
    int32_t next = -1;
    uint32_t switch3 = 0;
    uint64_t reserved[4] = {0, 0, 0, 0};
};

// The archive file found: its three 32-bit ids (the second is its archive
// group number), the copy it lies on (the low 32 bits are the copy id) and
// the Plexon id it was asked under.
struct GetAfileIdByTimeRetDS_t {
    uint32_t afileId = 0;
    uint32_t aGroupNumber = 0;
    uint32_t afileNumber = 0;
    uint64_t reserved = 0;
    uint64_t copyId = 0;
    uint64_t plexonId = 0;
};

struct GetAfileInfoArgs_t {
    uint64_t afileId = 0;
    uint64_t number2 = 0;
    uint64_t plexonId = 0;
    uint64_t copyId = 0;
    uint64_t number5 = 0;
    uint64_t number6 = 1;
    std::string text;
};

struct GetAfileInfoRet_t {
    uint64_t jobId = 0;
};

class ArchiveManagerDS {
public:
    // 0 an archive file was found (its ids in the answer), 1 none exists,
    // 2 a database failure, or another scripted result; see the world.
    int getAfileIdByTime(GetAfileIdByTimeArgsDS_t* args, GetAfileIdByTimeRetDS_t* answer);
    // 0 with the job id of a defined archive file (args->plexonId,
    // args->afileId); its scripted failure or 1168 otherwise.
    int getAfileInfo(GetAfileInfoArgs_t* args, GetAfileInfoRet_t* answer);
};

class CArchiveManagerWorld {
public:
    static CArchiveManagerWorld& Get();

    // Forgets every archive file, failure and recorded request.
    void Reset();
    // An archive file of a job (record.jobId), known from now on under
    // (record.plexonId, record.afileNumber); replaces an earlier definition.
    void DefineArchiveFile(const GetAfileInfoRetCC_t& record);
    // Asking for that archive file (any Plexon id) fails with result from now on.
    void FailArchiveFile(uint64_t afileId, int result);
    // Every getAfileInfo request since the last reset, in call order.
    std::vector<GetAfileInfoArgsCC_t> Requests() const;

    int Answer(const GetAfileInfoArgsCC_t& args, GetAfileInfoRetCC_t& record);

    // The jobs of an application, appended in order.
    void DefineJob(uint64_t appId, uint64_t jobId);
    // An archive file of a job as the job-list request answers it.
    void DefineJobArchiveFile(const GetArchFileListForJobRetCC_t& afile);
    // Every job-list / archive-file-list request answers result from now on.
    void FailJobList(int result);
    void FailArchFileList(int result);
    // The last archive-file-list request (default-made before any).
    GetArchFileListForJobListArgsCC_t LastArchFileListRequest() const;
    int AnswerJobList(const GetJobListByAppIdArgsCC_t& args, GetJobListByAppIdRetCC_t& jobs);
    int AnswerArchFileList(const GetArchFileListForJobListArgsCC_t& args,
                           std::vector<GetArchFileListForJobRetCC_t>& afiles);

    // What getAfileIdByTime answers for an application from now on; an
    // application never scripted has no archive file (1).
    void SetAfileIdByTime(uint64_t appId, int result, const GetAfileIdByTimeRetDS_t& answer = GetAfileIdByTimeRetDS_t());
    std::vector<GetAfileIdByTimeArgsDS_t> AfileIdByTimeRequests() const;
    std::vector<GetAfileInfoArgs_t> AfileJobRequests() const;
    int AnswerAfileIdByTime(const GetAfileIdByTimeArgsDS_t& args, GetAfileIdByTimeRetDS_t& answer);
    int AnswerAfileJob(const GetAfileInfoArgs_t& args, GetAfileInfoRet_t& answer);
    // The answer of every convertCopyIdToCopyPrecedence from now on.
    void ScriptCopyPrecedence(int result, uint64_t precedence);
    std::vector<ConvertCopyIdToCopyPrecedenceArgsCC_t> CopyPrecedenceRequests() const;
    int AnswerCopyPrecedence(const ConvertCopyIdToCopyPrecedenceArgsCC_t& args,
                             ConvertCopyIdToCopyPrecedenceRetCC_t& answer);

private:
    CArchiveManagerWorld() {}

    mutable std::mutex m_lock; // guards everything below
    std::map<std::pair<uint64_t, uint64_t>, GetAfileInfoRetCC_t> m_afiles; // (plexon id, afile number)
    std::map<uint64_t, int> m_failures;
    std::vector<GetAfileInfoArgsCC_t> m_requests;
    std::map<uint64_t, std::vector<uint64_t>> m_jobs; // by application id
    std::vector<GetArchFileListForJobRetCC_t> m_jobAfiles;
    int m_jobListResult = 0;
    int m_afileListResult = 0;
    GetArchFileListForJobListArgsCC_t m_lastAfileListRequest;
    std::map<uint64_t, std::pair<int, GetAfileIdByTimeRetDS_t>> m_afileByTime; // by application id
    std::vector<GetAfileIdByTimeArgsDS_t> m_afileByTimeRequests;
    std::vector<GetAfileInfoArgs_t> m_afileJobRequests;
    int m_precedenceResult = 0;
    uint64_t m_precedence = 0;
    std::vector<ConvertCopyIdToCopyPrecedenceArgsCC_t> m_precedenceRequests;
};
