/*
 * Resolves a path to its physical form with realpath, writing the output only on success.
 */
#include "fssubclientcfg/UnixSymbolicLink.h"

#include <climits>
#include <cstdlib>

bool UnixSymbolicLink::getPhysicalPath(const std::string& path, std::string& physicalPath, std::list<std::string>&, bool,
                                       bool)
{
    if (path.empty()) return false;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    physicalPath = resolved;
    // Given a null buffer, realpath allocates the result with malloc, and the caller must free it.
    free(resolved);
    return true;
}
