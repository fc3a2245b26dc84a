/*
 * Exercises an XML document and its node handles by loading, changing, querying and saving small
 * documents, in memory and in temporary folders. A node is a handle on an element of the
 * document's tree, so a change made through it shows up in the saved text, and a lookup that finds
 * nothing gives a handle whose Exists() is false. Failures are pinned to exact Win32 or errno
 * codes, and many tests also check that a refused call left the document, the file or the output
 * variable as it was. The helpers load text, walk siblings and list a folder.
 */
#include "foundation/FXPath.h"
#include "testing/FileSizeLimit.h"
#include "testing/WorkFileFault.h"
#include "testing/TestSupport.h"
#include "xmldoc/ZuXDocument.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// A document loaded from text; the test fails when it does not load.
void Load(CZuXDocument& doc, const std::string& text)
{
    CZuError e = doc.LoadFromString(text);
    // The ASSERT leaves this helper and not the calling test, which goes on with the document as
    // the failed load left it.
    ASSERT_FALSE(e.IsError()) << e.AsString();
}

// The walker is taken by value, so the caller's node stays where it is. Moving past the last
// element answers Win32 259 and leaves a node that does not exist, which ends the loop; another
// error code is recorded as a failure.
std::vector<std::string> NamesFrom(CZuXNode walker, bool sameName)
{
    std::vector<std::string> names;
    while (walker.Exists()) {
        names.push_back(walker.GetName() + "=" + walker.AttributeAsString("n"));
        CZuError e = sameName ? walker.MoveNext() : walker.MoveNextSibling();
        if (e.IsError()) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 259)) << e.AsString();
        }
    }
    return names;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, which then fails the callers' comparison
    // with the one expected name.
    if (d == nullptr) return names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so the names are sorted to make the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ZuXDocument, LoadFailuresTellWhatIsWrongAndKeepTheContent)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("empty.xml"), "");
    zutest::WriteFile(dir.File("text.xml"), "not xml at all");
    // The text stops inside a start tag, after a complete attribute.
    zutest::WriteFile(dir.File("cut.xml"), "<ZuXDocument><Jobs><Job JobId=\"1\"");
    zutest::WriteFile(dir.File("blank.xml"), "  \n");
    zutest::WriteFile(dir.File("two.xml"), "<a/><b/>");
    // The entity is tiny and the document otherwise well formed, so the refusal is due to the
    // document type itself and not to a size limit.
    zutest::WriteFile(dir.File("dtd.xml"),
                      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY big \"xxxxxxxx\">]><d a=\"&big;\"/>");
    ASSERT_EQ(mkdir(dir.File("folder.xml").c_str(), 0700), 0);
    // A regular file used as a folder in "file/doc.xml" gives ENOTDIR, which must stay distinct
    // from the Win32 2 of a file that is missing.
    zutest::WriteFile(dir.File("file"), "x");

    struct Row {
        const char* name;
        const char* file;
        // A null matcher means that the code is an errno value, checked with IsErrNo; otherwise
        // the function given here checks it as a Win32 code.
        bool (*is)(const CZuError&, int64_t);
        int64_t code;
    } rows[] = {
        {"missing", "missing.xml", FXErrorUtil::IsWin32, 2},
        {"under a regular file", "file/doc.xml", nullptr, ENOTDIR},
        {"empty", "empty.xml", FXErrorUtil::IsWin32, 4306},
        {"not xml", "text.xml", FXErrorUtil::IsWin32, 13},
        {"cut short", "cut.xml", FXErrorUtil::IsWin32, 13},
        {"no root", "blank.xml", FXErrorUtil::IsWin32, 13},
        {"two roots", "two.xml", FXErrorUtil::IsWin32, 13},
        {"document type", "dtd.xml", FXErrorUtil::IsWin32, 13},
        {"folder", "folder.xml", nullptr, EISDIR},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CZuXDocument doc;
        // The document holds an element before the failing load, so the last check of the row can
        // tell a load that changes nothing from one that clears the document first.
        Load(doc, "<ZuXDocument><Kept/></ZuXDocument>");
        CZuError e = doc.LoadFromFile(dir.File(r.file));
        ASSERT_TRUE(e.IsError());
        if (r.is != nullptr)
            EXPECT_TRUE(r.is(e, r.code)) << e.AsString();
        else
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, static_cast<int>(r.code))) << e.AsString();
        EXPECT_TRUE(CZuXNode(doc.GetNode("Kept")).Exists());
    }
}

