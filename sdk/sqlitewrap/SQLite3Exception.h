// The exception of the database wrapper's statement and query operations: the
// SQLite result code (extended where SQLite has one) and SQLite's message.
#pragma once

#include <string>

namespace FX {

class CSQLite3Exception {
public:
    CSQLite3Exception(int code, const char* message)
        : m_code(code), m_hasMessage(message != nullptr), m_message(message != nullptr ? message : "") {}

    int errorCode() const { return m_code; }
    // Null when SQLite gave no message.
    const char* errorMessage() const { return m_hasMessage ? m_message.c_str() : nullptr; }

private:
    int m_code;
    bool m_hasMessage;
    std::string m_message;
};

} // namespace FX
