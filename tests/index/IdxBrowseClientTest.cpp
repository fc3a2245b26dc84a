/*
 * Drives IdxBrowseClient against a scripted index world and checks both what the caller receives
 * and what the world recorded about each call. Answers, failures and holds go into the world
 * before the browse that meets them, because a browse takes its answer when it runs. Responses
 * then reach the caller either through a handler, which may reject them, or through a list. Two
 * tests hold browses in flight to check the waiting and time-out rules, and the last one leaves
 * the index aside to check thread starts, joins and injected start failures.
 */
#include "baseutil/KxThread.h"
#include "index/IdxBrowseClient.h"
#include "index/IdxBrowseClientResp.h"
#include "messages/KxEntitiesMessages.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/ThreadStartFault.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Keeps the paths of the items it is given; answers as told.
class CRecordingHandler : public IdxBrowseClientResp {
public:
    // Counts the call before looking at the message, so calls may exceed queryIds.size(). A null
    // or other message is accepted whatever answer says; only browse responses can be rejected.
    bool processResp(CNMessageBase* message) override
    {
        ++calls;
        if (message == nullptr || !databrowse::BrowseResponse::IsA(*message)) return true;
        queryIds.push_back(message->getstring(databrowse::BrowseResponse::FIELD_QUERY_ID));
        return answer;
    }
    int calls = 0;
    bool answer = true;
    std::vector<std::string> queryIds;
};

// Builds a fresh request each time, equal for equal ids, so a recorded request can be compared
// with a second RequestFor(7).
databrowse::BrowseRequest RequestFor(int subclientId)
{
    databrowse::BrowseRequest request;
    KxEntities::GenericEntity entity;
    entity.setint64(KxEntities::GenericEntity::FIELD_SUBCLIENT_ID, subclientId);
    request.setobject(databrowse::BrowseRequest::FIELD_ENTITY, entity);
    return request;
}

// Runs one browse on a client of its own, so nothing carries over between calls except the world's
// script and the handler. A negative result of Initialize is passed on; -100 marks a client that
// reports failure although the result was not negative, and no answer here is scripted with that
// value.
int BrowseAs(const std::string& component, const std::string& worker, CRecordingHandler& handler,
             databrowse::BrowseResponseList* list = nullptr)
{
    IdxBrowseClient client;
    int init = client.Initialize(RequestFor(7), &handler, 2000, nullptr, nullptr);
    if (init < 0 || client.isInitFailed()) return init < 0 ? init : -100;
    client.setWorkerId(worker);
    client.setComponentId(component);
    return client.Browse(nullptr, list);
}

} // namespace

TEST(IdxBrowseClient, RoutesByComponentAndStampsTheWorkerIdAsQueryId)
{
    zutest::CScopedIdxBrowseWorld scope;
    SIdxBrowseAnswer a;
    a.responses.push_back(SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item("/a/1", 3)}));
    databrowse::BrowseResponse foreign = SIdxBrowseAnswer::GoodResponse({});
    // This response brings its own query id. The expected list {"q1", "other"} shows that the
    // worker id is stamped on the first response but does not replace an id already there.
    foreign.setstring(databrowse::BrowseResponse::FIELD_QUERY_ID, "other");
    a.responses.push_back(foreign);
    a.result = 4;
    scope.World().AddAnswer("A", a);
    SIdxBrowseAnswer fallback;
    fallback.responses.push_back(SIdxBrowseAnswer::GoodResponse({}));
    scope.World().AddAnswer("", fallback);

    CRecordingHandler onA, onB;
    EXPECT_EQ(4, BrowseAs("A", "q1", onA));
    EXPECT_EQ(0, BrowseAs("B", "q2", onB)); // no route of its own: the default
    EXPECT_EQ((std::vector<std::string>{"q1", "other"}), onA.queryIds);
    EXPECT_EQ(std::vector<std::string>{"q2"}, onB.queryIds);

    // Two browses ran, but only the one routed to A is listed here, hence a size of 1.
    std::vector<SIdxBrowseCall> calls = scope.World().CallsFor("A");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("q1", calls[0].workerId);
    EXPECT_EQ(2000, calls[0].initNumber);
    EXPECT_FALSE(calls[0].initTextGiven);
    EXPECT_FALSE(calls[0].listMode);
    // The browse runs on the caller's thread, so the handler can record without a lock.
    EXPECT_EQ(std::this_thread::get_id(), calls[0].thread);
    EXPECT_EQ(RequestFor(7), calls[0].request);
    EXPECT_EQ((std::vector<bool>{true, true}), calls[0].handlerAnswers);
}

