/*
 * Gathers what is needed to commit an earlier job: its file names, the restart offset of each
 * collect file and its directory-change file. The constructor derives the names,
 * FindOffsetDataFromRestartMapFile fills a map from collect id to path and offset,
 * GetRestartString fetches the job manager's string, and ParseRestartString lays that string's
 * offsets over the map. This order matters, because parsing changes only ids already in the map.
 * CommitDirChange and CopyDirChange work on files alone and do not use the map.
 */
#include "jobstate/ScanCommitJobs.h"

#include "config/PlatformAccessors.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "jobclient/JobClient.h"
#include "jobstate/ScanCommitJobsPrivate.h"
#include "logging/LogWriter.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace commitfiles;

namespace {

// These four types use the "Tot" files of the results folder; any other type uses the "Inc" files.
bool IsFullJobType(long jobType) { return jobType == 1 || jobType == 64 || jobType == 128 || jobType == 16384; }

// The restart-offset files are read in pieces of this size, each piece a line.
const int s_restartMapLineBuffer = 2060;

} // namespace

// Stores the arguments first and then derives the names from them. Commit job 42 of a full type
// gets "Commit_J42_Collect.kxf", "restartMapTot" and the prefix "CollectTot", all in the results
// folder.
ScanCommitJobs::ScanCommitJobs(const std::string& serverHostName, LONGLONG jobId, LONGLONG carryForwardJobId,
                               LONGLONG synthFullJobId, LONGLONG commitJobId, long jobType,
                               const std::string& jobResultsFolder, EDirChangeMethod dirChangeMethod,
                               const std::string& prevDirChangeFile, bool carryForwardForSynthFull)
    : m_ptrPrivate(boost::make_shared<ScanCommitJobsPrivate>())
{
    ScanCommitJobsPrivate& d = *m_ptrPrivate;
    d.m_strServerHostName = serverHostName;
    d.m_llJobId = jobId;
    d.m_llCarryForwardJobId = carryForwardJobId;
    d.m_llSynthFullJobId = synthFullJobId;
    d.m_llCommitJobId = commitJobId;
    d.m_lJobType = jobType;
    d.m_strJobResultsFolder = jobResultsFolder;
    d.m_eDirChangeMethod = dirChangeMethod;
    d.m_strPrevDirChangeFile = prevDirChangeFile;
    d.m_bCarryForwardForSynthFull = carryForwardForSynthFull;

    d.m_strPrevDirChangeContainer = CreateDirChangeContainerNameFromFileName(prevDirChangeFile);
    // Converted to long long because the names are formatted with %lld.
    const long long id = static_cast<long long>(commitJobId);
    const std::string& j = jobResultsFolder;
    d.m_strCommitTempFile = InFolder(j, s_strTempCommitFileName);
    d.m_strCommitCollectFile = InFolder(j, FXString::Format("Commit_J%lld_Collect.kxf", id));
    d.m_strCommitDirChangeContainer = InFolder(j, FXString::Format("Commit_J%lld_DirChange.db", id));
    d.m_strCommitDirChangeFile = InFolder(j, FXString::Format("Commit_J%lld_DirChange.kxf", id));
    const bool full = IsFullJobType(jobType);
    d.m_strRestartMapFile = InFolder(j, full ? "restartMapTot" : "restartMapInc");
    d.m_strFileExtentRestartFile = InFolder(j, full ? "FileExtentrestartFileTot" : "FileExtentrestartFileInc");
    d.m_strCollectFilePrefix = InFolder(j, full ? "CollectTot" : "CollectInc");
    // IsCommitJobTypeFull reads the stored job type, so the assignment of m_lJobType above must
    // come before this line.
    d.m_strFileExtentEligibleCollectPrefix =
        InFolder(j, IsCommitJobTypeFull() ? "FileExtentEligibleNumColTot" : "FileExtentEligibleNumColInc");
    d.m_strFileExtentCollectPrefix = InFolder(j, IsCommitJobTypeFull() ? "FileExtentNumColTot" : "FileExtentNumColInc");
}

ScanCommitJobs::~ScanCommitJobs() { m_ptrPrivate.reset(); }

bool ScanCommitJobs::IsCommitJobTypeFull() { return IsFullJobType(m_ptrPrivate->m_lJobType); }

std::string ScanCommitJobs::GetCommitFileName() const { return m_ptrPrivate->m_strCommitCollectFile; }

std::string ScanCommitJobs::GetCommitDirChangeFileName() const { return m_ptrPrivate->m_strCommitDirChangeFile; }

