/*
 * Holds the process's one event sender behind a mutex, starting with one that writes the event to
 * the log and reports success.
 */
#include "events/SendEvent.h"

#include "logging/LogWriter.h"

#include <mutex>

namespace {
class CLoggingEventSender : public ISendEventInterface {
public:
    CZuError SendEvent(const CZuError& event, int) override
    {
        KXLOG(-1, "Event: %s", event.AsString().c_str());
        return CZuError::Success();
    }
};

std::mutex& SenderLock()
{
    static std::mutex m;
    return m;
}
ISendEventInterfacePtr& Sender()
{
    static ISendEventInterfacePtr s(new CLoggingEventSender());
    return s;
}
} // namespace

ISendEventInterfacePtr ISendEventInterface::GetInstance()
{
    std::lock_guard<std::mutex> g(SenderLock());
    // Returns a shared pointer copied under the lock, so a caller's sender stays alive while
    // SetInstance replaces it.
    return Sender();
}

void ISendEventInterface::SetInstance(const ISendEventInterfacePtr& sender)
{
    std::lock_guard<std::mutex> g(SenderLock());
    Sender() = sender ? sender : ISendEventInterfacePtr(new CLoggingEventSender());
}
