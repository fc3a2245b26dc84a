/*
 * Publishes the backup paths of snapshot archive files to the index, grouped by view.
 * SendBackupInfo gives the base class's Publish a callback that sends the paths of one archive
 * file and collects their views, then sends each distinct view once as a folder. Both kinds go
 * through SendBackupPathInfo, which packs its arguments into an SPathSteps and leaves the sending
 * to the base class's SendPathSteps. SendAdditionalPathObjectMetadata fills in the view-related
 * fields of a message and takes the folder chain from ViewFolders.
 */
#include "indexbrowse/JobInfoIndexVSSSnap.h"

#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <set>

namespace {
const char* const kFileTag = "VSS";
} // namespace

CJobInfoIndexVSSSnap::CJobInfoIndexVSSSnap() {}

CJobInfoIndexVSSSnap::CJobInfoIndexVSSSnap(const SMVolSnapInfoPtr& volSnapInfo, CBackupPathInfoArray* backupPaths,
                                           uint64_t connectionId, const std::string& connectionName,
                                           const std::string& connectionHost)
    : CJobInfoIndexLiveBrowse(volSnapInfo, backupPaths, connectionId, connectionName, connectionHost)
{
}

CJobInfoIndexVSSSnap::~CJobInfoIndexVSSSnap() {}

CZuError CJobInfoIndexVSSSnap::SendBackupInfo()
{
    return Publish(0x21, [this](int afileNumber, const CArchInfo& archInfo) {
        // A set, because many paths can share one view and its folder is to be sent once per
        // archive file. It is local to the callback, so the next archive file starts with no views
        // and sends its own again.
        std::set<std::string> views;
        const bool isMountPath = false;
        // When the flag is off nothing is collected either, so the view loop below runs zero times
        // and the callback returns success.
        if (archInfo.m_sendBackupPaths) {
            KXLOG(0, "Sending [%lld] backup paths for afile [%u]", static_cast<long long>(archInfo.m_backupPaths.size()),
                  static_cast<unsigned>(afileNumber));
            for (const CBackupPathInfoPtr& record : archInfo.m_backupPaths) {
                // A null record is passed over without an error, although the count logged above
                // includes it.
                if (!record) continue;
                const std::string& view = record->m_logicalPath;
                // With view "/V" and backup path "a/b" the published path is "/V/a/b"; without a
                // view the backup path is published as it stands.
                std::string published = view.empty() ? record->m_backupPath : view;
                // Joining never fails.
                if (!view.empty()) FXPath::Append(published, record->m_backupPath).IgnoreError();
                // The mount path names the item itself, while the published path is where it
                // appears in the index. The first failure ends the callback, so no view folder is
                // sent after an incomplete set of paths.
                CZuError e = SendBackupPathInfo(record->m_mountPath, published, view, isMountPath, archInfo, true);
                if (e.IsError()) return e.Push(FXLOC, "Couldn't send backup path info");
                KXLOG(3, "Backing up item [%s], backup path [%s] under view [%s]", record->m_mountPath.c_str(),
                      published.c_str(), view.empty() ? "(default)" : view.c_str());
                // Reached only after a successful send, so a view in the set has at least one
                // published path. The default view is the empty string and gets no folder.
                if (!view.empty()) views.insert(view);
            }
        }
        for (const std::string& view : views) {
            // The view is now the path being published, so the logical path is empty:
            // SendAdditionalPathObjectMetadata takes that as no view and adds nothing. The last
            // argument is false because this is a folder.
            CZuError e = SendBackupPathInfo("/", view, std::string(), isMountPath, archInfo, false);
            if (e.IsError()) return e.Push(FXLOC, "Couldn't send backup path info, LogicalPath=[%s]", view.c_str());
        }
        return CZuError::Success();
    });
}

