/*
 * Pins down how messages hold typed fields under numeric ids and how they turn into XML text and
 * back. The round-trip tests set fields through typed wrappers or by raw id, serialize, read the
 * text into a new message and compare the two, so a field lost on either side shows up. Other
 * tests check the exact text, the result codes of the accessors and the refusal of malformed or
 * too deeply nested input, after which the target must be unchanged.
 */
#include "messages/FileScanMessages.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

FileScan::Collect MakeCollect(const std::string& name, FileScan::CollectFileType type, long long pass)
{
    FileScan::Collect c;
    c.setName(name);
    c.setCollectType(type);
    c.setPassNumber(pass);
    return c;
}

// A collect-set message with every kind of field, awkward values included.
FileScan::CollectInfo MakeRichCollectInfo()
{
    // The name mixes line breaks, a tab, XML special characters, control bytes, a byte that is not
    // valid UTF-8 and trailing spaces. The %41 checks that the percent sign itself is escaped:
    // written as it stands, it would be read back as A.
    FileScan::Collect odd = MakeCollect("/j/a\nb\rc\td%41|<&>\"'\x01\x7f\xc3\xa9\xff  ", FileScan::CollectFileType_Other, -7);
    // Both ends of the 64-bit range: a reader that collects the digits as a positive number and
    // negates afterwards would overflow on LLONG_MIN.
    odd.setint64(9, LLONG_MIN);
    odd.setint64(10, LLONG_MAX);
    // Empty and blank strings must come back as they are, so a reader that trims text or drops
    // empty elements fails the comparison. The list below repeats this for its elements.
    odd.setstring(11, "");
    odd.setstring(12, "   ");
    odd.setliststring(13, {"x", "", " y\n"});
    FileScan::SolrCloudEntity nested;
    nested.setName("inner");
    odd.setobject(14, nested);

    FileScan::VolumeCollectInfo volume;
    volume.setName("/data");
    volume.collects()->push_back(MakeCollect("/j/NumColTot1.kxf", FileScan::CollectFileType_Regular, 0));
    volume.collects()->push_back(odd);
    FileScan::DiskCollectInfo disk;
    disk.setName("UnknownPhysicalMedia");
    disk.setIsUnc(false);
    disk.volumes()->push_back(volume);
    FileScan::ComponentCollectInfo component;
    component.setName("comp");
    component.setUseThreadPool(true);
    component.collects();  // an empty list is kept as a set field
    FileScan::CollectInfo info;
    info.disks()->push_back(disk);
    info.components()->push_back(component);
    return info;
}

TEST(NMessageBase, RoundTripKeepsEveryFieldOnOneLine)
{
    FileScan::CollectInfo info = MakeRichCollectInfo();
    // Only the compact form must be free of line breaks, and the odd name contains both LF and CR,
    // so they have to be written as escapes. The indented form may break lines but must read back
    // to the same message.
    for (bool indent : {false, true}) {
        SCOPED_TRACE(indent ? "indented" : "one line");
        std::string text;
        ASSERT_EQ(eCNMsgSuccess, info.serialize(text, indent));
        if (!indent) {
            EXPECT_EQ(std::string::npos, text.find('\n'));
            EXPECT_EQ(std::string::npos, text.find('\r'));
        }
        FileScan::CollectInfo typed;
        ASSERT_EQ(eCNMsgSuccess, typed.unserialize(text));
        EXPECT_TRUE(typed == info);
        // The generic message is given no type beforehand, so it must take its tag name and id
        // from the text and still compare equal to the typed one.
        CNMessageBase generic;
        ASSERT_EQ(eCNMsgSuccess, generic.unserialize(text));
        EXPECT_TRUE(generic == info);
        EXPECT_STREQ("FileScan::CollectInfo", generic.getTagName());
        EXPECT_EQ(FileScan::CollectInfo::TagID(), generic.getTagID());
    }
}

TEST(NMessageBase, SerializedTextIsExact)
{
    FileScan::SolrCloudInfo info;
    FileScan::SolrCloudEntity e;
    e.setName("NumColTot3.kxf");
    e.setint64(2, -5);
    e.setliststring(3, {"a%b", "c\nd"});
    info.entities()->push_back(e);
    std::string text;
    ASSERT_EQ(eCNMsgSuccess, info.serialize(text, false));
    // Percent and line feed are written as %25 and %0A inside strings: a%b becomes a%25b, and the
    // line break in the second list element becomes %0A.
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"FileScan::SolrCloudInfo\" family=\"39\" type=\"16\"><list id=\"1\">"
              "<msg name=\"FileScan::SolrCloudEntity\" family=\"39\" type=\"17\"><str id=\"1\">NumColTot3.kxf</str>"
              "<int id=\"2\">-5</int><strs id=\"3\"><str>a%25b</str><str>c%0Ad</str></strs></msg></list></msg>",
              text);

    FileScan::SolrCloudInfo empty;
    // The string still holds the first message here, so the exact match also shows that serialize
    // replaces the content instead of appending to it.
    ASSERT_EQ(eCNMsgSuccess, empty.serialize(text, false));
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"FileScan::SolrCloudInfo\" family=\"39\" type=\"16\"/>", text);
}

