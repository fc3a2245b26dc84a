// The record set and its block: items, records, packing, unpacking (the
// older layout too), injection, and blocks from media that break the format.
#include "FileMetaTesting.h"

#include <climits>
#include <cstring>

using fmtest::Hex;
using fmtest::Item;
using fmtest::Pack;
using fmtest::Unpack;
using KxACL::Info;

namespace {

// Checks the block format in both directions on records and bytes made by hand, mostly without
// touching a file. Records go through Pack and are compared with expected bytes; blocks go through
// Unpack, which puts ACL records into the access or default slot and the others into infoVector in
// their order. This constant as the flags argument selects the record layout, while 0 selects the
// older layout of framed ACLs. Every unpack replaces what the helper held, and a refused block
// leaves it empty, so several tests fill a helper beforehand to prove it.
const uint64_t kRecordLayout = 0x0100000000000000ULL;

// The size is that of one element, and cnt is set apart from the data: with cnt 0 the record owns
// bytes and yet counts as empty when packed. The buffer gets exactly the bytes given, without
// padding.
Info Record(unsigned short type, unsigned short mode, const std::string& data, int cnt = 1)
{
    Info r;
    r.type = type;
    r.mode = mode;
    r.cnt = cnt;
    r.size = static_cast<int>(data.size());
    r.setData(data.data(), static_cast<int>(data.size()));
    return r;
}

// A record header as the block carries it.
std::string Header(unsigned type, unsigned mode, unsigned cnt, unsigned extra, uint32_t size)
{
    // Four 16-bit fields come first, then the 32-bit size, all with the high byte in front; the
    // last four bytes stay zero. The size is unsigned so that tests can also write sizes that read
    // back as negative.
    std::string h(16, '\0');
    h[0] = static_cast<char>(type >> 8);
    h[1] = static_cast<char>(type);
    h[2] = static_cast<char>(mode >> 8);
    h[3] = static_cast<char>(mode);
    h[4] = static_cast<char>(cnt >> 8);
    h[5] = static_cast<char>(cnt);
    h[6] = static_cast<char>(extra >> 8);
    h[7] = static_cast<char>(extra);
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>(size >> (24 - 8 * i));
    return h;
}

std::string Be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// Takes the stored bytes and not size: a record made here from "abc" gives 3 bytes, while an
// unpacked one of size 13 gives 16, padding included. The record must have a buffer.
std::string Data(const Info& r) { return std::string(r.data(), r.bufferSize()); }

class AclRecordsTest : public fmtest::LinuxHelperTest {};

TEST(AclItems, ItemsArePaddedToEightBytesBesideTheirLengthWord)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string wire;
    } cases[] = {
        {"name of six characters and its zero", std::string("user.k\0", 7), zutest::HexBytes("00 00 00 07 75 73 65 72 2E 6B 00 00")},
        {"two-byte value", "v1", zutest::HexBytes("00 00 00 02 76 31 00 00 00 00 00 00")},
        {"empty value: the length word alone", "", zutest::HexBytes("00 00 00 00")},
        {"eight bytes need no padding", "12345678", zutest::HexBytes("00 00 00 08 31 32 33 34 35 36 37 38")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler makes missing padding visible: a pad byte that serializeData did not set to
        // zero would show up as 55 in the comparison.
        std::vector<char> out(c.wire.size() + 8, '\x55');
        int written = serializeData(out.data(), c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Hex(c.wire), Hex(std::string(out.data(), written)));
        std::vector<char> back(16, '\0');
        // Starting from -1 proves that the length is written even for the empty value, where it
        // must become 0.
        int length = -1;
        // Reading must consume as much as writing produced, or a walk over several items would
        // lose its place. For "v1" that is 4 + 8 = 12 bytes.
        EXPECT_EQ(written, deserializeData(out.data(), written, back.data(), &length, 16));
        EXPECT_EQ(c.bytes, std::string(back.data(), length));
    }
}

TEST(AclItems, AnItemOutsideItsRecordOrItsBufferIsRefused)
{
    char back[8];
    int length = 0;
    // Announces 9 bytes and really holds them, padded to 16, so that the first call fails on the
    // buffer of 8 alone. In the second the buffer is large enough, but 4 + 9 bytes do not fit in a
    // record of 12.
    std::string past = Be32(9) + "123456789" + std::string(7, '\0');
    EXPECT_EQ(-1, deserializeData(past.data(), static_cast<long long>(past.size()), back, &length, 8)); // capacity
    EXPECT_EQ(-1, deserializeData(past.data(), 12, back, &length, 16)); // the record ends first
    // As a signed number this length is below zero and would pass a plain "not larger than" check.
    std::string negative = Be32(0x80000000u) + std::string(8, '\0');
    EXPECT_EQ(-1, deserializeData(negative.data(), static_cast<long long>(negative.size()), back, &length, 8));
    EXPECT_EQ(-1, deserializeData(negative.data(), 3, back, &length, 8)); // not even a length word
}

