/*
 * Carries one browse from its request to its recorded result. Initialize stores what the caller
 * gave and takes an answer from the process-wide world. Browse copies that state into a call
 * record, has BeginBrowse supply an answer, delivers its messages to the list or the handler, and
 * closes with EndBrowse. It relies on the state Initialize left, so Initialize must come first.
 */
#include "index/IdxBrowseClient.h"

#include "index/IdxBrowseClientResp.h"
#include "index/IdxBrowseWorld.h"

IdxBrowseClient::IdxBrowseClient()
    : m_pHandler(nullptr), m_pInterrupt(nullptr), m_number(0), m_bTextGiven(false), m_bInitialized(false),
      m_bInitFailed(false), m_bIndexingV2(false)
{
}

IdxBrowseClient::~IdxBrowseClient() {}

int IdxBrowseClient::Initialize(databrowse::BrowseRequest request, IdxBrowseClientResp* handler, int number,
                                const char* text, IdxBrowseClientInterrupt* interrupt)
{
    m_request = request;
    m_pHandler = handler;
    m_pInterrupt = interrupt;
    m_number = number;
    m_bTextGiven = text != nullptr;
    m_text = text != nullptr ? text : "";
    SIdxInitAnswer answer = CIdxBrowseWorld::Get().AnswerInitialize();
    // Either sign of failure counts: an answer with result 0 but initFailed set returns 0 and
    // still leaves the client uninitialized.
    m_bInitFailed = answer.initFailed || answer.result < 0;
    m_bIndexingV2 = answer.indexingV2;
    m_bInitialized = !m_bInitFailed;
    return answer.result;
}

std::string IdxBrowseClient::serializeRequest() const
{
    std::string text;
    // A failed serialization gives an empty text rather than a partial one.
    if (m_request.serialize(text, false) != eCNMsgSuccess) text.clear();
    return text;
}

int IdxBrowseClient::Browse(IdxBrowseClientReq* perCall, databrowse::BrowseResponseList* responses)
{
    CIdxBrowseWorld& world = CIdxBrowseWorld::Get();
    SIdxBrowseCall call;
    call.componentId = m_componentId;
    call.workerId = m_workerId;
    call.request = m_request;
    call.initNumber = m_number;
    call.initTextGiven = m_bTextGiven;
    call.initText = m_text;
    call.interruptGiven = m_pInterrupt != nullptr;
    call.perCallGiven = perCall != nullptr;
    if (perCall != nullptr) call.perCallPath = perCall->m_path;
    call.listMode = responses != nullptr;
    call.thread = std::this_thread::get_id();

    SIdxBrowseAnswer answer;
    call.scripted = world.BeginBrowse(call, answer);
    // The checks come after BeginBrowse, so even a refused browse is counted, may wait on holds
    // and can use up a route's answer. EndBrowse must still run to balance the in-flight count.
    if (!m_bInitialized || !call.scripted || (responses == nullptr && m_pHandler == nullptr)) {
        call.result = -1;
        world.EndBrowse(call);
        return call.result;
    }

    std::vector<CNMessageBase> messages = answer.responses;
    if (answer.build) answer.build(call, messages);
    call.result = answer.result;
    for (CNMessageBase& message : messages) {
        if (databrowse::BrowseResponse::IsA(message) && !message.isSet(databrowse::BrowseResponse::FIELD_QUERY_ID))
            message.setstring(databrowse::BrowseResponse::FIELD_QUERY_ID, m_workerId);
        if (responses != nullptr) {
            responses->getlistobject(databrowse::BrowseResponseList::FIELD_RESPONSES, true)->push_back(message);
            continue;
        }
        bool accepted = m_pHandler->processResp(&message);
        call.handlerAnswers.push_back(accepted);
        // Without stopWhenRejected a refusal is only recorded, and the later messages are still
        // delivered.
        if (!accepted && answer.stopWhenRejected) {
            call.result = answer.rejectedResult;
            break;
        }
    }
    world.EndBrowse(call);
    return call.result;
}
