/*
 * Drives CFlatCollectFile from its opening to its end and checks the returned errors, the item,
 * byte and folder counters, the recorded events and the bytes on disk. The path is opened by the
 * constructor or by Open, lines enter through Process, RawWriteItem and RawAppendFile, and Close
 * hands over what is still buffered. Recorders for events and log lines stand before the file
 * object in the tests that use them, so that they also catch what its constructor and destructor
 * send. Contents are compared after Close or after a truncating Open, not while lines may still
 * sit in the buffer.
 */
#include "collect/FlatCollectFile.h"
#include "testing/TestSupport.h"

#include "FlatCollectTestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using flattest::File;
using flattest::Folder;

namespace {
const uint32_t kCollectFileEvent = 0x11000027;
const uint32_t kOpenFileEvent = 0x0600001E;
}

TEST(FlatCollectFile, ClosedFileRaisesTheEventOnEveryWrite)
{
    zutest::CRecordEvents events;
    CFlatCollectFile file(0, "", "");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.tellp(), 0);
    // 6 is the Win32 code for an invalid handle; an empty path leaves nothing open to write to.
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.Process(File("/a")), 6));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.RawWriteItem("x", 1), 6));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.RawAppendFile("/etc/hostname"), 6));
    ASSERT_EQ(events.Events().size(), 3u);
    for (const zutest::RecordedEvent& ev : events.Events()) {
        EXPECT_EQ(ev.id, kCollectFileEvent);
        // The insertion is the file's own path, so an empty path gives one empty string and not an
        // empty list.
        EXPECT_EQ(ev.insertions, std::vector<std::string>{""});
    }
    EXPECT_EQ(file.getProcessedItemsCount(), 0u);
    EXPECT_FALSE(file.Close().IsError());
}

TEST(FlatCollectFile, ProcessWritesTheSourcePathUnescapedAndCounts)
{
    zutest::CTempDir dir;
    CFlatCollectFile file(0, dir.File("c.kxf"), "");
    ASSERT_TRUE(file.IsOpen());
    file.SetContentMapper(boost::make_shared<flattest::CPrefixMapper>());
    ASSERT_FALSE(file.Process(File("/proxy/a|b%c", 10)).IsError());
    ASSERT_FALSE(file.Process(Folder("/proxy/dir")).IsError());
    // The lines hold 11 characters ("/host/a|b%c") and 9 ("/host/dir"), plus a line feed each: 12
    // + 10 = 22.
    EXPECT_EQ(file.tellp(), 22);

    // A failed translation stops the item before it is counted, so the counters keep 2 items and
    // 10 bytes, without the 5 of this file.
    CZuError e = file.Process(File("/bad/x", 5));
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(file.getProcessedItemsCount(), 2u);
    EXPECT_EQ(file.GetProcessedBytes(), 10u);
    EXPECT_EQ(file.GetProcessedFolderCount(), 1);
    ASSERT_FALSE(file.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), "/host/a|b%c\n/host/dir\n");
}

TEST(FlatCollectFile, OpenModeDecidesWhatIsKept)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("c.kxf");
    CFlatCollectFile file(0, path, "w");
    ASSERT_FALSE(file.Process(Folder("/f")).IsError());
    ASSERT_FALSE(file.RawWriteItem("", 7).IsError()); // an empty line is still one item

    ASSERT_FALSE(file.Open("a").IsError());
    EXPECT_EQ(file.getProcessedItemsCount(), 2u);
    EXPECT_EQ(file.GetProcessedBytes(), 7u);
    ASSERT_FALSE(file.RawWriteItem("more", 1).IsError());
    ASSERT_FALSE(file.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(path), "/f\n\nmore\n");

    for (const char* mode : {"w", ""}) {
        SCOPED_TRACE(mode);
        ASSERT_FALSE(file.Open(mode).IsError());
        EXPECT_EQ(file.getProcessedItemsCount(), 0u);
        EXPECT_EQ(file.GetProcessedBytes(), 0u);
        // Truncation resets items and bytes, but the folder count runs on: the folder written
        // first is still in it.
        EXPECT_EQ(file.GetProcessedFolderCount(), 1);
        EXPECT_EQ(zutest::ReadFile(path), "");
    }
}