TEST(IdxBrowseClient, AnswersAreTakenInTurnAndTheLastStays)
{
    zutest::CScopedIdxBrowseWorld scope;
    // Queues -7 and then 0 for one component. Three browses get -7, 0 and 0, since the last answer
    // is not used up.
    for (int result : {-7, 0}) {
        SIdxBrowseAnswer answer;
        answer.result = result;
        scope.World().AddAnswer("A", answer);
    }
    CRecordingHandler handler;
    EXPECT_EQ(-7, BrowseAs("A", "q", handler));
    EXPECT_EQ(0, BrowseAs("A", "q", handler));
    EXPECT_EQ(0, BrowseAs("A", "q", handler));
    // Nothing scripted for a component and no default: the browse fails.
    EXPECT_EQ(-1, BrowseAs("Z", "q", handler));
    // A browse that found no answer is still recorded, marked as not scripted.
    EXPECT_FALSE(scope.World().CallsFor("Z").at(0).scripted);
}

TEST(IdxBrowseClient, ListModeFillsTheListAndCallsNoHandler)
{
    zutest::CScopedIdxBrowseWorld scope;
    SIdxBrowseAnswer answer;
    answer.responses.push_back(SIdxBrowseAnswer::ProblemResponse(3, 10, "maintenance"));
    // Runs at browse time with the call at hand, so the path given for this one browse ends up in
    // the item. Built responses follow the fixed ones: index 0 is the problem, index 1 this one.
    answer.build = [](const SIdxBrowseCall& call, std::vector<CNMessageBase>& out) {
        out.push_back(SIdxBrowseAnswer::GoodResponse({SIdxBrowseAnswer::Item(call.perCallPath, 0, true)}));
    };
    scope.World().AddAnswer("", answer);

    CRecordingHandler handler;
    IdxBrowseClient client;
    ASSERT_EQ(0, client.Initialize(RequestFor(1), &handler, 2000, nullptr, nullptr));
    IdxBrowseClientReq perCall;
    perCall.m_path = "/vol";
    databrowse::BrowseResponseList list;
    EXPECT_EQ(0, client.Browse(&perCall, &list));
    // The client has a handler as well, but passing a list takes its place.
    EXPECT_EQ(0, handler.calls);
    const CNMessageList* responses = list.getlistobject(databrowse::BrowseResponseList::FIELD_RESPONSES);
    ASSERT_NE(nullptr, responses);
    ASSERT_EQ(2u, responses->size());
    EXPECT_EQ(3, (*responses)[0].getint(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL));
    const CNMessageBase* result = (*responses)[1].getobject(databrowse::BrowseResponse::FIELD_RESULT);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ("/vol", result->getlistobject(databrowse::BrowseResult::FIELD_DATA)->at(0).getstring(
                          databrowse::BrowseData::FIELD_PATH));
}

TEST(IdxBrowseClient, InitializeAnswersInCallOrderAndARejectionCanEndTheBrowse)
{
    zutest::CScopedIdxBrowseWorld scope;
    SIdxInitAnswer failed;
    failed.result = -3;
    SIdxInitAnswer v1;
    v1.indexingV2 = false;
    // Initialize answers are shared by all clients of the world and used up in call order: the
    // first client gets -3, the second the one without V2, and the third finds none left and
    // succeeds with V2. Reordering the Initialize calls below would change who gets which.
    scope.World().AddInitAnswer(failed);
    scope.World().AddInitAnswer(v1);

    CRecordingHandler handler;
    IdxBrowseClient first, second, third;
    EXPECT_EQ(-3, first.Initialize(RequestFor(1), &handler, 2000, nullptr, nullptr));
    EXPECT_TRUE(first.isInitFailed());
    EXPECT_EQ(-1, first.Browse(nullptr, nullptr)); // never initialized
    EXPECT_EQ(0, second.Initialize(RequestFor(1), &handler, 2000, nullptr, nullptr));
    EXPECT_FALSE(second.isIndexingV2BrowseRequest());
    EXPECT_EQ(0, third.Initialize(RequestFor(1), &handler, 2000, "x", nullptr));
    EXPECT_TRUE(third.isIndexingV2BrowseRequest());
    EXPECT_EQ(3, scope.World().InitializeCount());

    SIdxBrowseAnswer answer;
    // Three responses are ready, but the handler rejects the first, so it is called once and the
    // browse returns -9 instead of the normal result.
    answer.responses.assign(3, SIdxBrowseAnswer::GoodResponse({}));
    answer.stopWhenRejected = true;
    answer.rejectedResult = -9;
    scope.World().AddAnswer("", answer);
    handler.answer = false;
    EXPECT_EQ(-9, third.Browse(nullptr, nullptr));
    EXPECT_EQ(1, handler.calls);
}

