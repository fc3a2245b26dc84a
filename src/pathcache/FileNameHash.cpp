#include "pathcache/FileNameHash.h"

#include "foundation/FXPath.h"
#include "guid/GuidApi.h"

namespace {
bool IsDriveRoot(const std::string& path)
{
    return (path.size() == 3 && path[1] == ':' && path[2] == '\\') || (path.size() == 2 && path[1] == ':');
}

void RemoveDelimiterUnlessRoot(std::string& path)
{
    if (path != "/") FXPath::RemoveTrailingDelimiter(path).IgnoreError(); // trimming a text cannot fail
}
} // namespace

CZuError CFileNameHash::GetValues(GetValuesArgs& args) const
{
    if (args.fileName.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "file name is empty");

    if (args.objectId != nullptr) {
        args.objectId->clear();
        GetObjectGuid(args.fileName, false, '/', args.objectId);
        if (args.objectId->empty()) return FXErrorUtil::ErrorWin32(FXLOC, 31, "Failed to get the file obj id");
    }

    if (args.parentId != nullptr) {
        args.parentId->clear();
        std::string parent;
        if (!args.parentFolderPath.empty()) {
            parent = args.parentFolderPath;
            RemoveDelimiterUnlessRoot(parent);
        } else if (IsDriveRoot(args.fileName)) {
            parent = "/";
        } else {
            std::string name;
            CZuError e = FXPath::SplitParentPath(args.fileName, parent, name);
            if (e.IsError()) return e.Push(FXLOC);
            RemoveDelimiterUnlessRoot(parent);
        }
        if (parent.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 31, "Failed to get the parent folder path");
        GetObjectGuid(parent, false, '/', args.parentId);
        if (args.parentId->empty()) return FXErrorUtil::ErrorWin32(FXLOC, 31, "Failed to get the parent folder obj id");
    }

    if (args.versionId != nullptr) {
        if (args.setVersionFlag1) args.versionFlags = 1;
        if (args.addVersionFlag2) args.versionFlags |= 2;
        // Cleared first: a platform call that fails without writing must not
        // leave the caller's earlier identifier looking like a fresh one.
        args.versionId->clear();
        GetVersionGuid(args.fileName, m_applicationGuid, args.modificationTime, args.changeTime, args.size,
                       args.versionFlags, false, '\\', args.versionId, args.versionExtra);
        if (args.versionId->empty()) return FXErrorUtil::ErrorWin32(FXLOC, 31, "Failed to get the version obj id");
    }

    // Without a component nothing is asked, and the output is the caller's
    // as it stands; with one it is cleared, so that a failed request cannot
    // leave an earlier hash looking like a fresh one.
    if (args.componentHash != nullptr) {
        if (!args.component.empty()) {
            args.componentHash->clear();
            std::string component = args.component;
            GetObjectGuid(component, false, '/', args.componentHash);
            if (args.componentHash->empty())
                return FXErrorUtil::ErrorWin32(FXLOC, 31, "Failed to get the component id hash");
        }
    }
    return CZuError::Success();
}
