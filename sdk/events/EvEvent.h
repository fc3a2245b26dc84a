// An event message of the platform: a list of typed arguments (the insertion
// texts of the message), each kept as its type and its bytes.
#pragma once

#include <string>
#include <vector>

class EvEvent {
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
    void clearArguments() { m_arguments.clear(); }

private:
    std::vector<Argument> m_arguments;
};
