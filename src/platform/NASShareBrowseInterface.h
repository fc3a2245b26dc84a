// The interface of the NAS share-browse plug-in ("KxNASShareBrowse"), as the
// library and the plug-in share it: the plug-in's entry function
// GetNASShareBrowseFN makes a new object (or answers null), which its caller
// owns and deletes through the virtual destructor. C++ types cross the
// library boundary here, so the plug-in is built by the same compiler and
// standard library as this library.
#pragma once

#include "foundation/ZuError.h"
#include "platform/ShareInfo.h"

#include <cstdint>
#include <list>
#include <string>

class CNASShareBrowseInterface {
public:
    virtual ~CNASShareBrowseInterface() {}

    // Appends one record per share of the host to the list. The number (1)
    // and the three texts are the plug-in's own business; the writable text
    // is not read afterwards.
    virtual CZuError GetShareList(uint64_t clientId, int listKind, const std::string& hostName, std::string& reserved,
                                  const std::string& userName, const std::string& password,
                                  std::list<ShareInfo>& shares) = 0;
};

// The entry function's type and name.
typedef CNASShareBrowseInterface* (*GetNASShareBrowseFN_t)();
#define NAS_SHARE_BROWSE_ENTRY "GetNASShareBrowseFN"
