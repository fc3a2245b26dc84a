/*
 * Builds, extends, tests and prints error values. Every builder ends in Make, which sets a
 * negative code and a fresh detail record; Push and operator<< then append to that record in
 * place, so all copies sharing it change together. Copy and PushWin32 detach first and leave the
 * other holders alone. The testers and AsString read family and number from the record, because
 * the code holds only part of the number.
 */
#include "foundation/ZuError.h"

#include "foundation/FXString.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

const char* FamilyName(EZuErrorFamily family)
{
    switch (family) {
    case EZuErrorFamily::Win32: return "Win32";
    case EZuErrorFamily::ErrNo: return "errno";
    case EZuErrorFamily::EventMessage: return "event";
    case EZuErrorFamily::Int: return "int";
    case EZuErrorFamily::SQLite: return "SQLite";
    case EZuErrorFamily::KXResult: return "KXResult";
    // None leaves the switch for the shared return below, which also serves a value outside the
    // enumerators.
    case EZuErrorFamily::None: break;
    }
    return "none";
}

// Family in bits 24-30 below the sign bit, the low 24 bits of the number: the
// code only has to be negative; testers read the detail record.
int32_t EncodeCode(EZuErrorFamily family, int64_t number)
{
    // Win32 3 becomes 0x81000003 and errno 2 becomes 0x82000002. Numbers that differ only above
    // bit 23 share a code: 5 and 0x01000005 of one family look the same here.
    uint32_t u = 0x80000000u | (static_cast<uint32_t>(family) << 24) |
                 (static_cast<uint32_t>(number) & 0x00FFFFFFu);
    return static_cast<int32_t>(u);
}

// The pointer form of any_cast gives null on a type mismatch instead of throwing, so the types can
// be tried in turn. The match is exact: a stored short or bool is not widened to int and comes out
// as "<?>".
std::string AnyAsText(const boost::any& a)
{
    if (const std::string* s = boost::any_cast<std::string>(&a)) return *s;
    if (const char* const* c = boost::any_cast<const char*>(&a)) return *c ? *c : "";
    if (const int* i = boost::any_cast<int>(&a)) return std::to_string(*i);
    if (const long* l = boost::any_cast<long>(&a)) return std::to_string(*l);
    if (const long long* ll = boost::any_cast<long long>(&a)) return std::to_string(*ll);
    if (const unsigned* u = boost::any_cast<unsigned>(&a)) return std::to_string(*u);
    if (const unsigned long* ul = boost::any_cast<unsigned long>(&a)) return std::to_string(*ul);
    if (const unsigned long long* ull = boost::any_cast<unsigned long long>(&a)) return std::to_string(*ull);
    if (const double* d = boost::any_cast<double>(&a)) return std::to_string(*d);
    return "<?>";
}

} // namespace

std::string FXCodeLocation::AsString() const
{
    if (!IsValid()) return "<no location>";
    // Only the last path component is shown: "/src/foundation/ZuFile.cpp" prints as "ZuFile.cpp".
    const char* base = strrchr(m_file, '/');
    return FXString::Format("%s (%s:%d)", m_function ? m_function : "?", base ? base + 1 : m_file, m_line);
}

CZuError& CZuError::Push(const FXCodeLocation& location)
{
    // An error made from a bare code has no record yet; it gets one of family None and number 0.
    // The code itself is not touched, so pushing never turns a success into an error.
    if (!m_details) m_details = boost::shared_ptr<FXErrorPrivate>(new FXErrorPrivate());
    m_details->frames.push_back(FXErrorFrame{location, std::string()});
    return *this;
}

CZuError& CZuError::Push(const FXCodeLocation& location, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string message = FXString::FormatV(format, ap);
    va_end(ap);
    if (!m_details) m_details = boost::shared_ptr<FXErrorPrivate>(new FXErrorPrivate());
    m_details->frames.push_back(FXErrorFrame{location, message});
    return *this;
}

CZuError& CZuError::PushCause(const FXCodeLocation& location, const CZuError& cause)
{
    if (!cause.IsError()) return Push(location);
    // The cause goes in as an argument, not as the format, so percent signs in its text are not
    // interpreted.
    return Push(location, "caused by: %s", cause.AsString().c_str());
}

// Plain copying shares the record; this duplicates it, so later pushes on either value stay
// invisible to the other.
CZuError CZuError::Copy() const
{
    CZuError c;
    c.m_code = m_code;
    if (m_details) c.m_details = boost::shared_ptr<FXErrorPrivate>(new FXErrorPrivate(*m_details));
    return c;
}

std::string FXErrorUtil::ErrNoText(int code)
{
    char buf[256];
    // The GNU form may return a pointer to a static text and leave buf unused, so the returned
    // pointer is what counts, not buf.
    return strerror_r(code, buf, sizeof(buf)); // GNU form: thread-safe
}

// Gives, for example, "errno 2 (No such file or directory): Cannot open [x] <- ..." with one arrow
// for each frame, oldest first. A success that has gained a record is printed from that record,
// and a bare code of -5 as "code -5".
std::string CZuError::AsString() const
{
    if (!IsError() && !m_details) return "Success";
    std::string out;
    if (m_details) {
        out = FXString::Format("%s %lld", FamilyName(m_details->family), static_cast<long long>(m_details->number));
        if (m_details->family == EZuErrorFamily::ErrNo) {
            out += " (" + FXErrorUtil::ErrNoText(static_cast<int>(m_details->number)) + ")";
        } else if (m_details->family == EZuErrorFamily::EventMessage) {
            // Event numbers are repeated as eight hex digits: 16 is followed by (0x00000010).
            out += FXString::Format(" (0x%08llX)", static_cast<unsigned long long>(m_details->number));
        }
        if (!m_details->message.empty()) {
            out += ": ";
            out += m_details->message;
        }
        if (!m_details->args.empty()) {
            out += " [";
            for (size_t i = 0; i < m_details->args.size(); ++i) {
                if (i) out += ", ";
                out += AnyAsText(m_details->args[i]);
            }
            out += "]";
        }
        for (const FXErrorFrame& f : m_details->frames) {
            out += " <- ";
            out += f.location.AsString();
            if (!f.message.empty()) {
                out += ": ";
                out += f.message;
            }
        }
    } else {
        out = FXString::Format("code %d", m_code);
    }
    return out;
}