TEST(AclInfo, DataSizeIsRoundedAndNeverOverflows)
{
    Info r;
    r.cnt = 1;
    r.size = 5;
    // The product of cnt and size is rounded up to a multiple of 8, so 5 gives 8 and 16 stays 16.
    // Whatever does not fit an int gives 0.
    EXPECT_EQ(8, r.dataSize());
    r.size = 16;
    EXPECT_EQ(16, r.dataSize());
    r.cnt = 0xFFFF;
    r.size = 0x10000000;
    EXPECT_EQ(0, r.dataSize());
    r.cnt = 1;
    r.size = -8;
    EXPECT_EQ(0, r.dataSize());
    // The size itself still fits; it is the rounding up to 2147483648 that goes past the range of
    // int.
    r.size = INT_MAX;
    EXPECT_EQ(0, r.dataSize());
}

TEST(AclInfo, CopiesAndMovesOwnTheirBuffers)
{
    Info a = Record(12, 0, "abc");
    Info copy(a);
    Info assigned;
    assigned = a;
    // Changed after the copies were made: a shared buffer would show the X in them too.
    a.data()[0] = 'X';
    EXPECT_EQ("abc", Data(copy));
    EXPECT_EQ("abc", Data(assigned));
    Info moved(std::move(copy));
    EXPECT_EQ("abc", Data(moved));
    // The source of a move must give up its pointer, otherwise both objects would free the same
    // buffer.
    EXPECT_EQ(nullptr, copy.data());
    assigned = std::move(moved);
    EXPECT_EQ("abc", Data(assigned));
    std::vector<Info> many(3, a); // vector growth copies and moves
    many.push_back(a);
    EXPECT_EQ("Xbc", Data(many.back()));
    Info empty;
    Info fromEmpty(empty);
    EXPECT_EQ(nullptr, fromEmpty.data());
    a.setData(nullptr, 0);
    EXPECT_EQ(nullptr, a.data());
}

TEST_F(AclRecordsTest, AFixedRecordSetPacksToTheGoldenBlockAndBack)
{
    std::string name = "user.k", value = "v1";
    // No length is passed, so the value is taken up to its terminating zero. This call makes the
    // type 12 record that the block starts with.
    ASSERT_EQ(0, helper().InjectOneXATTRInToBackupStream("/f", name.c_str(), &value[0]));
    helper().infoVector.push_back(Record(16, 0, zutest::HexBytes("FF FF FF FF 80 00 00 00")));
    helper().infoVector.push_back(Record(18, 0, zutest::HexBytes("0D 00 00 00 00 00 01 00 41 43 4C 30 31")));
    std::string golden = zutest::ReadHexFixture("filemeta/block_attribute_flags_gpfs.hex");
    // Each record costs 16 bytes plus its padded data: 16 + 24 for the attribute, 16 + 8 for the
    // flags and 16 + 16 for the 13-byte record, 96 in all.
    EXPECT_EQ(static_cast<int>(golden.size()), helper().getNetworkBufferSize());
    EXPECT_EQ(Hex(golden), Hex(Pack(helper())));

    auto restored = NewHelper();
    ASSERT_EQ(0, Unpack(*restored, golden));
    ASSERT_EQ(3u, restored->infoVector.size());
    const Info& gpfs = restored->infoVector[2];
    EXPECT_EQ(18, gpfs.type);
    EXPECT_EQ(13, gpfs.size);
    EXPECT_EQ(16, gpfs.bufferSize()); // the padding comes along
    EXPECT_EQ(0, restored->accessAclInfo.cnt);
    // Packing what was unpacked must give the same bytes, so size has to stay 13 although 16 bytes
    // are stored.
    EXPECT_EQ(Hex(golden), Hex(Pack(*restored)));
}