TEST(ZuXDocument, SavesExactTextAndReadsItBack)
{
    zutest::CTempDir dir;
    CZuXDocument doc;
    CZuXNode jobs(doc.AppendNode("Jobs"));
    CZuXNode job(jobs.AppendNode("Job"));
    ASSERT_FALSE(job.SetAttributeLONGLONG("JobId", INT64_MIN).IsError());
    ASSERT_FALSE(job.SetAttributeINT("JobType", -7).IsError());
    // The value mixes characters that must be escaped in an attribute with a two-byte UTF-8
    // character, which has to be written unchanged.
    ASSERT_FALSE(job.SetAttributeString("Name", "a<b&\"c\"\xc3\xa9").IsError());
    CZuXNode info(job.AppendNode("Info"));
    ASSERT_FALSE(info.SetText("t&x").IsError());
    ASSERT_FALSE(doc.SaveToFile(dir.File("doc.xml")).IsError());

    EXPECT_EQ(zutest::ReadFile(dir.File("doc.xml")),
              "<?xml version=\"1.0\"?>\n"
              "<ZuXDocument>\n"
              "  <Jobs>\n"
              "    <Job JobId=\"-9223372036854775808\" JobType=\"-7\" Name=\"a&lt;b&amp;&quot;c&quot;\xc3\xa9\">\n"
              "      <Info>t&amp;x</Info>\n"
              "    </Job>\n"
              "  </Jobs>\n"
              "</ZuXDocument>\n");
    // The target is the one name in the folder, so a successful save leaves no work file beside
    // it.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.xml"});

    CZuXDocument back;
    ASSERT_FALSE(back.LoadFromFile(dir.File("doc.xml")).IsError());
    CZuXNode j(CZuXNode(back.GetNode("Jobs")).GetNode("Job"));
    EXPECT_EQ(j.AttributeAsLONGLONG("JobId", 0), INT64_MIN);
    EXPECT_EQ(j.AttributeAsINT("JobType", 0), -7);
    EXPECT_EQ(j.AttributeAsString("Name"), "a<b&\"c\"\xc3\xa9");
    EXPECT_EQ(CZuXNode(j.GetNode("Info")).GetText(), "t&x");
}

TEST(ZuXDocument, AFailedSaveLeavesThePreviousFileReadable)
{
    zutest::CTempDir dir;
    std::string path = dir.File("state.xml");
    CZuXDocument small;
    CZuXNode(small.AppendNode("Kept")).SetAttributeINT("v", 1).IgnoreError(); // checked by the load below
    ASSERT_FALSE(small.SaveToFile(path).IsError());
    const std::string before = zutest::ReadFile(path);
    CZuXDocument other;
    other.AppendNode("Other");

    struct Row {
        const char* name;
        EWorkFileStep step;
    } rows[] = {
        {"open", EWorkFileStep::Open},   {"write", EWorkFileStep::Write}, {"flush", EWorkFileStep::Flush},
        {"sync", EWorkFileStep::Sync},   {"close", EWorkFileStep::Close}, {"rename", EWorkFileStep::Rename},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            // The fault lives in its own block, so it is gone before the file and the folder are
            // inspected. At whichever step the save fails, the old bytes must remain and no second
            // file may stay behind.
            zutest::CScopedWorkFileFault fault(r.step, 1, EIO, "state.xml");
            CZuError e = other.SaveToFile(path);
            EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        }
        EXPECT_EQ(zutest::ReadFile(path), before);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.xml"});
    }

    // A real short write: the file-size limit.
    CZuXDocument big;
    CZuXNode root = big.GetRoot();
    // An element takes at least 20 bytes on its line, so 2000 of them need more than 40000 bytes
    // and run well past the limit of 4096 set below.
    for (int i = 0; i < 2000; ++i) CZuXNode(root.AppendNode("Job")).SetAttributeINT("JobId", i).IgnoreError(); // size only
    {
        // The block ends the limit before the later checks and before another file is written.
        CScopedFileSizeLimit limit(4096);
        CZuError e = big.SaveToFile(path);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EFBIG)) << e.AsString();
    }
    EXPECT_EQ(zutest::ReadFile(path), before);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.xml"});
    CZuXDocument back;
    ASSERT_FALSE(back.LoadFromFile(path).IsError());
    EXPECT_EQ(CZuXNode(back.GetNode("Kept")).AttributeAsINT("v", 0), 1);

    // A path under a regular file cannot be saved to.
    zutest::WriteFile(dir.File("file"), "x");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(small.SaveToFile(dir.File("file/state.xml")), ENOTDIR));
}

