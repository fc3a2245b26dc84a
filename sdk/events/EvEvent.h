// An event message of the platform: a list of typed arguments (the insertion
// texts of the message), each kept as its type and its bytes. An event is
// also a debug-log handle, as the platform's is.
#pragma once

#include "foundation/ZuError.h"
#include "logging/LogWriter.h"

#include <cstdint>
#include <string>
#include <vector>

class EvEvent : public EvDebug {
public:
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

    const std::vector<Argument>& getArguments() const { return m_arguments; }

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
