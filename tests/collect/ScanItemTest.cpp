/*
 * Checks CItem, either read from disk by FromPath or made from a path, the bag of typed values
 * that an item owns, and CProxyItemConsumer, which turns a proxy path into a source path. FromPath
 * reports the entry itself and leaves the pointer empty on failure, while an item made by hand
 * works out its folder from the path unless one is given. A missing key or a wrong type leaves the
 * variable given to the bag's Read as it was, but a failed translation can still change its
 * output.
 */
#include "collect/ProxyItemConsumer.h"
#include "scanengine/Bag.h"
#include "scanengine/Item.h"
#include "testing/TestSupport.h"

#include "FlatCollectTestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(ScanItem, FromPathReadsTheFilesOwnStatus)
{
    zutest::CTempDir dir;
    zutest::WriteFile(dir.File("data.txt"), "12345");
    zutest::WriteFile(dir.File("._data.txt"), "x");
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.File("sub").c_str(), dir.File("link").c_str()), 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.File("data.txt").c_str(), &st), 0);

    CItemPtr file;
    ASSERT_FALSE(CItem::FromPath(dir.File("data.txt"), file).IsError());
    EXPECT_FALSE(file->IsFolder());
    EXPECT_EQ(file->GetFileSize(), 5u);
    EXPECT_EQ(file->GetItemSize(), 5u);
    EXPECT_EQ(file->GetItemPath(), dir.Path());
    EXPECT_EQ(file->GetItemFullPath(), dir.File("data.txt"));
    EXPECT_EQ(file->GetFullyQualifiedItemName(), dir.File("data.txt"));
    // A holds the modification time and B the access time; lstat gives the expected values in
    // whole seconds.
    EXPECT_EQ(file->GetTimeA().AsUnixTime(), st.st_mtime);
    EXPECT_EQ(file->GetChangeTime().AsUnixTime(), st.st_ctime);
    EXPECT_EQ(file->GetTimeB().AsUnixTime(), st.st_atime);
    EXPECT_FALSE(file->IsAppleDoubleFile());
    EXPECT_FALSE(CRawDeviceItem::IsRawDevice(file));
    ASSERT_TRUE(file->GetItemBag());

    CItemPtr companion;
    ASSERT_FALSE(CItem::FromPath(dir.File("._data.txt"), companion).IsError());
    EXPECT_TRUE(companion->IsAppleDoubleFile());

    CItemPtr folder;
    ASSERT_FALSE(CItem::FromPath(dir.File("sub"), folder).IsError());
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_EQ(folder->GetItemSize(), 0u);

    // The link itself, not the folder it points to.
    CItemPtr link;
    ASSERT_FALSE(CItem::FromPath(dir.File("link"), link).IsError());
    EXPECT_FALSE(link->IsFolder());
    // The size of a symbolic link is the length of the target text stored in it, here the full
    // path of "sub".
    EXPECT_EQ(link->GetFileSize(), dir.File("sub").size());

    CItemPtr device;
    ASSERT_FALSE(CItem::FromPath("/dev/null", device).IsError());
    EXPECT_TRUE(CRawDeviceItem::IsRawDevice(device));

    CItemPtr missing;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CItem::FromPath(dir.File("none"), missing), ENOENT));
    EXPECT_FALSE(missing);
}

