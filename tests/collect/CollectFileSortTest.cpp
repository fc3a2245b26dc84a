/*
 * Runs the depth, USN and sequence sorts of a collect file on small inputs and compares the sorted
 * file byte for byte. A fixture writes the input and gives both paths to the sorter; a test then
 * calls one sort and reads the output back. Later tests step through lines by hand or provoke
 * failures, after which an earlier sorted file must keep its content. Paths are spelled with
 * escaped question marks because two of them before a slash form a trigraph in older C++
 * standards.
 */
#include "collect/CollectFileSort.h"

#include "testing/FileSizeLimit.h"
#include "foundation/FXPath.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Members are initialised in the order of their declaration, so dir must stay first: in and out
// are built from it, and sort from them.
struct SortFixture {
    explicit SortFixture(const std::string& content)
        : in(dir.File("NumColTot1.kxf")), out(dir.File("sorted.kxf")), sort(in, out)
    {
        zutest::WriteFile(in, content);
    }
    zutest::CTempDir dir;
    std::string in, out;
    CCollectFileSort sort;
};

} // namespace

TEST(CollectFileSort, ByDepthKeepsFileOrderForEqualDepths)
{
    // A trailing slash adds no level: "/a/b/" has depth 2 and "/a/b/c" has 3, so the latter moves
    // behind it although it stands first in the file. The CR LF becomes LF, and the last line
    // gains the line feed it lacks, without which the line placed after it would run on.
    SortFixture f("?\?\?/a/b/c|<FILE>\r\n"
                  "?\?\?/a/b/|<DIR>\n"
                  "x\n"
                  "?\?\?/a/b?|<FILE>\n"
                  "?\?\?/a/?|<DIR>\n"
                  "?\?\?/a/b/c/d*3|<DIR>|<X>||/z/z/z/z\n"
                  "?\?\?/|<DIR>");
    ASSERT_FALSE(f.sort.SortByDepth().IsError());
    EXPECT_EQ(zutest::ReadFile(f.out), "x\n"
                                       "?\?\?/|<DIR>\n"
                                       "?\?\?/a/?|<DIR>\n"
                                       "?\?\?/a/b/|<DIR>\n"
                                       "?\?\?/a/b?|<FILE>\n"
                                       "?\?\?/a/b/c|<FILE>\n"
                                       "?\?\?/a/b/c/d*3|<DIR>|<X>||/z/z/z/z\n");
    EXPECT_FALSE(zutest::ReadFile(f.in).empty());
    EXPECT_FALSE(FXFile::Exists(f.out + ".tmp"));
}

TEST(CollectFileSort, ByUsn)
{
    // The largest unsigned value has to sort below a line without a USN, which fits a signed
    // 64-bit key where it becomes -1 and a missing USN counts as 0. Read as hexadecimal, 0x10 is
    // 16 and comes after 5; a decimal read would stop at 0 and put it before.
    SortFixture f("?\?\?/n|<USN>5\n"
                  "?\?\?/none\n"
                  "?\?\?/hex|<usn>0x10\n"
                  "?\?\?/big|<USN>18446744073709551615\n"
                  "?\?\?/hidden||<USN>1\n"
                  "?\?\?/two|<USN>3|<USN>1\n");
    ASSERT_FALSE(f.sort.SortByUsn().IsError());
    EXPECT_EQ(zutest::ReadFile(f.out), "?\?\?/big|<USN>18446744073709551615\n"
                                       "?\?\?/none\n"
                                       "?\?\?/hidden||<USN>1\n"
                                       "?\?\?/two|<USN>3|<USN>1\n"
                                       "?\?\?/n|<USN>5\n"
                                       "?\?\?/hex|<usn>0x10\n");
}

TEST(CollectFileSort, BySequenceAppendsTheKey)
{
    // The expected numbers fit depth * 6 plus a rank for the change: none 0, REP 1, REN 2, DEL 3,
    // UNEW 4, NEW 5. So "/a" with NEW gets 6 + 5 = 11 and "/a/b" with NEW gets 12 + 5 = 17. The
    // first tag decides, in either case of letters, so REP before NEW gives 13; a tag behind an
    // empty field does not count, which leaves 12.
    SortFixture f("?\?\?/a/b|<NEW>\n"
                  "?\?\?/a/c|<DEL>\n"
                  "?\?\?/a/d||<DEL>\n"
                  "?\?\?/a/e|<rep>|<NEW>\n"
                  "?\?\?/a/f|<UNEW>\n"
                  "?\?\?/a/g|<REN>\n"
                  "?\?\?/a|<NEW>\n");
    ASSERT_FALSE(f.sort.SortBySequence().IsError());
    EXPECT_EQ(zutest::ReadFile(f.out), "?\?\?/a|<NEW>|<SEQUENCE>11\n"
                                       "?\?\?/a/d||<DEL>|<SEQUENCE>12\n"
                                       "?\?\?/a/e|<rep>|<NEW>|<SEQUENCE>13\n"
                                       "?\?\?/a/g|<REN>|<SEQUENCE>14\n"
                                       "?\?\?/a/c|<DEL>|<SEQUENCE>15\n"
                                       "?\?\?/a/f|<UNEW>|<SEQUENCE>16\n"
                                       "?\?\?/a/b|<NEW>|<SEQUENCE>17\n");
    // Sorting again rewrites the sorted file from the start.
    ASSERT_FALSE(f.sort.SortBySequence().IsError());
    EXPECT_EQ(zutest::ReadLines(f.out).size(), 7u);
}

