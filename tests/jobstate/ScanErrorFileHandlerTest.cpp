/*
 * Checks a text file that collects scan errors: a version line, then records of three lines each,
 * holding message id, arguments and job status. Tests write records through the handler or lay
 * down raw file content, then read it back as one status folded from all complete records. The
 * same reading also sends each record to the job manager as a pending cause. The remaining tests
 * cover damaged files, refused arguments and writes that fail halfway, where the file must keep
 * its three-line rhythm for later records to be readable.
 */
#include "jobstate/ScanErrorFileHandler.h"
#include "jobstate/ScanJobSnapDiff.h"
#include "testing/FileSizeLimit.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

typedef std::vector<std::string> Texts;

CScanErrorFileData Record(UINT id, const std::string& arguments, UINT status)
{
    CScanErrorFileData r;
    r.m_messageId = id;
    r.m_arguments = arguments;
    r.m_jobStatus = status;
    return r;
}

std::string FileOf(const zutest::CTempDir& dir) { return dir.File("ScanError.kxf"); }

} // namespace

TEST(ScanErrorFile, RecordsAreAppendedAfterOneVersionLine)
{
    zutest::CTempDir dir;
    CScanErrorFileHandler handler(dir.Path());
    // The version is 0 until the file has been opened; the first write creates the file and sets
    // it to 1.
    EXPECT_EQ(0u, handler.getVersion());
    ASSERT_FALSE(handler.WriteMessage(Record(5, "a|b", 14)).IsError());
    EXPECT_EQ(1u, handler.getVersion());
    ASSERT_FALSE(handler.WriteMessage(CScanErrorFileData()).IsError());
    // A second handler appends to the same file, with no second version line.
    CScanErrorFileHandler other(dir.Path());
    ASSERT_FALSE(other.WriteMessage(Record(4294967295u, "", 1)).IsError());
    // The middle record is a default-constructed one: id 0, no arguments, status 3. The last id is
    // the largest 32-bit unsigned value and must not turn negative on the way out.
    EXPECT_EQ("1\r\n5\r\na|b\r\n14\r\n0\r\n\r\n3\r\n4294967295\r\n\r\n1\r\n", zutest::ReadFile(FileOf(dir)));
}

TEST(ScanErrorFile, AnExistingEmptyFileGetsNoVersionLine)
{
    zutest::CTempDir dir;
    zutest::WriteFile(FileOf(dir), "");
    CScanErrorFileHandler handler(dir.Path());
    ASSERT_FALSE(handler.WriteMessage(Record(9, "x", 3)).IsError());
    // The version line goes in when the handler creates the file, not when it finds one of length
    // zero.
    EXPECT_EQ("9\r\nx\r\n3\r\n", zutest::ReadFile(FileOf(dir)));
    // Which then cannot be read back: its first line is taken as the version.
    UINT status = 0;
    // Reading still succeeds: "9" is used up as the version, and the leftover lines "x" and "3"
    // make no complete record.
    EXPECT_FALSE(handler.GetJobStatus(status).IsError());
    EXPECT_EQ(9u, handler.getVersion());
}

