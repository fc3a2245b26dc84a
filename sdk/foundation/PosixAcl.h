// A POSIX ACL as the kernel keeps it in "system.posix_acl_access" and
// "system.posix_acl_default": a version word (2), then one entry of tag,
// permissions and id for each, little-endian whatever the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace FXPosixAcl {

enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };

struct SEntry {
    uint16_t tag = 0;
    uint16_t permissions = 0; // 4 read, 2 write, 1 run
    uint32_t id = 0;          // of kUser and kGroup entries
};

// The entries of the value: false where it is no such value (another
// version, a size that is no whole number of entries).
bool Entries(const void* value, size_t size, std::vector<SEntry>& entries);

// Whether the kernel, given the value to write, removes the ACL instead: a
// value with no entries (the version word alone, or no bytes at all) is no
// ACL to it, so the item's mode alone decides again, and the group class
// bits that were the mask's become the owning group's.
bool Removes(const void* value, size_t size);

} // namespace FXPosixAcl
