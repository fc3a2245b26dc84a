/*
 * Checks the Unix moniker resolver and the public resolver in front of it. The general expansion
 * hands each tested entry back untouched, even one with a well-known-folder moniker. Such monikers
 * are expanded only by a separate call, which CWkfResolver reaches after pointing the folder
 * provider at a small tree of home folders. The tests of the general path start with filled lists
 * to show that results are appended.
 */
#include "ContentTestSupport.h"
#include "content/MonikerResolver.h"
#include "content/Unix/UnixMonikerResolverPrivate.h"
#include "fssubclientcfg/WellKnownFolder.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using contenttest::Contents;
using contenttest::HasMessage;
using contenttest::Item;

namespace {

// The home folders h1 and h2, of which only h2 holds docs/report.txt. The
// provider's home list is made once per process, so every test that expands
// a well-known-folder moniker points the provider at this one tree.
const std::string& HomeRoot()
{
    // Static, so the tree outlives the test that first asks for it and the provider's home list
    // stays valid for later tests.
    static zutest::CTempDir root;
    static bool laidOut = false;
    if (!laidOut) {
        // Parents come before their children because mkdir creates one level at a time.
        for (const char* d : {"h1", "h1/docs", "h2", "h2/docs"}) mkdir(root.File(d).c_str(), 0755);
        zutest::WriteFile(root.File("h2/docs/report.txt"), "r");
        laidOut = true;
    }
    return root.Path();
}

class CWkfResolver : public CUnixMonikerResolverPrivate {
public:
    CZuError Expand(const CContentItemPtr& item, CContentItemList& output)
    {
        // The home root has to be set before the expansion, as the provider takes its home list
        // from it.
        zutest::CScopedSettings settings;
        settings.Set(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, HomeRoot());
        return ExpandWKFMoniker(item, output);
    }
};

} // namespace

TEST(UnixMonikerResolver, EveryEntryPassesThroughAsTheSameObject)
{
    CUnixMonikerResolverPrivate resolver;
    for (const char* content : {"/data/projects", "", "<WKF,docs>/report.txt", "/<WKF,docs>", "<EV,HOME>"}) {
        SCOPED_TRACE(content);
        // Even text with a complete WKF moniker is not reported as one, which fits the
        // pass-through below.
        EXPECT_FALSE(resolver.IsWKFItem(content));
        CContentItemPtr item = Item(content);
        CContentItemList output{Item("/before")};
        CContentItemList options;
        ASSERT_FALSE(resolver.ExpandMonikers(0, item, 0, output, options).IsError());
        ASSERT_EQ(output.size(), 2u);
        EXPECT_EQ(output.back(), item);
        EXPECT_TRUE(options.empty());
    }
    EXPECT_TRUE(resolver.GetUserProfileFolderTable().empty());
}

TEST(UnixMonikerResolver, WellKnownFolderMonikerGivesOneNewItemPerHomeWhereItExists)
{
    zutest::CCaptureLog log(7);
    CWkfResolver resolver;
    CContentItemPtr entry = Item("<wkf,docs>/report.txt");
    CContentItemList output;
    ASSERT_FALSE(resolver.Expand(entry, output).IsError());
    EXPECT_EQ(Contents(output), (std::vector<std::string>{HomeRoot() + "/h2/docs/report.txt"}));
    // Unlike the engine's substitutions, these items have no origin and do not share the entry's
    // context.
    EXPECT_FALSE(output.front()->GetContentOrigin());
    EXPECT_NE(output.front()->GetContext(), entry->GetContext());
    EXPECT_TRUE(log.Writer().Contains("Path [" + HomeRoot() + "/h1/docs/report.txt] doesnt exist"));

    // A wildcard pattern is tested by its home folder only.
    output.clear();
    // The folder h1/docs holds no text file but is still returned. The slash before the moniker is
    // dropped and does not appear in the results.
    ASSERT_FALSE(resolver.Expand(Item("/<WKF,docs>/*.txt"), output).IsError());
    EXPECT_EQ(Contents(output), (std::vector<std::string>{HomeRoot() + "/h1/docs/*.txt", HomeRoot() + "/h2/docs/*.txt"}));
}

// The message quotes the whole entry, including any leading slash, and no partial result is added.
TEST(UnixMonikerResolver, WellKnownFolderMonikerWithoutItsCloseIsRefused)
{
    CWkfResolver resolver;
    for (const char* content : {"<WKF,docs", "<WKF,", "/<WKF,"}) {
        SCOPED_TRACE(content);
        CContentItemList output;
        CZuError e = resolver.Expand(Item(content), output);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774));
        EXPECT_TRUE(HasMessage(e, std::string("Invalid WKF PATTERN [") + content + "]")) << e.AsString();
        EXPECT_TRUE(output.empty());
    }
}

TEST(MonikerResolver, HandsBackThePlatformsItemsAfterWhatTheListsHeld)
{
    CMonikerResolver resolver;
    CContentItemPtr item = Item("/home/user/data");
    CContentItemList output{Item("/a"), Item("/b")};
    CContentItemList options{Item("BIF,x")};
    ASSERT_FALSE(resolver.ExpandMonikers(item, output, options).IsError());
    EXPECT_EQ(Contents(output), (std::vector<std::string>{"/a", "/b", "/home/user/data"}));
    EXPECT_EQ(output.back(), item);
    EXPECT_EQ(Contents(options), (std::vector<std::string>{"BIF,x"}));

    // The overload without an options list must give the same item and log nothing for a plain
    // path.
    zutest::CCaptureLog log(1);
    CContentItemList one;
    ASSERT_FALSE(resolver.ExpandMonikers(item, one).IsError());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front(), item);
    EXPECT_TRUE(log.Writer().Texts().empty());

    std::list<std::string> names{"kept"};
    // Succeeds without adding a name, in line with the empty profile folder table of the Unix
    // resolver.
    ASSERT_FALSE(resolver.GetUserProfileFolderNames(names).IsError());
    EXPECT_EQ(names, (std::list<std::string>{"kept"}));
}