TEST_F(AclRecordsTest, RecordsAreWrittenOnlyWithElementsAndData)
{
    EXPECT_EQ(0, helper().getNetworkBufferSize());
    char untouched = 'U';
    EXPECT_EQ(0, helper().toNetworkBuffer(&untouched, 0));
    EXPECT_EQ(0, helper().errorCode);

    // A foreign record of size 0 and one without elements take no room: one
    // rule for the size and for what is written.
    Info foreign = Record(20, 0, "");
    helper().infoVector.push_back(foreign);
    helper().infoVector.push_back(Record(21, 0, "abc", 0));
    helper().infoVector.push_back(Record(22, 3, "12345"));
    std::string block = Pack(helper());
    // The header keeps the true size of 5 while 8 bytes of data follow it; the reader does the
    // same rounding to find the next header.
    EXPECT_EQ(Hex(Header(22, 3, 1, 0, 5) + "12345" + std::string(3, '\0')), Hex(block));

    auto restored = NewHelper();
    ASSERT_EQ(0, Unpack(*restored, block));
    ASSERT_EQ(1u, restored->infoVector.size());
    EXPECT_EQ(5, restored->infoVector[0].size);
    EXPECT_EQ(8, restored->infoVector[0].bufferSize());
}

TEST_F(AclRecordsTest, ABufferTooSmallGetsNothingAndAnError)
{
    helper().infoVector.push_back(Record(16, 0, std::string(8, '\1')));
    // One byte short of the 24 needed, 16 for the header and 8 for the data.
    std::vector<char> small(23, 'U');
    EXPECT_EQ(-1, helper().toNetworkBuffer(small.data(), small.size()));
    EXPECT_EQ(22, helper().errorCode);
    // The filler must survive whole: the size is checked before the first byte is written, so no
    // half block is left behind.
    EXPECT_EQ(std::string(23, 'U'), std::string(small.begin(), small.end()));
}

TEST_F(AclRecordsTest, TheWalkSortsRecordsByTypeAndMode)
{
    // Types 3 and 9 are ACL records here, and their mode picks the slot: 0 for access, 2 for
    // default. Types 10 and 12 go to the vector. The last two headers have no data, so the walk
    // moves on by 16 bytes for each.
    std::string block = Header(3, 0, 1, 0, 8) + "access-1" + Header(9, 2, 1, 7, 8) + "default!" +
                        Header(3, 0, 1, 0, 8) + "access-2" + Header(10, 0, 1, 0, 8) + "ten-rec." +
                        Header(12, 0, 1, 0, 0) + Header(12, 0, 1, 0, 0);
    ASSERT_EQ(0, Unpack(helper(), block));
    EXPECT_EQ("access-2", Data(helper().accessAclInfo)); // the later record wins
    EXPECT_EQ("default!", Data(helper().defaultAclInfo));
    EXPECT_EQ(9, helper().defaultAclInfo.type);
    EXPECT_EQ(7, helper().defaultAclInfo.extra);
    ASSERT_EQ(3u, helper().infoVector.size()); // both attribute records kept
    EXPECT_EQ(10, helper().infoVector[0].type);
    EXPECT_EQ(12, helper().infoVector[2].type);

    // Mode 1, as the older layout's conversion writes it, is a default ACL too.
    ASSERT_EQ(0, Unpack(helper(), Header(3, 1, 1, 0, 8) + "default1"));
    // The access ACL from the block before is gone, although this one brings none to replace it.
    EXPECT_EQ(0, helper().accessAclInfo.cnt);
    EXPECT_EQ("default1", Data(helper().defaultAclInfo));
    EXPECT_EQ(1, helper().defaultAclInfo.mode);
}

