/*
 * Moves a successful job's directory-change file from its temporary to its final name, as the
 * job's "DirChange" node directs. RenameDirChange reads the names, checks both, builds both paths
 * and moves the file. Only after the move does it drop "TempFileName", the mark of a scheduled
 * rename, so a failure at any earlier step leaves the rename scheduled.
 */
#include "jobstate/JobCleanupCallbackPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "jobstate/JobCleanupCallback.h"
#include "jobstate/ZuXNodeTemplates.h"
#include "logging/LogWriter.h"

#include <vector>

namespace {

// A name relative to its folder that cannot reach out of it.
bool StaysInFolder(const std::string& name)
{
    // An empty name would make the joined path the folder itself, and a leading slash marks an
    // absolute path.
    if (name.empty() || name[0] == '/') return false;
    std::vector<std::string> parts;
    FXString::Split(name, "/", parts, 0);
    // Whole components are compared: "a/../b" is refused, while "a..b" passes.
    for (const std::string& part : parts)
        if (part == "..") return false;
    return true;
}

} // namespace

const char* const XDirChange::ElementName = "DirChange";
const char* const XDirChange::SubclientFolderName = "SubclientFolder";
const char* const XDirChange::TempFileNameName = "TempFileName";
const char* const XDirChange::FinalFileNameName = "FinalFileName";

CZuError CJobCleanupCallbackPrivate::RenameDirChange(const XJobRefPtr& jobRef, const XJobPtr& job)
{
    // Used in messages only; without a job reference they show 0.
    const long long jobId = static_cast<long long>(jobRef ? jobRef->get_JobId() : 0);
    XDirChangePtr dirChange(new XDirChange(CZuXNodePrivatePtr()));
    if (job) job->GetNode<XDirChange>(dirChange, XDirChange::ElementName).IgnoreError(); // always success
    const std::string tempName = dirChange->get_TempFileName();
    // The usual case of a job with nothing to rename, hence success and not an error.
    if (tempName.empty()) {
        KXLOG(0, "No DirChange rename is scheduled for this job, JobId=[%lld]", jobId);
        return CZuError::Success();
    }
    const std::string finalName = dirChange->get_FinalFileName();
    // Both names are checked before any path is built, so a bad final name also stops the move of
    // a good temporary one.
    if (!StaysInFolder(tempName) || !StaysInFolder(finalName))
        return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                       "Job DirChange file name leaves its folder, JobId=[%lld], TempFileName=[%s], FinalFileName=[%s]",
                                       jobId, tempName.c_str(), finalName.c_str());

    std::string from = dirChange->get_SubclientFolder();
    std::string to = from;
    FXPath::Append(from, tempName, 0).IgnoreError(); // a join of two texts: it cannot fail
    FXPath::Append(to, finalName, 0).IgnoreError();
    // Tested ahead of the move so that a missing file gets its own error, 2, with the full path.
    if (!FXFile::Exists(from))
        return FXErrorUtil::ErrorWin32(FXLOC, 2, "Job DirChange file not found, failed to rename to final name, TempFileName=[%s]",
                                       from.c_str());
    KXLOG(0, "Renaming job DirChange file, JobId=[%lld], From=[%s], To=[%s]", jobId, from.c_str(), to.c_str());
    CZuError e = FXFile::KXMoveFileEx(from, to, 1);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to rename job DirChange file, JobId=[%lld], From=[%s], To=[%s]", jobId, from.c_str(),
                      to.c_str());
    // The state manager saves the document after this callback, so the
    // rename is never scheduled again; the attribute is there, as read above.
    dirChange->Remove_TempFileName().IgnoreError();
    return CZuError::Success();
}
