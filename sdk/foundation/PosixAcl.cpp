/*
 * Decodes the byte form of an ACL into entries, and judges by that same decoding whether a value
 * holds none.
 */
#include "foundation/PosixAcl.h"

namespace FXPosixAcl {

bool Entries(const void* value, size_t size, std::vector<SEntry>& entries)
{
    entries.clear();
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    const auto word = [bytes](size_t at, size_t count) {
        uint32_t v = 0;
        for (size_t k = 0; k < count; ++k) v |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
        return v;
    };
    // Testing size < 4 first keeps size - 4 from wrapping and word from reading past the end: 4
    // bytes pass with no entries, 12 with one, 10 fail.
    if (bytes == nullptr || size < 4 || (size - 4) % 8 != 0 || word(0, 4) != 2) return false;
    for (size_t at = 4; at < size; at += 8) {
        SEntry entry;
        entry.tag = static_cast<uint16_t>(word(at, 2));
        entry.permissions = static_cast<uint16_t>(word(at + 2, 2));
        entry.id = word(at + 4, 4);
        entries.push_back(entry);
    }
    return true;
}

bool Removes(const void* value, size_t size)
{
    std::vector<SEntry> entries;
    // Malformed bytes answer false here, as a value with entries does.
    return size == 0 || (Entries(value, size, entries) && entries.empty());
}

} // namespace FXPosixAcl