// Field 0 is a field like any other: set, read, listed, written, read back
// and cleared.
TEST(NMessageBase, FieldIdZeroIsAField)
{
    CNMessageBase m(18, 10, "KxEntities::SubclientEntity");
    ASSERT_EQ(eCNMsgSuccess, m.setint64(0, 41));
    ASSERT_EQ(eCNMsgSuccess, m.setstring(11, "bs"));
    EXPECT_TRUE(m.isSet(0));
    EXPECT_EQ(41, m.getint64(0));
    EXPECT_EQ((std::vector<int>{0, 11}), m.getFieldIds());
    std::string text;
    ASSERT_EQ(eCNMsgSuccess, m.serialize(text, false));
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"KxEntities::SubclientEntity\" family=\"18\" type=\"10\">"
              "<int id=\"0\">41</int><str id=\"11\">bs</str></msg>",
              text);
    CNMessageBase back;
    ASSERT_EQ(eCNMsgSuccess, back.unserialize(text));
    EXPECT_TRUE(back == m);
    EXPECT_EQ(eCNMsgSuccess, back.clearField(0));
    EXPECT_FALSE(back.isSet(0));
}

TEST(NMessageBase, CopyAndListsKeepFieldsTheLibraryNeverReads)
{
    FileScan::Collect c = MakeCollect("/j/c.kxf", FileScan::CollectFileType_FileExtentEligible, 3);
    c.setstring(42, "client's own");
    CNMessageList list;
    list.push_back(c);
    // Field 42 was set by raw id and has to survive each step: into the list, out through the copy
    // constructor, and across the assignment further down.
    FileScan::Collect back(list[0]);
    EXPECT_TRUE(back == c);
    EXPECT_TRUE(FileScan::Collect::IsA(list[0]));
    EXPECT_EQ("client's own", back.getstring(42));
    EXPECT_EQ(FileScan::CollectFileType_FileExtentEligible, back.getCollectType());
    EXPECT_EQ(3, back.getPassNumber());
    FileScan::Collect assigned;
    assigned = back;
    EXPECT_TRUE(assigned == c);
}

TEST(NMessageBase, AccessorResults)
{
    CNMessageBase m(39, 7, "FileScan::Collect");
    ASSERT_EQ(eCNMsgSuccess, m.setstring(1, "s"));
    ASSERT_EQ(eCNMsgSuccess, m.setint64(2, 1LL << 40));
    // The outputs start with values other than 0 or empty, so the checks below can tell that a
    // failed read resets them rather than leaving them alone.
    long long i64 = 1;
    int i = 1;
    std::string s = "x";
    std::vector<std::string> v{"x"};
    EXPECT_EQ(eCNMsgNotSet, m.getint64(3, i64));
    EXPECT_EQ(0, i64);
    EXPECT_EQ(eCNMsgTypeMismatch, m.getint64(1, i64));
    // A set field keeps its kind: the integer is refused and the next read still finds the string
    // "s".
    EXPECT_EQ(eCNMsgTypeMismatch, m.setint64(1, 5));
    EXPECT_EQ("s", m.getstring(1));
    // Field 2 holds 2 to the power of 40, which does not fit a 32-bit int. The read reports this
    // and gives 0, not a truncated value.
    EXPECT_EQ(eCNMsgOutOfRange, m.getint(2, i));
    EXPECT_EQ(0, i);
    EXPECT_EQ(eCNMsgInvalidField, m.setstring(-1, "z"));
    EXPECT_EQ(eCNMsgInvalidField, m.getstring(-1, s));
    EXPECT_EQ(eCNMsgInvalidField, m.clearField(-1));
    EXPECT_EQ("", s);
    EXPECT_EQ(eCNMsgTypeMismatch, m.getliststring(1, v));
    EXPECT_TRUE(v.empty());
    // Asking for creation does not override the kind: field 1 holds a string, so there is no list
    // to return. On the unset field 4 the same flag creates the object and marks the field as set.
    EXPECT_EQ(nullptr, m.getlistobject(1, true));
    EXPECT_EQ(nullptr, m.getobject(4));
    ASSERT_NE(nullptr, m.getobject(4, true));
    EXPECT_TRUE(m.isSet(4));
    EXPECT_EQ((std::vector<int>{1, 2, 4}), m.getFieldIds());
    EXPECT_EQ(eCNMsgSuccess, m.clearField(2));
    EXPECT_EQ(eCNMsgNotSet, m.clearField(2));
    // Reset drops the fields but not the identity: the message keeps the family and type it was
    // constructed with.
    m.reset();
    EXPECT_TRUE(m.getFieldIds().empty());
    EXPECT_EQ(FileScan::Collect::TagID(), m.getTagID());
}

