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

// The request of the archive-file lookup by time. The meaning of the two
// flags and the two 32-bit values belongs to the archive manager; callers set
// them as the archive manager's users do.
struct GetAfileIdByTimeArgsDS_t {
    uint64_t appId = 0;
    uint64_t plexonId = 0;
    int64_t afileType = 0;
    uint64_t time = 0;
    uint64_t copyId = 0;
    uint8_t flagA = 1;
    uint8_t flagB = 0;
    int32_t valueA = -1;
    int32_t valueB = 0;
    uint64_t reserved[4] = {0, 0, 0, 0};
};

// The archive file found: its three ids (the second is its archive group
// number) and the copy it lies on.
struct GetAfileIdByTimeRetDS_t {
    uint32_t afileId = 0;
    uint32_t aGroupNumber = 0;
    uint32_t afileNumber = 0;
    uint64_t reserved = 0;
    uint64_t copyId = 0; // the low 32 bits are the copy id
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
    // The scripted result and precedence (0 and 0 unless scripted); 87 for
    // null arguments.
    int convertCopyIdToCopyPrecedence(ConvertCopyIdToCopyPrecedenceArgsCC_t* args,
                                      ConvertCopyIdToCopyPrecedenceRetCC_t* answer);
};

// The archive manager's data-server interface: the archive file of a
// subclient by time.
class ArchiveManagerDS {
public:
    // The scripted result (0 found, 1 no archive file, 2 database error, any
    // other failure) with the scripted record on 0; 1 unless scripted; 87 for
    // null arguments. The answer is untouched unless the result is 0.
    int getAfileIdByTime(GetAfileIdByTimeArgsDS_t* args, GetAfileIdByTimeRetDS_t* answer);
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

    // The answer of every getAfileIdByTime from now on.
    void ScriptAfileIdByTime(int result, const GetAfileIdByTimeRetDS_t& answer);
    std::vector<GetAfileIdByTimeArgsDS_t> AfileIdByTimeRequests() const;
    int AnswerAfileIdByTime(const GetAfileIdByTimeArgsDS_t& args, GetAfileIdByTimeRetDS_t& answer);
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
    int m_afileByTimeResult = 1;
    GetAfileIdByTimeRetDS_t m_afileByTime;
    std::vector<GetAfileIdByTimeArgsDS_t> m_afileByTimeRequests;
    int m_precedenceResult = 0;
    uint64_t m_precedence = 0;
    std::vector<ConvertCopyIdToCopyPrecedenceArgsCC_t> m_precedenceRequests;
};
