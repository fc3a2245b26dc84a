// The texts of the event messages that result lines carry. The catalogue is
// the platform's; this library names each message by its id, as the
// stand-in's catalogue does, cut to the 64 bytes that a line carries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace filemeta {

inline std::string CatalogueText(uint32_t messageId)
{
    char buffer[65] = {0};
    snprintf(buffer, 64, "Event 0x%08X", messageId);
    return buffer;
}

// An integer argument of an event: its four bytes, least significant first,
// as argument type 5.
inline std::string IntArgument(int value)
{
    uint32_t v = static_cast<uint32_t>(value);
    char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    return std::string(bytes, 4);
}

} // namespace filemeta
