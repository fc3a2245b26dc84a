// The true-up tags of a flat directory-change line: the exact text the
// formatter writes, the time arithmetic both ways, what the parser reads,
// the ancestor records, and a whole backing file written and read back.
#include "TrueUpTestSupport.h"

#include "dirchange/DirChangeItemDataImpl.h"
#include "foundation/FaultInjection.h"
#include "trueup/TrueUpDirChangeParser.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <climits>

namespace {

// Time stamps count 100 ns ticks from 1601, while the flat line holds seconds from 1970. A stamp
// for a Unix second is therefore kEpoch plus that many times kSecond.
const long long kEpoch = CTimeStamp::kUnixEpochTicks;
const long long kSecond = CTimeStamp::kTicksPerSecond;

// Takes the base pointer so that tests can also pass null and records of another type, which the
// formatter accepts.
std::string Format(const FVBasePtr& record)
{
    return CTrueUpDirChangeFormatter().GetFormattedData(record);
}

// Returns null if the parser made a record of another type, so callers check before use. The first
// field stands for the name and is not read as a tag.
CTrueUpDirChangeItemDataImplPtr Parse(const std::vector<std::string>& fields)
{
    FVBasePtr info;
    CZuError e = CTrueUpDirChangeParser().GetItemInfo(info, fields);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    return boost::dynamic_pointer_cast<CTrueUpDirChangeItemDataImpl>(info);
}

// The pieces the index hands the parser for the text after a name.
std::vector<std::string> Pieces(const std::string& text)
{
    // The formatted text begins with a separator, so putting a name in front gives the same shape
    // as a line in the file: "|<SIZE>5" becomes the pieces "\tname" and "<SIZE>5".
    std::vector<std::string> pieces;
    FXString::Split("\tname" + text, "|", pieces);
    return pieces;
}

} // namespace

TEST(TrueUpFlatLine, TheFormatterWritesTheTagsInTheirOrder)
{
    // The two times are one second apart so that swapping them would show. The GUID goes in with
    // upper-case letters and must come out in lower case.
    CTrueUpDirChangeItemDataImplPtr full = boost::make_shared<CTrueUpDirChangeItemDataImpl>(
        CTimeStamp(kEpoch + 1700000000 * kSecond), CTimeStamp(kEpoch + 1700000001 * kSecond), 4096, true, true, 7,
        static_cast<eDirChangeItemBackupFrequency>(3), 0xAB, "0123ABCD-4567-89AB-CDEF-0123456789AB", true, true);
    full->SetIsDeleted(true);
    full->SetIsSelectiveSync(true);
    CTrueUpDirChangeItemDataImplPtr zeroCollect = boost::make_shared<CTrueUpDirChangeItemDataImpl>();
    zeroCollect->SetCollectField(0);
    struct Case {
        const char* name;
        FVBasePtr record;
        const char* text;
    };
    // The texts fix both the order and the rules for leaving fields out. Change time, size,
    // subclient and stub flags are written even at zero; the others appear only when set. SELSYNC
    // has no value, as its presence is the flag. A base record gets only the base tags, and a null
    // record gives an empty text instead of an error.
    const Case cases[] = {
        {"a default record: the four fields always written", boost::make_shared<CTrueUpDirChangeItemDataImpl>(),
         "|<CTIME>0|<SIZE>0|<SCF>0|<STUB>0"},
        {"every field set",
         full,
         "|<D>1|<FID>0x00000000000000AB|<BFQ>3|<SELSYNC>|<IS>1|<LWT>1700000000|<CTIME>1700000001|<SIZE>4096|<SCF>1"
         "|<CI>7|<SDG>0123abcd-4567-89ab-cdef-0123456789ab|<ACL>1|<STUB>1"},
        {"collect field 0 is written, only -1 is not", zeroCollect, "|<CTIME>0|<SIZE>0|<SCF>0|<CI>0|<STUB>0"},
        {"a directory-change record that is not a true-up record: the base fields",
         boost::make_shared<CDirChangeItemDataImpl>(5, static_cast<eDirChangeItemBackupFrequency>(2), true),
         "|<FID>0x0000000000000005|<BFQ>2|<SELSYNC>"},
        {"no record", FVBasePtr(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.record), c.text);
    }
}

