// The Caché browse as client services call it: HandleEpicBrowse looked up by
// name with dlsym in the built library, against the fake ccontrol.
#include "platform/Unix/CacheDB.h"

#include "foundation/ZuLibrary.h"
#include "messages/MachineBrowseMessages.h"
#include "messages/SolrMessages.h"
#include "testing/FakeCommands.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

// Must match the signature of the exported function exactly: a lookup by name checks no types, so
// a mismatch would surface only as undefined behaviour in the call.
typedef int (*HandleEpicBrowseFn)(CNMessageBase*, CNMessageBase*, App::GenericResp*, CZuError&);

// One line in the form the fake ccontrol prints for an instance, fields separated by "^". The
// tests vary only the first two, name and directory; the others are fixed filler.
std::string QlistLine(const std::string& name, const std::string& dir)
{
    return name + "^" + dir + "^2018.1^running^cache.cpf^1972^57772^62972^ok^Cache^";
}

// Builds an expected item. Without a display name the field is left unset, not set to an empty
// text.
App::MachineBrowseItem Item(long long isRoot, const std::string& name, const char* display = nullptr)
{
    App::MachineBrowseItem item;
    item.setint64(App::MachineBrowseItem::FIELD_IS_ROOT, isRoot);
    item.setstring(App::MachineBrowseItem::FIELD_NAME, name);
    if (display != nullptr) item.setstring(App::MachineBrowseItem::FIELD_DISPLAY_NAME, display);
    return item;
}

class CacheDBBrowseTest : public ::testing::Test {
protected:
    // The steps depend on each other: the address of GetInstances yields the file it was loaded
    // from, that file is loaded, and the entry is then looked up in it. An ASSERT that fails here
    // keeps the test body from running.
    void SetUp() override
    {
        // The library this program runs with, found as a service finds it:
        // by its file, then the entry by name.
        Dl_info info;
        // dladdr returns zero on failure, unlike most calls of its kind.
        ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&GetInstances), &info));
        ASSERT_NE(nullptr, info.dli_fname);
        m_libraryPath = info.dli_fname;
        // Fails if GetInstances was linked into the test program itself, because the browse would
        // then not come from the built library.
        ASSERT_NE(std::string::npos, m_libraryPath.find("libfsscan.so")) << m_libraryPath;
        CZuError e = m_library.Load(m_libraryPath, false);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        e = m_library.GetAddress("HandleEpicBrowse", m_browse);
        ASSERT_FALSE(e.IsError()) << e.AsString();
    }
    // A null path leaves the request's path field unset, which differs from an empty path. The
    // entry returns 0 even when it fails, so the outcome is read from the error argument.
    CZuError Browse(const std::string* path, CNMessageBase* response)
    {
        App::MachineBrowseReq request;
        if (path != nullptr) request.setstring(App::MachineBrowseReq::FIELD_PATH, *path);
        App::GenericResp generic;
        CZuError error = CZuError::Success();
        EXPECT_EQ(0, m_browse(&request, response, &generic, error));
        return error;
    }
    CNMessageList Items(CNMessageBase& response)
    {
        CNMessageList* items = response.getlistobject(App::MachineBrowseResp::FIELD_ITEMS, false);
        // A response that never received a list counts as an empty one, so tests can compare
        // without a null check.
        return items != nullptr ? *items : CNMessageList();
    }

    zutest::CScopedFakeCommands m_fake;
    std::string m_libraryPath;
    CZuLibrary m_library;
    // Points into the library loaded through m_library and is set last in SetUp.
    HandleEpicBrowseFn m_browse = nullptr;
};

TEST_F(CacheDBBrowseTest, RootHoldsTheCacheMonikerWithoutAnyCommand)
{
    App::MachineBrowseResp response;
    const std::string root = "/";
    ASSERT_FALSE(Browse(&root, &response).IsError());
    // The second call with the same response shows that items are appended: the list then holds
    // the moniker twice.
    ASSERT_FALSE(Browse(&root, &response).IsError());
    CNMessageList expected = {Item(1, "%CACHEDB%", "CACHEDB"), Item(1, "%CACHEDB%", "CACHEDB")};
    EXPECT_EQ(expected, Items(response));
    EXPECT_TRUE(m_fake.Calls("ccontrol").empty());
}

