// What the platform Parts need of the stand-in beyond the command runner:
// the message text form and tag ids, the string rules, the installation's
// deployment id, a client's network host name, the library loader, the
// filter term and the major event.
#include "appmanager/KXClient.h"
#include "config/PlatformAccessors.h"
#include "events/EvEvent.h"
#include "foundation/FXString.h"
#include "foundation/ZuLibrary.h"
#include "messages/DataBrowseMessages.h"
#include "scanengine/FilterTerm.h"
#include "testing/InstallationTesting.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <list>

namespace {

// Pins down the small platform rules that other code builds on: exact message text, splitting and
// trimming, identity lookups, library loading, whole-text matching and event recording. Results
// are compared with literal values, since callers depend on the exact text or error code. Scoped
// installation, server and event recorder objects hold the state that the calls read or write, so
// they are created before the calls. Several checks run one after another on the same object and
// rely on what the earlier ones left.
typedef std::vector<std::string> Texts;

TEST(PlatformMessages, TextBeginsWithTheDeclarationOnOneLine)
{
    databrowse::BrowseResponse response;
    // The line break must come out as %0A, which keeps the serialized text on one line.
    ASSERT_EQ(0, response.setstring(3, "line\nbreak"));
    std::string text;
    ASSERT_EQ(eCNMsgSuccess, response.serialize(text, false));
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"databrowse::BrowseResponse\" family=\"100\" type=\"107\">"
              "<str id=\"3\">line%0Abreak</str></msg>",
              text);
    // The base class can read the text of a derived message and compares equal to it, so no field
    // or type is lost on the way.
    CNMessageBase generic;
    ASSERT_EQ(eCNMsgSuccess, generic.unserialize(text));
    EXPECT_EQ(response, generic);
    // Recognised by the platform's tag id, also when read as a generic message.
    EXPECT_EQ(0x646bc10bu, response.getTagID());
    EXPECT_EQ(0x646bc10bu, generic.getTagID());
    EXPECT_TRUE(databrowse::BrowseResponse::IsA(generic));
    EXPECT_STREQ("databrowse::BrowseResponse", generic.getTagName());
    // This type's tag is computed from its family and type numbers.
    EXPECT_EQ(CNMessageBase::MakeTagID(100, 102), databrowse::BrowseResponseList().getTagID());
}

TEST(PlatformStrings, SplitFlagsAndOneOccurrenceRemovals)
{
    struct Case {
        std::string text;
        int flags;
        Texts pieces;
    };
    // Flag 1 drops empty pieces. "/filer1//vol/" has four slashes and so five pieces, three of
    // them empty; with the flag only two remain. Empty text gives one empty piece without the flag
    // and none with it.
    const Case cases[] = {
        {"/filer1//vol/", 0, {"", "filer1", "", "vol", ""}},
        {"/filer1//vol/", 1, {"filer1", "vol"}},
        {"", 0, {""}},
        {"", 1, {}},
        {"///", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " flags " + std::to_string(c.flags));
        Texts pieces;
        FXString::Split(c.text, "/", pieces, c.flags);
        EXPECT_EQ(c.pieces, pieces);
        // The list overload has to give the same pieces as the vector one.
        std::list<std::string> list;
        FXString::Split(c.text, "/", list, c.flags);
        EXPECT_EQ(c.pieces, Texts(list.begin(), list.end()));
    }
    std::string s = "//a//";
    // A call removes one occurrence at most: "//a//" becomes "/a//" and then "/a/". If the text
    // does not start with the given piece, the result is false and nothing changes.
    EXPECT_TRUE(FXString::RemoveLeft(s, "/"));
    EXPECT_TRUE(FXString::RemoveRight(s, "/"));
    EXPECT_EQ("/a/", s);
    EXPECT_FALSE(FXString::RemoveLeft(s, "a"));
    EXPECT_EQ("/a/", s);
}

