// FXFolder's volume list, read from the mount table (see foundation/FXFolder.h
// for why it is defined here).
#include "config/KxMntTab.h"

#include <atomic>

namespace {
std::atomic<bool> g_volumeListHeld{false};
}

template <>
CZuError FXFolder::getLogicalVolumeList<std::vector<KxMntTab::Entry>>(std::vector<KxMntTab::Entry>& volumes, void*)
{
    std::vector<KxMntTab::Entry> entries;
    CZuError e = KxMntTab::getAll(entries);
    volumes.insert(volumes.end(), entries.begin(), entries.end());
    g_volumeListHeld.store(true);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError FXFolder::resetLogicalVolumeList()
{
    g_volumeListHeld.store(false);
    return CZuError::Success();
}

bool FXFolder::IsLogicalVolumeListHeld() { return g_volumeListHeld.load(); }
