/*
 * Turns a well-known folder name into the matching paths below the home root. SelectFolder must
 * come first: it keeps which folder is meant, and GetFolderPaths then walks the home folders,
 * filters them by profile and appends what it finds.
 */
#include "fssubclientcfg/WellKnownFolder.h"

#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "scanengine/SimpleFolderIterator.h"

#include <algorithm>

const char* const WellKnownFolderImpl::kSettingsSection = "WellKnownFolders";
const char* const WellKnownFolderImpl::kHomeRootValue = "sHomeRoot";

namespace {
const char* const kBelowHome[] = {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"};
} // namespace

int WellKnownFolderImpl::SelectFolder(const std::string& name)
{
    // The earlier selection goes first, so an unknown name leaves nothing selected.
    m_hasSelection = false;
    m_selected.clear();
    if (FXString::MatchesNoCase(name, "%Home%")) {
        // "%Home%" leaves m_selected empty, so only this flag tells it from no selection at all.
        m_hasSelection = true;
        return 1;
    }
    for (const char* below : kBelowHome) {
        if (FXString::MatchesNoCase(name, std::string("%") + below + "%")) {
            m_hasSelection = true;
            m_selected = below;
            return 1;
        }
    }
    return 0;
}

void WellKnownFolderImpl::GetFolderPaths(std::vector<std::string>& paths)
{
    if (!m_hasSelection) return;
    std::string root = "/home";
    KXPlatformInfo::getString(kSettingsSection, kHomeRootValue, &root);
    CSimpleFolderIterator folders;
    CZuError e = folders.Open(root);
    if (e.IsError()) return; // no home folders to list
    CSimpleFolderItem item;
    // Any error ends the walk; reaching the end of the folder shows the same way.
    while (!folders.GetNextItem(item).IsError()) {
        if (!item.IsFolder()) continue;
        // Profile names compare exactly, case included, unlike the well-known names in
        // SelectFolder.
        if (!m_profiles.empty() && std::find(m_profiles.begin(), m_profiles.end(), item.GetName()) == m_profiles.end())
            continue;
        std::string path = item.GetPath();
        if (!m_selected.empty()) {
            e = FXPath::Append(path, m_selected, 0);
            e.IgnoreError(); // Append never fails
            // For "%Documents%", a home "/home/u1" adds "/home/u1/Documents" only when that path
            // exists; a home without it is passed over.
            if (!FXPath::DoesPathExist(path)) continue;
        }
        paths.push_back(path);
    }
}