// Reads one or two restart-offset files into the map. A file that cannot be opened or read ends
// the call with an error, and entries stored until then stay in the map.
CZuError ScanCommitJobs::FindOffsetDataFromRestartMapFile()
{
    ScanCommitJobsPrivate& d = *m_ptrPrivate;
    std::vector<std::pair<std::string, std::string>> files; // restart-offset file, collect prefix
    files.emplace_back(d.m_strRestartMapFile, d.m_strCollectFilePrefix);
    // The extent file is optional and added only if it exists; the main file is added untested, so
    // its absence becomes an open error. Its place after the main file gives the main file's
    // records precedence.
    if (d.m_bExtentBackup && FXPath::DoesPathExist(d.m_strFileExtentRestartFile))
        files.emplace_back(d.m_strFileExtentRestartFile, d.m_strFileExtentCollectPrefix);

    for (const auto& file : files) {
        const std::string& path = file.first;
        KXLOG(0, "Processing [%s]", path.c_str());
        auto_fileptr f;
        CZuError e = FXFile::kxfopen(f, path, "r");
        if (e.IsError()) {
            KXLOG(0, "Failed to open file %s for reading, error=%s", path.c_str(), e.AsString().c_str());
            return e.Push(FXLOC, "Failed to open file %s for reading", path.c_str());
        }
        char line[s_restartMapLineBuffer];
        // Cleared so that an error left by earlier work is not reported for this file; if a failed
        // read sets none, EIO is used.
        errno = 0;
        while (fgets(line, sizeof line, f.get()) != nullptr) {
            int collectId = 0;
            long offset = 0;
            // A line that does not begin with two numbers is skipped without an error; "7 4096"
            // gives id 7 and offset 4096.
            if (sscanf(line, "%d %ld", &collectId, &offset) != 2) continue;
            KXLOG(7, "RestartMap file, CollectId=%d, Offset=%ld", collectId, offset);
            LONGLONG restartOffset = offset;
            // -1 becomes -999 and 0 becomes -1, while other offsets stay. The else keeps the steps
            // apart: otherwise a 0 turned into -1 could be turned again into -999.
            if (restartOffset == -1)
                restartOffset = -999;
            else if (restartOffset == 0)
                restartOffset = -1;
            // The prefix belongs to the file being read, so id 7 from "restartMapInc" gives
            // "CollectInc7.kxf".
            const std::string collectPath = FXString::Format("%s%d.kxf", file.second.c_str(), collectId);
            // The first record of an id wins, across both files.
            d.m_mapRestartOffsets.emplace(collectId, CRestartMapFileEntry(collectPath, restartOffset));
        }
        // A read that failed is not the end of the file: the records after it
        // would be lost and their collects never committed.
        if (ferror(f.get()))
            return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Failed to read file %s", path.c_str());
    }
    return CZuError::Success();
}

CZuError ScanCommitJobs::GetRestartString()
{
    ScanCommitJobsPrivate& d = *m_ptrPrivate;
    const long long commitJobId = static_cast<long long>(d.m_llCommitJobId);
    KXPI_Brantle brantle;
    KXPI_Zeverodor zeverodor;
    // Type 1 needs both conditions, the first platform invalid and the second not; every other
    // combination gives 4.
    const int platformType = (KXPI_PlatformBase::invalidKXPlatform(brantle) != 0 &&
                              KXPI_PlatformBase::invalidKXPlatform(zeverodor) == 0)
                                 ? 1
                                 : 4;
    KXJobClient jobClient;
    if (!jobClient.init(d.m_strServerHostName.c_str(), d.m_llCommitJobId, platformType))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to Init Job Client for committed job, CommitJobId=[%lld]",
                                       commitJobId);
    if (!jobClient.getRestartString(&d.m_strRestartString, 0))
        return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                       "Failed to get the restart string for the committed job, CommitJobId=[%lld]",
                                       commitJobId);
    // An empty string is an error here, because parsing it would succeed and leave all offsets as
    // they were.
    if (d.m_strRestartString.empty())
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Restart string is empty for the committed job, CommitJobId=[%lld]",
                                       commitJobId);
    KXLOG(0, "RestartString=[%s]", d.m_strRestartString.c_str());
    return CZuError::Success();
}

// Cuts the string at the first colon and hands the text after each "-o " to FurtherParse. "-o
// 3|100@4|-1 -o 5|0:x" gives the groups "3|100@4|-1 " and "5|0", so ids 3, 4 and 5, if in the map,
// get 100, -999 and 0. Text before the first mark is ignored, and a string without a mark changes
// nothing.
CZuError ScanCommitJobs::ParseRestartString()
{
    ScanCommitJobsPrivate& d = *m_ptrPrivate;
    const size_t colon = d.m_strRestartString.find(':');
    // Shortens the stored string itself; a second run finds no colon and parses the same text.
    if (colon != std::string::npos) d.m_strRestartString.erase(colon);
    const std::string& text = d.m_strRestartString;
    static const std::string s_groupMark = "-o ";
    for (size_t p = text.find(s_groupMark); p != std::string::npos;) {
        // The search starts behind the current mark, or it would find the same one again; the last
        // group runs to the end of the text.
        const size_t q = text.find(s_groupMark, p + s_groupMark.size());
        const size_t end = q == std::string::npos ? text.size() : q;
        CZuError e = FurtherParse(text.substr(p + s_groupMark.size(), end - p - s_groupMark.size()));
        if (e.IsError()) return e.Push(FXLOC);
        p = q;
    }
    for (const auto& entry : d.m_mapRestartOffsets)
        KXLOG(0, "Restart string, CollectId=[%d], RestartOffset=[%lld]", entry.first,
              static_cast<long long>(entry.second.m_llRestartOffset));
    return CZuError::Success();
}

