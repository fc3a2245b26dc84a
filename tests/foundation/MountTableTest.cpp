// The mount-table readers: KxMntTab over a table file the test writes, and
// FXMountTable over the records of the kernel.
#include "config/KxMntTab.h"
#include "foundation/MountTable.h"
#include "testing/ScopedMountTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using zutest::CScopedMountTable;

TEST(KxMntTab, ReadsEveryEntryInTableOrderWithEscapesDecoded)
{
    CScopedMountTable table;
    table.WriteText("# written by hand\n"
                    "/dev/sda1 / ext4 rw,relatime 0 0\n"
                    "\n"
                    "server:/export /mnt/my\\040share nfs rw,hard 0 0\n"
                    "tmpfs\t/run/a\\134b\\011c tmpfs rw 0 0\n"
                    "broken /line\n"
                    "proc /proc proc rw"); // no new line at the end, no dump fields
    std::vector<KxMntTab::Entry> entries(3); // cleared before reading
    ASSERT_FALSE(KxMntTab::getAll(entries).IsError());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].m_device, "/dev/sda1");
    EXPECT_EQ(entries[0].m_dir, "/");
    EXPECT_EQ(entries[0].m_type, "ext4");
    EXPECT_EQ(entries[0].m_options, "rw,relatime");
    EXPECT_EQ(entries[0].m_flag, 0);
    EXPECT_EQ(entries[1].m_dir, "/mnt/my share");
    EXPECT_EQ(entries[2].m_dir, "/run/a\\b\tc");
    EXPECT_EQ(entries[3].m_dir, "/proc");
    EXPECT_EQ(entries[3].m_options, "rw");
}

TEST(KxMntTab, WrittenEntriesReadBackAsTheyWere)
{
    const std::vector<KxMntTab::Entry> written = {
        {"/dev/sdb1", "/data", "xfs", "rw"},
        {"odd\\dev", "/mnt/new\nline", "fuse.x", "ro,user_id=0"},
    };
    CScopedMountTable table(written);
    std::vector<KxMntTab::Entry> entries;
    ASSERT_FALSE(KxMntTab::getAll(entries).IsError());
    ASSERT_EQ(entries.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(entries[i].m_device, written[i].m_device);
        EXPECT_EQ(entries[i].m_dir, written[i].m_dir);
        EXPECT_EQ(entries[i].m_type, written[i].m_type);
        EXPECT_EQ(entries[i].m_options, written[i].m_options);
    }
}

TEST(KxMntTab, UnreadableTableIsAnErrnoErrorAndAnEmptyList)
{
    CScopedMountTable table({{"/dev/sda1", "/", "ext4", "rw"}});
    std::vector<KxMntTab::Entry> entries;

    ASSERT_EQ(unlink(table.Path().c_str()), 0);
    CZuError e = KxMntTab::getAll(entries);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(e.AsString().find(table.Path()), std::string::npos);

    entries.resize(2);
    ASSERT_EQ(mkdir(table.Path().c_str(), 0700), 0); // a folder in place of the table
    e = KxMntTab::getAll(entries);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EISDIR)) << e.AsString();
    EXPECT_TRUE(entries.empty());
    rmdir(table.Path().c_str());
}

TEST(KxMntTab, ScopeEndRestoresTheMachineTable)
{
    {
        CScopedMountTable table;
        EXPECT_EQ(KxMntTab::GetTableFile(), table.Path());
    }
    EXPECT_EQ(KxMntTab::GetTableFile(), "/proc/self/mounts");
}

// The records the mount judgement reads besides the tables, as the kernel
// writes them.
TEST(FXMountTable, AnOverlaysLayersAreItsPathsDecoded)
{
    using Paths = std::vector<std::string>;
    EXPECT_EQ(Paths({"/l1", "/l:2", "/l 3", "/up", "/work"}),
              FXMountTable::OverlayLayers("rw,relatime,lowerdir=/l1:/l\\0722:/l\\0403,upperdir=/up,workdir=/work,"
                                          "redirect_dir=on"));
    EXPECT_EQ(Paths({"/a:b", "/c", "/d", "/e"}),
              FXMountTable::OverlayLayers("lowerdir=/a\\:b::/c,lowerdir+=/d,datadir+=/e,index=off"));
    EXPECT_EQ(Paths(), FXMountTable::OverlayLayers("rw,lowerdirs=/x,upper=/y,context=\"lowerdir=/z\""));
}

TEST(FXMountTable, DeviceNumbersAndNamesOfSys)
{
    struct SCase {
        const char* text;
        bool parsed;
        unsigned major, minor;
    };
    const SCase numbers[] = {
        {"7:0\n", true, 7, 0},    {"259:1048575", true, 259, 1048575}, {"4096:0\n", false, 0, 0},
        {"8:1048576", false, 0, 0}, {"8:\n", false, 0, 0},              {":1", false, 0, 0},
        {"8:1\n\n", false, 0, 0}, {"-8:1", false, 0, 0},               {"8 :1", false, 0, 0},
    };
    for (const SCase& c : numbers) {
        SCOPED_TRACE(c.text);
        unsigned major = 99, minor = 99;
        EXPECT_EQ(c.parsed, FXMountTable::ParsedDeviceNumber(c.text, major, minor));
        if (c.parsed) EXPECT_EQ(c.major * 1000000 + c.minor, major * 1000000 + minor);
    }
    EXPECT_EQ("loop3", FXMountTable::DeviceName("MAJOR=7\nMINOR=3\nDEVNAME=loop3\nDEVTYPE=disk\n"));
    EXPECT_EQ("mapper/x", FXMountTable::DeviceName("DEVNAME=mapper/x"));
    for (const char* uevent : {"MAJOR=7\n", "XDEVNAME=loop3\n", "DEVNAME=\n", "DEVNAME=../sda\n", "DEVNAME=a/../../b\n",
                               "DEVNAME=/dev/sda\n"})
        EXPECT_EQ("", FXMountTable::DeviceName(uevent)) << uevent;
}