TEST(TrueUpFlatLine, TimesAreWholeUnixSecondsBothWays)
{
    struct Case {
        const char* name;
        long long ticks;       // written as both the last write and the change time
        const char* lwt;       // the last-write-time field, "" when left out
        const char* ctime;     // the change-time field
        long long readBack;    // the ticks read back from either
    };
    // Seconds are cut toward zero: 1.5 s before 1970 gives -1, which reads back as a full second
    // before. Since 0 also stands for a clear time, stamps within a second of 1970 come back
    // clear. For the earliest stamp, simply subtracting the epoch would overflow 64 bits; the
    // expected -933981677285 is the exact quotient, and reading it back loses only the part of a
    // second.
    const Case cases[] = {
        {"12:00:00.7 drops its fraction", kEpoch + 43200 * kSecond + 7000000, "|<LWT>43200", "|<CTIME>43200",
         kEpoch + 43200 * kSecond},
        {"1.5 s before 1970 is cut toward zero", kEpoch - 15000000, "|<LWT>-1", "|<CTIME>-1", kEpoch - kSecond},
        {"under a second after 1970 writes 0 and reads back clear", kEpoch + 5000000, "|<LWT>0", "|<CTIME>0", 0},
        {"under a second before 1970 likewise", kEpoch - 5000000, "|<LWT>0", "|<CTIME>0", 0},
        {"a clear time: no last-write field, change time 0", 0, "", "|<CTIME>0", 0},
        {"before 1601: negative ticks", -kSecond * 100 - 3, "|<LWT>-11644473700", "|<CTIME>-11644473700",
         -kSecond * 100},
        {"a filled time writes the largest number and reads back filled", CTimeStamp::kFilled,
         "|<LWT>9223372036854775807", "|<CTIME>9223372036854775807", CTimeStamp::kFilled},
        {"the earliest stamp", LLONG_MIN, "|<LWT>-933981677285", "|<CTIME>-933981677285",
         -9223372036850000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrueUpDirChangeItemDataImplPtr record = boost::make_shared<CTrueUpDirChangeItemDataImpl>(
            CTimeStamp(c.ticks), CTimeStamp(c.ticks), 0, false, false);
        std::string text = Format(record);
        // The last-write text is empty for a clear time, so joining the two columns also checks
        // that the field is absent, while the change time remains as 0.
        EXPECT_EQ(text, std::string(c.lwt) + c.ctime + "|<SIZE>0|<SCF>0|<STUB>0");
        CTrueUpDirChangeItemDataImplPtr back = Parse(Pieces(text));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetLastWriteTime().GetTicks(), c.readBack);
        EXPECT_EQ(back->GetChangeTime().GetTicks(), c.readBack);
    }
}