TEST_F(AclRecordsTest, AMalformedBlockEmptiesTheSetAndIsRefused)
{
    // A complete pair of 24 bytes, so that in the case of a good record before a bad one the fault
    // lies in the second record alone.
    std::string pair = Item(std::string("user.a\0", 7)) + Item("xy");
    struct Case {
        const char* name;
        std::string block;
        uint64_t flags;
    } cases[] = {
        {"a header cut short", Header(12, 0, 1, 0, 0).substr(0, 10), kRecordLayout},
        {"data past the end", Header(16, 0, 1, 0, 8) + std::string(7, '\0'), kRecordLayout},
        {"a huge size", Header(16, 0, 1, 0, 0x7FFFFFFF) + std::string(8, '\0'), kRecordLayout},
        {"a negative size", Header(16, 0, 1, 0, 0x80000000u) + std::string(8, '\0'), kRecordLayout},
        {"cnt times size overflows", Header(16, 0, 0xFFFF, 0, 0x10000000) + std::string(8, '\0'), kRecordLayout},
        {"an item longer than its record",
         Header(12, 0, 1, 0, 16) + Be32(100) + std::string(12, 'a'), kRecordLayout},
        {"an item of negative length", Header(12, 0, 1, 0, 8) + Be32(0xFFFFFFF0u) + std::string(4, 'a'), kRecordLayout},
        // Padded as a record must be, so that only the pairing rule refuses it.
        {"a name without its value", Header(12, 0, 1, 0, 12) + Item(std::string("user.a\0", 7)) + std::string(4, '\0'),
         kRecordLayout},
        {"a good record, then a bad one", Header(12, 0, 1, 0, 24) + pair + Header(16, 0, 1, 0, 64), kRecordLayout},
        {"older layout: a frame cut short", std::string(5, '\0'), 0},
        {"older layout: the access ACL past the end", Be32(1) + Be32(9) + std::string(8, '\0'), 0},
        {"older layout: the default ACL past the end", Be32(1) + Be32(0) + Be32(2) + Be32(0xFFFFFFFFu), 0},
    };
    zutest::CCaptureLog quiet(-1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = NewHelper();
        // Content from an earlier file, which must not survive a refused block, or it could be
        // restored onto the wrong file.
        h->accessAclInfo = Record(3, 0, "earlier!");
        h->infoVector.push_back(Record(16, 0, std::string(8, '\0')));
        EXPECT_EQ(-1, Unpack(*h, c.block, c.flags));
        EXPECT_EQ(22, h->errorCode);
        EXPECT_EQ(0, h->accessAclInfo.cnt);
        // This also covers records of the refused block itself: the good one before the bad one
        // must not stay either.
        EXPECT_TRUE(h->infoVector.empty());
    }
}

TEST_F(AclRecordsTest, TheOlderLayoutFillsBothAclSlots)
{
    std::string access = fmtest::ExternalForm("u::rw-,g::r--,o::---");
    // An ACL with a named user needs a mask entry to be valid, hence the m::r-x.
    std::string fallback = fmtest::ExternalForm("u::rwx,u:1234:r-x,g::r-x,m::r-x,o::---");
    ASSERT_FALSE(access.empty());
    // A frame is a tag word, 1 for access or 2 for default, then a length word and that many bytes
    // of ACL. There is no padding between frames.
    std::string block = Be32(1) + Be32(static_cast<uint32_t>(access.size())) + access + Be32(2) +
                        Be32(static_cast<uint32_t>(fallback.size())) + fallback;
    ASSERT_EQ(0, Unpack(helper(), block, 0));
    EXPECT_EQ(3, helper().accessAclInfo.type);
    EXPECT_EQ(0, helper().accessAclInfo.mode);
    EXPECT_EQ(static_cast<int>(access.size()), helper().accessAclInfo.size);
    EXPECT_EQ(fmtest::AclText(access), fmtest::AclText(Data(helper().accessAclInfo)));
    // Conversion makes records of type 3 and marks the default ACL with mode 1, which is what
    // brings it back to its own slot after packing.
    EXPECT_EQ(1, helper().defaultAclInfo.mode);
    EXPECT_EQ(fmtest::AclText(fallback), fmtest::AclText(Data(helper().defaultAclInfo)));
    EXPECT_TRUE(helper().infoVector.empty());
    // Packed again, the converted slots come back in their own slots.
    auto again = NewHelper();
    ASSERT_EQ(0, Unpack(*again, Pack(helper())));
    EXPECT_EQ(fmtest::AclText(access), fmtest::AclText(Data(again->accessAclInfo)));
    EXPECT_EQ(fmtest::AclText(fallback), fmtest::AclText(Data(again->defaultAclInfo)));

    // No access ACL: the earlier file's access ACL does not linger.
    std::string defaultOnly = Be32(1) + Be32(0) + Be32(2) + Be32(static_cast<uint32_t>(fallback.size())) + fallback;
    ASSERT_EQ(0, Unpack(helper(), defaultOnly, 0));
    EXPECT_EQ(0, helper().accessAclInfo.cnt);
    EXPECT_EQ(1, helper().defaultAclInfo.cnt);

    // A block that ends before the second frame has no default ACL.
    std::string accessOnly = Be32(1) + Be32(static_cast<uint32_t>(access.size())) + access + "xyz";
    // Three bytes are too few for a frame's two words and are passed over after a complete access
    // frame, whereas five bytes at the very start of a block are refused.
    ASSERT_EQ(0, Unpack(helper(), accessOnly, 0));
    EXPECT_EQ(1, helper().accessAclInfo.cnt);
    EXPECT_EQ(0, helper().defaultAclInfo.cnt);
    // An empty block is no error in this layout.
    EXPECT_EQ(0, Unpack(helper(), "", 0));
}

