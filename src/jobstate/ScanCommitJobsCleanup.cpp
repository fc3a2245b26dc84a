// The clean-up before a commit, the carry-forward after a synthetic full and
// the copies of file-extent collects to their full names.
#include "jobstate/ScanCommitJobs.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"
#include "jobstate/ScanCommitJobsPrivate.h"
#include "logging/LogWriter.h"
#include "scanengine/SimpleFolderIterator.h"

using namespace commitfiles;

namespace {

// The filter comes from a non-throwing allocation, so a null pointer is the sign of exhausted
// memory and is turned into Win32 error 14 (out of memory). On success the iterator is open but
// stands before its first item; the caller fetches that with GetNextItem.
CZuError OpenFolder(CSimpleFolderIterator& iterator, const std::string& folder, const std::string& pattern)
{
    boost::shared_ptr<CSimpleFolderFilterByItemName> filter = make_shared_nothrow<CSimpleFolderFilterByItemName>(pattern);
    if (!filter) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CZuError e = iterator.Open(folder, filter);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Deletion here is best effort: a failure is logged and goes no further, so one locked file does
// not stop a clean-up. A file that is already absent counts as deleted and is not logged.
void DeleteLogged(const std::string& path)
{
    CZuError e = FXFile::RemoveFile(path);
    if (e.IsError() && !IsNotFound(e))
        KXLOG(-1, "Failed to delete file, FileName=[%s], error=%s", path.c_str(), e.AsString().c_str());
}

// Deletes the plain files of the folder that match, all but the one to keep
// (none when empty); found tells whether that one was among them.
CZuError DeleteMatching(const std::string& folder, const std::string& pattern, const std::string* keep, bool& found)
{
    // Cleared before the folder is opened, so a caller that looks at it after a failure reads
    // false and not a leftover value.
    found = false;
    CSimpleFolderIterator iterator;
    CZuError e = OpenFolder(iterator, folder, pattern);
    if (e.IsError()) return e.Push(FXLOC);
    CSimpleFolderItem item;
    // One error value serves as both loop condition and result: whatever ends the loop stays in e
    // and is judged below. Deletion failures never enter it, because DeleteLogged returns nothing.
    while (!(e = iterator.GetNextItem(item)).IsError()) {
        if (!item.IsFile()) continue;
        if (keep != nullptr && FXPath::IsSamePathAs(item.GetPath(), *keep)) {
            found = true;
            continue;
        }
        KXLOG(2, "Deleting old file, FileName=[%s]", item.GetPath().c_str());
        DeleteLogged(item.GetPath());
    }
    // Win32 errors 18 (no more files) and 2 (file not found) are the normal ends of a scan, the
    // second also covering a folder without a match. Another error is reported, though files met
    // before it may already be deleted.
    if (FXErrorUtil::IsWin32(e, 18) || FXErrorUtil::IsWin32(e, 2)) return CZuError::Success();
    return e.Push(FXLOC, "Folder iteration failed, SearchFolder=[%s], SearchFilePattern=[%s]", folder.c_str(),
                  pattern.c_str());
}

const char* const s_copyFailed = "Failed to copy [%s] to [%s], error=%s";
const char* const s_copyFailedNoText = "Failed to copy [%s] to [%s]";

// The failure text takes the source, the target and the error's text, in
// that order (a text may leave the last out).
CZuError CopyLogged(const std::string& source, const std::string& target, const char* logFormat,
                    const char* failFormat = s_copyFailed)
{
    KXLOG(0, logFormat, source.c_str(), target.c_str());
    CZuError e = FXFile::KXCopyFile(source, target, 0);
    if (e.IsError()) return e.Push(FXLOC, failFormat, source.c_str(), target.c_str(), e.AsString().c_str());
    return CZuError::Success();
}

// Copies each plain file of the folder that matches to its name with the
// incremental part replaced by the full part (in the last component). The
// scan ends at the first iterator error of any kind.
CZuError CopyMatching(const std::string& folder, const std::string& pattern, const std::string& fullPart,
                      const std::string& incPart, const char* logFormat, const char* failFormat)
{
    CSimpleFolderIterator iterator;
    CZuError e = OpenFolder(iterator, folder, pattern);
    if (e.IsError()) return e.Push(FXLOC);
    CSimpleFolderItem item;
    while (!iterator.GetNextItem(item).IsError()) {
        if (!item.IsFile()) continue;
        std::string target = item.GetPath();
        // With CollectInc and CollectTot, a file CollectInc3.kxf is copied to CollectTot3.kxf in
        // the same folder. A folder name that contains CollectInc stays as it is, so the copy
        // cannot land elsewhere. The new name no longer fits an Inc pattern, so the running scan
        // does not copy a copy.
        ReplaceInLastComponent(target, incPart, fullPart);
        e = CopyLogged(item.GetPath(), target, logFormat, failFormat);
        // The first failed copy ends the run. Copies made before it stay, and nothing here rolls
        // them back.
        if (e.IsError()) return e.Push(FXLOC);
    }
    return CZuError::Success();
}

} // namespace

// The keep argument is passed as an address and is therefore never null here: the comparison is
// made for each matching file, even when fileToKeep is an empty string. Cleanup is the variant
// that spares nothing.
CZuError ScanCommitJobs::CleanupAndScanForFile(const std::string& folder, const std::string& pattern,
                                               const std::string& fileToKeep, bool& found)
{
    CZuError e = DeleteMatching(folder, pattern, &fileToKeep, found);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// The null keep pointer makes each matching plain file a candidate for deletion, so found stays
// false and is dropped.
CZuError ScanCommitJobs::Cleanup(const std::string& folder, const std::string& pattern)
{
    bool found = false;
    CZuError e = DeleteMatching(folder, pattern, nullptr, found);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Decides between reuse and a fresh build. Reuse needs both the commit collect file and the
// directory-change copy of the selected method; if either is absent the surviving half is deleted,
// so that a new build never stands beside data from an earlier run. An error return leaves reuse
// false.
CZuError ScanCommitJobs::CleanupAndScanForCommitFiles(bool& reuse)
{
    const ScanCommitJobsPrivate& d = *m_ptrPrivate;
    const std::string& j = d.m_strJobResultsFolder;
    reuse = false;
    // A work file under the temporary name is by definition unfinished, so it goes first and has
    // no say in the reuse decision.
    DeleteLogged(d.m_strCommitTempFile);

    bool collectFound = false;
    bool containerFound = false;
    bool fileFound = false;
    CZuError e = CleanupAndScanForFile(j, s_strCommitCollectFileSearchPattern, d.m_strCommitCollectFile, collectFound);
    if (e.IsError()) return e.Push(FXLOC);
    const bool container = d.m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    if (container || d.m_eDirChangeMethod.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE)) {
        // This method's copy of this job may stay; every copy of the other
        // method goes, this job's included.
        const std::string& keptPattern =
            container ? s_strCommitDirChangeContainerSearchPattern : s_strCommitDirChangeFileSearchPattern;
        const std::string& otherPattern =
            container ? s_strCommitDirChangeFileSearchPattern : s_strCommitDirChangeContainerSearchPattern;
        const std::string& kept = container ? d.m_strCommitDirChangeContainer : d.m_strCommitDirChangeFile;
        bool& found = container ? containerFound : fileFound;
        e = CleanupAndScanForFile(j, keptPattern, kept, found);
        if (e.IsError()) return e.Push(FXLOC);
        e = Cleanup(j, otherPattern);
        if (e.IsError()) return e.Push(FXLOC);
        // CreateCommitFile renames the collect file only after the directory-change copy
        // succeeded, so finding the two together shows that an earlier run got to its end. The
        // presence of one alone proves nothing.
        if (collectFound && found) {
            reuse = true;
            return CZuError::Success();
        }
    }
    // Example: the collect file is found but its container copy is not, so collectFound is true,
    // containerFound is false and only the collect file is deleted here. With neither method
    // selected the block above is skipped, and a collect file that was found is always deleted.
    if (collectFound) DeleteLogged(d.m_strCommitCollectFile);
    if (containerFound) DeleteLogged(d.m_strCommitDirChangeContainer);
    if (fileFound) DeleteLogged(d.m_strCommitDirChangeFile);
    return CZuError::Success();
}

CZuError ScanCommitJobs::CarryForwardCollectsForCommittedSynthFull()
{
    const ScanCommitJobsPrivate& d = *m_ptrPrivate;
    // Carrying forward needs the flag, a job type other than 1 and a carry-forward job no later
    // than the synthetic full. With a synthetic full of 100, job 90 or 100 goes on, while job 101
    // returns success with nothing copied.
    if (!d.m_bCarryForwardForSynthFull || d.m_lJobType == 1 || d.m_llCarryForwardJobId > d.m_llSynthFullJobId)
        return CZuError::Success();
    KXLOG(0, "The job before the SynthFull was committed, carrying forward the collect files from this job as the full "
             "collect for the new cycle");
    const std::string& j = d.m_strJobResultsFolder;
    CZuError e = CopyMatching(j, "CollectInc*.kxf", "CollectTot", "CollectInc", "afterSynth Copying collect file %s to %s",
                              "Failed to copy %s to %s, error=%s");
    if (e.IsError()) return e.Push(FXLOC);

    // The restart map has no existence check, unlike the extent files below: the copy is attempted
    // on each run, and its failure ends the carry-forward.
    const std::string mapSource = InFolder(j, "restartMapInc");
    std::string mapTarget = mapSource;
    ReplaceInLastComponent(mapTarget, "restartMapInc", "restartMapTot");
    e = CopyLogged(mapSource, mapTarget, "afterSynth copying mapfile [%s] to [%s]");
    if (e.IsError()) return e.Push(FXLOC);

    if (d.m_bExtentBackup) {
        const std::string extentMap = InFolder(j, "FileExtentrestartFileInc");
        if (FXPath::DoesPathExist(extentMap)) {
            e = CopyLogged(extentMap, InFolder(j, "FileExtentrestartFileTot"), "afterSynth copying mapfile [%s] to [%s]",
                           s_copyFailedNoText);
            if (e.IsError()) return e.Push(FXLOC);
        }
        const std::string incStem = InFolder(j, "FileExtentTableInc");
        const std::string totStem = InFolder(j, "FileExtentTableTot");
        const std::string incData = FXString::Format("%s.dat", incStem.c_str());
        const std::string incIndex = FXString::Format("%s.idx", incStem.c_str());
        // The data and index files are treated as a pair: if just one exists, neither is copied
        // and the call still succeeds. A full-cycle table therefore does not get a new half from
        // an incomplete incremental one.
        if (FXPath::DoesPathExist(incData) && FXPath::DoesPathExist(incIndex)) {
            e = CopyLogged(incData, FXString::Format("%s.dat", totStem.c_str()), "afterSynth copying [%s] to [%s]",
                           s_copyFailedNoText);
            if (e.IsError()) return e.Push(FXLOC);
            e = CopyLogged(incIndex, FXString::Format("%s.idx", totStem.c_str()), "afterSynth copying [%s] to [%s]",
                           s_copyFailedNoText);
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    return CZuError::Success();
}

// Copies rather than renames, in the job-results folder only. Mind the argument order: the full
// part comes before the incremental part, the reverse of ReplaceInLastComponent, which takes the
// text to find first.
CZuError ScanCommitJobs::FindAndRenameFile(const std::string& pattern, const std::string& fullPart,
                                           const std::string& incPart)
{
    CZuError e = CopyMatching(m_ptrPrivate->m_strJobResultsFolder, pattern, fullPart, incPart,
                              "afterSynth Copying collect file [%s] to [%s]", s_copyFailed);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError ScanCommitJobs::RenameFileExtentEligibleCollects()
{
    CZuError e = FindAndRenameFile("FileExtentEligibleNumColInc*.kxf", "FileExtentEligibleNumColTot",
                                   "FileExtentEligibleNumColInc");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Names with Eligible do not match this pattern, since there FileExtent is followed by Eligible
// and not by NumCol. RenameFileExtentEligibleCollects has to be called for those.
CZuError ScanCommitJobs::RenameFileExtentNumCollects()
{
    CZuError e = FindAndRenameFile("FileExtentNumColInc*.kxf", "FileExtentNumColTot", "FileExtentNumColInc");
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

int ScanCommitJobs::ReplaceFileExtentEligiblePrefix(std::string& name)
{
    return ReplaceInLastComponent(name, "FileExtentEligibleNumColInc", "FileExtentEligibleNumColTot");
}

// A name such as FileExtentEligibleNumColInc2.kxf does not contain the text sought here, so it
// stays unchanged and the result is 0. The two prefix methods can thus be tried on the same name
// in either order.
int ScanCommitJobs::ReplaceFileExtentNumcolPrefix(std::string& name)
{
    return ReplaceInLastComponent(name, "FileExtentNumColInc", "FileExtentNumColTot");
}
