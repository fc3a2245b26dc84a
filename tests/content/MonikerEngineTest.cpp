/*
 * Checks how monikers in angle brackets inside a content string are expanded, along with several
 * helpers of the same engine. The expansion tests go through Expand, which starts at zero with
 * fresh lists and returns the result, the entry and both lists, so a test can check the lists and
 * that the entry kept its text. The folder table is filled in memory, so expansion needs no real
 * folders. The helper tests call the engine directly, often with a list or string that already
 * holds text, which shows whether a call appends or leaves its argument alone.
 */
#include "ContentTestSupport.h"
#include "content/MonikerResolverPrivate.h"
#include "foundation/FXString.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using contenttest::Contents;
using contenttest::HasMessage;
using contenttest::Item;

namespace {

// The engine with a well-known folder table, which only a derived class fills.
class CTestEngine : public CMonikerResolverPrivate {
public:
    CTestEngine() : CMonikerResolverPrivate(false)
    {
        // Docs and docs differ only in case. A moniker naming either one matches both, so
        // <WKF,docs>/report gives ann's path first and then bob's.
        m_wellKnownFolders.insert({"Docs", "/h/ann/Documents/"});
        m_wellKnownFolders.insert({"docs", "/h/bob/Documents/"});
        // The value is itself a folder name, so <WKF,<WKF,inner>> first becomes <WKF,Docs> and
        // then the two Documents folders.
        m_wellKnownFolders.insert({"inner", "Docs"});
        // The value holds a moniker, so a substituted text has to be expanded again: <WKF,link>
        // becomes <WKF,Docs>sub and then /h/ann/Documents/sub and /h/bob/Documents/sub.
        m_wellKnownFolders.insert({"link", "<WKF,Docs>sub"});
        m_wellKnownFolders.insert({"Plain", "/p"});
    }
    void Add(const std::string& name, const std::string& path) { m_wellKnownFolders.insert({name, path}); }
};

struct SExpansion {
    CZuError result;
    // Kept so that a test can tell the entry itself from a new item with equal text, and can see
    // that its content did not change.
    CContentItemPtr item;
    CContentItemList output;
    CContentItemList options;
};

SExpansion Expand(CMonikerResolverPrivate& engine, const std::string& content)
{
    SExpansion x;
    x.item = Item(content);
    x.result = engine.ExpandMonikers(0, x.item, 0, x.output, x.options);
    return x;
}

} // namespace

// An unrecognized category or an unknown folder name is no error: the text stays as it is, and the
// entry is handed back if nothing else was substituted. A folder value ending in a slash does not
// double the slash that follows it, yet /top/<WKF,Plain> keeps both slashes and gives /top//p.
TEST(MonikerEngine, ExpansionsOfContentEntries)
{
    // A BIF moniker goes to the options list and leaves the output empty. Only its first two
    // fields are kept, in the entry's own case, so <bif,Office,extra> gives bif,Office, and text
    // after the moniker, such as /x, is dropped.
    struct Row {
        const char* content;
        std::vector<std::string> output; // empty with itself: the item itself
        std::vector<std::string> options;
        bool itself;
    } rows[] = {
        {"/data/projects", {}, {}, true},
        {"/a>b", {}, {}, true},
        {"/data/<Unknown,x>/rest", {}, {}, true},
        {"<WKF,Missing>/x", {}, {}, true},
        {"<HKLM,Software>", {}, {}, true},
        {"<SF,x>", {}, {}, true},
        {"<INCLUDE,CSV,a,b>", {}, {}, true},
        {"<BIF,>", {}, {}, true},
        {"<a<b>c>rest", {}, {}, true},
        {"<WKF,docs>/report", {"/h/ann/Documents/report", "/h/bob/Documents/report"}, {}, false},
        {"<wkf,Plain>/x", {"/p/x"}, {}, false},
        {"/top/<WKF,Plain>", {"/top//p"}, {}, false},
        {"<WKF,<WKF,inner>>", {"/h/ann/Documents/", "/h/bob/Documents/"}, {}, false},
        {"<WKF,link>", {"/h/ann/Documents/sub", "/h/bob/Documents/sub"}, {}, false},
        {"<Unknown><WKF,Plain>", {"<Unknown>/p"}, {}, false},
        {"<BIF,Office>", {}, {"BIF,Office"}, false},
        {"<bif,Office,extra>", {}, {"bif,Office"}, false},
        {"<BIF,A>/x", {}, {"BIF,A"}, false},
    };
    CTestEngine engine;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content);
        SExpansion x = Expand(engine, r.content);
        ASSERT_FALSE(x.result.IsError()) << x.result.AsString();
        if (r.itself) {
            // The size has to be asserted first, since front on an empty list is undefined.
            ASSERT_EQ(x.output.size(), 1u);
            EXPECT_EQ(x.output.front(), x.item);
        } else {
            EXPECT_EQ(Contents(x.output), r.output);
            for (const CContentItemPtr& out : x.output) {
                EXPECT_EQ(out->GetContext(), x.item->GetContext()) << "a substitution shares the entry's context";
                // Walks back until an item has no origin, however many substitutions lie between,
                // and that item has to be the entry.
                CContentItemPtr o = out;
                while (o->GetContentOrigin()) o = o->GetContentOrigin();
                EXPECT_EQ(o, x.item) << "the origins lead back to the entry";
            }
        }
        EXPECT_EQ(Contents(x.options), r.options);
        EXPECT_EQ(x.item->GetContent(), r.content) << "the entry itself is never changed";
    }
}

