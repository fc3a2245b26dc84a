// The true-up record and item: defaults, the narrow frequency field, GUID
// texts, the constructors and the tick conversions of the XML form.
#include "TrueUpTestSupport.h"

#include "trueup/TrueUpDirChangeItem.h"

#include <boost/uuid/uuid_io.hpp>

#include <climits>

namespace {

// Every value of a record on one line, for whole-record comparisons.
std::string Values(const CTrueUpDirChangeItemData& d)
{
    // GUID text is a temporary, and its c_str() stays valid until the end of the full expression,
    // so it outlasts the Format call. The casts give size and file id the exact type that %llu
    // expects. The arguments must keep the order of the labels, and a value added here also has to
    // be added to kDefault and to the expected texts of the constructor table.
    return FXString::Format("lwt=%lld ctime=%lld size=%llu guid=%s fid=%llu ci=%d bfq=%d del=%d sel=%d is=%d scf=%d "
                            "stub=%d acl=%d",
                            d.GetLastWriteTime().GetTicks(), d.GetChangeTime().GetTicks(),
                            static_cast<unsigned long long>(d.GetSize()), boost::uuids::to_string(d.GetDataGuid()).c_str(),
                            static_cast<unsigned long long>(d.GetFileId()), d.GetCollectField(),
                            static_cast<int>(d.GetBackupFrequency()), d.GetIsDeleted(), d.GetIsSelectiveSync(),
                            d.GetIsAddedToCollect(), d.GetIsSubclientFile(), d.GetIsStub(), d.IsACLOnly());
}

// The unset collect field is -1 while the other values are zero, so a record with collect field 0
// does not compare equal to a default one.
const char* const kDefault = "lwt=0 ctime=0 size=0 guid=00000000-0000-0000-0000-000000000000 fid=0 ci=-1 bfq=0 del=0 "
                             "sel=0 is=0 scf=0 stub=0 acl=0";

} // namespace

TEST(TrueUpRecord, DefaultsAndTheFieldsConstructor)
{
    EXPECT_EQ(Values(CTrueUpDirChangeItemDataImpl()), kDefault);
    EXPECT_EQ(Values(CTrueUpDirChangeItemDataImpl(std::vector<std::string>())), kDefault);
    // A vector whose single entry holds text still leaves the record at its defaults: too few
    // fields are neither an error nor a partial fill.
    EXPECT_EQ(Values(CTrueUpDirChangeItemDataImpl(std::vector<std::string>{"\tname only"})), kDefault);
}

TEST(TrueUpRecord, TheBackupFrequencyKeepsFourBits)
{
    // Each pair is the value set and the value read back. Four bits hold 0 to 15, so 16 (binary
    // 10000) loses its top bit and reads 0, and 17 reads 1.
    const std::pair<int, int> cases[] = {{15, 15}, {16, 0}, {17, 1}, {0, 0}};
    CTrueUpDirChangeItemDataImpl record;
    for (const auto& c : cases) {
        record.SetBackupFrequency(static_cast<eDirChangeItemBackupFrequency>(c.first));
        EXPECT_EQ(static_cast<int>(record.GetBackupFrequency()), c.second) << c.first;
    }
    // The neighbouring flags are untouched by a wide value.
    record.SetIsDeleted(true);
    // Deleted is set beforehand and selective sync is left clear, so the two checks below would
    // notice a neighbour being cleared as well as one being set by the upper bits of 0xFF.
    record.SetBackupFrequency(static_cast<eDirChangeItemBackupFrequency>(0xFF));
    EXPECT_TRUE(record.GetIsDeleted());
    EXPECT_FALSE(record.GetIsSelectiveSync());
}

