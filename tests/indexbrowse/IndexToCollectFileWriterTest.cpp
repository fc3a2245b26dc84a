/*
 * Checks how one browse entry becomes one line of a flat collect file. A factory hands out a
 * writer for a resource, AddEntry formats the entry and writes it to the resource's first
 * consumer, and the tests then compare the file's lines, item count and byte count. The failure
 * tests expect a Win32 error from AddEntry, since the factory returns a writer even if there is no
 * usable file behind it.
 */
#include "IndexBrowseTestSupport.h"

#include "foundation/FaultInjection.h"
#include "indexbrowse/Unix/IndexToCollectFileWriterFactory.h"

#include <gtest/gtest.h>

using indexbrowsetest::CResourceSet;

// The item and byte counts are checked next to the text because they can go wrong on their own, as
// with a folder whose size must not be added.
TEST(IndexToCollectFileWriter, WritesEachEntryAsOneCollectLine)
{
    struct Case {
        const char* name;
        databrowse::BrowseData entry;
        const char* line; // null: nothing written
        uint64_t bytes;
    };
    // The bar separates path and size, so one inside a name becomes %7C, its hexadecimal character
    // code. A line end would split the entry and becomes %0A. The percent sign becomes %25, so a
    // name that really contains "%7C" stays distinct from an escaped bar.
    const Case cases[] = {
        {"a bar in the name is escaped, the one before the size is not", SIdxBrowseAnswer::Item("/data/a|b", 10),
         "/data/a%7Cb|10", 10},
        {"an empty file is its path alone", SIdxBrowseAnswer::Item("/data/empty", 0), "/data/empty", 0},
        {"a folder of size 0", SIdxBrowseAnswer::Item("/data/dir", 0, true), "/data/dir", 0},
        {"a folder with a size is written without it", SIdxBrowseAnswer::Item("/data/dir2", 4096, true), "/data/dir2",
         0},
        {"line ends and percent signs in names are escaped", SIdxBrowseAnswer::Item("/d/x\ny%", 3), "/d/x%0Ay%25|3",
         3},
        {"an entry without a path writes nothing", SIdxBrowseAnswer::Item("", 7), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceSet set;
        set.Add(1, "/data");
        CIndexToCollectFileWriterFactory factory(0);
        CIndexToCollectFileWriterPtr writer;
        ASSERT_FALSE(factory.getWriterForResource(set.resources.front(), writer).IsError());
        databrowse::BrowseData entry = c.entry;
        CZuError e = writer->AddEntry(entry);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        // An entry without a path is skipped without an error, so a count of 0 is the sign that
        // nothing was written.
        EXPECT_EQ(c.line != nullptr ? 1u : 0u, set.File(0)->getProcessedItemsCount());
        EXPECT_EQ(c.bytes, set.File(0)->GetProcessedBytes());
        std::vector<std::string> expected;
        if (c.line != nullptr) expected.push_back(c.line);
        EXPECT_EQ(expected, set.Lines(0));
    }
}

// 6 is ERROR_INVALID_HANDLE. Both ways of having no file to write to give this same code.
TEST(IndexToCollectFileWriter, FailsWithoutAnOpenFlatCollectFile)
{
    CResourceSet set;
    set.Add(1, "/data");
    CIndexToCollectFileWriterFactory factory(0);
    databrowse::BrowseData entry = SIdxBrowseAnswer::Item("/data/f", 1);

    CIndexToCollectFileWriterPtr writer;
    ASSERT_FALSE(factory.getWriterForResource(set.resources.front(), writer).IsError());
    // Closed after the writer was made, so the state of the file has to be looked at for each
    // entry and not once at creation.
    ASSERT_FALSE(set.File(0)->Close().IsError());
    CZuError e = writer->AddEntry(entry);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 6)) << e.AsString();

    // A first consumer that is not a flat collect file: no file to write.
    COutputResources plain(2, "/other", boost::make_shared<CItemConsumer>(2));
    // The factory accepts this resource too; the problem is reported by the first AddEntry.
    ASSERT_FALSE(factory.getWriterForResource(plain, writer).IsError());
    e = writer->AddEntry(entry);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 6)) << e.AsString();
    EXPECT_EQ(0u, plain.GetProcessedItemsCountInCollects());
}

TEST(IndexToCollectFileWriter, AnEscapeWithoutMemoryFailsTheEntryInsteadOfThrowing)
{
    CResourceSet set;
    set.Add(1, "/data");
    CIndexToCollectFileWriterFactory factory(0);
    CIndexToCollectFileWriterPtr writer;
    ASSERT_FALSE(factory.getWriterForResource(set.resources.front(), writer).IsError());
    databrowse::BrowseData entry = SIdxBrowseAnswer::Item("/data/f", 1);
    // Armed only after the entry and the writer exist, so the allocation that fails is one made
    // inside AddEntry.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = writer->AddEntry(entry);
    // Switched off before any check, because the assertions and Lines need memory themselves.
    FXFaultInjection::FailAllocationAfter(-1);
    // 14 is ERROR_OUTOFMEMORY.
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
    EXPECT_EQ(std::vector<std::string>{}, set.Lines(0));
}

// Writers are separate objects but share the file and its position, so the second one appends
// after the first instead of overwriting its line.
TEST(IndexToCollectFileWriter, EveryRequestMakesANewWriterOverTheSameFile)
{
    CResourceSet set;
    set.Add(1, "/data");
    CIndexToCollectFileWriterFactory factory(0);
    CIndexToCollectFileWriterPtr first, second;
    ASSERT_FALSE(factory.getWriterForResource(set.resources.front(), first).IsError());
    ASSERT_FALSE(factory.getWriterForResource(set.resources.front(), second).IsError());
    EXPECT_NE(first.get(), second.get());
    databrowse::BrowseData a = SIdxBrowseAnswer::Item("/data/a", 1);
    databrowse::BrowseData b = SIdxBrowseAnswer::Item("/data/b", 2);
    ASSERT_FALSE(first->AddEntry(a).IsError());
    ASSERT_FALSE(second->AddEntry(b).IsError());
    EXPECT_EQ((std::vector<std::string>{"/data/a|1", "/data/b|2"}), set.Lines(0));
}