// Positions in the messages count from zero, so the bracket in /data/<open is at 6. In <a<b>c the
// inner moniker is closed but unrecognized. The error names b at position 2, although it is the
// outer bracket that has no close.
TEST(MonikerEngine, FailuresWithTheirCodesAndMessages)
{
    struct Row {
        const char* content;
        int code;
        std::vector<std::string> messages;
    } rows[] = {
        {"/data/<open", 87, {"No matching moniker close character found, OpenPos=[6], Content=[/data/<open]"}},
        {"/a>b<", 87, {"No matching moniker close character found, OpenPos=[4], Content=[/a>b<]"}},
        {"<>", 87, {"Empty moniker", "Failed to process moniker, Moniker=[], OpenPos=[0], Content=[<>]"}},
        {"<HKLM>", 87, {"Invalid moniker field count, Moniker=HKLM"}},
        {"<WKF>", 87, {"Invalid moniker field count, Moniker=[WKF]"}},
        {"<BIF>", 87, {"Invalid moniker field count, Moniker=[BIF]"}},
        {"<,x>", 87, {"Invalid moniker category, Moniker=[,x]"}},
        {"/p/<EV,HOME>/x", 50, {"Failed to process moniker, Moniker=[EV,HOME], OpenPos=[3], Content=[/p/<EV,HOME>/x]"}},
        {"<a<b>c",
         87,
         {"No matching moniker close character found when skipping over unrecognized moniker, Moniker=[b], OpenPos=[2], "
          "Content=[<a<b>c]"}},
    };
    CTestEngine engine;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content);
        SExpansion x = Expand(engine, r.content);
        EXPECT_TRUE(FXErrorUtil::IsWin32(x.result, r.code)) << x.result.AsString();
        // One error can carry several messages, as <> does, so each is looked for separately.
        for (const std::string& m : r.messages) EXPECT_TRUE(HasMessage(x.result, m)) << m << " in " << x.result.AsString();
        EXPECT_TRUE(x.output.empty());
    }
}

TEST(MonikerEngine, TwentySubstitutionsInARowSucceedTheTwentyFirstFails)
{
    CTestEngine engine;
    // Each name points to the next one, up to k21, whose value names k22.
    for (int i = 1; i <= 21; ++i) engine.Add(FXString::Format("k%d", i), FXString::Format("<WKF,k%d>", i + 1));
    engine.Add("k22", "/end");
    // From k2 the chain needs 21 substitutions to reach /end, from k3 twenty.
    SExpansion ok = Expand(engine, "<WKF,k3>");
    ASSERT_FALSE(ok.result.IsError()) << ok.result.AsString();
    EXPECT_EQ(Contents(ok.output), (std::vector<std::string>{"/end"}));

    SExpansion deep = Expand(engine, "<WKF,k2>");
    EXPECT_TRUE(FXErrorUtil::IsWin32(deep.result, 774));
    // The content is already /end here. The last substitution was made, and the level is refused
    // even though no moniker is left to expand.
    EXPECT_TRUE(HasMessage(deep.result, "Recursion limit reached, Level=[21], Content=[/end], StartPos=[0]"))
        << deep.result.AsString();

    // A value that names itself stops at the limit too.
    engine.Add("self", "<WKF,self>");
    EXPECT_TRUE(FXErrorUtil::IsWin32(Expand(engine, "<WKF,self>").result, 774));
}

