// Display tables of flag words and enumeration values, for logs and dumps.
#pragma once

#include <cstdint>
#include <string>

// One row: a value, the mask of its group (flag words), its names. A table
// ends with a row whose name is null.
struct SXDisplayRow {
    uint32_t value;
    uint32_t mask;
    const char* name;
    const wchar_t* wname;
};

class CDisplayBitsBase {
public:
    // The names of the rows whose bits (value within mask) are all set,
    // joined by "|"; "0" for a word with no named bit set; unnamed leftover
    // bits are added as hexadecimal.
    static std::string AsString(const SXDisplayRow* table, uint32_t word);
    static std::wstring AsWstring(const SXDisplayRow* table, uint32_t word);
};

class CDisplayEnumBase {
public:
    // The name of the row with the value, or the value in decimal.
    static std::string AsString(const SXDisplayRow* table, uint32_t value);
    static std::wstring AsWstring(const SXDisplayRow* table, uint32_t value);
};
