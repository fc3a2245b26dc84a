// Plain conversions that make an argument's type match its printf conversion.
// None of them checks the value, by design.
#pragma once

#include <ios>

enum eCNMsgRet : int;

namespace kxcast {
inline long ld(int v) { return static_cast<long>(v); }
inline unsigned long lu(unsigned int v) { return static_cast<unsigned long>(v); }
inline long long lld(long v) { return static_cast<long long>(v); }
inline long long lld(unsigned long v) { return static_cast<long long>(v); }
inline long long lld(std::streampos v) { return static_cast<long long>(static_cast<std::streamoff>(v)); }
inline unsigned long long llu(unsigned long v) { return static_cast<unsigned long long>(v); }
inline unsigned long long llu(unsigned long long v) { return v; }
inline unsigned int u(eCNMsgRet v) { return static_cast<unsigned int>(v); }
} // namespace kxcast
