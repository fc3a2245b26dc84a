// One share of a filer as the NAS share-browse plug-in lists it. The plug-in
// fills a list of these records, so the record and the order of its fields
// are shared with the plug-in, which is built by the same compiler.
#pragma once

#include <cstdint>
#include <string>

class ShareInfo {
public:
    ShareInfo() : m_filtered(false), m_shareType(0) {}
    ShareInfo(const ShareInfo& other) = default;
    ShareInfo& operator=(const ShareInfo& other) = default;
    ~ShareInfo() = default;

    std::string m_shareName;  // the share's path on the filer, beginning with "/" (/vol/vol1)
    std::string m_volumePath; // the path of the volume that holds it; may be empty
    bool m_filtered;          // left out of the expansion
    int32_t m_shareType;      // the plug-in's type; 1 marks a share that must have a volume path
};
