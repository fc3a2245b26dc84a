/*
 * Settles how many data readers one backup gets. The static entry point hands the question to the
 * caller's handler, or to a local object with the built-in rule when the handler is null. That
 * rule uses 0 in streams to mean "nothing usable configured", and turns to the node arguments only
 * while it is still 0.
 */
#include "collectset/AutoStreamHandler.h"

#include "appmanager/Subclient.h"
#include "logging/LogWriter.h"

#include <climits>

void AutoStreamHandler::GetMaxNumberOfStreams(Subclient* subclient, int& streams, bool multiNode, int nodeCount,
                                              unsigned long context, AutoStreamHandler* handler)
{
    if (handler != nullptr) {
        handler->GetMaxNumberOfStreamsInternal(subclient, streams, multiNode, nodeCount, context);
        return;
    }
    AutoStreamHandler local;
    local.GetMaxNumberOfStreamsInternal(subclient, streams, multiNode, nodeCount, context);
}

void AutoStreamHandler::GetMaxNumberOfStreamsInternal(Subclient* subclient, int& streams, bool multiNode, int nodeCount,
                                                      unsigned long)
{
    streams = 0;
    if (subclient == nullptr) {
        KXLOG(0, "Subclient is NULL. Automatic optimal Data Reader calculation will be done");
    } else if (subclient->getNumberOfStreams(streams, nullptr) != 0 || streams < 0) {
        // The call may have left a negative or partial value behind; 0 sends the flow on to the
        // default below.
        streams = 0;
        KXLOG(0, "Unable to get NumberOfStreams. Automatic optimal Data Reader calculation will be done");
    }
    if (streams != 0) {
        KXLOG(0, "Number of Data Readers configured in subclient: %d", streams);
        return;
    }
    // Three nodes give 3 * 4 = 12. With a 32-bit int, a count above 536870911 gives INT_MAX.
    if (!multiNode) {
        streams = s_nDefaultStreamsPerNode;
        KXLOG(0, "Optimal number of Data Readers: %d", streams);
    } else if (nodeCount <= 0) {
        // A negative count is no count of nodes either: the default.
        streams = s_nDefaultStreamsPerNode;
        KXLOG(0, "Backup nodes count is zero. Using default value of %d streams.", streams);
    } else {
        // Bounded: the product of a huge count must not overflow.
        streams = nodeCount > INT_MAX / s_nDefaultStreamsPerNode ? INT_MAX : nodeCount * s_nDefaultStreamsPerNode;
        KXLOG(0, "Backup nodes: %d, Optimal number of Data Readers: %d", nodeCount, streams);
    }
}