TEST(CollectFileSort, EmptyAndLongLines)
{
    SortFixture empty("");
    ASSERT_FALSE(empty.sort.SortByDepth().IsError());
    EXPECT_EQ(zutest::ReadFile(empty.out), "");

    // A line longer than any buffer is moved whole, never split into two.
    const std::string longLine = "?\?\?/" + std::string(70000, 'x') + "/y|<FILE>";
    SortFixture f(longLine + "\n?\?\?/z|<FILE>\n");
    ASSERT_FALSE(f.sort.SortByDepth().IsError());
    EXPECT_EQ(zutest::ReadFile(f.out), "?\?\?/z|<FILE>\n" + longLine + "\n");
}

TEST(CollectFileSort, GetNextLineDerivesOnlyWhatIsAsked)
{
    SortFixture f("?\?\?/a/b/|<USN>7|<DEL>\n");
    long long offset = -1, usn = -1;
    int depth = -1, kind = -1;
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.sort.MoveToPosition(0), 6));
    EXPECT_EQ(f.sort.GetCurrentPosition(), 0);
    ASSERT_FALSE(f.sort.OpenCollectFile().IsError());
    // The offset is the one result that cannot be left out. The refused call consumes nothing: the
    // next one still returns the line at offset 0.
    CZuError e = f.sort.GetNextLine(&depth, &kind, &usn, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(e.GetMessage(), "Offset pointer is NULL");
    ASSERT_FALSE(f.sort.GetNextLine(&depth, nullptr, &usn, &offset).IsError());
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(usn, 7);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(f.sort.GetCurrentPosition(), 22);
    // Error 259 means no more items, so a reading loop has to tell this end of the file from a
    // real failure.
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.sort.GetNextLine(nullptr, &kind, nullptr, &offset), 259));
}

TEST(CollectFileSort, FailuresAreReportedAndKeepAnEarlierSortedFile)
{
    SortFixture f("?\?\?/a\n");
    zutest::WriteFile(f.out, "earlier\n");

    // The sorted file is the collect file, by the same name or another one.
    CCollectFileSort same(f.in, f.in);
    CZuError e = same.SortByDepth();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
    // A hard link is the same file under a second name, so comparing the two paths as text would
    // miss it and the sort would overwrite its own input.
    ASSERT_EQ(link(f.in.c_str(), f.dir.File("link.kxf").c_str()), 0);
    CCollectFileSort linked(f.in, f.dir.File("link.kxf"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(linked.SortByUsn(), 87));
    EXPECT_EQ(zutest::ReadFile(f.in), "?\?\?/a\n");

    CCollectFileSort missing(f.dir.File("missing.kxf"), f.out);
    e = missing.SortByDepth();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_NE(e.AsString().find("OpenCollectFile failed"), std::string::npos);

    // A collect file that cannot be read (a folder) fails the first pass.
    CCollectFileSort folder(f.dir.Path(), f.out);
    // On Linux a folder can be opened for reading and only the read fails, hence the error comes
    // from GetNextLine and not from the open.
    e = folder.SortBySequence();
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
    EXPECT_NE(e.AsString().find("GetNextLine failed"), std::string::npos);
    // Made anew with its own text, the error still carries where the read failed.
    EXPECT_EQ(e.GetMessage(), "Failed to read collect file");
    EXPECT_NE(e.AsString().find("caused by: errno 21"), std::string::npos) << e.AsString();

    // The sorted file's folder does not exist.
    CCollectFileSort nowhere(f.in, f.dir.File("no/such/sorted.kxf"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(nowhere.SortByDepth(), ENOENT));

    // A write, sync or rename of the sorted file that fails.
    for (EWorkFileStep step : {EWorkFileStep::Write, EWorkFileStep::Sync, EWorkFileStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        zutest::CScopedWorkFileFault fault(step, 1, ENOSPC);
        CCollectFileSort faulty(f.in, f.out);
        e = faulty.SortByDepth();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC)) << e.AsString();
        EXPECT_NE(e.AsString().find("Failed to write sorted file, FileName=[" + f.out + "]"), std::string::npos);
        EXPECT_FALSE(FXFile::Exists(f.out + ".tmp"));
    }

    EXPECT_EQ(zutest::ReadFile(f.out), "earlier\n");
}

// A file-size limit makes the writes of the sorted file fail part way.
TEST(CollectFileSort, WriteFailureIsNotSuccess)
{
    std::string content;
    for (int i = 0; i < 2000; ++i) content += "?\?\?/folder/file" + std::to_string(i) + "|<FILE>\n";
    SortFixture f(content);
    zutest::WriteFile(f.out, "earlier\n");
    CZuError e;
    {
        // The input is about 52 KB, so the output passes 4096 bytes well before its end. Both
        // files are written before the limit starts, and the inner scope lifts it before the
        // checks.
        CScopedFileSizeLimit limit(4096);
        e = f.sort.SortByDepth();
    }
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EFBIG)) << e.AsString();
    EXPECT_EQ(zutest::ReadFile(f.out), "earlier\n");
    EXPECT_FALSE(FXFile::Exists(f.out + ".tmp"));
}