TEST(IdxBrowseClient, SerializesTheRequestInTheFrameworkTextForm)
{
    zutest::CScopedIdxBrowseWorld scope;
    IdxBrowseClient client;
    CRecordingHandler handler;
    ASSERT_EQ(0, client.Initialize(RequestFor(5), &handler, 2000, nullptr, nullptr));
    std::string expected;
    // The expected text comes from an equal request serialized separately. Initialize is enough
    // for the client to have its text; no browse is needed.
    ASSERT_EQ(eCNMsgSuccess, RequestFor(5).serialize(expected, false));
    EXPECT_EQ(expected, client.serializeRequest());
}

TEST(IdxBrowseWorldMT, HoldsKeepBrowsesInFlightUntilOthersArriveOrAreReleased)
{
    zutest::CScopedIdxBrowseWorld scope;
    scope.World().AddAnswer("", SIdxBrowseAnswer());
    scope.World().HoldUntilArrived(3, 10000);
    scope.World().HoldComponent("late", 10000);

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([] {
            // Each thread has its own handler, because its counters are not locked.
            CRecordingHandler handler;
            EXPECT_EQ(0, BrowseAs("", "w", handler));
        });
    std::thread late([] {
        CRecordingHandler handler;
        EXPECT_EQ(0, BrowseAs("late", "w", handler));
    });
    // These joins come before the release, so they also show that the three do not depend on
    // "late".
    for (std::thread& t : threads) t.join();
    // The three held ones were in flight together; "late" waits for Release.
    EXPECT_GE(scope.World().PeakInFlight(), 3);
    // The "late" thread may not have reached its browse yet, so wait for the fourth arrival before
    // counting what is in flight.
    ASSERT_TRUE(scope.World().WaitForArrivals(4, 10000));
    EXPECT_EQ(1, scope.World().InFlight());
    // Must come before the join, which would otherwise wait until the hold times out.
    scope.World().Release("late");
    late.join();
    EXPECT_EQ(4u, scope.World().Calls().size());
    EXPECT_FALSE(scope.World().HoldTimedOut());
}

TEST(IdxBrowseWorld, AHoldThatTimesOutLetsTheBrowseGoOnAndSaysSo)
{
    zutest::CScopedIdxBrowseWorld scope;
    scope.World().AddAnswer("", SIdxBrowseAnswer());
    // Asks for two arrivals while only one browse is made, so the hold can end only by its
    // time-out of 1 ms.
    scope.World().HoldUntilArrived(2, 1);
    CRecordingHandler handler;
    EXPECT_EQ(0, BrowseAs("", "w", handler));
    EXPECT_TRUE(scope.World().HoldTimedOut());
}

namespace {
// Hands the argument back, so the test can follow one address through createThread and joinThread.
void* ReturnArgument(void* argument) { return argument; }
} // namespace

TEST(KxThread, RunsTheEntryAndFailsTheChosenStarts)
{
    int value = 0;
    {
        KxThread thread;
        ASSERT_EQ(0, thread.createThread(ReturnArgument, &value));
        void* result = nullptr;
        EXPECT_EQ(0, thread.joinThread(&result));
        EXPECT_EQ(&value, result);
        EXPECT_EQ(nullptr, thread.getLastError());
        EXPECT_NE(0, thread.joinThread(&result)); // joined already
        EXPECT_NE(nullptr, thread.getLastError());
    }
    // Counts starts from its own creation: the successful start above is left out, which gives 0,
    // EAGAIN, EAGAIN, 0 for the four below.
    zutest::CScopedThreadStartFault fault(2, 2); // the second and third start fail
    int outcomes[4];
    for (int& outcome : outcomes) {
        KxThread thread; // the destructor joins a started thread
        outcome = thread.createThread(ReturnArgument, &value);
        if (outcome != 0) {
            // Read inside the loop, while the thread object that holds the error still exists.
            EXPECT_STRNE("", thread.getLastError());
        }
    }
    EXPECT_EQ(0, outcomes[0]);
    EXPECT_EQ(EAGAIN, outcomes[1]);
    EXPECT_EQ(EAGAIN, outcomes[2]);
    EXPECT_EQ(0, outcomes[3]);
}
