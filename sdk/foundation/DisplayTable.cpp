/*
 * Turns flag words and enumeration values into text by walking a row table up to its null name; a
 * null table acts as an empty one.
 */
#include "foundation/DisplayTable.h"

#include "foundation/FXString.h"

std::string CDisplayBitsBase::AsString(const SXDisplayRow* table, uint32_t word)
{
    std::string out;
    uint32_t named = 0;
    for (const SXDisplayRow* r = table; r != nullptr && r->name != nullptr; ++r) {
        // A mask of 0 keeps the whole value. A row of value 3 and mask 0 matches word 7 and leaves
        // 4, added as "0x4".
        uint32_t v = r->value & (r->mask != 0 ? r->mask : 0xFFFFFFFFu);
        // A row whose masked value is 0 would match every word, so it is passed over.
        if (v != 0 && (word & v) == v) {
            if (!out.empty()) out += "|";
            out += r->name;
            named |= v;
        }
    }
    uint32_t rest = word & ~named;
    if (rest != 0) {
        if (!out.empty()) out += "|";
        out += FXString::Format("0x%X", rest);
    }
    return out.empty() ? "0" : out;
}

std::wstring CDisplayBitsBase::AsWstring(const SXDisplayRow* table, uint32_t word)
{
    std::string s = AsString(table, word);
    return std::wstring(s.begin(), s.end());
}

std::string CDisplayEnumBase::AsString(const SXDisplayRow* table, uint32_t value)
{
    for (const SXDisplayRow* r = table; r != nullptr && r->name != nullptr; ++r)
        if (r->value == value) return r->name;
    return FXString::Format("%u", value);
}

std::wstring CDisplayEnumBase::AsWstring(const SXDisplayRow* table, uint32_t value)
{
    std::string s = AsString(table, value);
    return std::wstring(s.begin(), s.end());
}
