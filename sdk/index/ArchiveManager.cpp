/*
 * Answers archive-manager requests from tables held in one process-wide object. The client methods
 * turn null pointers away with 87 and pass the rest to a matching answer method, which checks for
 * a scripted result before it delivers data. Each world method holds the same non-recursive lock
 * for its whole body, so none of them may call another that locks. Getters return copies, which
 * stay valid after later requests or a reset.
 */
#include "index/ArchiveManager.h"

CArchiveManagerWorld& CArchiveManagerWorld::Get()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static CArchiveManagerWorld world;
    return world;
}

void CArchiveManagerWorld::Reset()
{
    // Each field is put back by hand, so a field added to the class needs a line here or its state
    // carries over into the next use.
    std::lock_guard<std::mutex> guard(m_lock);
    m_afiles.clear();
    m_failures.clear();
    m_requests.clear();
    m_jobs.clear();
    m_jobAfiles.clear();
    m_jobListResult = 0;
    m_afileListResult = 0;
    m_lastAfileListRequest = GetArchFileListForJobListArgsCC_t();
    m_afileByTime.clear();
    m_afileByTimeRequests.clear();
    m_afileJobRequests.clear();
    m_precedenceResult = 0;
    m_precedence = 0;
    m_precedenceRequests.clear();
}

void CArchiveManagerWorld::DefineArchiveFile(const GetAfileInfoRetCC_t& record)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The key takes afileNumber from the record, and look-ups match it against the afileId of the
    // request, with the Plexon id first in both.
    m_afiles[std::make_pair(record.plexonId, record.afileNumber)] = record;
}

void CArchiveManagerWorld::FailArchiveFile(uint64_t afileId, int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Both archive file look-ups, Answer and AnswerAfileJob, consult this map. Only Reset removes
    // an entry: storing 0 does not lift a failure, since the entry still ends the look-up before
    // any data is filled in.
    m_failures[afileId] = result;
}

std::vector<GetAfileInfoArgsCC_t> CArchiveManagerWorld::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

int CArchiveManagerWorld::Answer(const GetAfileInfoArgsCC_t& args, GetAfileInfoRetCC_t& record)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before any check, so requests that fail or find nothing are listed too; calls with
    // null arguments never get this far.
    m_requests.push_back(args);
    auto failure = m_failures.find(args.afileId);
    // A scripted failure wins even when the archive file is defined.
    if (failure != m_failures.end()) return failure->second;
    auto found = m_afiles.find(std::make_pair(args.plexonId, args.afileId));
    if (found == m_afiles.end()) return 1168;
    record = found->second;
    return 0;
}

int ArMgrClientAPI::getAfileInfo(GetAfileInfoArgsCC_t* args, GetAfileInfoRetCC_t* record)
{
    if (args == nullptr || record == nullptr) return 87;
    return CArchiveManagerWorld::Get().Answer(*args, *record);
}

void CArchiveManagerWorld::DefineJob(uint64_t appId, uint64_t jobId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The first job of an application creates its list; a job defined twice is listed twice.
    m_jobs[appId].push_back(jobId);
}

void CArchiveManagerWorld::DefineJobArchiveFile(const GetArchFileListForJobRetCC_t& afile)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_jobAfiles.push_back(afile);
}

void CArchiveManagerWorld::FailJobList(int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_jobListResult = result;
}

void CArchiveManagerWorld::FailArchFileList(int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afileListResult = result;
}

GetArchFileListForJobListArgsCC_t CArchiveManagerWorld::LastArchFileListRequest() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastAfileListRequest;
}

int CArchiveManagerWorld::AnswerJobList(const GetJobListByAppIdArgsCC_t& args, GetJobListByAppIdRetCC_t& jobs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_jobListResult != 0) return m_jobListResult;
    auto found = m_jobs.find(args.appId);
    // An unknown application is a success with nothing appended, unlike an unknown archive file,
    // which gives 1168.
    if (found == m_jobs.end()) return 0;
    for (uint64_t jobId : found->second) {
        JobIdListEl_t element;
        element.jobId = jobId;
        jobs.jobIdList.push_back(element);
    }
    return 0;
}

