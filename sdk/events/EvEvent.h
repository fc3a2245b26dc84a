// An event message of the platform: a list of typed arguments (the insertion
// texts of the message), each kept as its type and its bytes. An event is
// also a debug-log handle, as the platform's is.
#pragma once

#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <cstdint>
#include <string>
#include <vector>

// The value whose bytes in memory are those of value, least significant
// first, whatever the machine's byte order: the form of an integer argument.
int32_t littleEndianInt(int32_t value);

class EvEvent : public EvDebug {
public:
    static const int kArgumentInt = 5;
    static const int kArgumentText = 11;

    struct Argument {
        int type;
        std::string bytes;
    };

    EvEvent() {}
    virtual ~EvEvent() {}

    void addArgument(const std::string& bytes, int type) { m_arguments.push_back(Argument{type, bytes}); }
    // A null text is added as the empty text.
    EvEvent& operator<<(const char* text)
    {
        addArgument(text != nullptr ? text : "", kArgumentText);
        return *this;
    }

    // An integer argument: its four bytes, least significant first, as an
    // argument of type 5.
    EvEvent& operator<<(int value);

    const std::vector<Argument>& getArguments() const { return m_arguments; }

    // Writes the text of a message of the event catalogue into buffer, cut
    // to size - 1 bytes and ended by a NUL (as snprintf), "Event 0x%08X" for
    // an id the catalogue does not hold; flags are accepted and ignored.
    // The number of bytes written without the NUL; -1 for a null buffer or a
    // size below 1.
    int evPrintf(unsigned int messageId, char* buffer, int size, int flags) const;
    // The catalogue: one process-wide table of texts by message id, empty
    // until filled (the platform's catalogue is not here).
    static void SetCatalogueText(unsigned int messageId, const std::string& text);
    static void ClearCatalogue();

    // The id of the job this process runs (0 when none): what the process
    // set at its start with SetProcessJobId.
    long long getJobId() const;
    static void SetProcessJobId(long long jobId);
    void clearArguments() { m_arguments.clear(); }

    // Sends the message as a minor event of a job: the message id with these
    // arguments as its insertion texts, through the process's event sender
    // (ISendEventInterface) with the flags; the job id becomes the event's
    // message text "JobId=<id>". Returns what the sender answers.
    CZuError MinorEvent(uint32_t messageId, long long jobId, int flags) const;
    // The same as an event of the client itself, outside a job: the message
    // text is "Major"; the two numbers are handed to the sender as flags
    // (their sum: callers pass 0 and 0).
    CZuError MajorEvent(uint32_t messageId, int severity, int flags) const;

private:
    std::vector<Argument> m_arguments;
};
