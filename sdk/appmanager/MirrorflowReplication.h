// The platform's adapter to the central server's site replication table: a
// restore of a replication schedule fetches the records of its task and
// sends changed records back. Answered from the central-server world
// (appmanager/CentralServerWorld.h): the records stored per task id, a
// scripted result per call of each operation, and a record of every call
// (and of every switch of the message cache) in order, with its text.
#pragma once

#include "appmanager/AdaptersBase.h"
#include "messages/NMessageBase.h"

#include <string>

// Results of the adapter calls beside 0 (done).
enum : int {
    MIRRORFLOW_REP_NO_ENTRIES = 100, // done; the list may be empty
    MIRRORFLOW_REP_BUSY = 1011,      // the server is busy: try again
    MIRRORFLOW_REP_BUSY_LOCKED = 1012,
};

class MirrorflowReplication : public AdaptersBase {
public:
    MirrorflowReplication() {}
    ~MirrorflowReplication() override {}

    // The records of the task that the request's subtask (field 4) names by
    // its task id (field 6), appended to records for a result of 0 or 100;
    // the world's scripted result, 0 when none is left. The error text is
    // set on a failure.
    int getSiteReplication(const CNMessageBase& request, CNMessageList& records, std::string& errorText, void* context);
    // Sends one record; with 0 the world keeps it in place of the stored
    // record of the same replication id (field 1).
    int setSiteReplication(const CNMessageBase& record, std::string& errorText, void* context);
};

// The application-manager client's process-wide message cache; the stand-in
// only records each switch among the adapter calls.
void EnableAppMgrClientMessageCache(bool enable);
