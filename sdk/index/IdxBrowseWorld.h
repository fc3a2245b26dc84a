// The backup index as the browse stand-in knows it: one process-wide world
// that every IdxBrowseClient answers from and that tests script and reset
// (through zutest::CScopedIdxBrowseWorld, sdk/testing/IdxBrowseTesting.h).
//
// Rules:
// - Initialize takes the next scripted SIdxInitAnswer in call order (any
//   client, any thread); with none left it succeeds as an indexing-V2 browse.
// - Browse is routed by the client's component id: the answers scripted for
//   that id, else those for "" (the default route, also the route of clients
//   that set no component id). Each browse of a route takes the route's next
//   answer; the last one stays and answers every later browse. A browse that
//   finds no route is unscripted: it delivers nothing and answers -1.
// - An answer's responses are delivered in order: to the handler (handler
//   mode) or appended to the caller's list (list mode). A BrowseResponse
//   without a query id (field 2) gets the client's worker id, as the index
//   carries it back. An answer may also build responses from the call.
// - Holds make browses wait (on a condition variable, never a sleep) until
//   others arrive or a test releases them; a hold that times out lets its
//   browses go on and is reported by HoldTimedOut.
// - Every browse is recorded when it ends, with the request, ids, thread and
//   result; arrivals, browses in flight and their peak are counted.
//
// Safe for use by several threads at once: one lock guards the world, and no
// handler is called while it is held.
#pragma once

#include "messages/DataBrowseMessages.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What one browse sent, and how it ended.
struct SIdxBrowseCall {
    std::string componentId;
    std::string workerId;
    databrowse::BrowseRequest request;
    int initNumber = 0;
    bool initTextGiven = false; // Initialize's text was not null
    std::string initText;
    bool interruptGiven = false;
    bool perCallGiven = false;
    std::string perCallPath;
    bool listMode = false;
    bool scripted = false;
    std::thread::id thread;
    int result = 0;
    std::vector<bool> handlerAnswers; // processResp's answer per delivered response
};

struct SIdxInitAnswer {
    int result = 0;
    bool initFailed = false;
    bool indexingV2 = true;
};

struct SIdxBrowseAnswer {
    int result = 0; // what Browse returns
    std::vector<CNMessageBase> responses;
    // Adds responses after the scripted ones, made from the call as it stands.
    std::function<void(const SIdxBrowseCall&, std::vector<CNMessageBase>&)> build;
    // Handler mode: a processResp that answers false ends the delivery and
    // Browse answers rejectedResult. Otherwise delivery goes on.
    bool stopWhenRejected = false;
    int rejectedResult = -1;

    // Convenience: a response of reporter level 1 holding these items.
    static databrowse::BrowseResponse GoodResponse(const std::vector<databrowse::BrowseData>& items);
    // A response with a problem level and one error entry.
    static databrowse::BrowseResponse ProblemResponse(int level, int code, const std::string& text);
    // An index item: a path, a size, and the folder mark.
    static databrowse::BrowseData Item(const std::string& path, unsigned long long size, bool folder = false);
};

class CIdxBrowseWorld {
public:
    static CIdxBrowseWorld& Get();

    // Forgets every answer, hold, record and count.
    void Reset();

    void AddInitAnswer(const SIdxInitAnswer& answer);
    // Appends an answer to the route of a component id ("" : the default).
    void AddAnswer(const std::string& componentId, const SIdxBrowseAnswer& answer);

    // The first count browses to arrive from now on wait until count browses
    // have arrived, at most timeoutMilliseconds; later arrivals pass.
    void HoldUntilArrived(int count, int timeoutMilliseconds);
    // Browses of this component wait until Release of it, at most the time.
    void HoldComponent(const std::string& componentId, int timeoutMilliseconds);
    void Release(const std::string& componentId);
    // True when a hold ended by its time-out rather than by its condition.
    bool HoldTimedOut() const;
    // Waits until count browses have arrived since the last Reset; false on
    // the time-out.
    bool WaitForArrivals(int count, int timeoutMilliseconds) const;

    int Arrivals() const;
    int InFlight() const;
    int PeakInFlight() const;
    int InitializeCount() const;
    // Browses that have ended, in the order they ended.
    std::vector<SIdxBrowseCall> Calls() const;
    std::vector<SIdxBrowseCall> CallsFor(const std::string& componentId) const;

    // Used by IdxBrowseClient.
    SIdxInitAnswer AnswerInitialize();
    // Counts the arrival, waits for the holds, and gives the answer of the
    // call's route (false: unscripted).
    bool BeginBrowse(const SIdxBrowseCall& call, SIdxBrowseAnswer& answer);
    void EndBrowse(const SIdxBrowseCall& call);

private:
    struct SComponentHold {
        int timeoutMilliseconds = 0;
        bool released = false;
    };

    CIdxBrowseWorld() {}
    // Under m_lock: waits on m_changed until done() or the time-out.
    bool WaitLocked(std::unique_lock<std::mutex>& guard, int timeoutMilliseconds, const std::function<bool()>& done);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<SIdxInitAnswer> m_initAnswers;
    size_t m_nextInitAnswer = 0;
    std::map<std::string, std::vector<SIdxBrowseAnswer>> m_routes;
    std::map<std::string, size_t> m_nextAnswer;
    int m_holdCount = 0;
    int m_holdTimeoutMilliseconds = 0;
    int m_holdBase = 0; // arrivals before the hold was set
    std::map<std::string, SComponentHold> m_componentHolds;
    bool m_holdTimedOut = false;
    int m_arrivals = 0;
    int m_inFlight = 0;
    int m_peakInFlight = 0;
    int m_initializeCount = 0;
    std::vector<SIdxBrowseCall> m_calls;
};
