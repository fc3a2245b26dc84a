// The value types of the job-manager client headers that the library passes
// through. The job manager gives their values meaning; the library only hands
// on the numbers its callers give, so none of them names an enumerator here.
#pragma once

#include "events/EvEvent.h"

#include <vector>

enum JMScanType : int {};
enum KXJobStatus : int {};
enum KXJobStatusFor : int {};
enum KXJobStrCatAction : int {};
enum KXPendingCause : int {};
enum EvMessageType : int {};
enum JMGUIAlertColorLevel : int {};
enum JMPendingCauseFlags : int {};
// The post-operation codes of the file-system post-operation phase.
enum PostOp : int {};

// A list of event messages (the reasons of a change of scan type).
class EvMessageContainer {
public:
    std::vector<EvEvent> messages;
};
