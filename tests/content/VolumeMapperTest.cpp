// The volume mapper (source volumes to a proxy's local paths): key order,
// conversions both ways, the remembered key, mount directories and the
// buffer forms.
#include "content/Unix/ContentMapper.h"

#include "testing/ScopedMountTable.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Keys(const CContentMapper::KeyList& keys)
{
    return std::vector<std::string>(keys.begin(), keys.end());
}

std::string ToLocal(CContentMapper& m, const std::string& path)
{
    // The marker stays visible if a conversion returns 0 without writing its output, so such a
    // call fails the comparison that follows.
    std::string out = "unset";
    EXPECT_EQ(m.MakeProxyPathFromHostPath(path, out), 0);
    return out;
}

std::string ToSource(CContentMapper& m, const std::string& path)
{
    std::string out = "unset";
    EXPECT_EQ(m.MakeHostPathFromProxyPath(path, out), 0);
    return out;
}

} // namespace

TEST(CContentMapper, ConvertsBothWaysUnderTheMostSpecificKey)
{
    CContentMapper m;
    // The sides are given with and without a closing slash; the mapper stores both with one, which
    // is what lets a key match whole components.
    m.SetSourceToLocalMap({{"/data", "/mnt/snap"}, {"/data/vol1/", "/mnt/v1"}, {"/opt", "/mnt/opt"}});
    // Keys come back in descending string order. That puts "/data/vol1/" ahead of its own prefix
    // "/data/", so a walk that stops at the first match finds the most specific key.
    EXPECT_EQ(Keys(m.GetSourceKeys()), (std::vector<std::string>{"/opt/", "/data/vol1/", "/data/"}));
    // The local keys have an order of their own: "/mnt/v1/" comes first by its text, not because
    // its source key is the longer one.
    EXPECT_EQ(Keys(m.GetLocalKeys()), (std::vector<std::string>{"/mnt/v1/", "/mnt/snap/", "/mnt/opt/"}));

    struct Row {
        const char* in;
        const char* local;
    } rows[] = {
        {"/data/dir/f", "/mnt/snap/dir/f"},
        {"/data", "/mnt/snap"},
        {"/data/", "/mnt/snap"},
        {"/data/vol1/x", "/mnt/v1/x"},
        {"/database/x", "/database/x"}, // a key matches whole components only
        {"/other/", "/other/"},         // no key: back exactly as it came
        {"", ""},
    };
    // "/data" matches the key "/data/" although it lacks the slash, and a converted path loses its
    // closing slash: both "/data" and "/data/" give "/mnt/snap". A path without a key, such as
    // "/other/", keeps its slash.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(ToLocal(m, r.in), r.local);
    }
    EXPECT_EQ(ToSource(m, "/mnt/snap/dir/f"), "/data/dir/f");
    EXPECT_EQ(ToSource(m, "/mnt/v1/x"), "/data/vol1/x");
    EXPECT_EQ(ToSource(m, "/mnt/other"), "/mnt/other");
}

TEST(CContentMapper, AnUnsetOrEmptyMapLeavesPathsAlone)
{
    CContentMapper unset;
    EXPECT_EQ(ToLocal(unset, "/a/b"), "/a/b");
    // The closing slash survives here because no key matched; trimming belongs to a conversion,
    // not to the lookup.
    EXPECT_EQ(ToSource(unset, "/a/b/"), "/a/b/");
    CContentMapper empty;
    empty.SetSourceToLocalMap({});
    EXPECT_EQ(ToLocal(empty, "/a/b"), "/a/b");
    EXPECT_TRUE(empty.GetSourceToLocalMap().empty());
}

TEST(CContentMapper, RootMappingKeepsPathsAlreadyLocal)
{
    CContentMapper m;
    m.SetSourceToLocalMap({{"/", "/mnt/r"}});
    EXPECT_EQ(ToLocal(m, "/etc/x"), "/mnt/r/etc/x");
    // A path that already lies under the local side is returned as it is. The key "/" matches it
    // too, so without this rule it would become "/mnt/r/mnt/r/etc/x".
    EXPECT_EQ(ToLocal(m, "/mnt/r/etc/x"), "/mnt/r/etc/x");
    EXPECT_EQ(ToSource(m, "/mnt/r/etc/x"), "/etc/x");
    EXPECT_EQ(ToSource(m, "/mnt/r"), ""); // the root's "/" is the closing one removed
}