TEST(TrueUpFlatLine, SecondsBeyondATimeStampSaturate)
{
    // The largest second that fits is 910692730085: with the 11644473600 s between 1601 and 1970
    // it makes 9223372036850000000 ticks, just under the 64-bit limit. One second more would pass
    // it and becomes the filled stamp, as does a number too long for 64 bits. At the lower end
    // -933981677285 still fits, and the next second down becomes LLONG_MIN.
    const std::pair<const char*, long long> cases[] = {
        {"<LWT>910692730085", 910692730085LL * kSecond + kEpoch},
        {"<LWT>910692730086", CTimeStamp::kFilled},
        {"<LWT>99999999999999999999", CTimeStamp::kFilled},
        {"<LWT>-933981677285", -9223372036850000000LL},
        {"<LWT>-933981677286", LLONG_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CTrueUpDirChangeItemDataImplPtr record = Parse({"\tname", c.first});
        ASSERT_TRUE(record);
        EXPECT_EQ(record->GetLastWriteTime().GetTicks(), c.second);
    }
}

TEST(TrueUpFlatLine, TheParserReadsEachTagByItsStartInAnyCase)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        const char* text; // the record written again
    };
    // Each record is formatted again, so the expected text follows the formatter's order and not
    // that of the input. Numbers may be hexadecimal (0x10 is 16) and stop at the first other
    // character (3x is 3). 4294967297 is 2^32 + 1 and keeps only its low 32 bits, 1. A bare CI tag
    // sets 0, which is written, unlike the default -1. The tag inside the name piece has no
    // effect.
    const Case cases[] = {
        {"lower-case tags", {"\tn", "<lwt>100", "<ctime>0x10", "<size>12", "<scf>2", "<ci>-5", "<stub>1", "<acl>1"},
         "|<LWT>100|<CTIME>16|<SIZE>12|<SCF>1|<CI>-5|<ACL>1|<STUB>1"},
        {"a later tag overrides an earlier one", {"\tn", "<SIZE>1", "<SIZE>2", "<STUB>1", "<STUB>0"},
         "|<CTIME>0|<SIZE>2|<SCF>0|<STUB>0"},
        {"bare tags read as 0 and false", {"\tn", "<LWT>", "<CTIME>", "<SIZE>", "<SCF>", "<CI>", "<STUB>", "<ACL>"},
         "|<CTIME>0|<SIZE>0|<SCF>0|<CI>0|<STUB>0"},
        {"the collect field keeps 32 bits", {"\tn", "<CI>4294967297"}, "|<CTIME>0|<SIZE>0|<SCF>0|<CI>1|<STUB>0"},
        {"unknown tags and the name are passed over", {"\t<SIZE>9", "<XYZ>1", "<SIZE>3x"},
         "|<CTIME>0|<SIZE>3|<SCF>0|<STUB>0"},
        {"the base tags", {"\tn", "<d>1", "<fid>0x1F", "<bfq>4", "<selsync>", "<is>1"},
         "|<D>1|<FID>0x000000000000001F|<BFQ>4|<SELSYNC>|<IS>1|<CTIME>0|<SIZE>0|<SCF>0|<STUB>0"},
        {"a GUID in upper case", {"\tn", "<SDG>0123ABCD-4567-89AB-CDEF-0123456789AB"},
         "|<CTIME>0|<SIZE>0|<SCF>0|<SDG>0123abcd-4567-89ab-cdef-0123456789ab|<STUB>0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrueUpDirChangeItemDataImplPtr record = Parse(c.pieces);
        ASSERT_TRUE(record);
        EXPECT_EQ(Format(record), c.text);
    }
}

TEST(TrueUpFlatLine, AGuidThatDoesNotReadIsNilAndLogged)
{
    zutest::CCaptureLog log(-1);
    // A good GUID comes first so that the nil result shows the bad one overwriting it, not merely
    // being skipped. The good one logs nothing, hence exactly one message.
    CTrueUpDirChangeItemDataImplPtr record =
        Parse({"\tn", "<SDG>0123abcd-4567-89ab-cdef-0123456789ab", "<SDG>zz", "<SIZE>5"});
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->GetDataGuid().is_nil()) << "the bad later GUID replaces the good one with nil";
    EXPECT_EQ(record->GetSize(), 5u) << "parsing goes on after it";
    ASSERT_EQ(log.Writer().Texts().size(), 1u);
    EXPECT_TRUE(log.Writer().Contains("Failed to convert string GUID, GUID=[zz], error="));
    log.Writer().Clear();
    // A tag without a value is treated as a bad GUID too: nil and a message, not a silent default.
    record = Parse({"\tn", "<SDG>"});
    EXPECT_TRUE(record->GetDataGuid().is_nil());
    EXPECT_TRUE(log.Writer().Contains("Failed to convert string GUID, GUID=[], error="));
}

TEST(TrueUpFlatLine, RecordsThatCannotBeAllocated)
{
    FVBasePtr before = boost::make_shared<CTrueUpDirChangeItemDataImpl>();
    FVBasePtr info = before;
    // The fault is reset right after the call, before any check runs, so that it does not reach
    // the test's own work. Error 14 is the Win32 code for out of memory.
    FXFaultInjection::FailAllocationAfter(0);
    CZuError e = CTrueUpDirChangeParser().GetItemInfo(info, {"\tn", "<SIZE>1"});
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
    EXPECT_EQ(info, before) << "the parser leaves its output as it was";

    FXFaultInjection::FailAllocationAfter(0);
    // At this point info still holds the earlier record, so finding it empty afterwards shows that
    // the factory cleared it.
    e = CTrueUpDirChangeItemInfoFactory().GetItemInfo(info, "/a", "/a/f", tutest::Make({}));
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14)) << e.AsString();
    EXPECT_FALSE(info) << "the factory empties its output";
}

