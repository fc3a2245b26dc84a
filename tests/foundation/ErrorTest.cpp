/*
 * Checks the error value: a signed code, negative for errors, with a detail record that holds the
 * message, the frames and the arguments. The FXErrorUtil builders turn a family and a number into
 * such a value with one frame, Push adds further frames, and AsString renders the chain. Copying
 * and assigning share the record, whereas Copy and PushWin32 give the result a record of its own.
 * The testers compare the family as well as the number. FXLOC supplies the code location that goes
 * with each frame.
 */
#include "foundation/ZuError.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(ZuError, SuccessIsNotAnError)
{
    CZuError e = CZuError::Success();
    EXPECT_FALSE(e.IsError());
    EXPECT_FALSE(CZuError().IsError());
    // A success has no record at all, so code that reads GetDetails() must check for an error
    // first.
    EXPECT_EQ(CZuError().GetDetails(), nullptr);
    EXPECT_EQ(e.AsString(), "Success");
}

// Positive codes up to 0x7FFFFFFF are successes too; the rows take both ends of the range and the
// values next to zero.
TEST(ZuError, OnlyTheSignOfTheCodeCounts)
{
    struct Row {
        int32_t code;
        bool error;
    } rows[] = {
        {0, false}, {1, false}, {0x7FFFFFFF, false}, {-1, true}, {static_cast<int32_t>(0x80000000u), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(CZuError(r.code).IsError(), r.error);
    }
}

TEST(ZuError, BuildersKeepFamilyAndNumberThroughPush)
{
    CZuError e = FXErrorUtil::ErrorWin32(FXLOC, 87, "bad %s", "arg");
    ASSERT_TRUE(e.IsError());
    for (int i = 0; i < 5; ++i) e.Push(FXLOC, "level %d", i);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_FALSE(FXErrorUtil::IsWin32(e, 13));
    EXPECT_TRUE(FXErrorUtil::IsNotWin32(e, 13));
    // The number matches but the family does not, so the errno tester must decline.
    EXPECT_FALSE(FXErrorUtil::IsErrNo(e, 87));
    EXPECT_EQ(e.GetMessage(), "bad arg");
    // One frame from the builder and five from the loop. The pushes leave the message as the
    // builder made it.
    EXPECT_EQ(e.GetDetails()->frames.size(), 6u);

    CZuError ev = FXErrorUtil::ErrorEventMessage(FXLOC, 0x11000027);
    ev << "file.kxf";
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(ev, 0x11000027));
    EXPECT_EQ(ev.GetArgumentText(0), "file.kxf");
}

TEST(ZuError, EveryBuilderMakesANegativeCodeThatOnlyItsTesterRecognises)
{
    // The largest numbers of each family must still give a negative code.
    CZuError built[] = {
        FXErrorUtil::ErrorWin32(FXLOC, 0x7FFFFFFF), FXErrorUtil::ErrorErrNo(FXLOC, 0),
        FXErrorUtil::ErrorEventMessage(FXLOC, 0xFFFFFFFFu), FXErrorUtil::ErrorInt(FXLOC, 0),
        FXErrorUtil::ErrorSQLite(FXLOC, 5), FXErrorUtil::ErrorKXResult(FXLOC, 1),
    };
    for (const CZuError& e : built) {
        SCOPED_TRACE(e.AsString());
        EXPECT_TRUE(e.IsError());
        EXPECT_LT(e.GetCode(), 0);
    }
    // The indexes follow the order of the initializers above. Errno 0 is still an error here, and
    // the number 1 of another family is not taken for an SQLite code.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(built[1], 0));
    EXPECT_TRUE(FXErrorUtil::IsSQLite(built[4], 5));
    EXPECT_FALSE(FXErrorUtil::IsSQLite(built[5], 1));
    // A bare negative code carries no family: no tester claims it.
    EXPECT_FALSE(FXErrorUtil::IsWin32(CZuError(-87), 87));
}

TEST(ZuError, AssignmentSharesTheRecordAndSelfAssignmentKeepsIt)
{
    CZuError source = FXErrorUtil::ErrorWin32(FXLOC, 13);
    CZuError target = FXErrorUtil::ErrorErrNo(FXLOC, 2);
    // The target already has an errno record, which the assignment must replace together with the
    // code.
    target = source;
    EXPECT_EQ(target.GetCode(), source.GetCode());
    EXPECT_EQ(target.GetDetails(), source.GetDetails());
    EXPECT_TRUE(FXErrorUtil::IsWin32(target, 13));

    // The address is compared, not the content: assigning a value to itself must neither drop the
    // record nor clone it.
    const FXErrorPrivate* before = target.GetDetails();
    CZuError& self = target;
    target = self;
    EXPECT_EQ(target.GetDetails(), before);
    EXPECT_TRUE(FXErrorUtil::IsWin32(target, 13));

    // The record outlives the value it was made in.
    {
        CZuError scoped = FXErrorUtil::ErrorWin32(FXLOC, 259);
        target = scoped;
    }
    EXPECT_TRUE(FXErrorUtil::IsWin32(target, 259));
}

