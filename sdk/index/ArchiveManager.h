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

class ArMgrClientAPI {
public:
    // 0 with the record of the archive file (args->plexonId, args->afileId);
    // the scripted failure, or 1168 for an archive file the world does not
    // know, with the record untouched.
    int getAfileInfo(GetAfileInfoArgsCC_t* args, GetAfileInfoRetCC_t* record);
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

private:
    CArchiveManagerWorld() {}

    mutable std::mutex m_lock; // guards everything below
    std::map<std::pair<uint64_t, uint64_t>, GetAfileInfoRetCC_t> m_afiles; // (plexon id, afile number)
    std::map<uint64_t, int> m_failures;
    std::vector<GetAfileInfoArgsCC_t> m_requests;
};
