// The platform's record of the mount paths a scan meets; this library hands
// it the mounts it found stale. The stand-in keeps every list it was handed,
// in order, for tests to read back (one process-wide recorder).
#pragma once

#include "config/KxMntTab.h"

#include <vector>

class MountPathInfo {
public:
    static void SetStaleFSList(const std::vector<KxMntTab::Entry>& staleList);

    // The lists handed over so far, oldest first; Clear forgets them.
    static std::vector<std::vector<KxMntTab::Entry>> RecordedStaleFSLists();
    static void ClearRecorded();
};
