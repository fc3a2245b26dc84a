#include "foundation/ZuError.h"

#include <gtest/gtest.h>

TEST(ZuError, SuccessIsNotAnError)
{
    CZuError e = CZuError::Success();
    EXPECT_FALSE(e.IsError());
    EXPECT_FALSE(CZuError().IsError());
}

TEST(ZuError, BuildersKeepFamilyAndNumberThroughPush)
{
    CZuError e = FXErrorUtil::ErrorWin32(FXLOC, 87, "bad %s", "arg");
    ASSERT_TRUE(e.IsError());
    for (int i = 0; i < 5; ++i) e.Push(FXLOC, "level %d", i);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_FALSE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_FALSE(FXErrorUtil::IsErrNo(e, 87));
    EXPECT_EQ(e.GetMessage(), "bad arg");
    EXPECT_EQ(e.GetDetails()->frames.size(), 6u);

    CZuError ev = FXErrorUtil::ErrorEventMessage(FXLOC, 0x11000027);
    ev << "file.kxf";
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(ev, 0x11000027));
    EXPECT_EQ(ev.GetArgumentText(0), "file.kxf");
}

TEST(ZuError, CopySeparatesTheDetailRecord)
{
    CZuError a = FXErrorUtil::ErrorErrNo(FXLOC, 2);
    CZuError shared = a;
    CZuError own = a.Copy();
    a.Push(FXLOC, "pushed");
    EXPECT_EQ(shared.GetDetails(), a.GetDetails());
    EXPECT_EQ(own.GetDetails()->frames.size(), 1u);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(own, 2));
    a = a;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(a, 2));
}