TEST(PlatformIdentity, PlexonIdAndNetworkHostName)
{
    zutest::CScopedInstallation installation;
    // An installation without an id reports 0; choosing another default is left to the caller.
    EXPECT_EQ(0ul, KXPI_Zeverodor().getPlexonId());
    installation.World().SetPlexonId(7);
    EXPECT_EQ(7ul, KXPI_Zeverodor().getPlexonId());

    zutest::CScopedCentralServer server;
    SCentralServerClient client;
    client.clientId = 12;
    client.networkHostname = "client12.example";
    server.World().DefineClient("client12", client);
    client.clientId = 13;
    // The struct is reused and still holds the host name of client 12. The lookup for 13 must
    // return 5 and leave the caller's string alone in spite of it.
    client.networkHostnameResult = 5;
    server.World().DefineClient("client13", client);
    std::string host = "untouched";
    EXPECT_EQ(0, KXClient(12u).getNetworkHostname(host, nullptr));
    EXPECT_EQ("client12.example", host);
    host = "untouched";
    EXPECT_EQ(5, KXClient(13u).getNetworkHostname(host, nullptr));
    // Client 14 was never defined, which gives a code of its own. The check below covers both
    // failed lookups.
    EXPECT_EQ(1168, KXClient(14u).getNetworkHostname(host, nullptr));
    EXPECT_EQ("untouched", host);
}

TEST(PlatformLibraryLoader, LoadsAndFindsEntries)
{
    EXPECT_EQ("libKxNASShareBrowse.so", CZuLibrary::GetLibraryNameForName("KxNASShareBrowse"));
    const std::string modules = FSSCAN_TEST_MODULES_DIR;
    {
        CZuLibrary library(false);
        void* address = nullptr;
        // Asking for an address before anything is loaded is an error, not a crash.
        EXPECT_TRUE(FXErrorUtil::IsWin32(library.GetAddress("GetNASShareBrowseFN", address), 6));
        CZuError err = library.Load(modules + "/no-such-library.so", false);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT)) << err.AsString();
        // The object can still be used after a failed load.
        err = library.Load(modules + "/libNoShareBrowseEntry.so", false);
        ASSERT_FALSE(err.IsError()) << err.AsString();
        // The library is loaded here, so a name it does not export gives 127 where the unloaded
        // object gave 6.
        EXPECT_TRUE(FXErrorUtil::IsWin32(library.GetAddress("GetNASShareBrowseFN", address), 127));
        EXPECT_FALSE(library.GetAddress("NotTheShareBrowseEntry", address).IsError());
        EXPECT_NE(nullptr, address);
    }
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("libNotALibrary.so"), "text");
    CZuLibrary library(true);
    // A file that exists but is no library must be told apart from one that is not there, which
    // gave ENOENT above.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(library.Load(dir.File("libNotALibrary.so"), false), ENOEXEC));

    // The flag starts as true, so the call has to write it. Absence is an answer and not an error,
    // even below a plain file, where the system reports ENOTDIR.
    bool exists = true;
    EXPECT_FALSE(CZuPath::Exists(dir.File("none"), exists).IsError());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(CZuPath::Exists(dir.File("libNotALibrary.so/below"), exists).IsError());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(CZuPath::Exists(dir.File("libNotALibrary.so"), exists).IsError());
    EXPECT_TRUE(exists);
}

TEST(PlatformFilterTerm, MatchesTheWholeCandidate)
{
    CFilterTerm term;
    ASSERT_FALSE(term.LoadRaw("/filer1/vol*").IsError());
    EXPECT_TRUE(term.Matches("/filer1/vol1"));
    EXPECT_FALSE(term.Matches("/filer1/vol/vol1")); // "*" stays within a name
    EXPECT_FALSE(term.Matches("/filer1/vol1/sub"));  // no ancestor rule here
    EXPECT_TRUE(FXErrorUtil::IsWin32(term.LoadRaw(""), 87));
    // After the refused empty pattern the term does not match empty text either.
    EXPECT_FALSE(term.Matches(""));
}

TEST(PlatformEvents, MajorEvent)
{
    // The recorder has to exist before the event is raised, or there would be nothing to look at.
    zutest::CRecordEvents events;
    EvEvent event;
    event << "/m/AutoMnt_1";
    EXPECT_FALSE(event.MajorEvent(0x07000113, 0, 0).IsError());
    ASSERT_EQ(1u, events.Events().size());
    EXPECT_EQ(0x07000113u, events.Events()[0].id);
    // Text streamed into the event arrives as an insertion, in its own element.
    EXPECT_EQ(Texts({"/m/AutoMnt_1"}), events.Events()[0].insertions);
    EXPECT_EQ(0, events.Events()[0].flags);
}

} // namespace
