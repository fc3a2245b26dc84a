/*
 * Checks the text form of item records, such as a deleted mark or a file id, in both directions.
 * Formatters turn a record into tagged pieces that follow the name on a line, and parsers build a
 * record from those pieces. Both come in three levels, where each adds its fields to the level
 * below: the index level knows none, the middle one the deleted mark, the top one the rest.
 * ParseFields fills a record through virtual setters, so derived records can add tags and take
 * part in the parsing.
 */
#include "dirchange/DirChangeFormatter.h"
#include "dirchange/DirChangeItemBaseInfoImpl.h"
#include "dirchange/DirChangeItemBaseParser.h"
#include "dirchange/DirChangeItemDataImpl.h"
#include "dirchange/DirChangeParser.h"
#include "dirchange/FlatFileIndexFileItem.h"
#include "foundation/FXString.h"
#include "foundation/FaultInjection.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace {

// The pieces of a line as the flat-file index hands them over: split at "|",
// the name piece first.
std::vector<std::string> Pieces(const std::string& line)
{
    std::vector<std::string> pieces;
    FXString::Split(line, "|", pieces);
    return pieces;
}

// The cast gives null if the parser made no record of the top level, so callers have to test the
// result.
boost::shared_ptr<CDirChangeItemData> Parse(const std::string& line)
{
    FVBasePtr info;
    CDirChangeParser parser;
    EXPECT_FALSE(parser.GetItemInfo(info, Pieces(line)).IsError());
    return boost::dynamic_pointer_cast<CDirChangeItemData>(info);
}

// A true-up-like extension: its own tag after the base's, and setters reached
// through the virtual slots.
class CExtendedRecord : public CDirChangeItemDataImpl {
public:
    CZuError ParseFields(const std::vector<std::string>& fields) override
    {
        // The base fields are read first, and an error there ends the parsing before the extra tag
        // is looked at.
        CZuError e = CDirChangeItemDataImpl::ParseFields(fields);
        if (e.IsError()) return e.Push(FXLOC);
        // The tag is three characters long, so the value starts at position 3. If the tag is
        // repeated, the last one wins.
        for (const std::string& f : fields)
            if (FXString::MatchLeft(f, "<X>")) m_x = f.substr(3);
        return CZuError::Success();
    }
    // Counts the calls to show that the base class parser reaches this override instead of setting
    // its member directly.
    void SetFileId(uint64_t id) override
    {
        ++m_fileIdCalls;
        CDirChangeItemDataImpl::SetFileId(id);
    }
    std::string m_x;
    int m_fileIdCalls = 0;
};

class CExtendedFormatter : public CDirChangeFormatter {
public:
    std::string GetFormattedData(const FVBasePtr& item) const override
    {
        std::string text = CDirChangeFormatter::GetFormattedData(item);
        // For a null item or another kind of record the cast gives null and the base text is
        // returned unchanged.
        const CExtendedRecord* r = dynamic_cast<const CExtendedRecord*>(item.get());
        if (r != nullptr && !r->m_x.empty()) text += "|<X>" + r->m_x;
        return text;
    }
};

} // namespace

TEST(DirChangeItemRecords, FormatterWritesEachFieldOnlyWhenSetInFixedOrder)
{
    CDirChangeFormatter formatter;
    boost::shared_ptr<CDirChangeItemDataImpl> full =
        boost::make_shared<CDirChangeItemDataImpl>(0x1A2B, static_cast<eDirChangeItemBackupFrequency>(3), true);
    full->SetIsAddedToCollect(true);
    // The id is padded to 16 hexadecimal digits. Selective sync is a bare tag without a value, and
    // the deleted mark, once set, goes in front.
    EXPECT_EQ(formatter.GetFormattedData(full), "|<FID>0x0000000000001A2B|<BFQ>3|<SELSYNC>|<IS>1");
    full->SetIsDeleted(true);
    EXPECT_EQ(formatter.GetFormattedData(full), "|<D>1|<FID>0x0000000000001A2B|<BFQ>3|<SELSYNC>|<IS>1");
    // The middle level knows only the deleted field, even of a full record.
    EXPECT_EQ(CDirChangeItemBaseFormatter().GetFormattedData(full), "|<D>1");
    EXPECT_EQ(CFlatFileIndexFormatter().GetFormattedData(full), "");

    // Zero, false and a missing record all produce no text, so a line without fields means a
    // record of defaults.
    EXPECT_EQ(formatter.GetFormattedData(boost::make_shared<CDirChangeItemDataImpl>()), "");
    EXPECT_EQ(formatter.GetFormattedData(FVBasePtr()), "");
    EXPECT_EQ(formatter.GetFormattedData(boost::make_shared<FVBase>()), "");
    EXPECT_EQ(formatter.GetFormattedData(boost::make_shared<CDirChangeItemBaseInfoImpl>(true)), "|<D>1");
    EXPECT_EQ(formatter.GetFormattedData(boost::make_shared<CDirChangeItemDataImpl>(~0ull)),
              "|<FID>0xFFFFFFFFFFFFFFFF");
}

