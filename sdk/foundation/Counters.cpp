/*
 * Keeps process-wide totals of starts, stops and bytes by counter name, with one mutex around each
 * access to the map.
 */
#include "foundation/Counters.h"

CCounterWorld& CCounterWorld::Get()
{
    static CCounterWorld world;
    return world;
}

void CCounterWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_activity.clear();
}

SCounterActivity CCounterWorld::Activity(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_activity.find(name);
    // Uses find rather than [], so asking about an unknown name does not add an entry for it.
    return it != m_activity.end() ? it->second : SCounterActivity();
}

void CCounterWorld::CountStart(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_activity[name].starts;
}

void CCounterWorld::CountStop(const std::string& name, uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SCounterActivity& activity = m_activity[name];
    ++activity.stops;
    activity.bytes += bytes;
}