TEST(ScanErrorFile, StatusesFoldByRank)
{
    // The fold starts at 1, and 14 outranks 1 while 3 outranks 14, so the order is not numeric:
    // 14, 3, 14 gives 3. A status without a rank, such as 7, changes nothing. Reading stops
    // quietly at the first record that is cut short or not numeric, and the result so far stands.
    // That is why the 3 behind "nope" is never seen and the answer stays 14. A final "3" without
    // its line feed counts as cut short too.
    struct Case {
        const char* name;
        std::string body; // after the version line
        UINT status;
    } cases[] = {
        {"no records", "", 1},
        {"14, 3, 14", "1\r\n\r\n14\r\n2\r\n\r\n3\r\n3\r\n\r\n14\r\n", 3},
        {"1 and 14", "1\r\n\r\n1\r\n2\r\n\r\n14\r\n", 14},
        {"an unranked status", "1\r\n\r\n7\r\n", 1},
        {"a record cut after its first line", "1\r\n\r\n14\r\n2\r\n", 14},
        {"a record cut after its second line", "1\r\n\r\n14\r\n2\r\nx\r\n", 14},
        {"a last line without line feed", "1\r\n\r\n14\r\n2\r\nx\r\n3", 14},
        {"records after an unreadable one", "1\r\n\r\n14\r\nnope\r\n\r\n1\r\n2\r\n\r\n3\r\n", 14},
        {"lines ended by a line feed alone", "1\nx\n3\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::CTempDir dir;
        // The version line ends in CR LF even for the case whose records use a line feed alone, so
        // both endings are read within one file.
        zutest::WriteFile(FileOf(dir), "1\r\n" + c.body);
        CScanErrorFileHandler handler(dir.Path());
        UINT status = 0;
        ASSERT_FALSE(handler.GetJobStatus(status).IsError());
        EXPECT_EQ(c.status, status);
    }
}

TEST(ScanErrorFile, UnreadableFilesAreErrors)
{
    zutest::CTempDir dir;
    CScanErrorFileHandler handler(dir.Path());
    UINT status = 7;
    CZuError e = handler.GetJobStatus(status);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    // The message names the full path, so a log entry is enough to find the file.
    EXPECT_NE(std::string::npos, e.AsString().find("Open failed, FileName=" + FileOf(dir)));

    struct Case {
        const char* name;
        std::string content;
        bool errNo; // else Win32 13
    } cases[] = {
        {"empty", "", true},
        {"no line feed after the version", "1", true},
        {"version not a number", "v1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::WriteFile(FileOf(dir), c.content);
        // Opening for reading takes in the version line at once, so a bad first line shows up here
        // and not at the first record.
        e = handler.OpenFile(true);
        ASSERT_TRUE(e.IsError());
        if (c.errNo) {
            EXPECT_NE(std::string::npos, e.AsString().find("Failed to read, FileName=")) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
        }
    }
}

TEST(ScanErrorFile, LinePrimitivesThrow)
{
    zutest::CTempDir dir;
    zutest::WriteFile(FileOf(dir), "1\r\nabc\r\n");
    CScanErrorFileHandler handler(dir.Path());
    ASSERT_FALSE(handler.OpenFile(true).IsError());
    UINT value = 0;
    // A line that is not a number leaves as a standard exception, not as CZuError, so callers of
    // the raw operator must be ready for both types.
    EXPECT_THROW(handler >> value, std::invalid_argument);
    std::string text;
    try {
        // The failed number read has used up the "abc" line, so this read meets the end of the
        // file and throws Win32 259.
        handler >> text;
        FAIL() << "read past the end";
    } catch (const CZuError& e) {
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 259)) << e.AsString();
    }
    // A record line that is not a number ends a record as 774.
    zutest::WriteFile(FileOf(dir), "1\r\nabc\r\n\r\n3\r\n");
    ASSERT_FALSE(handler.OpenFile(true).IsError());
    CScanErrorFileData r;
    // Deserialize catches what the operators throw and returns it as an error value.
    EXPECT_TRUE(FXErrorUtil::IsWin32(r.Deserialize(handler), 774));
    EXPECT_FALSE(handler.CloseFile().IsError());
}

// A name with a line break would read back as a forged record: refused
// before anything is written.
TEST(ScanErrorFile, ArgumentsWithLineBreaksAreRefused)
{
    zutest::CTempDir dir;
    CScanErrorFileHandler handler(dir.Path());
    ASSERT_FALSE(handler.WriteMessage(Record(5, "ok", 14)).IsError());
    // Written as it stands, the first text would read back as record 6 with arguments "/a" and
    // status 3, followed by a line "7" that starts another record. A single CR or LF is refused as
    // well.
    for (const char* arguments : {"/a\n3\r\n7", "/a\rb", "\n"}) {
        SCOPED_TRACE(arguments);
        CZuError e = handler.WriteMessage(Record(6, arguments, 1));
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
    }
    EXPECT_EQ("1\r\n5\r\nok\r\n14\r\n", zutest::ReadFile(FileOf(dir)));
    ASSERT_FALSE(handler.OpenFile(false).IsError());
    // The operator makes the same check, so writing line by line does not get around it. It throws
    // where WriteMessage returns an error.
    EXPECT_THROW(handler << std::string("a\nb"), CZuError);
    EXPECT_FALSE(handler.CloseFile().IsError());
}

