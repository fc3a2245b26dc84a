#include "events/EvEvent.h"

#include "events/SendEvent.h"

CZuError EvEvent::MinorEvent(uint32_t messageId, long long jobId, int flags) const
{
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, messageId, "JobId=%lld", jobId);
    for (const Argument& a : m_arguments) event << a.bytes;
    return ISendEventInterface::GetInstance()->SendEvent(event, flags);
}
