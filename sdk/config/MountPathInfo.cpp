/*
 * Appends a copy of each list it is given to one process-wide record, guarded by a mutex. Readers
 * get a copy of the whole record, so later calls do not change what they hold. An empty list is
 * recorded too, as an entry of its own.
 */
#include "config/MountPathInfo.h"

#include <mutex>

namespace {
std::mutex& RecorderLock()
{
    static std::mutex m;
    return m;
}
std::vector<std::vector<KxMntTab::Entry>>& Recorded()
{
    static std::vector<std::vector<KxMntTab::Entry>> s;
    return s;
}
} // namespace

void MountPathInfo::SetStaleFSList(const std::vector<KxMntTab::Entry>& staleList)
{
    std::lock_guard<std::mutex> g(RecorderLock());
    Recorded().push_back(staleList);
}

std::vector<std::vector<KxMntTab::Entry>> MountPathInfo::RecordedStaleFSLists()
{
    std::lock_guard<std::mutex> g(RecorderLock());
    return Recorded();
}

void MountPathInfo::ClearRecorded()
{
    std::lock_guard<std::mutex> g(RecorderLock());
    Recorded().clear();
}
