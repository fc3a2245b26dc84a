#include "events/EvEvent.h"

#include <atomic>

#include "events/SendEvent.h"

CZuError EvEvent::MinorEvent(uint32_t messageId, long long jobId, int flags) const
{
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, messageId, "JobId=%lld", jobId);
    for (const Argument& a : m_arguments) event << a.bytes;
    return ISendEventInterface::GetInstance()->SendEvent(event, flags);
}

CZuError EvEvent::MajorEvent(uint32_t messageId, int severity, int flags) const
{
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, messageId, "Major");
    for (const Argument& a : m_arguments) event << a.bytes;
    return ISendEventInterface::GetInstance()->SendEvent(event, severity + flags);
}

namespace {
std::atomic<long long> g_processJobId{0};
}

long long EvEvent::getJobId() const
{
    return g_processJobId.load();
}

void EvEvent::SetProcessJobId(long long jobId)
{
    g_processJobId.store(jobId);
}