TEST(DirChangeItemRecords, ParserReadsTagsOfAnyCaseAndPassesOverOtherPieces)
{
    struct Row {
        const char* line;
        bool deleted;
        uint64_t fileId;
        int frequency;
        bool selectiveSync;
        bool added;
    };
    // A frequency keeps its low four bits: 17 becomes 1 and -1 becomes 15. The file id takes its
    // base from the prefix, so 077 is octal 63; it stops at the first character that is no digit,
    // and a value too large becomes the highest one. Selective sync counts by its presence, so
    // even a 0 after it means true, while the deleted and added marks need a value. A tag must
    // begin its piece, and of repeated tags the last one holds.
    const Row rows[] = {
        {"\tname", false, 0, 0, false, false},
        {"\tname|<d>1|<fid>0x10", true, 16, 0, false, false},
        {"\tn|<IS>0|<D>0", false, 0, 0, false, false},
        {"\tn|<IS>|<D>", false, 0, 0, false, false},
        {"\tn|<IS>1|<SELSYNC>0", false, 0, 0, true, true},
        {"\tn|<BFQ>17", false, 0, 1, false, false},
        {"\tn|<BFQ>", false, 0, 0, false, false},
        {"\tn|<BFQ>-1", false, 0, 15, false, false},
        {"\tn|<FID>077", false, 63, 0, false, false},
        {"\tn|<FID>12abc", false, 12, 0, false, false},
        {"\tn|<FID>99999999999999999999999", false, ~0ull, 0, false, false},
        {"\tn|x<D>1|<OTHER>1", false, 0, 0, false, false},
        {"\tn|<FID>1|<FID>2|<D>1|<D>0", false, 2, 0, false, false},
        {"<D>1", true, 0, 0, false, false}, // a name piece that looks like a tag is a tag
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        boost::shared_ptr<CDirChangeItemData> r = Parse(row.line);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetIsDeleted(), row.deleted);
        EXPECT_EQ(r->GetFileId(), row.fileId);
        EXPECT_EQ(static_cast<int>(r->GetBackupFrequency()), row.frequency);
        EXPECT_EQ(r->GetIsSelectiveSync(), row.selectiveSync);
        EXPECT_EQ(r->GetIsAddedToCollect(), row.added);
    }
}

TEST(DirChangeItemRecords, FormattedFieldsReadBackToTheSameRecord)
{
    CDirChangeItemDataImpl original(0xFEDCBA9876543210ull, static_cast<eDirChangeItemBackupFrequency>(15), true);
    original.SetIsDeleted(true);
    FVBasePtr shared = boost::make_shared<CDirChangeItemDataImpl>(original);
    // The bar inside the name is written as %7C; a plain one would be split off as a piece of its
    // own.
    std::string line = "\tf%7Cg" + CDirChangeFormatter().GetFormattedData(shared);
    boost::shared_ptr<CDirChangeItemData> back = Parse(line);
    ASSERT_TRUE(back);
    // Comparing the two texts compares the set fields at once, because a field left out or changed
    // in parsing would alter the text.
    EXPECT_EQ(CDirChangeFormatter().GetFormattedData(back), CDirChangeFormatter().GetFormattedData(shared));
}

TEST(DirChangeItemRecords, EachParserMakesTheRecordOfItsLevel)
{
    std::vector<std::string> fields = Pieces("\tn|<D>1|<FID>5");
    FVBasePtr info;
    ASSERT_FALSE(CFlatFileIndexParser().GetItemInfo(info, fields).IsError());
    // The lowest level reports success without making a record, so success alone does not mean
    // that info is set.
    EXPECT_FALSE(info);

    ASSERT_FALSE(CDirChangeItemBaseParser().GetItemInfo(info, fields).IsError());
    ASSERT_TRUE(boost::dynamic_pointer_cast<CDirChangeItemBaseInfoImpl>(info));
    EXPECT_TRUE(boost::dynamic_pointer_cast<CDirChangeItemBaseInfo>(info)->GetIsDeleted());
    // The file id tag in the list is passed over at this level and does not lead to a fuller
    // record.
    EXPECT_FALSE(boost::dynamic_pointer_cast<CDirChangeItemData>(info));

    CFlatFileIndexParser* parser = new CDirChangeParser();
    // info still holds the middle-level record from above and has to be replaced by the new one.
    ASSERT_FALSE(parser->GetItemInfo(info, fields).IsError());
    // Deleting through the base pointer requires a virtual destructor in the parser's base class.
    delete parser;
    boost::shared_ptr<CDirChangeItemData> data = boost::dynamic_pointer_cast<CDirChangeItemData>(info);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetFileId(), 5u);
    EXPECT_TRUE(data->GetIsDeleted());

    // An empty list gives every default.
    ASSERT_FALSE(CDirChangeParser().GetItemInfo(info, {}).IsError());
    EXPECT_EQ(CDirChangeFormatter().GetFormattedData(info), "");
}