// A failed write closes the stream, returns the error and cuts the partial
// record off, so the next record lines up again.
TEST(ScanErrorFile, AFailedWriteLeavesNoPartOfTheRecord)
{
    zutest::CTempDir dir;
    CScanErrorFileHandler handler(dir.Path());
    ASSERT_FALSE(handler.WriteMessage(Record(5, "a", 14)).IsError());
    const std::string before = zutest::ReadFile(FileOf(dir));
    {
        // Four more bytes fit. The id line "6" with CR LF takes three of them, so the write breaks
        // off inside the 64-character arguments.
        CScopedFileSizeLimit limit(before.size() + 4);
        CZuError e = handler.WriteMessage(Record(6, std::string(64, 'x'), 3));
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find("Failed to write to backing file, Path=" + FileOf(dir)));
    }
    EXPECT_EQ(before, zutest::ReadFile(FileOf(dir)));
    // The limit ended with its scope, so the same handler can write again without being rebuilt.
    ASSERT_FALSE(handler.WriteMessage(Record(7, "b", 3)).IsError());
    UINT status = 0;
    ASSERT_FALSE(handler.GetJobStatus(status).IsError());
    // Status 3 can only come from the record just added, which shows that it starts on a record
    // boundary.
    EXPECT_EQ(3u, status);

    // A file that cannot be made: its folder is a regular file.
    CScanErrorFileHandler under(FileOf(dir));
    CZuError e = under.WriteMessage(Record(1, "", 1));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOTDIR)) << e.AsString();
}

TEST(ScanErrorFile, RecordsAreSentAsPendingCauses)
{
    zutest::CScopedJobManager jm;
    zutest::CTempDir dir;
    CScanErrorFileHandler handler(dir.Path());
    ASSERT_FALSE(handler.WriteMessage(Record(5, "a|b", 14)).IsError());
    ASSERT_FALSE(handler.WriteMessage(Record(0x11000027, "/x/y", 3)).IsError());
    // A last record cut short is neither sent nor counted.
    std::string content = zutest::ReadFile(FileOf(dir));
    // This tail has an id and arguments but no status line.
    zutest::WriteFile(FileOf(dir), content + "8\r\nlost\r\n");

    KXBkpJobClient client(42);
    KXJobStatus status = static_cast<KXJobStatus>(0);
    ASSERT_FALSE(handler.ReadAndSendScanErrorJPR(status, &client).IsError());
    // 14 and 3 fold to 3, the same ranking that GetJobStatus uses.
    EXPECT_EQ(3, static_cast<int>(status));
    auto calls = jm.World().Calls("setPendingCause", 42);
    ASSERT_EQ(2u, calls.size());
    // The first value is the message id as decimal text. The arguments are not among these values:
    // they are split at "|" and travel separately, so "a|b" arrives as two and "/x/y" as one.
    EXPECT_EQ(Texts({"5", "null", "false", "300", "0", "0", "0", "true", "0", "0", "0", "0"}), calls[0].values);
    EXPECT_EQ(Texts({"a", "b"}), calls[0].eventArguments);
    EXPECT_EQ(std::to_string(0x11000027), calls[1].values[0]);
    EXPECT_EQ(Texts({"/x/y"}), calls[1].eventArguments);
}

TEST(ScanErrorFile, SendingFailsWithoutAFileOrClient)
{
    zutest::CScopedJobManager jm;
    zutest::CTempDir dir;
    CScanErrorFileHandler handler(dir.Path());
    KXBkpJobClient client(42);
    // 77 is a value no fold produces, so finding it again below proves that a failed open leaves
    // the caller's status alone.
    KXJobStatus status = static_cast<KXJobStatus>(77);
    CZuError e = handler.ReadAndSendScanErrorJPR(status, &client);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Error:"));
    EXPECT_EQ(77, static_cast<int>(status));
    EXPECT_TRUE(jm.World().Calls().empty());

    // Only the version line: nothing sent, status 1.
    zutest::WriteFile(FileOf(dir), "1\r\n");
    ASSERT_FALSE(handler.ReadAndSendScanErrorJPR(status, &client).IsError());
    // Without records the status is still written, replacing the 77 with the fold's starting
    // value.
    EXPECT_EQ(1, static_cast<int>(status));
    EXPECT_TRUE(jm.World().Calls().empty());

    // The file is readable at this point, so the missing client alone causes the refusal.
    EXPECT_TRUE(FXErrorUtil::IsWin32(handler.ReadAndSendScanErrorJPR(status, nullptr), 87));
}

TEST(ScanErrorFile, NoJobTypeIsSnapDiffHere)
{
    // The answer is false for an empty list and also for arguments that name the type outright.
    EXPECT_FALSE(IdentifyScanJobTypeSnapDiff({}));
    EXPECT_FALSE(IdentifyScanJobTypeSnapDiff({"44", "SNAP_CATALOG_SNAPDIFF"}));
}