TEST(TrueUpRecord, GuidTextsOfTheConstructors)
{
    struct Case {
        const char* text;
        const char* guid;
        bool logged;
    };
    // Upper case and surrounding braces are accepted and come back as plain lower case. An empty
    // text gives the nil GUID silently, while an unreadable one gives the nil GUID and one log
    // line.
    const Case cases[] = {
        {"", "00000000-0000-0000-0000-000000000000", false},
        {"0123ABCD-4567-89AB-CDEF-0123456789AB", "0123abcd-4567-89ab-cdef-0123456789ab", false},
        {"{0123abcd-4567-89ab-cdef-0123456789ab}", "0123abcd-4567-89ab-cdef-0123456789ab", false},
        {"not-a-guid", "00000000-0000-0000-0000-000000000000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The capture has to exist before the record, because the constructor converts the text
        // and logs the failure. A new capture for each case keeps the count below to that one
        // conversion.
        zutest::CCaptureLog log(-1);
        CTrueUpDirChangeItemDataImpl record(CTimeStamp(5), CTimeStamp(6), 7, true, false, c.text, true);
        EXPECT_EQ(boost::uuids::to_string(record.GetDataGuid()), c.guid);
        EXPECT_EQ(log.Writer().Texts().size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_TRUE(log.Writer().Contains("Failed to convert string GUID, Guid=[not-a-guid], error="));
        }
        // The other arguments are stored whatever became of the GUID.
        EXPECT_EQ(record.GetLastWriteTime().GetTicks(), 5);
        EXPECT_EQ(record.GetChangeTime().GetTicks(), 6);
        EXPECT_EQ(record.GetSize(), 7u);
        EXPECT_TRUE(record.GetIsAddedToCollect());
        EXPECT_TRUE(record.GetIsStub());
    }
}

TEST(TrueUpRecord, EachConstructorStoresItsArgumentsInOrder)
{
    const eDirChangeItemBackupFrequency three = static_cast<eDirChangeItemBackupFrequency>(3);
    const std::string guid = "0123abcd-4567-89ab-cdef-0123456789ab";
    struct Case {
        const char* name;
        CTrueUpDirChangeItemDataImpl record;
        const char* values;
    };
    // The arguments mostly differ from one another (1, 2, 3, 9, 44), so two swapped numbers would
    // show in the text. The type of the sixth argument picks the overload: the int 9 lands in the
    // collect field, while uint64_t(44) lands in the file id. Without that cast, 44 would be taken
    // as a collect field.
    const Case cases[] = {
        {"the first five", CTrueUpDirChangeItemDataImpl(CTimeStamp(1), CTimeStamp(2), 3, true, false),
         "lwt=1 ctime=2 size=3 guid=00000000-0000-0000-0000-000000000000 fid=0 ci=-1 bfq=0 del=0 sel=0 is=1 scf=0 "
         "stub=0 acl=0"},
        {"with collect field and frequency",
         CTrueUpDirChangeItemDataImpl(CTimeStamp(1), CTimeStamp(2), 3, false, true, 9, three),
         "lwt=1 ctime=2 size=3 guid=00000000-0000-0000-0000-000000000000 fid=0 ci=9 bfq=3 del=0 sel=0 is=0 scf=1 "
         "stub=0 acl=0"},
        {"with file id and frequency",
         CTrueUpDirChangeItemDataImpl(CTimeStamp(1), CTimeStamp(2), 3, false, true, uint64_t(44), three),
         "lwt=1 ctime=2 size=3 guid=00000000-0000-0000-0000-000000000000 fid=44 ci=-1 bfq=3 del=0 sel=0 is=0 scf=1 "
         "stub=0 acl=0"},
        {"with file id, frequency, GUID and stub",
         CTrueUpDirChangeItemDataImpl(CTimeStamp(1), CTimeStamp(2), 3, false, false, uint64_t(44), three, guid, true),
         "lwt=1 ctime=2 size=3 guid=0123abcd-4567-89ab-cdef-0123456789ab fid=44 ci=-1 bfq=3 del=0 sel=0 is=0 scf=0 "
         "stub=1 acl=0"},
        {"with GUID and stub", CTrueUpDirChangeItemDataImpl(CTimeStamp(1), CTimeStamp(2), 3, false, false, guid, false),
         "lwt=1 ctime=2 size=3 guid=0123abcd-4567-89ab-cdef-0123456789ab fid=0 ci=-1 bfq=0 del=0 sel=0 is=0 scf=0 "
         "stub=0 acl=0"},
        {"all eleven: every field but deleted and selective sync",
         CTrueUpDirChangeItemDataImpl(CTimeStamp(1), CTimeStamp(2), 3, true, true, 9, three, 44, guid, true, true),
         "lwt=1 ctime=2 size=3 guid=0123abcd-4567-89ab-cdef-0123456789ab fid=44 ci=9 bfq=3 del=0 sel=0 is=1 scf=1 "
         "stub=1 acl=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Values(c.record), c.values);
    }
}

TEST(TrueUpRecord, SystemTimeKeepsTheTickCount)
{
    // Both ends of the 64-bit range are included because any offset or scaling on the way in or
    // out would overflow or lose digits there. Negative counts must survive unchanged too.
    for (long long ticks : {0LL, 1LL, -1LL, 133000000000000000LL, -116444736000000000LL, LLONG_MAX, LLONG_MIN}) {
        EXPECT_EQ(CTimeStamp::FromSystemTime(ticks).AsSystemTime(), ticks);
        EXPECT_EQ(CTimeStamp::FromSystemTime(ticks).GetTicks(), ticks);
    }
    // Zero ticks doubles as the unset state, so a time of exactly 0 cannot be told from no time at
    // all.
    EXPECT_TRUE(CTimeStamp::FromSystemTime(0).IsClear());
}

TEST(TrueUpRecord, TheItemKeepsItsPathFlagAndRecord)
{
    CTrueUpDirChangeItemDataPtr data = boost::make_shared<CTrueUpDirChangeItemDataImpl>();
    CTrueUpDirChangeItem folder("/data/sub/", true, data);
    EXPECT_EQ(folder.GetFileName(), "/data/sub/");
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_EQ(folder.m_ptrData, data);
    // One reference is the local pointer and the other is the item's, so the item shares the
    // record instead of copying it. A later change through either pointer is seen by both.
    EXPECT_EQ(data.use_count(), 2);
    // A null record is accepted and kept as null, so code that reads m_ptrData has to test it
    // first.
    CTrueUpDirChangeItem file("/data/f", false, CTrueUpDirChangeItemDataPtr());
    EXPECT_FALSE(file.IsFolder());
    EXPECT_FALSE(file.m_ptrData);
}