// The new record has to exist before info is touched, so a caller whose parse fails keeps the
// record it had.
TEST(DirChangeItemRecords, FailedAllocationLeavesInfoAsItWas)
{
    FVBasePtr before = boost::make_shared<CDirChangeItemDataImpl>(7);
    for (int level = 0; level < 2; ++level) {
        SCOPED_TRACE(level);
        FVBasePtr info = before;
        // With 0 the very next allocation fails, which is the one for the record.
        FXFaultInjection::FailAllocationAfter(0);
        CZuError e = level == 0 ? CDirChangeItemBaseParser().GetItemInfo(info, {"<D>1"})
                                : CDirChangeParser().GetItemInfo(info, {"<D>1"});
        // Resetting before the checks removes the fault whatever their outcome, so it cannot spill
        // over into the next round.
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
        EXPECT_EQ(info, before);
    }
}

TEST(DirChangeItemRecords, DerivedRecordReceivesValuesThroughItsOwnSlots)
{
    CExtendedRecord record;
    record.SetIsAddedToCollect(true); // an absent tag keeps the value
    // The call goes through the base type to show that the derived ParseFields is the one that
    // runs.
    CDirChangeItemBaseInfo& base = record;
    EXPECT_FALSE(base.ParseFields(Pieces("\tn|<FID>0x2|<X>extra")).IsError());
    EXPECT_EQ(record.m_fileIdCalls, 1);
    EXPECT_EQ(record.GetFileId(), 2u);
    EXPECT_EQ(record.m_x, "extra");
    // No IS tag was among the pieces, so the value set before parsing must survive: parsing does
    // not reset fields it does not find.
    EXPECT_TRUE(record.GetIsAddedToCollect());
    EXPECT_EQ(CExtendedFormatter().GetFormattedData(boost::make_shared<CExtendedRecord>(record)),
              "|<FID>0x0000000000000002|<IS>1|<X>extra");
}

TEST(DirChangeItemRecords, ConstructorsAndFileItemDefaults)
{
    CDirChangeItemDataImpl masked(1, static_cast<eDirChangeItemBackupFrequency>(0x23));
    // 0x23 is cut to its low four bits, which gives 3. The higher bits are dropped and must not
    // turn on selective sync.
    EXPECT_EQ(static_cast<int>(masked.GetBackupFrequency()), 3);
    EXPECT_FALSE(masked.GetIsSelectiveSync());
    EXPECT_TRUE(CDirChangeItemBaseInfoImpl(std::vector<std::string>{"<D>1"}).GetIsDeleted());
    EXPECT_FALSE(CDirChangeItemBaseInfoImpl().GetIsDeleted());

    // A default item carries no usable location, reason or record, so readers of m_info must
    // expect null.
    CFlatFileIndexFileItem empty;
    EXPECT_FALSE(empty.m_location.IsValid());
    EXPECT_EQ(empty.m_location.GetLine(), 0);
    EXPECT_TRUE(empty.m_reason.empty());
    EXPECT_FALSE(empty.m_info);
    FVBasePtr info = boost::make_shared<CDirChangeItemDataImpl>();
    CFlatFileIndexFileItem item(FXLOC, "new file", info);
    CFlatFileIndexFileItem copy = item;
    EXPECT_EQ(copy.m_reason, "new file");
    // The copy refers to the same record object as the original, not to a duplicate of it.
    EXPECT_EQ(copy.m_info, info);
    EXPECT_TRUE(copy.m_location.IsValid());
    // With base 0 the prefix selects hexadecimal. Leading blanks are skipped and the sign comes
    // before the prefix, so the result is minus 16.
    EXPECT_EQ(_strtoi64(" -0x10", nullptr, 0), -16);
}
