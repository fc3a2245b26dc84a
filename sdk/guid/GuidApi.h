// The platform's GUID functions: the identifier text of a path and of one
// version of a file. An output left empty means that no identifier could be
// made. Stand-in: see GuidStandIn.h and sdk/README.md.
#pragma once

#include <cstdint>
#include <string>

// The object identifier of path, written into *guid.
void GetObjectGuid(const std::string& path, bool ignoreCase, char delimiter, std::string* guid);

// The version identifier of a file, written into *guid.
void GetVersionGuid(const std::string& path, const std::string& applicationGuid, int64_t modificationTime,
                    int64_t changeTime, uint64_t size, uint64_t versionFlags, bool ignoreCase, char delimiter,
                    std::string* guid, uint64_t versionExtra);