TEST(ScanItem, NamesFolderAndBagOfAnItemMadeFieldByField)
{
    struct {
        const char* fullPath;
        const char* folder;
    } cases[] = {{"/v/dir/file", "/v/dir"}, {"/top", "/"}, {"/v/dir/", "/v"}, {"relative", ""}, {"a/b", "a"}};
    // The folder is the text before the last name, and a closing slash does not start a new name:
    // "/v/dir/" gives "/v", although the full path keeps its slash. A first-level name gives "/"
    // and a path without a slash gives an empty folder.
    for (const auto& c : cases) {
        CItem item(c.fullPath, false);
        EXPECT_EQ(item.GetItemFullPath(), c.fullPath);
        EXPECT_EQ(item.GetItemPath(), c.folder) << c.fullPath;
        EXPECT_EQ(item.GetFullyQualifiedItemName(), c.fullPath);
    }

    // The qualified name follows the full path until it is set apart, even
    // to an empty text.
    CItem named("/v/name", false);
    named.SetFullyQualifiedItemName("engine:/v/name");
    EXPECT_EQ(named.GetFullyQualifiedItemName(), "engine:/v/name");
    named.SetFullyQualifiedItemName("");
    EXPECT_EQ(named.GetFullyQualifiedItemName(), "");
    EXPECT_EQ(named.GetItemFullPath(), "/v/name");

    // Items of one folder share its path text; each has a bag of its own.
    CItemFolderPtr folder = boost::make_shared<const std::string>("/v");
    CItemPtr first = boost::make_shared<CItem>("/v/a", folder, false);
    CItemPtr second = boost::make_shared<CItem>("/v/b", folder, true);
    // Drops the test's own reference, so the text lives on through the items alone.
    folder.reset();
    EXPECT_EQ(first->GetItemPath(), "/v");
    // Compares addresses: one string serves both items instead of two equal copies.
    EXPECT_EQ(&first->GetItemPath(), &second->GetItemPath());
    // An empty folder pointer makes the item derive the folder from its path; the temporary item
    // lives until the comparison is done.
    EXPECT_EQ(CItem("/v/c", CItemFolderPtr(), false).GetItemPath(), "/v");
    ASSERT_TRUE(first->GetItemBag());
    first->GetItemBag()->Write("DELETED", true);
    EXPECT_TRUE(first->GetItemBag()->Contains("DELETED"));
    EXPECT_EQ(second->GetItemBag()->Size(), 0u);
    EXPECT_NE(first->GetItemBag().get(), second->GetItemBag().get());
}

TEST(ScanItem, BagKeepsTypesAndLeavesDefaultsAlone)
{
    CBag bag;
    bag.Write("PREV_PATH", "/old/name"); // a literal must stay text, not turn into a flag
    bag.Write(SXBagId::idExtentQualifiedFile, true);
    bag.Write(SXBagId::idExtentBackupFileExtentSize, uint64_t(64));

    std::string text = "default";
    EXPECT_FALSE(bag.Read("PREV_PATH", text).IsError());
    EXPECT_EQ(text, "/old/name");
    bool flag = false;
    EXPECT_FALSE(bag.Read(SXBagId::idExtentQualifiedFile, flag).IsError());
    EXPECT_TRUE(flag);
    uint64_t number = 0;
    EXPECT_FALSE(bag.Read(SXBagId::idExtentBackupFileExtentSize, number).IsError());
    EXPECT_EQ(number, 64u);

    // Starts as true so that a Read which reset it to false would be seen. A missing key is no
    // error, so Contains is needed to tell it from a stored value.
    bool absent = true;
    EXPECT_FALSE(bag.Read("DELETED", absent).IsError());
    EXPECT_TRUE(absent);
    EXPECT_FALSE(bag.Contains("DELETED"));
    uint64_t wrongType = 7;
    // 13 is the Win32 code for invalid data: the key exists but holds text.
    EXPECT_TRUE(FXErrorUtil::IsWin32(bag.Read("PREV_PATH", wrongType), 13));
    EXPECT_EQ(wrongType, 7u);
}

TEST(ProxyItemConsumer, TranslatesThroughTheMapperWhenOneIsHeld)
{
    CProxyItemConsumer consumer(3);
    EXPECT_EQ(consumer.GetConsumerId(), 3);
    std::string out;
    // Without a mapper, even a space, a percent code and a bar pass unchanged.
    const std::string odd = "/proxy/a b/%7C|x";
    ASSERT_FALSE(consumer.TranslateToSourcePath(odd, out).IsError());
    EXPECT_EQ(out, odd);

    consumer.SetContentMapper(boost::make_shared<flattest::CPrefixMapper>());
    ASSERT_FALSE(consumer.TranslateToSourcePath("/proxy/x", out).IsError());
    EXPECT_EQ(out, "/host/x");
    CZuError e = consumer.TranslateToSourcePath("/bad/x", out);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(e.GetMessage(), "Failed to convert proxy path to host path, LocalFolder=/bad/x");
    // CPrefixMapper copies the proxy path before it fails, so the output alone looks usable; the
    // error has to be tested.
    EXPECT_EQ(out, "/bad/x");

    consumer.SetContentMapper(ContentMapperAPIPtr());
    ASSERT_FALSE(consumer.TranslateToSourcePath("/proxy/x", out).IsError());
    EXPECT_EQ(out, "/proxy/x");
}