// Splits a group at "@" and applies the items in order. The first bad item stops the work, but
// offsets set by the items before it remain.
CZuError ScanCommitJobs::FurtherParse(const std::string& group)
{
    std::vector<std::string> items;
    FXString::Split(group, "@", items, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        std::string item = items[i];
        // The last item of a group can end with the space that stood before the next "-o ".
        FXString::TrimWhiteSpace(item);
        CZuError e = FindColIdsAndOffset(item);
        if (e.IsError())
            return e.Push(FXLOC, "SearchString=[%s], Item=[%llu]", group.c_str(), static_cast<unsigned long long>(i));
    }
    return CZuError::Success();
}

CZuError ScanCommitJobs::FindColIdsAndOffset(const std::string& item)
{
    std::vector<std::string> fields;
    FXString::Split(item, "|", fields, 0);
    // An item needs an id and an offset; fields after the second are ignored.
    if (fields.size() < 2) return FXErrorUtil::ErrorWin32(FXLOC, 13);
    // Base 0 accepts "0x10" as 16 and reads "010" as 8; text that is no number gives 0.
    const int collectId = static_cast<int>(strtol(fields[0].c_str(), nullptr, 0));
    LONGLONG offset = _strtoi64(fields[1].c_str(), nullptr, 0);
    // Only -1 is translated. Unlike in the restart-offset files, a 0 stays 0 here.
    if (offset == -1) offset = -999;
    auto found = m_ptrPrivate->m_mapRestartOffsets.find(collectId);
    // Ids are never added from the string, since an entry also needs the collect path that only
    // the restart-offset files supply.
    if (found == m_ptrPrivate->m_mapRestartOffsets.end()) {
        KXLOG(0, "Ignoring the restart offset for the collect file id [%d] as it belongs to non-data collect file",
              collectId);
        return CZuError::Success();
    }
    // The string's offset replaces the one from the file, and the entry's path stays.
    found->second.m_llRestartOffset = offset;
    return CZuError::Success();
}

// Gives a pending directory-change file its final name when the previous one is missing. The
// container method is tested first and wins if both are selected; with neither there is nothing to
// do.
CZuError ScanCommitJobs::CommitDirChange()
{
    const ScanCommitJobsPrivate& d = *m_ptrPrivate;
    std::string pending;
    std::string final;
    if (d.m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER)) {
        pending = InFolder(d.m_strJobResultsFolder, "DirChangePending.db");
        final = d.m_strPrevDirChangeContainer;
    } else if (d.m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE)) {
        pending = InFolder(d.m_strJobResultsFolder, "DCTmp.kxf");
        final = d.m_strPrevDirChangeFile;
    } else {
        return CZuError::Success();
    }
    // Both conditions are needed: without a pending file there is nothing to rename, and an
    // existing final file must not be replaced.
    if (!FXFile::DoesFileExist(pending) || FXFile::DoesFileExist(final)) return CZuError::Success();
    KXLOG(0, "[%s] found, but previous DirChange [%s] is missing; The previous job might have been committed when pending",
          pending.c_str(), final.c_str());
    CZuError e = CZuUTFOSAPI::rename(pending, final);
    if (e.IsError()) return e.Push(FXLOC, "Failed to rename file [%s] to [%s]", pending.c_str(), final.c_str());
    KXLOG(0, "Renamed [%s] to [%s]; Job will continue", pending.c_str(), final.c_str());
    return CZuError::Success();
}

CZuError ScanCommitJobs::CopyDirChange(const std::string& source, const std::string& target)
{
    // The old target is removed first, and its absence is normal. Any other removal error is only
    // logged, because the copy that follows decides the result.
    CZuError e = FXFile::RemoveFile(target);
    if (e.IsError() && !IsNotFound(e))
        KXLOG(-1, "RemoveFile failed, Name=[%s], error=%s", target.c_str(), e.AsString().c_str());
    e = FXFile::KXCopyFile(source, target, 0);
    if (e.IsError())
        return e.Push(FXLOC, "KXCopyFile failed, FromName=[%s], ToName=[%s], error=%s", source.c_str(), target.c_str(),
                      e.AsString().c_str());
    KXLOG(1, "DirChange copied, From=[%s], To=[%s]", source.c_str(), target.c_str());
    return CZuError::Success();
}
