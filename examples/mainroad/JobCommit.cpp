/*
 * Turns a stopped job's restart map into the inputs of a commit, runs the commit and hands back
 * the lines it yields. One pass over the map's entries builds the offset text and the restart
 * string and links the collect files under their commit names. All of this is in place before the
 * commit file is created, and the uncommitted items are read last. A failing step returns at once
 * and leaves what earlier steps wrote.
 */
#include "mainroad/JobCommit.h"

#include "collectset/RestartMapFileHandler.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "jobclient/JobManagerWorld.h"
#include "jobstate/ScanCommitJobs.h"
#include "mainroad/JobSettling.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// The restart map's offsets: -2 the collect was read to its end, -1 it was
// never started, else the position of its first unread line.
const long long kDoneOffset = -2;

std::string Join(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    FXPath::Append(path, name, 0).IgnoreError(); // a join of two texts: it cannot fail
    return path;
}

} // namespace

CZuError CJobCommit::CommitStoppedJob(const std::string& jobDir, SCommitReport& report)
{
    std::string parent;
    std::string name;
    FXPath::SplitParentPath(jobDir, parent, name).IgnoreError(); // always succeeds
    // At least one character must follow the prefix: "job12" gives job number 12, a bare "job" is
    // refused.
    if (name.compare(0, 3, "job") != 0 || name.size() == 3)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Not a job folder of the main road: [%s]", jobDir.c_str());
    const long long jobNumber = strtoll(name.c_str() + 3, nullptr, 10);
    const bool full = FXFile::Exists(Join(jobDir, "NumColTot1.kxf"));

    CRestartMapFileHandler restartMap;
    // The last argument is false, as RunBackup passes it for a resumed job: the stopped backup's
    // offsets are needed here.
    CZuError e = restartMap.Init(jobDir, full, false);
    if (e.IsError()) return e.Push(FXLOC);
    std::vector<std::pair<unsigned int, CRestartMapFileEntry> > entries;
    e = restartMap.PopulateEntries(entries);
    if (e.IsError()) return e.Push(FXLOC);

    std::string offsets;
    std::string restartString = "-o ";
    for (const auto& entry : entries) {
        // The test for -2 comes first, since -2 is negative too and would otherwise become 0,
        // marking a finished collect as wholly unread. A position such as 4096 stays as it is.
        const long long mapped = entry.second.m_llRestartOffset == kDoneOffset ? -1
                                 : entry.second.m_llRestartOffset < 0          ? 0
                                                                               : entry.second.m_llRestartOffset;
        offsets += FXString::Format("%u %lld\n", entry.first, mapped);
        // A length above 3 means an entry already follows "-o ": collect 1 finished and collect 2
        // at 4096 give "-o 1|-1@2|4096".
        restartString += FXString::Format("%s%u|%lld", restartString.size() > 3 ? "@" : "", entry.first, mapped);
        const std::string link = Join(jobDir, FXString::Format("%s%u.kxf", full ? "CollectTot" : "CollectInc", entry.first));
        ::unlink(link.c_str());
        // link() does not replace an existing name, hence the unlink before it, which may find
        // nothing to remove. Both names must lie on one file system.
        if (::link(entry.second.m_strCollectFilePath.c_str(), link.c_str()) != 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot name collect [%s] as [%s]",
                                           entry.second.m_strCollectFilePath.c_str(), link.c_str());
    }
    e = FXFile::WriteFileAtomically(Join(jobDir, full ? "restartMapTot" : "restartMapInc"), offsets);
    if (e.IsError()) return e.Push(FXLOC);
    CJobManagerWorld::Get().SetRestartString(jobNumber, restartString);

    // A stopped job never got its directory change's final name.
    std::string dirChange = Join(jobDir, CJobSettling::FinalDirChangeName);
    if (!FXFile::DoesFileExist(dirChange)) dirChange = Join(jobDir, CJobSettling::TempDirChangeName);
    ScanCommitJobs commit("localhost", jobNumber + 1, 0, 0, jobNumber, full ? 1 : 2, jobDir,
                          EDirChangeMethod::DIRCHANGE_METHOD_FILE, dirChange, false);
    e = commit.CreateCommitFile();
    if (e.IsError()) return e.Push(FXLOC, "Commit of job [%s]", jobDir.c_str());
    report.commitFile = commit.GetCommitFileName();
    report.dirChangeCopy = commit.GetCommitDirChangeFileName();

    report.items.clear();
    ScanCommitJobs::UncommittedCallback backUp = [&report](const std::string& line) {
        report.items.push_back(line);
        return CZuError::Success();
    };
    e = commit.ProcessUncommittedItems(&backUp);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