TEST(CContentMapper, DropsEmptySidesAndReportsDuplicates)
{
    zutest::CCaptureLog log(3);
    CContentMapper m;
    // The first and last pair have an empty side and are dropped. "/a" and "/a/" differ as input
    // keys but become the same key once the closing slash is added.
    m.SetSourceToLocalMap({{"", "/x"}, {"/a", "/one"}, {"/a/", "/two"}, {"/b", ""}});
    EXPECT_TRUE(log.Writer().Contains("MAP []=>[/x] has empty element. Ignoring"));
    EXPECT_TRUE(log.Writer().Contains("MAP [/b]=>[] has empty element. Ignoring"));
    EXPECT_TRUE(log.Writer().Contains("The source path has duplicate elements"));
    // The local sides "/one" and "/two" differ, so the two directions are examined for duplicates
    // separately.
    EXPECT_FALSE(log.Writer().Contains("The local path has duplicate elements"));
    // The key list keeps both copies of the duplicate while the map holds one entry, so the two
    // sizes may differ.
    EXPECT_EQ(Keys(m.GetSourceKeys()), (std::vector<std::string>{"/a/", "/a/"}));
    // "/a" sorts before "/a/" in the input map, so the later pair's value stands.
    EXPECT_EQ(m.GetSourceToLocalMap(), (CContentMapper::Map{{"/a/", "/two/"}}));
    EXPECT_EQ(ToLocal(m, "/a/f"), "/two/f");
}

TEST(CContentMapper, NestedSourceKeysTurnTheCacheOffForGood)
{
    zutest::CCaptureLog log(0);
    CContentMapper m;
    // Neither source key is a prefix of the other, so a remembered key cannot hide a better one.
    m.SetSourceToLocalMap({{"/data", "/l/d"}, {"/opt", "/l/o"}});
    EXPECT_TRUE(m.IsCacheEnabled());
    EXPECT_TRUE(log.Writer().Contains("ContentMapper cache: Enabled"));

    // "/data/" is now a prefix of "/data/vol1/". A remembered "/data/" would also match
    // "/data/vol1/a" and turn it into "/l/d/vol1/a" instead of "/l/v/a".
    m.SetSourceToLocalMap({{"/data", "/l/d"}, {"/data/vol1", "/l/v"}});
    EXPECT_FALSE(m.IsCacheEnabled());
    EXPECT_TRUE(log.Writer().Contains(
        "ContentMapper cache is disabled because there are nested mountpoints in source volume list"));
    EXPECT_TRUE(log.Writer().Contains("ContentMapper cache: Disabled"));
    // Without the cache the specific key wins even right after the general one.
    EXPECT_EQ(ToLocal(m, "/data/a"), "/l/d/a");
    EXPECT_EQ(ToLocal(m, "/data/vol1/a"), "/l/v/a");

    // This map has no nesting, yet the cache stays off: a new map on the same object does not turn
    // it on again. A fresh mapper is needed for that.
    m.SetSourceToLocalMap({{"/x", "/y"}});
    EXPECT_FALSE(m.IsCacheEnabled());
}

TEST(CContentMapper, RememberedKeyServesARunOfPaths)
{
    CContentMapper m;
    m.SetSourceToLocalMap({{"/a", "/la"}, {"/b", "/lb"}});
    // The first path settles on the key "/b/", and the next one falls under the same key. Only the
    // results are compared here, so they must be the same with or without the remembered key.
    EXPECT_EQ(ToLocal(m, "/b/1"), "/lb/1");
    EXPECT_EQ(ToLocal(m, "/b/2"), "/lb/2");
    EXPECT_EQ(ToLocal(m, "/a/1"), "/la/1"); // a miss of the remembered key walks the list
    // The other direction matches against the local keys, so the source key used just before must
    // not influence it.
    EXPECT_EQ(ToSource(m, "/lb/3"), "/b/3");
}