int CArchiveManagerWorld::AnswerArchFileList(const GetArchFileListForJobListArgsCC_t& args,
                                             std::vector<GetArchFileListForJobRetCC_t>& afiles)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Kept before the failure check, so a failed request can be inspected as well; each request
    // overwrites the one before.
    m_lastAfileListRequest = args;
    if (m_afileListResult != 0) return m_afileListResult;
    // The outer loop follows the request, the inner one the order of definition. With files
    // defined for jobs 5, 7, 5, a request for {7, 5} yields the file of 7 and then both of 5. A
    // job named twice has its files appended twice, and one without files adds nothing. Only
    // jobIdList selects; the Plexon id of the request is not compared.
    for (uint64_t jobId : args.jobIdList)
        for (const GetArchFileListForJobRetCC_t& afile : m_jobAfiles)
            if (afile.jobId == jobId) afiles.push_back(afile);
    return 0;
}

void CArchiveManagerWorld::SetAfileIdByTime(uint64_t appId, int result, const GetAfileIdByTimeRetDS_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the earlier script of the application; the result and the answer are stored as a
    // pair so that they change together.
    m_afileByTime[appId] = std::make_pair(result, answer);
}

std::vector<GetAfileIdByTimeArgsDS_t> CArchiveManagerWorld::AfileIdByTimeRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_afileByTimeRequests;
}

std::vector<GetAfileInfoArgs_t> CArchiveManagerWorld::AfileJobRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_afileJobRequests;
}

int CArchiveManagerWorld::AnswerAfileIdByTime(const GetAfileIdByTimeArgsDS_t& args, GetAfileIdByTimeRetDS_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afileByTimeRequests.push_back(args);
    auto found = m_afileByTime.find(args.appId);
    if (found == m_afileByTime.end()) return 1;
    // The scripted ids reach the caller only with result 0; with any other result the caller's
    // answer stays as it was.
    if (found->second.first == 0) answer = found->second.second;
    return found->second.first;
}

int CArchiveManagerWorld::AnswerAfileJob(const GetAfileInfoArgs_t& args, GetAfileInfoRet_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_afileJobRequests.push_back(args);
    auto failure = m_failures.find(args.afileId);
    if (failure != m_failures.end()) return failure->second;
    auto found = m_afiles.find(std::make_pair(args.plexonId, args.afileId));
    if (found == m_afiles.end()) return 1168;
    // Uses the same records as Answer but hands out the job id alone, so one DefineArchiveFile
    // serves both interfaces.
    answer.jobId = found->second.jobId;
    return 0;
}

int ArMgrClientAPI::getJobListByAppId(GetJobListByAppIdArgsCC_t* args, GetJobListByAppIdRetCC_t* jobs)
{
    if (args == nullptr || jobs == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerJobList(*args, *jobs);
}

int ArMgrClientAPI::getArchFileListForJobList(GetArchFileListForJobListArgsCC_t* args,
                                              std::vector<GetArchFileListForJobRetCC_t>* afiles)
{
    if (args == nullptr || afiles == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerArchFileList(*args, *afiles);
}

void CArchiveManagerWorld::ScriptCopyPrecedence(int result, uint64_t precedence)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Both values change under one lock, so a concurrent request cannot pair a new result with an
    // old precedence.
    m_precedenceResult = result;
    m_precedence = precedence;
}

std::vector<ConvertCopyIdToCopyPrecedenceArgsCC_t> CArchiveManagerWorld::CopyPrecedenceRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_precedenceRequests;
}

int CArchiveManagerWorld::AnswerCopyPrecedence(const ConvertCopyIdToCopyPrecedenceArgsCC_t& args,
                                               ConvertCopyIdToCopyPrecedenceRetCC_t& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_precedenceRequests.push_back(args);
    // The precedence is written only on success, while the request is recorded either way.
    if (m_precedenceResult == 0) answer.copyPrecedence = m_precedence;
    return m_precedenceResult;
}

int ArMgrClientAPI::convertCopyIdToCopyPrecedence(ConvertCopyIdToCopyPrecedenceArgsCC_t* args,
                                                  ConvertCopyIdToCopyPrecedenceRetCC_t* answer)
{
    if (args == nullptr || answer == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerCopyPrecedence(*args, *answer);
}

int ArchiveManagerDS::getAfileIdByTime(GetAfileIdByTimeArgsDS_t* args, GetAfileIdByTimeRetDS_t* answer)
{
    // Checked before the pointers are dereferenced, so a rejected call leaves no trace among the
    // recorded requests.
    if (args == nullptr || answer == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerAfileIdByTime(*args, *answer);
}

int ArchiveManagerDS::getAfileInfo(GetAfileInfoArgs_t* args, GetAfileInfoRet_t* answer)
{
    if (args == nullptr || answer == nullptr) return 87;
    return CArchiveManagerWorld::Get().AnswerAfileJob(*args, *answer);
}
