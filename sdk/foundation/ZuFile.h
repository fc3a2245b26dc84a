// Whole-file reads of the foundation.
#pragma once

#include "foundation/AutoOwners.h"
#include "foundation/ZuError.h"

#include <cstdint>
#include <string>

class CZuFile {
public:
    // The file's bytes in a new buffer of exactly size bytes (not
    // terminated; empty for an empty file). The errno error of opening or
    // reading it; Win32 14 when the buffer cannot be had.
    static CZuError ReadWholeFile(const std::string& path, auto_ptr_array<char>& buffer, uint64_t& size);
};
