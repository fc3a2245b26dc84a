// The names that the scan engine gives the extents of a large file: the
// file's path, "/", then the extent number in decimal ("/data/big.iso/3" is
// extent 3 of "/data/big.iso").
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <string>

class ExtentNameConverter {
public:
    // The file that the extent belongs to, with the "/" before the number
    // kept, and the extent number. An extent name whose last component is not
    // a decimal number is Win32 13, and then the outputs are the name itself
    // and 0.
    CZuError GetFileNameAndExtentNumber(const std::string& extentName, std::string& fileName, uint32_t& extentNumber) const;
};