TEST(MonikerEngine, ContentFullOfUnknownMonikersIsWalkedWithoutDeepening)
{
    std::string content;
    // Stepping over an unknown moniker must neither count towards the limit of twenty
    // substitutions nor use a stack frame, or this content would fail long before its last
    // moniker.
    for (int i = 0; i < 200000; ++i) content += "<x>";
    content += "<WKF,Plain>";
    CTestEngine engine;
    SExpansion x = Expand(engine, content);
    ASSERT_FALSE(x.result.IsError()) << x.result.AsString();
    ASSERT_EQ(x.output.size(), 1u);
    // The 11 characters cut off are the length of <WKF,Plain>.
    EXPECT_EQ(x.output.front()->GetContent(), content.substr(0, content.size() - 11) + "/p");
}

// Options are joined by a plus sign and their order counts. AppendDelimiter before split=; turns
// /a;/b into /a/ and /b/, while after the split it leaves /a and /b. An empty separator leaves the
// value whole, and an unknown option is passed over.
TEST(MonikerEngine, HandlingOptions)
{
    struct Row {
        const char* option;
        std::vector<std::string> values;
        std::vector<std::string> want;
    } rows[] = {
        {"AppendDelimiter+split=;", {"/a;/b", "/c"}, {"/a/", "/b/", "/c/"}},
        {"split=;+expand+AppendDelimiter", {"/a;/b"}, {"/a", "/b"}},
        {"expand", {"/a", "/b"}, {"", ""}},
        {"EXPAND+split=,", {"a,b"}, {"", ""}},
        {"AppendDelimiter", {"/a"}, {"/a"}},
        {"", {"/a", "/b"}, {"/a", "/b"}},
        {"other+split=", {"a;b"}, {"a;b"}},
    };
    CTestEngine engine;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.option);
        // The earlier entry shows that results are added behind what the list already holds.
        std::list<std::string> out{"kept"};
        ASSERT_FALSE(engine.ProcessHandlingOptions(r.option, r.values, out).IsError());
        std::vector<std::string> want{"kept"};
        want.insert(want.end(), r.want.begin(), r.want.end());
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()), want);
    }
}

// Some of these sources refuse with error 50, while others succeed without adding anything. A
// caller therefore cannot take success to mean that a path was found.
TEST(MonikerEngine, SourcesOfTheOtherPlatform)
{
    zutest::CCaptureLog log(0);
    CTestEngine engine;
    std::list<std::string> paths;
    std::string path = "unchanged";
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine.ProcessEnvironmentVariable("HOME", "", paths), 50));
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine.AddSHGetFolderPath(5, paths), 50));
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine.AddSHGetFolderPath(5, path), 50));
    EXPECT_FALSE(engine.ProcessInclude("x", paths).IsError());
    EXPECT_FALSE(engine.ProcessIncludeCSV("x", "y", paths).IsError());
    EXPECT_FALSE(engine.EnumUserFolders().IsError());
    EXPECT_FALSE(engine.ExpandTraditionalEnvironmentStrings("%TEMP%", path).IsError());
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(paths.empty());

    // Blanks and parentheses around the volume are stripped. A star succeeds silently, a named
    // volume without a bin succeeds but logs two lines, and a blank volume is an error. The silent
    // case runs first because all three share one log.
    EXPECT_FALSE(engine.GetRecycleBin(" ( * ) ", paths).IsError());
    EXPECT_TRUE(log.Writer().Texts().empty());
    EXPECT_FALSE(engine.GetRecycleBin("( /mnt/vol )", paths).IsError());
    EXPECT_TRUE(log.Writer().Contains("RecycleBin not found on volume=[/mnt/vol], status=["));
    EXPECT_TRUE(log.Writer().Contains("Unable to locate recycle bin, Volume=[/mnt/vol]"));
    CZuError noVolume = engine.GetRecycleBin(" ( ) ", paths);
    EXPECT_TRUE(FXErrorUtil::IsWin32(noVolume, 87));
    EXPECT_TRUE(HasMessage(noVolume, "No volume specified"));
    EXPECT_TRUE(paths.empty());
}