CZuError& CZuError::operator<<(const boost::any& argument)
{
    if (!m_details) m_details = boost::shared_ptr<FXErrorPrivate>(new FXErrorPrivate());
    // The header's overload for char pointers wraps the text in a std::string first, so the record
    // does not depend on the caller's buffer.
    m_details->args.push_back(argument);
    return *this;
}

EZuErrorFamily CZuError::GetFamily() const { return m_details ? m_details->family : EZuErrorFamily::None; }
int64_t CZuError::GetNumber() const { return m_details ? m_details->number : 0; }
std::string CZuError::GetMessage() const { return m_details ? m_details->message : std::string(); }
size_t CZuError::GetArgumentCount() const { return m_details ? m_details->args.size() : 0; }

// Unlike AnyAsText this converts nothing: an int argument gives "", just as an index past the end
// does.
std::string CZuError::GetArgumentText(size_t index) const
{
    if (!m_details || index >= m_details->args.size()) return std::string();
    if (const std::string* s = boost::any_cast<std::string>(&m_details->args[index])) return *s;
    return std::string();
}

CZuError FXErrorUtil::Make(const FXCodeLocation& location, EZuErrorFamily family, int64_t code, std::string message)
{
    CZuError e;
    // The sign bit is set whatever the number, so even a builder called with code 0 yields an
    // error.
    e.m_code = EncodeCode(family, code);
    e.m_details = boost::shared_ptr<FXErrorPrivate>(new FXErrorPrivate());
    e.m_details->family = family;
    e.m_details->number = code;
    e.m_details->message = std::move(message);
    e.m_details->frames.push_back(FXErrorFrame{location, std::string()});
    return e;
}

CZuError FXErrorUtil::PushWin32(const CZuError& error, const FXCodeLocation& location, int64_t code)
{
    if (!error.IsError()) return error;
    // Working on a copy keeps the old family and number for everyone else who holds the original
    // record.
    CZuError e = error.Copy();
    if (!e.m_details) e.m_details = boost::shared_ptr<FXErrorPrivate>(new FXErrorPrivate());
    FXErrorPrivate& d = *e.m_details;
    // Must be built before the two fields are overwritten. An errno 2 passed up as Win32 3 leaves
    // "was errno 2" in the new frame, and code and record then both say Win32 3.
    std::string was = FXString::Format("was %s %lld", FamilyName(d.family), static_cast<long long>(d.number));
    d.family = EZuErrorFamily::Win32;
    d.number = code;
    e.m_code = EncodeCode(EZuErrorFamily::Win32, code);
    d.frames.push_back(FXErrorFrame{location, was});
    return e;
}

int FXErrorUtil::ErrNoOf(const CZuError& e)
{
    const FXErrorPrivate* d = e.GetDetails();
    // A number of 0 falls through to EIO as well, so the result never reads as "no error".
    if (e.IsError() && d != nullptr && d->family == EZuErrorFamily::ErrNo && d->number != 0) return static_cast<int>(d->number);
    return EIO;
}

bool FXErrorUtil::Is(const CZuError& e, EZuErrorFamily family, int64_t code)
{
    const FXErrorPrivate* d = e.GetDetails();
    // Compares the full 64-bit number. An error from a bare code has no record and therefore
    // matches no family.
    return e.IsError() && d != nullptr && d->family == family && d->number == code;
}

// Defines both overloads of one builder, without and with a printf message. The cast widens by the
// parameter's own type: an unsigned event id such as 0x80000001 stays positive in the record, and
// IsEventMessage widens its id the same way, so the two compare equal.
#define FX_DEFINE_BUILDER(NAME, FAMILY, CODE_TYPE)                                                  \
    CZuError FXErrorUtil::NAME(const FXCodeLocation& location, CODE_TYPE code)                      \
    {                                                                                               \
        return Make(location, FAMILY, static_cast<int64_t>(code), std::string());                   \
    }                                                                                               \
    CZuError FXErrorUtil::NAME(const FXCodeLocation& location, CODE_TYPE code, const char* format, ...) \
    {                                                                                               \
        va_list ap;                                                                                 \
        va_start(ap, format);                                                                       \
        std::string message = FXString::FormatV(format, ap);                                        \
        va_end(ap);                                                                                 \
        return Make(location, FAMILY, static_cast<int64_t>(code), std::move(message));              \
    }

FX_DEFINE_BUILDER(ErrorWin32, EZuErrorFamily::Win32, int64_t)
FX_DEFINE_BUILDER(ErrorErrNo, EZuErrorFamily::ErrNo, int)
FX_DEFINE_BUILDER(ErrorEventMessage, EZuErrorFamily::EventMessage, uint32_t)
FX_DEFINE_BUILDER(ErrorInt, EZuErrorFamily::Int, int64_t)
FX_DEFINE_BUILDER(ErrorSQLite, EZuErrorFamily::SQLite, int)
FX_DEFINE_BUILDER(ErrorKXResult, EZuErrorFamily::KXResult, int)

#undef FX_DEFINE_BUILDER