TEST(TrueUpFlatLine, AncestorRecordsCarryTheItemsTimesSizeAndFlags)
{
    CTrueUpDirChangeItemDataImplPtr stub = boost::make_shared<CTrueUpDirChangeItemDataImpl>(
        CTimeStamp(kEpoch + 100 * kSecond), CTimeStamp(kEpoch + 200 * kSecond), 300, true, true, 7,
        static_cast<eDirChangeItemBackupFrequency>(3), 0xAB, "0123abcd-4567-89ab-cdef-0123456789ab", true, true);
    FVBasePtr out;
    // The stub has every flag set, so what is missing from the result was dropped by the factory.
    // The collect field 7 and the backup frequency 3 go as well, because they belong to the item
    // and not to the folders above it.
    CZuError e = CTrueUpDirChangeItemInfoFactory().GetItemInfo(out, "/a", "/a/stub", stub);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ(Format(out), "|<IS>1|<LWT>100|<CTIME>200|<SIZE>300|<SCF>1|<STUB>0") << "no stub, GUID, id or ACL flag";

    const std::pair<const char*, FVBasePtr> refused[] = {
        {"a directory-change record", boost::make_shared<CDirChangeItemDataImpl>(1)},
        {"no record", FVBasePtr()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        // Filled beforehand to show that refused input leaves the output alone, whereas a failed
        // allocation in the same factory empties it. The error is 87 and names both paths.
        FVBasePtr kept = stub;
        e = CTrueUpDirChangeItemInfoFactory().GetItemInfo(kept, "/a", "/a/f", c.second);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
        EXPECT_NE(e.AsString().find("Failed to obtain valid ItemInfo data, AncestorPath=[/a], OriginalPath=[/a/f]"),
                  std::string::npos)
            << e.AsString();
        EXPECT_EQ(kept, stub);
    }
}

TEST(TrueUpFlatLine, ABackingFileWrittenAndReadBack)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("TrueUp.kxf");
    tutest::SRecord file;
    file.lwt = 1700000000;
    file.ctime = 1700000500;
    file.size = 42;
    file.ci = 3;
    tutest::SRecord stub;
    stub.size = 7;
    stub.stub = true;
    stub.scf = true;
    // The first file causes the lines for / and /data/, the second the one for /data/sub/.
    // Ancestors take over times, size and subclient flag but not the collect field 3 or the stub
    // flag, so /data/sub/ has STUB 0 above an item with STUB 1.
    tutest::WriteDirChange(path, {{"/data/a.txt", file}, {"/data/sub/b", stub}});
    // The index writes every ancestor it has not written, the root too, each
    // with the record the factory made from the first file below it.
    EXPECT_EQ(zutest::ReadFile(path),
              "/|<LWT>1700000000|<CTIME>1700000500|<SIZE>42|<SCF>0|<STUB>0\n"
              "/data/|<LWT>1700000000|<CTIME>1700000500|<SIZE>42|<SCF>0|<STUB>0\n"
              "\ta.txt|<LWT>1700000000|<CTIME>1700000500|<SIZE>42|<SCF>0|<CI>3|<STUB>0\n"
              "/data/sub/|<CTIME>0|<SIZE>7|<SCF>1|<STUB>0\n"
              "\tb|<CTIME>0|<SIZE>7|<SCF>1|<STUB>1\n");

    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    // The index splits the lines, and this parser turns their fields into true-up records; the
    // dynamic type matters, as Format writes the true-up tags only for those.
    index->SetPreviousBackingFileParser(boost::make_shared<CTrueUpDirChangeParser>());
    ASSERT_FALSE(index->SetPreviousBackingFile(path, nullptr).IsError());
    FlatFileItemMapPtr items;
    ASSERT_FALSE(index->GetPreviousItems("/data", items).IsError());
    ASSERT_TRUE(items);
    // Only the file directly in /data is returned, not the one in /data/sub. Its collect field 3
    // shows that the record came from the item's line, because the folder's line has none.
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(Format(items->begin()->second), "|<LWT>1700000000|<CTIME>1700000500|<SIZE>42|<SCF>0|<CI>3|<STUB>0");
    ASSERT_FALSE(index->GetPreviousItems("/data/sub", items).IsError());
    ASSERT_EQ(items->size(), 1u);
    // STUB 1 tells the item's record from that of its folder, which has the same size and
    // subclient flag but STUB 0.
    EXPECT_EQ(Format(items->begin()->second), "|<CTIME>0|<SIZE>7|<SCF>1|<STUB>1");
}