TEST(ZuError, CopySeparatesTheDetailRecord)
{
    CZuError a = FXErrorUtil::ErrorErrNo(FXLOC, 2);
    CZuError shared = a;
    CZuError own = a.Copy();
    // Pushed after both copies were made: the shared one still points to the same record, while
    // the separate one keeps its single frame.
    a.Push(FXLOC, "pushed");
    EXPECT_EQ(shared.GetDetails(), a.GetDetails());
    EXPECT_EQ(own.GetDetails()->frames.size(), 1u);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(own, 2));
    EXPECT_FALSE(CZuError::Success().Copy().IsError());
}

TEST(ZuError, InsertingANullTextAppendsTheEmptyText)
{
    CZuError e = FXErrorUtil::ErrorEventMessage(FXLOC, 0x0600001E);
    // The cast selects the text overload. A null still takes up a position, so "second" stays
    // argument 1, and the operator returns the error itself so that insertions can be chained.
    CZuError& same = (e << static_cast<const char*>(nullptr)) << "second";
    EXPECT_EQ(&same, &e);
    ASSERT_EQ(e.GetArgumentCount(), 2u);
    EXPECT_EQ(e.GetArgumentText(0), "");
    EXPECT_EQ(e.GetArgumentText(1), "second");
}

TEST(ZuError, AsStringShowsMessageErrnoTextAndTheWholeChain)
{
    CZuError e = FXErrorUtil::ErrorErrNo(FXLOC, ENOENT, "Failed to read collect file");
    e.Push(FXLOC, "while loading");
    std::string text = e.AsString();
    EXPECT_NE(text.find("errno 2"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to read collect file"), std::string::npos) << text;
    EXPECT_NE(text.find("while loading"), std::string::npos) << text;
    // The name comes from FXLOC, so renaming this source file means changing the text here.
    EXPECT_NE(text.find("ErrorTest.cpp"), std::string::npos) << text;
}

TEST(FXCodeLocation, ValidExactlyWhenAFileIsNamed)
{
    EXPECT_FALSE(FXCodeLocation().IsValid());
    EXPECT_EQ(FXCodeLocation().GetLine(), 0);
    EXPECT_EQ(FXCodeLocation().GetFunction(), nullptr);
    FXCodeLocation atZero("a.cpp", "void f()", 0);
    EXPECT_TRUE(atZero.IsValid());
    EXPECT_STREQ(atZero.GetFunction(), "void f()");
    EXPECT_EQ(FXCodeLocation(nullptr, "void f()", 7).IsValid(), false);

    FXCodeLocation here = FXLOC;
    // GoogleTest puts the body of a test into a method called TestBody, which is the function the
    // macro sees.
    EXPECT_NE(std::string(here.GetFunction()).find("TestBody"), std::string::npos);
    EXPECT_GT(here.GetLine(), 0);
}

TEST(ZuError, PushWin32SetsTheCodeAndKeepsTheCause)
{
    CZuError cause = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to get solr URL. DB returned [%d]", 5);
    CZuError e = FXErrorUtil::PushWin32(cause, FXLOC, 259);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 259));
    EXPECT_EQ("Failed to get solr URL. DB returned [5]", e.GetMessage());
    ASSERT_EQ(2u, e.GetDetails()->frames.size());
    // The old code survives as text in the new frame, while the original message stays the error's
    // message.
    EXPECT_EQ("was Win32 774", e.GetDetails()->frames[1].message);
    // The cause and its copies are left as they were.
    EXPECT_TRUE(FXErrorUtil::IsWin32(cause, 774));
    EXPECT_EQ(1u, cause.GetDetails()->frames.size());

    CZuError errno_ = FXErrorUtil::PushWin32(FXErrorUtil::ErrorErrNo(FXLOC, ENOENT), FXLOC, 259);
    EXPECT_TRUE(FXErrorUtil::IsWin32(errno_, 259));
    // Pushing a code onto a success must not turn it into an error.
    EXPECT_FALSE(FXErrorUtil::PushWin32(CZuError::Success(), FXLOC, 259).IsError());
}
