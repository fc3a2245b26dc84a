/*
 * Fills the four outputs from the "*"-separated parts by position.
 */
#include "index/HostName.h"

#include "foundation/FXString.h"

#include <cstdlib>
#include <vector>

void DemangleHostName(const std::string& mangled, std::string& clientName, std::string& hostName, int& port,
                      int& flags)
{
    std::vector<std::string> parts;
    FXString::Split(mangled, "*", parts);
    clientName = parts[0];
    hostName = parts.size() > 1 ? parts[1] : parts[0];
    // "a*b*80" gives port 80 and, with no fourth part, flags 0.
    port = parts.size() > 2 ? atoi(parts[2].c_str()) : 0;
    flags = parts.size() > 3 ? atoi(parts[3].c_str()) : 0;
}