TEST(FlatCollectFile, OpenFailureSendsTheOpenEvent)
{
    zutest::CRecordEvents events;
    zutest::CCaptureLog log;
    zutest::CTempDir dir;
    const std::string path = dir.File("missing/c.kxf");
    CFlatCollectFile file(0, path, "");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(log.Writer().Contains("Failed to open output file '" + path + "', error="));
    EXPECT_TRUE(events.Events().empty()); // construction only logs

    // Through Open the same failure is returned to the caller and sent as an event.
    CZuError e = file.Open("w");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_EQ(e.GetDetails()->frames.back().message, "Failed to open output file '" + path + "'");
    ASSERT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(events.Events()[0].id, kOpenFileEvent);
    EXPECT_EQ(events.Events()[0].insertions, std::vector<std::string>{path});
}

TEST(FlatCollectFile, RawAppendFileCopiesLinesAndReportsAMissingSource)
{
    zutest::CTempDir dir;
    // Line ends in CR LF, a blank line and a last line without its line feed.
    zutest::WriteFile(dir.File("in.txt"), "one\r\ntwo\r\r\n\nlast");
    CFlatCollectFile file(0, dir.File("c.kxf"), "");
    // Carriage returns before a line feed are dropped, both of them after "two"; the blank line
    // counts and "last" gets a line feed, which makes 4 items.
    ASSERT_FALSE(file.RawAppendFile(dir.File("in.txt")).IsError());
    EXPECT_EQ(file.getProcessedItemsCount(), 4u);
    EXPECT_EQ(file.GetProcessedBytes(), 0u);

    CZuError e = file.RawAppendFile(dir.File("none.txt"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_EQ(file.getProcessedItemsCount(), 4u);
    ASSERT_FALSE(file.Close().IsError());
    EXPECT_EQ(zutest::ReadFile(dir.File("c.kxf")), "one\ntwo\n\nlast\n");
}

// /dev/full takes buffered lines and fails when they are handed to it: a
// line longer than the stream's buffer fails at once, a short one at Close.
TEST(FlatCollectFile, WriteAndCloseFailuresAreReported)
{
    zutest::CRecordEvents events;
    {
        CFlatCollectFile file(0, "/dev/full", "w");
        ASSERT_TRUE(file.IsOpen());
        CZuError e = file.RawWriteItem(std::string(1 << 16, 'x'), 1);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC));
        // The failed write has already sent its event; the destructor of this file adds no second
        // one.
        EXPECT_EQ(file.getProcessedItemsCount(), 0u);
    }
    {
        CFlatCollectFile file(0, "/dev/full", "w");
        ASSERT_FALSE(file.RawWriteItem("short", 1).IsError());
        CZuError e = file.Close();
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOSPC));
        EXPECT_EQ(e.GetMessage(), "Unable to close collect file [/dev/full]");
        // A failed close still leaves the file closed, and its destructor sends nothing more.
        EXPECT_FALSE(file.IsOpen());
    }
    {
        CFlatCollectFile dropped(0, "/dev/full", "w");
        ASSERT_FALSE(dropped.RawWriteItem("lost at destruction", 1).IsError());
    }
    std::vector<zutest::RecordedEvent> sent = events.Events();
    ASSERT_EQ(sent.size(), 3u); // the long write, the close, the last destructor
    for (const zutest::RecordedEvent& ev : sent) {
        EXPECT_EQ(ev.id, kCollectFileEvent);
        EXPECT_EQ(ev.insertions, std::vector<std::string>{"/dev/full"});
    }
}