TEST(ZuXDocument, NoEntityOfADocumentIsExpanded)
{
    CZuXDocument doc;
    // Predefined entities and character references are decoded, so &#65; becomes A. A name that
    // the document does not define is kept as its literal text and does not fail the load.
    Load(doc, "<r a=\"&amp;&lt;&#65;&custom;\">&gt;&unknown;</r>");
    CZuXNode root = doc.GetRoot();
    EXPECT_EQ(root.AttributeAsString("a"), "&<A&custom;");
    EXPECT_EQ(root.GetText(), ">&unknown;");
}

TEST(ZuXNode, MoveNextKeepsToOneNameAndMoveNextSiblingTakesAny)
{
    CZuXDocument doc;
    // Text and a comment stand between the elements, so both ways of moving have to step over
    // nodes that are not elements.
    Load(doc, "<r><a n=\"1\"/>text<b n=\"2\"/><!-- c --><a n=\"3\"/><c n=\"4\"/></r>");
    CZuXNode first(doc.GetRoot().GetNode("a"));
    EXPECT_EQ(NamesFrom(first, true), (std::vector<std::string>{"a=1", "a=3"}));
    EXPECT_EQ(NamesFrom(first, false), (std::vector<std::string>{"a=1", "b=2", "a=3", "c=4"}));

    // A copy moves on its own; the original stays where it was.
    CZuXNode copy(first);
    ASSERT_FALSE(copy.MoveNext().IsError());
    EXPECT_EQ(copy.AttributeAsString("n"), "3");
    EXPECT_EQ(first.AttributeAsString("n"), "1");
    EXPECT_TRUE(FXErrorUtil::IsWin32(copy.MoveNext(), 259));
    EXPECT_FALSE(copy.Exists());
    // A walker that has run off the end stays there: moving again gives the same 259 and does not
    // start over.
    EXPECT_TRUE(FXErrorUtil::IsWin32(copy.MoveNext(), 259));
}

TEST(ZuXNode, TypedAttributesAreWholeDecimalNumbersOfTheirType)
{
    // A row gives the outcome at two widths. 2147483648 is one more than the largest 32-bit value,
    // so it reads as LONGLONG but not as INT; 9223372036854775808 is one more than INT64_MAX and
    // reads as neither. "010" is decimal 10, not octal 8, and spaces or a plus sign are refused.
    struct Row {
        const char* text;
        bool asLong;       // readable as 64-bit
        LONGLONG longValue;
        bool asInt;        // readable as 32-bit
    } rows[] = {
        {"12", true, 12, true},
        {"-2147483648", true, -2147483648LL, true},
        {"2147483648", true, 2147483648LL, false},
        {"9223372036854775807", true, INT64_MAX, false},
        {"9223372036854775808", false, 0, false},
        {"0x10", false, 0, false},
        {"010", true, 10, true},
        {" 5", false, 0, false},
        {"5 ", false, 0, false},
        {"+5", false, 0, false},
        {"", false, 0, false},
        {"-", false, 0, false},
    };
    CZuXDocument doc;
    CZuXNode node = doc.GetRoot();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_FALSE(node.SetAttributeString("v", r.text).IsError());
        LONGLONG l = -1;
        CZuError e = node.GetAttributeAsLONGLONG("v", l);
        EXPECT_EQ(!e.IsError(), r.asLong);
        if (r.asLong) {
            EXPECT_EQ(l, r.longValue);
        } else {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
        }
        // No row holds -99, so getting it back proves that the default was used. The 32-bit reader
        // has to fall back to it for a number that is too large, not cut the number down.
        EXPECT_EQ(node.AttributeAsLONGLONG("v", -99), r.asLong ? r.longValue : -99);
        EXPECT_EQ(node.AttributeAsINT("v", -99), r.asInt ? static_cast<int>(r.longValue) : -99);
    }
    LONGLONG l = 0;
    // An absent attribute answers 1168 and an unreadable one 13, so callers can tell the two
    // apart; the forms that take a default hide the difference.
    EXPECT_TRUE(FXErrorUtil::IsWin32(node.GetAttributeAsLONGLONG("absent", l), 1168));
    EXPECT_EQ(node.AttributeAsINT("absent", 4), 4);
    EXPECT_EQ(node.AttributeAsString("absent"), "");
}

