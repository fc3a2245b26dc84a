// What the parts of the replication store share about the central server's
// site replication records; internal to this subsystem.
#pragma once

#include <functional>

class CNMessageBase;

// Calls in all when the server keeps answering busy.
const int kMirrorflowBusyTries = 5;

// Calls again at once while the call answers busy (1011, 1012), at most
// kMirrorflowBusyTries calls; exhausted tells that the last one was busy too.
int MirrorflowCallWithBusyRetry(const std::function<int()>& call, bool& exhausted);
// The key of a record in the store: its 32-bit replication id, widened with sign.
unsigned long long MirrorflowRecordKey(const CNMessageBase& record);
