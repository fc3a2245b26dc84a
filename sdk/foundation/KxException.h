// The platform's exception, thrown only where an operation cannot return an
// error value (the name escaping's buffer allocation, for one).
#pragma once

#include "foundation/ZuError.h"

#include <exception>
#include <string>

class KxException : public std::exception {
public:
    KxException(const FXCodeLocation& location, const std::string& message, int errnum)
        : m_location(location), m_message(message), m_errno(errnum) {}

    const char* getMessage() const { return m_message.c_str(); }
    int getErrno() const { return m_errno; }
    const FXCodeLocation& getLocation() const { return m_location; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    FXCodeLocation m_location;
    std::string m_message;
    int m_errno;
};