TEST(CContentMapper, MountDirectoriesJoinARootMappingOnlyWhenAsked)
{
    // The table holds the root itself, two mounts outside the mapping's local side and one below
    // it, "/mnt/r/nfs", so each kind can be followed through the map.
    zutest::CScopedMountTable table({{"/dev/sda1", "/", "ext4", "rw"},
                                     {"/dev/sdb1", "/home", "ext4", "rw"},
                                     {"server:/x", "/mnt/r/nfs", "nfs", "rw"},
                                     {"tmpfs", "/run", "tmpfs", "rw"}});
    {
        CContentMapper m;
        m.SetSourceToLocalMap({{"/", "/mnt/r"}});
        EXPECT_EQ(ToLocal(m, "/home/u/f"), "/mnt/r/home/u/f"); // setting absent
    }
    // The same root mapping is tried with the setting absent, "0" and "1"; the first two leave the
    // mount table out of the map.
    zutest::CScopedSettings settings;
    settings.Set("FileSystemAgent", "nEnableRootVolumeMapperMounts", "0");
    {
        CContentMapper m;
        m.SetSourceToLocalMap({{"/", "/mnt/r"}});
        EXPECT_EQ(m.GetSourceToLocalMap().size(), 1u);
    }
    settings.Set("FileSystemAgent", "nEnableRootVolumeMapperMounts", "1");
    zutest::CCaptureLog log(3);
    CContentMapper m;
    m.SetSourceToLocalMap({{"/", "/mnt/r"}});
    EXPECT_TRUE(log.Writer().Contains("nEnableRootVolumeMapperMounts: Local mount table IS added to the mapper"));
    EXPECT_TRUE(log.Writer().Contains(" [/home/] <=> [/home/]"));
    // Each mount directory is mapped to itself. The mount at "/" does not replace the given entry,
    // which still leads to "/mnt/r/".
    EXPECT_EQ(m.GetSourceToLocalMap(), (CContentMapper::Map{{"/", "/mnt/r/"},
                                                            {"/home/", "/home/"},
                                                            {"/mnt/r/nfs/", "/mnt/r/nfs/"},
                                                            {"/run/", "/run/"}}));
    // "/home/" is more specific than "/", so the path stays where it is; before the mounts joined,
    // the same path became "/mnt/r/home/u/f".
    EXPECT_EQ(ToLocal(m, "/home/u/f"), "/home/u/f");
    EXPECT_EQ(ToLocal(m, "/home"), "/home");
    EXPECT_EQ(ToLocal(m, "/homeother/x"), "/mnt/r/homeother/x"); // whole components only
    EXPECT_EQ(ToLocal(m, "/etc/x"), "/mnt/r/etc/x");
    EXPECT_FALSE(m.IsCacheEnabled()); // the root is an ancestor of every mount

    // An unreadable table is logged and the root mapping still serves.
    table.WriteText("");
    // The setting is still "1" here, so the new mapper does try to read the table and finds no
    // file.
    ASSERT_EQ(unlink(table.Path().c_str()), 0);
    CContentMapper without;
    without.SetSourceToLocalMap({{"/", "/mnt/r"}});
    EXPECT_TRUE(log.Writer().Contains("KxMntTab::getAll failed."));
    EXPECT_EQ(ToLocal(without, "/home/u"), "/mnt/r/home/u");
}

TEST(CContentMapper, BufferFormsNeedRoomForTheNul)
{
    CContentMapper m;
    m.SetSourceToLocalMap({{"/data", "/mnt/snap"}});
    const std::string expected = "/mnt/snap/f"; // 11 bytes
    char buffer[32];
    // The fill shows whether a refused call touched the buffer.
    memset(buffer, 'x', sizeof(buffer));
    // The size counts the closing NUL: 11 characters need 12 bytes, so 11 is refused with -1 and
    // the buffer keeps its first byte, while 12 is just enough.
    EXPECT_EQ(m.MakeProxyPathFromHostPath("/data/f", buffer, 11), -1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(m.MakeProxyPathFromHostPath("/data/f", buffer, 12), 0);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(m.MakeHostPathFromProxyPath("/mnt/snap/f", buffer, 32), 0);
    EXPECT_STREQ(buffer, "/data/f");
}

TEST(CContentMapper, ProxyListOperationsAreEmpty)
{
    CContentMapper m;
    EXPECT_TRUE(m.initialize("anything"));
    // An entry put in beforehand shows that the calls succeed without clearing the list or adding
    // to it.
    std::list<std::string> paths{"kept"};
    EXPECT_FALSE(m.GetHostPathsForDirChange(paths).IsError());
    EXPECT_FALSE(m.GetHostPathList(paths).IsError());
    EXPECT_FALSE(m.GetProxyPathList(paths).IsError());
    EXPECT_EQ(paths, std::list<std::string>{"kept"});
}
