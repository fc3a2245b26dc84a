// A metadata block from backup media: whatever its bytes, unpacking reads
// inside them or refuses the block; what unpacks packs to a block that
// unpacks and packs again to the same bytes. The older layout is read from
// the same bytes too.
#include "FuzzSupport.h"

#include "filemeta/Unix/KxFsACL.h"

#include <memory>
#include <vector>

namespace {

std::string Pack(KxACL::Helper& helper)
{
    int size = helper.getNetworkBufferSize();
    // One byte more, so that an empty block still has a buffer to go to (the
    // helper refuses a null one).
    std::vector<char> block(size + 1);
    int packed = helper.toNetworkBuffer(block.data(), size);
    FUZZ_CHECK(packed == size);
    return std::string(block.data(), size);
}

void RoundTrip(const uint8_t* data, size_t size, uint64_t flags)
{
    std::vector<char> bytes(data, data + size);
    std::unique_ptr<KxACL::Helper> first(KxACL::Helper::getInstance());
    if (first->fromNetworkBuffer(bytes.data(), bytes.size(), flags) != 0) {
        FUZZ_CHECK(first->errorCode == 22);
        FUZZ_CHECK(first->infoVector.empty() && first->accessAclInfo.cnt == 0 && first->defaultAclInfo.cnt == 0);
        return;
    }
    first->DoesBackupHaveACL();
    std::string once = Pack(*first);
    std::unique_ptr<KxACL::Helper> second(KxACL::Helper::getInstance());
    std::vector<char> again(once.begin(), once.end());
    FUZZ_CHECK(second->fromNetworkBuffer(again.data(), again.size(), 0x0100000000000000ULL) == 0);
    FUZZ_CHECK(Pack(*second) == once);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    static const bool supported = [] {
        std::unique_ptr<KxACL::Helper> probe(KxACL::Helper::getInstance());
        return KxACL::Helper::_isAclSupported.load();
    }();
    FUZZ_CHECK(supported);
    RoundTrip(data, size, 0x0100000000000000ULL);
    RoundTrip(data, size, 0);
    return 0;
}
