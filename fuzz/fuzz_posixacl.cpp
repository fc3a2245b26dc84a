// The kernel's form of a POSIX ACL, as an ACL block of the backup stream
// carries it for the restore to judge: any bytes are taken only where they
// are version 2 and whole entries, and then read back to the very bytes;
// what they give anyone but the owner widens another user's item, and a
// value without entries is the removal of the ACL.
#include "FuzzSupport.h"

#include "foundation/PosixAcl.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FXPosixAcl::SEntry> entries;
    const bool taken = FXPosixAcl::Entries(data, size, entries);
    FUZZ_CHECK(FXPosixAcl::Removes(data, size) == (size == 0 || (taken && entries.empty())));
    const bool whole = size >= 4 && (size - 4) % 8 == 0 && data[0] == 2 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    FUZZ_CHECK(taken == whole);
    if (!taken) {
        FUZZ_CHECK(entries.empty());
        return 0;
    }
    FUZZ_CHECK(entries.size() == (size - 4) / 8);
    std::string again("\x02\x00\x00\x00", 4);
    for (const FXPosixAcl::SEntry& entry : entries) {
        const uint32_t words[] = {entry.tag, entry.permissions};
        for (uint32_t word : words) {
            again += static_cast<char>(word & 0xff);
            again += static_cast<char>(word >> 8);
        }
        for (int k = 0; k < 4; ++k) again += static_cast<char>((entry.id >> (8 * k)) & 0xff);
    }
    FUZZ_CHECK(again.size() == size && memcmp(again.data(), data, size) == 0);
    return 0;
}