TEST_F(CacheDBBrowseTest, OtherPathsListTheInstancesInNameOrder)
{
    zutest::SFakeAnswer answer;
    // PROD is printed before DEV on purpose, so that the expected order can only come from
    // sorting.
    answer.out = QlistLine("PROD", "/p") + "\n" + QlistLine("DEV", "/d") + "\n";
    m_fake.Script("ccontrol", 0, answer);
    App::MachineBrowseResp response;
    // An item already in the response has to stay in front of those the browse adds.
    CNMessageList items = {Item(7, "earlier")};
    response.setlistobject(App::MachineBrowseResp::FIELD_ITEMS, items);
    // The moniker path and the empty path both list the instances. Two rounds of two give four new
    // items behind the earlier one.
    for (const std::string path : {"/%CACHEDB%", ""}) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(Browse(&path, &response).IsError());
    }
    CNMessageList expected = {Item(7, "earlier"), Item(0, "DEV"), Item(0, "PROD"), Item(0, "DEV"), Item(0, "PROD")};
    EXPECT_EQ(expected, Items(response));
    // One command ran per browse, so the first list was not reused for the second. The recorded
    // arguments do not include the program name.
    ASSERT_EQ(2u, m_fake.Calls("ccontrol").size());
    EXPECT_EQ(std::vector<std::string>{"qlist"}, m_fake.Calls("ccontrol")[0].argv);

    // A machine whose Caché lists nothing adds nothing.
    answer.out = "";
    // Empty output with a successful status is no error, and the list keeps its five items.
    m_fake.Script("ccontrol", 0, answer);
    const std::string path = "/x";
    ASSERT_FALSE(Browse(&path, &response).IsError());
    EXPECT_EQ(expected, Items(response));
}

TEST_F(CacheDBBrowseTest, FailedInstanceListReachesTheCallerWithBothLocations)
{
    zutest::SFakeAnswer answer;
    answer.err = "ccontrol: not installed";
    // The exit status becomes the integer code of the error, and the error output appears in the
    // second pair of brackets of the message.
    answer.status = 2;
    m_fake.Script("ccontrol", 0, answer);
    App::MachineBrowseResp response;
    const std::string path = "/x";
    CZuError e = Browse(&path, &response);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 2)) << e.AsString();
    EXPECT_EQ("ccontrol qlist failed, could not retrieve list of Instances [][ccontrol: not installed]",
              e.GetMessage());
    std::vector<std::string> functions;
    for (const FXErrorFrame& frame : e.GetDetails()->frames)
        functions.push_back(frame.location.GetFunction());
    // The frames run from the innermost outwards: the class method is at index 1 and the exported
    // function at index 2. The test at position 0 tells the free function from the method of the
    // same name, whose text has a class in front.
    ASSERT_EQ(3u, functions.size());
    EXPECT_NE(std::string::npos, functions[1].find("CacheDBMgrBrowse::HandleEpicBrowse"));
    EXPECT_EQ(0u, functions[2].find("int HandleEpicBrowse("));
    EXPECT_TRUE(Items(response).empty());
}

TEST_F(CacheDBBrowseTest, InvalidArguments)
{
    App::MachineBrowseReq request, noPath;
    request.setstring(App::MachineBrowseReq::FIELD_PATH, "/");
    App::MachineBrowseResp response, badResponse;
    // A text stored where the item list belongs makes fetching the list fail, which is the last
    // case below.
    badResponse.setstring(App::MachineBrowseResp::FIELD_ITEMS, "not a list");
    App::GenericResp generic;
    struct Case {
        const char* name;
        CNMessageBase* request;
        CNMessageBase* response;
        App::GenericResp* generic;
        int err;
        std::string message;
    };
    // The order of the checks shows in the rows: with everything null the message is about the
    // replies, so these are tested before the request. The path is looked at only once all three
    // pointers are present.
    const Case cases[] = {
        {"all null", nullptr, nullptr, nullptr, 22,
         "Invalid argument passed to HandleEpicBrowse (machineBrowseResp==NULL || genericResp==NULL)"},
        {"no generic reply", &request, &response, nullptr, 22,
         "Invalid argument passed to HandleEpicBrowse (machineBrowseResp==NULL || genericResp==NULL)"},
        {"no request", nullptr, &response, &generic, 22,
         "Invalid argument passed to HandleEpicBrowse (MachineBrowseReq == NULL)"},
        {"no path", &noPath, &response, &generic, 22, "HandleEpicBrowse, MachineBrowseReq incoming path not set"},
        {"no item list", &request, &badResponse, &generic, 14, "HandleEpicBrowse::getBrowseItems failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuError e = CZuError::Success();
        // Bad arguments are also reported through the error alone, with a return value of 0.
        EXPECT_EQ(0, m_browse(c.request, c.response, c.generic, e));
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, c.err)) << e.AsString();
        EXPECT_EQ(c.message, e.GetMessage());
    }
    // The response shared by several cases must have gained no item, and no case may have got as
    // far as running ccontrol.
    EXPECT_TRUE(Items(response).empty());
    EXPECT_TRUE(m_fake.Calls("ccontrol").empty());
}

} // namespace
