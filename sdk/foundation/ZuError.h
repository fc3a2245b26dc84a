// The platform's error value: success is a zero code with no detail record; an
// error is a negative code with a shared detail record that carries its family,
// number, message, appended arguments and the chain of locations it travelled.
#pragma once

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Where an error was made or passed on. The two texts are string literals of
// static lifetime; the record never copies or frees them.
class FXCodeLocation {
public:
    FXCodeLocation() : m_file(nullptr), m_function(nullptr), m_line(0) {}
    FXCodeLocation(const char* file, const char* function, int line)
        : m_file(file), m_function(function), m_line(line) {}
    ~FXCodeLocation() {}

    bool IsValid() const { return m_file != nullptr; }
    const char* GetFile() const { return m_file; }
    const char* GetFunction() const { return m_function; }
    int GetLine() const { return m_line; }
    std::string AsString() const;

private:
    const char* m_file;
    const char* m_function;
    int m_line;
};

// The location of the very place it is written: file, full signature, line.
#define FXLOC FXCodeLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__)

enum class EZuErrorFamily : uint8_t {
    None = 0,
    Win32 = 1,
    ErrNo = 2,
    EventMessage = 3,
    Int = 4,
    SQLite = 5,
    KXResult = 6,
};

struct FXErrorFrame {
    FXCodeLocation location;
    std::string message;
};

// The shared detail record of an error value.
struct FXErrorPrivate {
    EZuErrorFamily family = EZuErrorFamily::None;
    int64_t number = 0;
    std::string message;             // the message given when the error was made
    std::vector<FXErrorFrame> frames; // where it was made, then every Push
    std::vector<boost::any> args;    // insertion arguments (operator<<)
};

// Marked [[nodiscard]]: a failure dropped without a word is the bug this type
// exists to prevent. Say so in the code with IgnoreError() where a failure is
// of no interest.
class [[nodiscard]] CZuError {
public:
    CZuError() : m_code(0) {}
    // A bare code without details: only its sign counts (below 0 is an error).
    explicit CZuError(int32_t code) : m_code(code) {}
    CZuError(const CZuError& other) : m_code(other.m_code), m_details(other.m_details) {}
    CZuError& operator=(const CZuError& other)
    {
        if (this != &other) {
            m_code = other.m_code;
            m_details = other.m_details;
        }
        return *this;
    }
    // Inline: every call returns one, and a success holds nothing to release.
    ~CZuError() {}

    static CZuError Success() { return CZuError(); }
    bool IsError() const { return m_code < 0; }
    int32_t GetCode() const { return m_code; }
    // The caller has decided that this result is of no interest.
    void IgnoreError() const {}

    // Adds a location (and optionally a message of the caller's own) to the
    // chain; copies that share the record see it too.
    CZuError& Push(const FXCodeLocation& location);
    CZuError& Push(const FXCodeLocation& location, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // For an error made anew in place of another (a family or text that the
    // caller must give): adds a location whose message carries the whole
    // text of the cause, so the path the cause travelled is not lost.
    CZuError& PushCause(const FXCodeLocation& location, const CZuError& cause);

    // A value with a detail record of its own.
    CZuError Copy() const;

    // One line for logs: family, number, message, arguments and the chain.
    std::string AsString() const;

    CZuError& operator<<(const boost::any& argument);
    CZuError& operator<<(const char* text)
    {
        std::string s(text != nullptr ? text : "");
        return operator<<(boost::any(s));
    }

    // Read-only views of the detail record (none / 0 / empty for success).
    EZuErrorFamily GetFamily() const;
    int64_t GetNumber() const;
    std::string GetMessage() const;
    size_t GetArgumentCount() const;
    // The argument at an index as text when it is a string, else "".
    std::string GetArgumentText(size_t index) const;
    const FXErrorPrivate* GetDetails() const { return m_details.get(); }

private:
    friend class FXErrorUtil;
    int32_t m_code;
    boost::shared_ptr<FXErrorPrivate> m_details;
};

// Builders and testers of error values. Every builder returns an error.
class FXErrorUtil {
public:
    static CZuError ErrorWin32(const FXCodeLocation& location, int64_t code);
    static CZuError ErrorWin32(const FXCodeLocation& location, int64_t code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZuError ErrorErrNo(const FXCodeLocation& location, int code);
    static CZuError ErrorErrNo(const FXCodeLocation& location, int code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZuError ErrorEventMessage(const FXCodeLocation& location, uint32_t eventId);
    static CZuError ErrorEventMessage(const FXCodeLocation& location, uint32_t eventId, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZuError ErrorInt(const FXCodeLocation& location, int64_t code);
    static CZuError ErrorInt(const FXCodeLocation& location, int64_t code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZuError ErrorSQLite(const FXCodeLocation& location, int code);
    static CZuError ErrorSQLite(const FXCodeLocation& location, int code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZuError ErrorKXResult(const FXCodeLocation& location, int code);
    static CZuError ErrorKXResult(const FXCodeLocation& location, int code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // The error passed up as a Win32 error of the code: a copy that keeps the
    // cause's message, arguments and chain, with the location added and the
    // family and number it had written there. Success stays success.
    static CZuError PushWin32(const CZuError& error, const FXCodeLocation& location, int64_t code);

    // The errno of an errno error; EIO for an error of any other family, so
    // that no other family's number is taken for an errno.
    static int ErrNoOf(const CZuError& e);
    // The system's text of an errno ("No such file or directory").
    static std::string ErrNoText(int code);

    static bool IsWin32(const CZuError& e, int64_t code) { return Is(e, EZuErrorFamily::Win32, code); }
    static bool IsNotWin32(const CZuError& e, int64_t code) { return !IsWin32(e, code); }
    static bool IsErrNo(const CZuError& e, int code) { return Is(e, EZuErrorFamily::ErrNo, code); }
    static bool IsNotErrNo(const CZuError& e, int code) { return !IsErrNo(e, code); }
    static bool IsSQLite(const CZuError& e, int code) { return Is(e, EZuErrorFamily::SQLite, code); }
    static bool IsEventMessage(const CZuError& e, uint32_t id) { return Is(e, EZuErrorFamily::EventMessage, id); }
    static bool IsInt(const CZuError& e, int64_t code) { return Is(e, EZuErrorFamily::Int, code); }

private:
    static bool Is(const CZuError& e, EZuErrorFamily family, int64_t code);
    static CZuError Make(const FXCodeLocation& location, EZuErrorFamily family, int64_t code, std::string message);
};
