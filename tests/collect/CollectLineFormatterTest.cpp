/*
 * Builds collect lines from file and folder entries and compares the text: the path, a "?" for an
 * entry that is not counted, then the metadata fields. GetFormattedLine and FormatLine must give
 * the same line, and a derived formatter adds fields by overriding GetMetadata. The AddMetadata
 * overloads append to the string they are given, so call order is field order.
 */
#include "collect/CollectFileFileEntry.h"
#include "collect/CollectFileFolderEntry.h"
#include "collect/CollectLineFormatter.h"

#include <gtest/gtest.h>

#include <climits>

namespace {
class CDeleteFormatter : public CCollectLineFormatter {
public:
    std::string GetMetadata() const override
    {
        std::string s;
        AddMetadata(s, "DEL");
        return s;
    }
};
} // namespace

TEST(CollectLineFormatter, BaseLineIsPathMarkerAndMetadata)
{
    CCollectLineFormatter base;
    CDeleteFormatter withDel;
    CCollectFileFileEntry counted("/a/b", FXLOC, "r", false);
    CCollectFileFileEntry notCounted("/a/b", FXLOC, "r", true);
    CCollectFileFolderEntry folder("/a/b", FXLOC, "r", false);

    EXPECT_EQ(base.GetFormattedLine(counted), "/a/b");
    EXPECT_EQ(base.GetFormattedLine(notCounted), "/a/b?");
    EXPECT_EQ(base.GetFormattedLine(folder), "/a/b/"); // the entry's own "/", none added
    EXPECT_EQ(withDel.GetFormattedLine(counted), "/a/b|<DEL>");
    EXPECT_EQ(withDel.GetFormattedLine(folder), "/a/b/|<DEL>");

    // FormatLine replaces what the string held, unlike AddMetadata, which appends.
    std::string line = "stale";
    EXPECT_FALSE(base.FormatLine(notCounted, line).IsError());
    EXPECT_EQ(line, "/a/b?");
    EXPECT_FALSE(withDel.FormatLine(folder, line).IsError());
    EXPECT_EQ(line, "/a/b/|<DEL>");

    CCollectLineFormatter other;
    EXPECT_EQ(&(other = base), &other);
}

TEST(CollectLineFormatter, MetadataFieldsAppendInCallOrder)
{
    CCollectLineFormatter f;
    std::string line = "/x";
    f.AddMetadata(line, "FLAG");
    // The value goes in as it is: its bar is not escaped and reads like a field separator.
    f.AddMetadata(line, "S", std::string("v a|l"));
    f.AddMetadata(line, "E", std::string());
    f.AddMetadata(line, "I", -1);
    f.AddMetadata(line, "IMAX", INT_MAX);
    f.AddMetadata(line, "LL", LLONG_MIN);
    f.AddMetadata(line, "ULL", ~0ull);
    // The raw form adds only the leading bar, with no angle brackets around the text.
    f.AddMetadataRaw(line, "raw<x>");
    EXPECT_EQ(line, "/x|<FLAG>|<S>v a|l|<E>|<I>-1|<IMAX>2147483647|<LL>-9223372036854775808"
                    "|<ULL>18446744073709551615|raw<x>");
}