TEST(MonikerEngine, LibraryFilesOfAFolderAreLoggedAndHandedOn)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("Music.library-ms"), "<libraryDescription/>");
    zutest::WriteFile(dir.File("notes.txt"), "");
    // A directory with the library suffix must not be taken for a library file. The exact
    // comparison of the log below would show it.
    ASSERT_EQ(mkdir(dir.File("Folder.library-ms").c_str(), 0755), 0);
    zutest::CCaptureLog log(3);
    CTestEngine engine;
    std::string second;
    ASSERT_FALSE(engine.EnumLibraryFolders(dir.Path(), second).IsError());
    EXPECT_EQ(log.Writer().Texts(), (std::vector<std::string>{"Found library file [" + dir.File("Music.library-ms") + "]"}));

    CZuError missing = engine.EnumLibraryFolders(dir.File("none"), second);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missing, ENOENT));
    EXPECT_TRUE(HasMessage(missing, "Open failed, LibraryFolderPath=[" + dir.File("none") + "]"));
}

TEST(MonikerEngine, DropboxPathIsTheDecodedLastLineOfHostDb)
{
    zutest::CTempDir dir;
    // The spelling matters on a file system that tells case apart, because the engine looks for
    // DropBox/host.db below the folder it is given.
    ASSERT_EQ(mkdir(dir.File("DropBox").c_str(), 0755), 0);
    const std::string hostDb = dir.File("DropBox/host.db");
    CTestEngine engine;

    zutest::WriteFile(hostDb, "0123456789abcdef\nL2hvbWUvYW5uL0Ryb3Bib3g=");
    // The decoded path is appended to the string, not assigned, which is why the next case clears
    // it first.
    std::string path = "prefix";
    ASSERT_FALSE(engine.GetDropBoxDataPath(dir.Path(), path).IsError());
    EXPECT_EQ(path, "prefix/home/ann/Dropbox");

    // A trailing group of fewer than four characters is ignored.
    zutest::WriteFile(hostDb, "L2hvbWUvYW5uL0Ryb3Bib3g=QUJ");
    path.clear();
    ASSERT_FALSE(engine.GetDropBoxDataPath(dir.Path(), path).IsError());
    EXPECT_EQ(path, "/home/ann/Dropbox");

    // A final newline counts as part of the text to decode. The encoded path fills positions 0 to
    // 23, so the newline is the bad character at 24.
    zutest::WriteFile(hostDb, "xx\nL2hvbWUvYW5uL0Ryb3Bib3g=\n");
    path = "prefix";
    CZuError lf = engine.GetDropBoxDataPath(dir.Path(), path);
    EXPECT_TRUE(FXErrorUtil::IsWin32(lf, 774));
    EXPECT_TRUE(HasMessage(lf, "Invalid Base64 character, unable to decode, Position=[24], Character=[0xA (10)]"))
        << lf.AsString();
    // Six complete groups came before the bad character, yet none of their text reaches the
    // caller's string.
    EXPECT_EQ(path, "prefix");

    zutest::WriteFile(hostDb, "");
    EXPECT_TRUE(FXErrorUtil::IsWin32(engine.GetDropBoxDataPath(dir.Path(), path), 774));

    CZuError empty = engine.GetDropBoxDataPath("", path);
    EXPECT_TRUE(FXErrorUtil::IsWin32(empty, 87));
    EXPECT_TRUE(HasMessage(empty, "User AppData folder name is empty"));

    CZuError missing = engine.GetDropBoxDataPath(dir.File("none"), path);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missing, ENOENT));
    EXPECT_TRUE(HasMessage(missing, "kxfopen failed, FileName=[" + dir.File("none/DropBox/host.db") + "]"));
    // None of the three failures since the last check touched the string either.
    EXPECT_EQ(path, "prefix");
}