CZuError CJobInfoIndexVSSSnap::SendMountPathInfo(const std::string& mountPath, const std::string& backupPath,
                                                 const std::string& logicalPath, const bool& isMountPath,
                                                 const CArchInfo& archInfo, bool isFile)
{
    // The values are matched to the fields by position. This list differs from the one in
    // SendBackupPathInfo in its fifth value, the mount path instead of the backup path, in the
    // flag after it and in the two texts.
    const SPathSteps steps = {mountPath, backupPath, backupPath, logicalPath, mountPath, true, isFile, "mount path",
                              "mount path file info"};
    return SendPathSteps(steps, logicalPath, isMountPath, archInfo);
}

CZuError CJobInfoIndexVSSSnap::SendBackupPathInfo(const std::string& mountPath, const std::string& backupPath,
                                                  const std::string& logicalPath, const bool& isMountPath,
                                                  const CArchInfo& archInfo, bool isFile)
{
    // Tested before the steps are built, so a missing connection is reported as Win32 13 and
    // nothing is sent.
    if (!m_pIndexingConnection) return FXErrorUtil::ErrorWin32(FXLOC, 13, "Index connection not initialized");
    const SPathSteps steps = {mountPath, backupPath, backupPath, logicalPath, backupPath, false, isFile, "backup path",
                              "backup path info"};
    return SendPathSteps(steps, logicalPath, isMountPath, archInfo);
}

std::vector<std::string> CJobInfoIndexVSSSnap::ViewFolders(const std::string& mountPath, const std::string& view)
{
    // For mount path "/mnt" and view "/A//B" the result is "/mnt", "/", "/A/", "/A/B/". An empty
    // view would give just the first two.
    std::vector<std::string> folders = {mountPath, "/"};
    std::vector<std::string> pieces;
    FXString::Split(view, "/", pieces);
    std::string level = "/";
    for (const std::string& piece : pieces) {
        // A leading or doubled "/" can leave an empty piece, which would otherwise repeat the
        // level before it.
        if (piece.empty()) continue;
        // Joining never fails.
        FXPath::Append(level, piece).IgnoreError();
        // The delimiter stays on the level, so each entry ends in "/" and the next piece is joined
        // to it directly.
        FXPath::AppendTrailingDelimiter(level).IgnoreError();
        folders.push_back(level);
    }
    return folders;
}

CZuError CJobInfoIndexVSSSnap::SendAdditionalPathObjectMetadata(IdxMetadata::IdxMetaData& message,
                                                                const std::string& mountPath,
                                                                const std::string& backupPath,
                                                                const std::string& logicalPath)
{
    const std::string& view = logicalPath;
    // Leaves before the message is touched, so a path without a view gains no empty tag or folder
    // list.
    if (view.empty()) return CZuError::Success();

    CNMessageBase* pathObject = message.PathObject();
    // The component lives inside the path object, so it is asked for only when that exists; a null
    // from either call ends in the same Win32 14.
    CNMessageBase* component = pathObject != nullptr ? IdxMetadata::IdxPathObject::Component(*pathObject) : nullptr;
    if (component == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 14, "Failed to allocate memory to add view id metadata [%s] for backup path [%s].",
                                       view.c_str(), backupPath.c_str());
    component->setstring(IdxMetadata::IdxComponent::FIELD_FILE_TAG, kFileTag);

    CNMessageBase* viewFolders = message.ViewFolders();
    if (viewFolders == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 14,
                                       "Failed to allocate memory to add file tag metadata [%s] for backup path [%s].",
                                       view.c_str(), backupPath.c_str());

    // The callers pass a path that begins with its view: the view is cut off.
    std::string relativePath = backupPath;
    if (backupPath.find(view) != std::string::npos) relativePath.erase(0, view.size());
    // For view "/V" and backup path "/V/a/b" this stores "/a/b", with the slash after the view
    // kept.
    pathObject->setstring(IdxMetadata::IdxPathObject::FIELD_RELATIVE_PATH, relativePath);
    viewFolders->setliststring(IdxMetadata::IdxViewFolders::FIELD_FOLDERS, ViewFolders(mountPath, view));
    return CZuError::Success();
}
