/*
 * Checks that the string codec copies text unchanged in both directions, and that the stubbing
 * filter interface is abstract and can be deleted through a base pointer. The codec's output
 * strings start with old text, so a call that appended would fail the comparison.
 */
#include "content/StringEncoderDecoder.h"
#include "content/StubbingFilterInterface.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(StringEncoderDecoder, PassesStringsThroughReplacingTheOutput)
{
    CStringEncoderDecoder codec;
    // The explicit length of 5 keeps the zero byte and the c behind it, so a codec that stopped at
    // the first zero byte would be caught.
    for (const std::string& in : {std::string(), std::string("a b\0c", 5), std::string("/data/\xc3\xa9")}) {
        std::string encoded = "stale text";
        ASSERT_FALSE(codec.Encode(in, encoded).IsError());
        EXPECT_EQ(in, encoded);
        std::string decoded = "older";
        ASSERT_FALSE(codec.Decode(encoded, decoded).IsError());
        EXPECT_EQ(in, decoded);
    }
}

struct SCountingFilter : CStubbingFilterInterface {
    // The counter belongs to the test and has to outlive the filter, whose destructor writes to
    // it.
    explicit SCountingFilter(int* destroyed) : m_destroyed(destroyed) {}
    ~SCountingFilter() override { ++*m_destroyed; }
    CZuError Initialize() override { return CZuError::Success(); }
    bool IsFiltered(boost::shared_ptr<CItem>, std::string& reason) override
    {
        reason = "never";
        return false;
    }
    int* m_destroyed;
};

TEST(StubbingFilterInterface, IsAbstractAndDestroysThroughThePointer)
{
    static_assert(std::is_abstract<CStubbingFilterInterface>::value, "the interface has pure operations");
    int destroyed = 0;
    // A plain pointer to the interface, so only the virtual destructor can
    // reach the derived one.
    CStubbingFilterInterface* filter = new SCountingFilter(&destroyed);
    std::string reason;
    EXPECT_FALSE(filter->IsFiltered(CItemPtr(new CItem("/a", false)), reason));
    delete filter;
    EXPECT_EQ(1, destroyed);
}

} // namespace
