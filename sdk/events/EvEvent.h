// An event message of the platform: a list of typed arguments (the insertion
// texts of the message), each kept as its type and its bytes. An event is
// also a debug-log handle, as the platform's is.
#pragma once

#include "logging/LogWriter.h"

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

private:
    std::vector<Argument> m_arguments;
};
