/*
 * Packs integer arguments into bytes, looks up message texts in a locked process-wide catalogue,
 * and sends events. Sending builds an error value from the message id, streams the stored argument
 * bytes into it in the order they were added, and passes it to the current ISendEventInterface.
 * The catalogue serves evPrintf alone; sending does not consult it.
 */
#include "events/EvEvent.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "events/SendEvent.h"

int32_t littleEndianInt(int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    // Shifts pick bytes by value, not by memory position, so 258 (0x0102) becomes 02 01 00 00 on
    // any machine. The memcpy then reinterprets those bytes without an aliasing problem.
    unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    int32_t result;
    memcpy(&result, bytes, sizeof result);
    return result;
}

EvEvent& EvEvent::operator<<(int value)
{
    int32_t v = littleEndianInt(value);
    addArgument(std::string(reinterpret_cast<const char*>(&v), sizeof v), kArgumentInt);
    return *this;
}

namespace {

struct SCatalogue {
    std::mutex lock;
    std::map<unsigned int, std::string> texts;
};

SCatalogue& Catalogue()
{
    static SCatalogue catalogue;
    return catalogue;
}

} // namespace

int EvEvent::evPrintf(unsigned int messageId, char* buffer, int size, int) const
{
    if (buffer == nullptr || size < 1) return -1;
    std::string text;
    bool known = false;
    {
        // The text is copied out under the lock, so formatting runs without it and a concurrent
        // catalogue change cannot invalidate the string.
        std::lock_guard<std::mutex> hold(Catalogue().lock);
        auto found = Catalogue().texts.find(messageId);
        known = found != Catalogue().texts.end();
        if (known) text = found->second;
    }
    // The text goes through "%s", so percent signs in it are printed as they are.
    int written = known ? snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str())
                        : snprintf(buffer, static_cast<size_t>(size), "Event 0x%08X", messageId);
    // snprintf returns the untruncated length: a 10-byte text with size 8 gives 10, and the result
    // becomes 7, the bytes really stored.
    return written < size ? written : size - 1;
}

void EvEvent::SetCatalogueText(unsigned int messageId, const std::string& text)
{
    std::lock_guard<std::mutex> hold(Catalogue().lock);
    Catalogue().texts[messageId] = text;
}

void EvEvent::ClearCatalogue()
{
    std::lock_guard<std::mutex> hold(Catalogue().lock);
    Catalogue().texts.clear();
}

CZuError EvEvent::MinorEvent(uint32_t messageId, long long jobId, int flags) const
{
    CZuError event = FXErrorUtil::ErrorEventMessage(FXLOC, messageId, "JobId=%lld", jobId);
    // Only the bytes travel on; the argument's type number is dropped here.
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