TEST(ZuXNode, UnsignedAndBooleanAttributesReadBackOnlyTheirForms)
{
    CZuXDocument doc;
    CZuXNode node = doc.GetRoot();
    ASSERT_FALSE(node.SetAttributeULONGLONG("u", UINT64_MAX).IsError());
    ASSERT_FALSE(node.SetAttributeBOOL("t", true).IsError());
    ASSERT_FALSE(node.SetAttributeBOOL("f", false).IsError());
    EXPECT_EQ(doc.SaveToString(), "<?xml version=\"1.0\"?>\n<ZuXDocument u=\"18446744073709551615\" t=\"true\" f=\"false\" />\n");

    // The two readers accept different texts: "0" and "1" suit both, "true" and "false" are
    // booleans alone, and case matters, so "True" is refused. 18446744073709551616 is one more
    // than UINT64_MAX.
    const struct {
        const char* text;
        bool asUnsigned;
        ULONGLONG unsignedValue;
        int asBool; // -1 not a boolean, else its value
    } rows[] = {
        {"0", true, 0, 0},       {"1", true, 1, 1},
        {"true", false, 0, 1},   {"false", false, 0, 0},
        {"True", false, 0, -1},  {"yes", false, 0, -1},
        {"18446744073709551616", false, 0, -1}, {"-1", false, 0, -1},
        {"+1", false, 0, -1},    {" 1", false, 0, -1},
        {"", false, 0, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_FALSE(node.SetAttributeString("v", r.text).IsError());
        // The value 7 appears in no row, so finding it after a refused read shows that the output
        // was left untouched.
        ULONGLONG u = 7;
        CZuError e = node.GetAttributeAsULONGLONG("v", u);
        EXPECT_EQ(!e.IsError(), r.asUnsigned);
        EXPECT_EQ(u, r.asUnsigned ? r.unsignedValue : 7u);
        if (!r.asUnsigned) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
        }
        // Starting from true, a refused read must leave true, while the rows "0" and "false" show
        // that a successful read stores false.
        bool b = true;
        e = node.GetAttributeAsBOOL("v", b);
        EXPECT_EQ(!e.IsError(), r.asBool >= 0);
        EXPECT_EQ(b, r.asBool >= 0 ? r.asBool == 1 : true);
        if (r.asBool < 0) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 13)) << e.AsString();
        }
    }
    ULONGLONG u = 0;
    bool b = false;
    EXPECT_TRUE(FXErrorUtil::IsWin32(node.GetAttributeAsULONGLONG("absent", u), 1168));
    EXPECT_TRUE(FXErrorUtil::IsWin32(node.GetAttributeAsBOOL("absent", b), 1168));
    // A default-constructed node stands on no element, so setting an attribute on it is refused
    // with 87.
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZuXNode().SetAttributeBOOL("t", true), 87));
}