TEST(NMessageBase, UnserializeRefusesBadTextAndKeepsTheMessage)
{
    // This text is well formed but belongs to another message type, so its row must give
    // eCNMsgWrongMessage and not a parse error.
    std::string other;
    ASSERT_EQ(eCNMsgSuccess, FileScan::SolrCloudInfo().serialize(other, false));
    const std::string head = "<msg name=\"FileScan::Collect\" family=\"39\" type=\"7\">";
    // Several rows put valid content before the bad part, such as the duplicate id after a good
    // field 1. The integer row uses 9223372036854775808, one more than the largest 64-bit value,
    // so it must be refused rather than wrapped or clamped.
    struct Row {
        const char* name;
        std::string text;
        eCNMsgRet expected;
    } rows[] = {
        {"empty", "", eCNMsgParseError},
        {"not xml", "NumColTot1.kxf", eCNMsgParseError},
        {"unclosed", head + "<str id=\"1\">a</str>", eCNMsgParseError},
        {"two roots", head + "</msg>" + head + "</msg>", eCNMsgParseError},
        {"text beside the root", head + "</msg>junk", eCNMsgParseError},
        {"other root element", "<message/>", eCNMsgParseError},
        {"no family", "<msg name=\"x\" type=\"7\"/>", eCNMsgParseError},
        {"bad integer", head + "<int id=\"5\">12a</int></msg>", eCNMsgParseError},
        {"integer too big", head + "<int id=\"5\">9223372036854775808</int></msg>", eCNMsgParseError},
        {"negative field id", head + "<str id=\"-1\">a</str></msg>", eCNMsgParseError},
        {"field without id", head + "<str>a</str></msg>", eCNMsgParseError},
        {"duplicate id", head + "<str id=\"1\">a</str><int id=\"1\">2</int></msg>", eCNMsgParseError},
        {"unknown field kind", head + "<float id=\"1\">2</float></msg>", eCNMsgParseError},
        {"obj without message", head + "<obj id=\"2\"/></msg>", eCNMsgParseError},
        {"element inside str", head + "<str id=\"1\"><b/></str></msg>", eCNMsgParseError},
        {"another message type", other, eCNMsgWrongMessage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The target already has fields, so a reader that filled it while parsing, or cleared it
        // first, would differ from the copy taken here.
        FileScan::Collect c = MakeCollect("/keep.kxf", FileScan::CollectFileType_Regular, 1);
        FileScan::Collect before = c;
        EXPECT_EQ(row.expected, c.unserialize(row.text));
        EXPECT_TRUE(c == before);
    }
}

TEST(NMessageBase, UnserializeReadsHandWrittenForms)
{
    // The reader is more lenient than the writer: it accepts white space between elements and
    // lower-case hex digits. In the name, &amp; becomes &, %4a becomes J, and %zz stays as it is
    // because it is not a hex escape.
    FileScan::Collect c;
    ASSERT_EQ(eCNMsgSuccess, c.unserialize("<?xml version=\"1.0\"?>\n<msg name=\"FileScan::Collect\" family=\"39\" "
                                           "type=\"7\">\n  <str id=\"1\">a&amp;b%zz%4a</str>\n  <int id=\"5\">1</int>\n"
                                           "</msg>\n"));
    EXPECT_EQ("a&b%zzJ", c.getName());
    EXPECT_EQ(FileScan::CollectFileType_FileExtentEligible, c.getCollectType());
    EXPECT_STREQ("FileScan::Collect", c.getTagName());
}

} // namespace

namespace {
// A generic message whose field 1 holds a message, nested levels deep.
std::string NestedText(int levels)
{
    // The innermost message counts as a level, so both loops run levels - 1 times. For 3 levels
    // that is two openings, one empty message and two closings.
    std::string text;
    for (int i = 1; i < levels; ++i) text += "<msg name=\"\" family=\"0\" type=\"0\"><obj id=\"1\">";
    text += "<msg name=\"\" family=\"0\" type=\"0\"/>";
    for (int i = 1; i < levels; ++i) text += "</obj></msg>";
    return text;
}
} // namespace

// 10,000 levels once exhausted the stack of the reader; messages nest 64 deep
// at most, and a deeper text is a parse error that leaves the message as it was.
TEST(NMessageBase, UnserializeRefusesNestingDeeperThan64Levels)
{
    // The small stack makes the test sensitive to how much each level of recursion costs, in the
    // reader and in the writer, even at the permitted depth.
    zutest::RunOnStack(256 * 1024, [] {
        CNMessageBase m;
        ASSERT_EQ(eCNMsgSuccess, m.unserialize(NestedText(64)));
        std::string text;
        ASSERT_EQ(eCNMsgSuccess, m.serialize(text, false));
        const std::string declaration = "<?xml version=\"1.0\"?>";
        EXPECT_EQ(declaration + NestedText(64), text);
        // 65 is the first depth past the limit. After each refusal the message must still
        // serialize to the 64-level text, so the failed read changed nothing.
        for (int levels : {65, 10000}) {
            EXPECT_EQ(eCNMsgParseError, m.unserialize(NestedText(levels))) << levels;
            ASSERT_EQ(eCNMsgSuccess, m.serialize(text, false));
            EXPECT_EQ(declaration + NestedText(64), text);
        }
    });
}
