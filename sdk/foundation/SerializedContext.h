// The platform's base of a context that travels with an item to another
// process: only its text form is part of the contract.
#pragma once

#include <string>

class CSerializedContext {
public:
    virtual ~CSerializedContext() {}
    // The context as one line of text; the base holds nothing, so "".
    virtual std::string AsSerialized() const { return std::string(); }
};
