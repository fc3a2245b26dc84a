/*
 * Answers browses from scripted data and records how they went. Answers and holds are added first;
 * a client then takes an init answer and pairs each BeginBrowse with one EndBrowse. BeginBrowse
 * counts the arrival, waits out holds and picks the route's answer, while EndBrowse lowers the
 * in-flight count and stores the record. Counters, routes and records share m_lock, and m_changed
 * wakes waiters to test their conditions again. The static functions at the end build messages for
 * scripts.
 */
#include "index/IdxBrowseWorld.h"

#include <chrono>

CIdxBrowseWorld& CIdxBrowseWorld::Get()
{
    static CIdxBrowseWorld world;
    return world;
}

// Call this with no browse under way: the EndBrowse of an earlier one would take the zeroed
// in-flight count to -1.
void CIdxBrowseWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_initAnswers.clear();
    m_nextInitAnswer = 0;
    m_routes.clear();
    m_nextAnswer.clear();
    m_holdCount = 0;
    m_holdTimeoutMilliseconds = 0;
    m_holdBase = 0;
    m_componentHolds.clear();
    m_holdTimedOut = false;
    m_arrivals = 0;
    m_inFlight = 0;
    m_peakInFlight = 0;
    m_initializeCount = 0;
    m_calls.clear();
    m_changed.notify_all();
}

void CIdxBrowseWorld::AddInitAnswer(const SIdxInitAnswer& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_initAnswers.push_back(answer);
}

void CIdxBrowseWorld::AddAnswer(const std::string& componentId, const SIdxBrowseAnswer& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes[componentId].push_back(answer);
}

void CIdxBrowseWorld::HoldUntilArrived(int count, int timeoutMilliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdCount = count;
    m_holdTimeoutMilliseconds = timeoutMilliseconds;
    m_holdBase = m_arrivals;
}

void CIdxBrowseWorld::HoldComponent(const std::string& componentId, int timeoutMilliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SComponentHold& hold = m_componentHolds[componentId];
    hold.timeoutMilliseconds = timeoutMilliseconds;
    hold.released = false;
}

// Releasing a component before its hold is set has no lasting effect, because HoldComponent marks
// the entry unreleased again.
void CIdxBrowseWorld::Release(const std::string& componentId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_componentHolds[componentId].released = true;
    m_changed.notify_all();
}

bool CIdxBrowseWorld::HoldTimedOut() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_holdTimedOut;
}

// The wait gives up the lock, so other browses can arrive or end meanwhile. It returns the
// condition's last value: one met just as time runs out still counts as met.
bool CIdxBrowseWorld::WaitLocked(std::unique_lock<std::mutex>& guard, int timeoutMilliseconds,
                                 const std::function<bool()>& done)
{
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds), done);
}

// Arrivals are counted before any hold, so this also sees browses that are still held.
bool CIdxBrowseWorld::WaitForArrivals(int count, int timeoutMilliseconds) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                              [&] { return m_arrivals >= count; });
}

int CIdxBrowseWorld::Arrivals() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_arrivals;
}

int CIdxBrowseWorld::InFlight() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inFlight;
}

int CIdxBrowseWorld::PeakInFlight() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_peakInFlight;
}

int CIdxBrowseWorld::InitializeCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_initializeCount;
}

std::vector<SIdxBrowseCall> CIdxBrowseWorld::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<SIdxBrowseCall> CIdxBrowseWorld::CallsFor(const std::string& componentId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<SIdxBrowseCall> calls;
    for (const SIdxBrowseCall& call : m_calls)
        if (call.componentId == componentId) calls.push_back(call);
    return calls;
}

SIdxInitAnswer CIdxBrowseWorld::AnswerInitialize()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_initializeCount;
    if (m_nextInitAnswer < m_initAnswers.size()) return m_initAnswers[m_nextInitAnswer++];
    return SIdxInitAnswer();
}

bool CIdxBrowseWorld::BeginBrowse(const SIdxBrowseCall& call, SIdxBrowseAnswer& answer)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Numbers the arrival from the hold's start: with 5 arrivals before a hold for 2, the next
    // browses get 1 and 2 and wait for a total of 7, and the one after gets 3 and passes.
    int arrival = ++m_arrivals - m_holdBase;
    ++m_inFlight;
    if (m_inFlight > m_peakInFlight) m_peakInFlight = m_inFlight;
    m_changed.notify_all();

    if (m_holdCount > 0 && arrival <= m_holdCount) {
        // Copies keep this wait's condition fixed if another thread sets a new hold meanwhile.
        int base = m_holdBase;
        int count = m_holdCount;
        if (!WaitLocked(guard, m_holdTimeoutMilliseconds, [&] { return m_arrivals - base >= count; }))
            m_holdTimedOut = true;
    }
    auto hold = m_componentHolds.find(call.componentId);
    if (hold != m_componentHolds.end() && !hold->second.released) {
        // The condition looks the hold up by id each time, since Reset may erase the entry during
        // the wait.
        if (!WaitLocked(guard, hold->second.timeoutMilliseconds,
                        [&] { return m_componentHolds[call.componentId].released; }))
            m_holdTimedOut = true;
    }

    // The route is chosen after the waits, so answers added while a browse is held are found, and
    // held browses take answers in the order they resume.
    auto route = m_routes.find(call.componentId);
    if (route == m_routes.end() || route->second.empty()) route = m_routes.find(std::string());
    if (route == m_routes.end() || route->second.empty()) return false;
    // The position belongs to the route found, so components falling back to the default share
    // one. With two answers it goes 0, 1, 1, and the second repeats.
    size_t& next = m_nextAnswer[route->first];
    answer = route->second[next];
    if (next + 1 < route->second.size()) ++next;
    return true;
}

void CIdxBrowseWorld::EndBrowse(const SIdxBrowseCall& call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    --m_inFlight;
    m_calls.push_back(call);
    m_changed.notify_all();
}

databrowse::BrowseResponse SIdxBrowseAnswer::GoodResponse(const std::vector<databrowse::BrowseData>& items)
{
    databrowse::BrowseResponse response;
    response.setint(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, 1);
    databrowse::BrowseResult result;
    CNMessageList list(items.begin(), items.end());
    result.setlistobject(databrowse::BrowseResult::FIELD_DATA, list);
    response.setobject(databrowse::BrowseResponse::FIELD_RESULT, result);
    return response;
}

databrowse::BrowseResponse SIdxBrowseAnswer::ProblemResponse(int level, int code, const std::string& text)
{
    databrowse::BrowseResponse response;
    response.setint(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, level);
    databrowse::BrowseError error;
    error.setint(databrowse::BrowseError::FIELD_CODE, code);
    error.setstring(databrowse::BrowseError::FIELD_TEXT, text);
    response.setlistobject(databrowse::BrowseResponse::FIELD_ERRORS, CNMessageList(1, error));
    return response;
}

databrowse::BrowseData SIdxBrowseAnswer::Item(const std::string& path, unsigned long long size, bool folder)
{
    databrowse::BrowseData item;
    item.setstring(databrowse::BrowseData::FIELD_PATH, path);
    item.setint64(databrowse::BrowseData::FIELD_SIZE, static_cast<long long>(size));
    databrowse::BrowseDataFlags flags;
    // For a file the folder field is left unset, not set to 0, though the flags object is still
    // attached.
    if (folder) flags.setint(databrowse::BrowseDataFlags::FIELD_FOLDER, 1);
    item.setobject(databrowse::BrowseData::FIELD_FLAGS, flags);
    return item;
}
