/*
 * Splits an extent's name at its last slash into path and number, once the tail has proved to be
 * plain decimal.
 */
#include "scanengine/ExtentNameConverter.h"

#include <cstdlib>

CZuError ExtentNameConverter::GetFileNameAndExtentNumber(const std::string& extentName, std::string& fileName,
                                                         uint32_t& extentNumber) const
{
    fileName = extentName;
    extentNumber = 0;
    const size_t slash = extentName.rfind('/');
    const std::string number = slash == std::string::npos ? std::string() : extentName.substr(slash + 1);
    // Nine digits at most keep the value within 999999999, which fits 32 bits. "/3" is refused
    // because nothing precedes its slash.
    if (slash == 0 || number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "Not the name of a file extent, Name=[%s]", extentName.c_str());
    fileName = extentName.substr(0, slash + 1);
    extentNumber = static_cast<uint32_t>(strtoul(number.c_str(), nullptr, 10));
    return CZuError::Success();
}