TEST_F(AclRecordsTest, InjectionExtendsTheFirstAttributeRecordOrAppendsOne)
{
    // Two records of other types come first, so the new attribute record must be appended at index
    // 2, and the second injection has to find it there.
    helper().infoVector.push_back(Record(16, 0, std::string(8, '\0')));
    helper().infoVector.push_back(Record(18, 0, std::string(8, '\x08')));
    std::string v1 = "v1", v2 = "";
    ASSERT_EQ(0, helper().InjectOneXATTRInToBackupStream("/f", "user.k", &v1[0]));
    ASSERT_EQ(0, helper().InjectOneXATTRInToBackupStream("/f", "user.longer", &v2[0]));
    ASSERT_EQ(3u, helper().infoVector.size());
    const Info& list = helper().infoVector[2];
    EXPECT_EQ(12, list.type);
    // The count stays 1 with two attributes inside: it does not tell how many pairs there are,
    // which follows from walking the data up to size.
    EXPECT_EQ(1, list.cnt);
    std::string pairs = Item(std::string("user.k\0", 7)) + Item("v1") + Item(std::string("user.longer\0", 12)) + Item("");
    // The items take 12 + 12 + 20 + 4 = 48 bytes; the empty value is its length word alone.
    EXPECT_EQ(static_cast<int>(pairs.size()), list.size);
    EXPECT_EQ(Hex(pairs), Hex(std::string(list.data(), list.size)));
    // A single item is 4 bytes off a multiple of 8, but a name and its value together make up for
    // it, so whole pairs need no padding at the record's end.
    EXPECT_EQ(0, static_cast<int>(pairs.size()) % 8);
}

TEST_F(AclRecordsTest, ABlockCarriesAnAclWhenItsAttributesNameOne)
{
    // The whole name has to match: a longer name with the same beginning, or the same text behind
    // "user.", does not count.
    struct Case {
        const char* name;
        std::vector<std::string> names;
        int expected;
    } cases[] = {
        {"default ACL only", {"user.a", "system.posix_acl_default"}, 1},
        {"access ACL", {"system.posix_acl_access"}, 1},
        {"user attributes only", {"user.a", "user.system.posix_acl_access"}, 0},
        {"a name that only begins like one", {"system.posix_acl_accessory"}, 0},
        {"no attribute record", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = NewHelper();
        for (const std::string& n : c.names) {
            std::string v = "x";
            h->InjectOneXATTRInToBackupStream("/f", n.c_str(), &v[0]);
        }
        auto restored = NewHelper();
        // With no names the block is empty, and unpacking it must still succeed.
        ASSERT_EQ(0, Unpack(*restored, Pack(*h)));
        EXPECT_EQ(c.expected, restored->DoesBackupHaveACL());
    }
}

TEST_F(AclRecordsTest, AclsConvertToRecordsAndBack)
{
    // The conversions are called on LinuxHelper itself; casting to a reference throws if the
    // helper is of another class, so the test cannot go on with a null pointer.
    auto& linuxHelper = dynamic_cast<KxACL::LinuxHelper&>(helper());
    std::string external = fmtest::ExternalForm("u::rw-,u:77:r--,g::r--,m::r--,o::---");
    Info record = Record(3, 0, external);
    acl_t acl = nullptr;
    linuxHelper.Info2acl(record, &acl);
    ASSERT_NE(nullptr, acl);
    Info back;
    linuxHelper.acl2Info(back, acl);
    // The caller owns the acl_t that Info2acl made and must free it; back has its own data by then
    // and is compared afterwards.
    KxACL::LinuxHelper::_acl_free(acl);
    EXPECT_EQ(record.size, back.size);
    EXPECT_EQ(fmtest::AclText(external), fmtest::AclText(Data(back)));

    // The external form's own size word must be the record's size.
    Info lying = record;
    // The data stay as they are and just the record's size shrinks, so the two sizes disagree.
    lying.size -= 12;
    linuxHelper.Info2acl(lying, &acl);
    // The variable still held the handle freed above, so null shows that a refused conversion
    // writes its result too.
    EXPECT_EQ(nullptr, acl);
}

TEST(AclText, NumbersAppendInDecimal)
{
    using KxACL::operator+=;
    std::string text = "fd ";
    // Without the operator brought in from KxACL, the string's own += would take 12 as a character
    // code and append one control character.
    text += 12;
    EXPECT_EQ("fd 12", text);
    std::string minus = "n=";
    // The operator returns the string, so it can be used inside an expression, and the sign is
    // kept.
    EXPECT_EQ("n=-5", minus += -5);
}

} // namespace