TEST(ZuXNode, NamesAndMissingElementsAreRefusedNotWritten)
{
    CZuXDocument doc;
    CZuXNode root = doc.GetRoot();
    // These are an empty name, one that starts with a digit, and names with a space or markup
    // characters. Written as they are, they would break the saved text or, like the last one, add
    // an attribute.
    for (const char* bad : {"", "1a", "a b", "a<b", "a=\"x\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CZuXNode(root.AppendNode(bad)).Exists());
        EXPECT_TRUE(FXErrorUtil::IsWin32(root.SetAttributeString(bad, "v"), 87));
    }
    // A missing element can be used in further calls without a check: appending gives another
    // missing node, setting answers 87, reading gives the default and removing answers 1168.
    CZuXNode none(root.GetNode("Absent"));
    EXPECT_FALSE(none.Exists());
    EXPECT_FALSE(CZuXNode(none.AppendNode("x")).Exists());
    EXPECT_TRUE(FXErrorUtil::IsWin32(none.SetAttributeINT("v", 1), 87));
    EXPECT_EQ(none.AttributeAsLONGLONG("v", 3), 3);
    EXPECT_TRUE(FXErrorUtil::IsWin32(none.RemoveAttribute("v"), 1168));
    // The bare root shows that none of the refused calls above left a trace in the document.
    EXPECT_EQ(doc.SaveToString(), "<?xml version=\"1.0\"?>\n<ZuXDocument />\n");
}

TEST(ZuXNode, CopyRemoveAndAttributesOfElements)
{
    CZuXDocument source;
    Load(source, "<r><DirChange A=\"1\" B=\"2\"><Sub>x</Sub></DirChange><other/></r>");
    CZuXNode dirChange(source.GetRoot().GetNode("DirChange"));

    CZuXDocument target;
    CZuXNode job(target.AppendNode("Job"));
    ASSERT_FALSE(job.AppendNodeCopy(dirChange).IsError());
    // The source is changed after the copy was made. The copy still reads "1" and has its own Sub
    // element, so it is a deep copy that shares nothing with the source.
    ASSERT_FALSE(dirChange.SetAttributeString("A", "changed").IsError());
    CZuXNode copied(job.GetNode("DirChange"));
    EXPECT_EQ(copied.AttributeAsString("A"), "1");
    EXPECT_EQ(CZuXNode(copied.GetNode("Sub")).GetText(), "x");
    EXPECT_TRUE(FXErrorUtil::IsWin32(job.AppendNodeCopy(CZuXNode()), 87));
    // The node job is the parent of copied, so this would put a copy of an element inside its own
    // descendant; it is refused with 87.
    EXPECT_TRUE(FXErrorUtil::IsWin32(copied.AppendNodeCopy(job), 87));

    // Attributes in document order; removing one leaves the others.
    std::vector<std::string> names;
    for (CZuXAttribute a = copied.GetFirstAttribute(); a.Exists(); a.MoveNext().IgnoreError()) // the end is Exists()
        names.push_back(a.Name() + "=" + a.Value());
    EXPECT_EQ(names, (std::vector<std::string>{"A=1", "B=2"}));
    ASSERT_FALSE(copied.RemoveAttribute("A").IsError());
    EXPECT_FALSE(copied.HasAttribute("A"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(copied.RemoveAttribute("A"), 1168));

    // Only a child can be removed; another object on a sibling keeps its place.
    CZuXNode other(source.GetRoot().GetNode("other"));
    // The element belongs to the other document's root and is no child of job, so nothing is
    // removed and the answer is 1168.
    EXPECT_TRUE(FXErrorUtil::IsWin32(job.RemoveNode(other), 1168));
    ASSERT_FALSE(source.GetRoot().RemoveNode(dirChange).IsError());
    EXPECT_TRUE(other.Exists());
    EXPECT_EQ(other.GetName(), "other");
    EXPECT_FALSE(CZuXNode(source.GetRoot().GetNode("DirChange")).Exists());
}

TEST(ZuXNode, ElementsOutliveTheirDocument)
{
    CZuXNodePtr kept;
    {
        CZuXDocument doc;
        Load(doc, "<r><Job JobId=\"5\"/></r>");
        // The document is destroyed at the end of this block, so the node itself has to keep the
        // tree alive. Both reading and appending are tried afterwards.
        kept.reset(new CZuXNode(doc.GetNode("Job")));
    }
    EXPECT_EQ(kept->AttributeAsLONGLONG("JobId", 0), 5);
    EXPECT_TRUE(CZuXNode(kept->AppendNode("More")).Exists());
}

TEST(ZuXPathNodeSet, SelectsInDocumentOrderAndRefusesWhatIsNoNodeSet)
{
    CZuXDocument doc;
    Load(doc, "<r><P><JobRef JobId=\"1\"/><JobRef JobId=\"2\"/></P><J><Job><X><JobRef JobId=\"3\"/></X></Job></J></r>");
    CZuXPathNodeSet set;
    ASSERT_FALSE(doc.SelectNodes(set, "//JobRef").IsError());
    ASSERT_EQ(set.Size(), 3u);
    // The ids 1 to 3 follow the order of the text although the third element lies deeper, so index
    // + 1 is the expected id.
    for (size_t i = 0; i < set.Size(); ++i)
        EXPECT_EQ(CZuXNode(set.Node(i).NodePrivate()).AttributeAsLONGLONG("JobId", 0), static_cast<LONGLONG>(i + 1));
    // Valid indexes are 0 to 2; one past the end gives an empty node instead of failing.
    EXPECT_FALSE(set.Node(3).NodePrivate());

    // The same set is used again and its earlier contents are replaced. A selected attribute
    // offers its text through Value() but has no element behind it, so NodePrivate() is empty.
    ASSERT_FALSE(doc.SelectNodes(set, "//JobRef/@JobId").IsError());
    ASSERT_EQ(set.Size(), 3u);
    EXPECT_EQ(set.Node(2).Value(), "3");
    EXPECT_FALSE(set.Node(2).NodePrivate());

    CZuXNode p(doc.GetNode("P"));
    // The path is relative and starts at P, so it looks among the children of P and not in the
    // whole document.
    ASSERT_FALSE(p.SelectNodes(set, "JobRef[@JobId='2']").IsError());
    EXPECT_EQ(set.Size(), 1u);

    // The first expression is cut short, the second yields a number and the third is empty. The
    // set still holds one node from the query before, so a size of 0 shows that a refused query
    // empties it.
    for (const char* bad : {"//JobRef[", "count(//JobRef)", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(FXErrorUtil::IsWin32(doc.SelectNodes(set, bad), 87));
        EXPECT_EQ(set.Size(), 0u);
    }
}

namespace {

TEST(ZuXDocument, AtRootDocumentIsItsOwnElementInEveryFormat)
{
    CZuXDocument doc(EZuXTopLevel::AtRoot);
    std::string text = "kept";
    // A document in this mode starts without a root, so saving is refused with 13 and the caller's
    // string must keep its old value.
    EXPECT_TRUE(FXErrorUtil::IsWin32(doc.SaveAsString(text, BZuXFormat()), 13)); // no root yet
    EXPECT_EQ(text, "kept");
    CZuXNode root(doc.AppendNode("Metadata"));
    ASSERT_TRUE(root.Exists());
    CZuXNode child(root.AppendNode("State"));
    // Digits writes the flag as "1", while the default form used on the next line writes a word.
    ASSERT_FALSE(child.SetAttributeBOOL("Collect", true, CZuXNode::Digits).IsError());
    ASSERT_FALSE(child.SetAttributeBOOL("Other", false).IsError());
    // The two flags together drop the declaration, the line breaks and indentation, and the space
    // before "/>"; the default format below has them all.
    ASSERT_FALSE(doc.SaveAsString(text, BZuXFormat::FORMAT_NO_DECLARATION | BZuXFormat::FORMAT_RAW).IsError());
    EXPECT_EQ(text, "<Metadata><State Collect=\"1\" Other=\"false\"/></Metadata>");
    ASSERT_FALSE(doc.SaveAsString(text, BZuXFormat()).IsError());
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<Metadata>\n  <State Collect=\"1\" Other=\"false\" />\n</Metadata>\n");
    // 0x104 is 256 + 4. Combined with 8 the result is 12, so the 256 bit is dropped and 4 + 8
    // remain.
    EXPECT_EQ((BZuXFormat(0x104) | BZuXFormat(8)).Flags(), 12);

    // Digits read back as booleans; the root is found by its own name.
    CZuXDocument loaded(EZuXTopLevel::AtRoot);
    Load(loaded, text);
    CZuXNode found(loaded.GetNode("Metadata"));
    ASSERT_TRUE(found.Exists());
    bool collect = false;
    ASSERT_FALSE(CZuXNode(found.GetNode("State")).GetAttributeAsBOOL("Collect", collect).IsError());
    EXPECT_TRUE(collect);
    // In this mode the document looks at its top level alone, so State, a child of Metadata, is
    // not found from here.
    EXPECT_FALSE(CZuXNode(loaded.GetNode("State")).Exists());
    // The default document keeps its top level below its own root.
    CZuXDocument wrapped;
    // Here the loaded Metadata element becomes the document's root, and GetNode searches below the
    // root, so it does not find Metadata itself.
    Load(wrapped, text);
    EXPECT_FALSE(CZuXNode(wrapped.GetNode("Metadata")).Exists());
    // A second top-level element makes no document.
    CZuXNode second(loaded.AppendNode("Second"));
    EXPECT_TRUE(second.Exists());
    // The second top-level element can be appended; it is the save that refuses the document, with
    // 13.
    EXPECT_TRUE(FXErrorUtil::IsWin32(loaded.SaveAsString(text, BZuXFormat()), 13));
}

} // namespace
