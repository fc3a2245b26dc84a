/*
 * Plays the site replication calls against the central-server world: the next scripted result is
 * taken first, it decides whether records are read or stored, and the finished call is recorded
 * last, failures included. The cache switch goes into the same list, so its place among the calls
 * can be seen.
 */
#include "appmanager/MirrorflowReplication.h"

#include "appmanager/CentralServerWorld.h"

namespace {

const int kSubtaskField = 4;     // App::MirrorflowReplicationInfo's subtask
const int kTaskIdField = 6;      // KxEntities::SubtaskEntity's task id
const int kReplicationIdField = 1;

// A message that cannot be serialized is recorded as empty text, not as a partial one.
std::string TextOf(const CNMessageBase& message)
{
    std::string text;
    if (message.serialize(text, false) != eCNMsgSuccess) text.clear();
    return text;
}

} // namespace

int MirrorflowReplication::getSiteReplication(const CNMessageBase& request, CNMessageList& records,
                                              std::string& errorText, void* context)
{
    (void)context;
    CCentralServerWorld& world = CCentralServerWorld::Get();
    SSiteReplicationCall call;
    call.operation = "getSiteReplication";
    call.text = TextOf(request);
    call.result = world.NextSiteReplicationResult(call.operation);
    if (call.result == 0 || call.result == MIRRORFLOW_REP_NO_ENTRIES) {
        // A request without the subtask asks for the records of task 0.
        const CNMessageBase* subtask = request.getobject(kSubtaskField);
        long long taskId = subtask != nullptr ? subtask->getint64(kTaskIdField) : 0;
        for (const std::string& text : world.SiteReplications(static_cast<unsigned long long>(taskId))) {
            CNMessageBase record;
            // Stored text that does not parse is left out and does not change the result.
            if (record.unserialize(text) == eCNMsgSuccess) records.push_back(record);
        }
    } else {
        errorText = "site replication query failed";
    }
    world.RecordSiteReplicationCall(call);
    return call.result;
}

int MirrorflowReplication::setSiteReplication(const CNMessageBase& record, std::string& errorText, void* context)
{
    (void)context;
    CCentralServerWorld& world = CCentralServerWorld::Get();
    SSiteReplicationCall call;
    call.operation = "setSiteReplication";
    call.text = TextOf(record);
    call.result = world.NextSiteReplicationResult(call.operation);
    // Stored for 0 alone: 100 takes the failure branch here, unlike in getSiteReplication.
    if (call.result == 0) world.StoreSentSiteReplication(record.getint64(kReplicationIdField), call.text);
    else errorText = "site replication update failed";
    world.RecordSiteReplicationCall(call);
    return call.result;
}

void EnableAppMgrClientMessageCache(bool enable)
{
    SSiteReplicationCall call;
    call.operation = enable ? "cacheOn" : "cacheOff";
    CCentralServerWorld::Get().RecordSiteReplicationCall(call);
}
