// The mount-table readers: KxMntTab over a table file the test writes, and
// FXMountTable over the records of the kernel.
#include "config/KxMntTab.h"
#include "foundation/MountInfo.h"
#include "foundation/MountTable.h"
#include "testing/ScenarioProcess.h"
#include "testing/ScopedMountTable.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using zutest::CScopedMountTable;

namespace {

// A scenario of this file in a mount namespace of its own, with a private
// /tmp.
void RunMountTableScenario(const char* name)
{
    zutest::SScenarioOptions options;
    options.privateTmp = true;
    zutest::SScenarioResult r = zutest::RunScenario(std::string("DISABLED_MountTableScenario.") + name, options);
    if (r.skipped) GTEST_SKIP() << r.skipReason;
    EXPECT_TRUE(r.passed) << r.output;
}

} // namespace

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
// An overlay's options as the kernel prints them (these from its own
// output), and forms it never prints, which are refused rather than read
// some way that may not be the overlay's.
TEST(FXMountTable, AnOverlaysLayersAreReadAsTheKernelWritesThem)
{
    using Paths = std::vector<std::string>;
    struct SCase {
        const char* options;
        Paths layers; // none: refused
    };
    const SCase cases[] = {
        // A legacy lowerdir is the mounter's text, its ":" and "\" escaped
        // by a "\" that the table shows as \134; upperdir and workdir are
        // one path each, ":" and '"' raw in them.
        {"rw,lowerdir=/m/l\\134:c:/m/l\\134\\134b:/m/l\"q:/m/l\\134\\054m,upperdir=/m/u:1,workdir=/m/w:1,uuid=on",
         {"/m/l:c", "/m/l\\b", "/m/l\"q", "/m/l,m", "/m/u:1", "/m/w:1"}},
        {"ro,lowerdir=/m/l\\040sp:/m/l\\011tab:/m/l\\012nl", {"/m/l sp", "/m/l\ttab", "/m/l\nnl"}},
        {"ro,lowerdir=/m/lo1::/m/lo2::/m/lo3", {"/m/lo1", "/m/lo2", "/m/lo3"}},
        {"rw,lowerdir=/m/lo1,upperdir=/m/u\\134\\1342,workdir=/m/w\"3,uuid=on", {"/m/lo1", "/m/u\\2", "/m/w\"3"}},
        {"rw,lowerdir=lo1:lo2,upperdir=u5,workdir=w5,uuid=on", {"lo1", "lo2", "u5", "w5"}}, // the judgement refuses
        {"ro,lowerdir=/m/a\\054b:/m/c", {"/m/a,b", "/m/c"}}, // a comma that fsconfig gave raw
        // lowerdir+= and datadir+= are one path each, as given.
        {"rw,lowerdir+=/m/l:c,lowerdir+=/m/l\\134b,lowerdir+=/m/l\"q,lowerdir+=/m/l\\054m,datadir+=/m/d:1,"
         "datadir+=/m/d\\1342,upperdir=/m/u:1,workdir=/m/w:1",
         {"/m/l:c", "/m/l\\b", "/m/l\"q", "/m/l,m", "/m/d:1", "/m/d\\2", "/m/u:1", "/m/w:1"}},
        // A security module's options come first, a quoted one maybe with
        // commas.
        {"rw,context=\"system_u:object_r:tmp_t:s0:c1,c2\",lowerdir=/m/a,upperdir=/m/u,workdir=/m/w",
         {"/m/a", "/m/u", "/m/w"}},
        {"rw,context=\"x,lowerdir=/m/evil\",lowerdir=/m/a", {}},
        // Escapes the kernel never writes, and layer texts overlayfs would
        // not have taken.
        {"ro,lowerdir=/m/l\\0722:/m/b", {}},
        {"ro,lowerdir=/m/l\\:2:/m/b", {}},
        {"ro,lowerdir+=/m/a\\13", {}},
        {"ro,lowerdir+=/m/a\\", {}},
        {"ro,lowerdir=/m/a\\134", {}}, // a lone "\" at its end
        {"rw,lowerdir=/m/a,upperdir=/m/u\\134,workdir=/m/w", {}},
        {"ro,lowerdir=/m/a:::/m/b", {}},
        {"ro,lowerdir=:/m/a:/m/b", {}},
        {"ro,lowerdir=/m/a:/m/b:", {}},
        {"ro,lowerdir=/m/a::/m/b:/m/c", {}},
        {"ro,lowerdir=/m/a,lowerdir=/m/b", {}},
        {"ro,lowerdir=/m/a,lowerdir+=/m/b", {}},
        {"ro,datadir+=/m/a,lowerdir+=/m/b", {}},
        {"ro,datadir+=/m/a", {}},
        {"ro,lowerdir+=", {}},
        {"rw,lowerdir=/m/a,upperdir=/m/u", {}},
        {"rw,lowerdir=/m/a,upperdir=/m/u,workdir=/m/w,upperdir=/m/v,workdir=/m/x", {}},
        {"rw,lowerdirs=/x,upper=/y,context=\"lowerdir=/z\"", {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.options);
        std::string why = "kept";
        EXPECT_EQ(c.layers, FXMountTable::OverlayLayers(c.options, &why));
        EXPECT_EQ(c.layers.empty(), !why.empty()) << why;
    }
    EXPECT_EQ(Paths(), FXMountTable::OverlayLayers(std::string("ro,lowerdir+=/m/a\0/b", 20)));
}

// An escape at the end of a field (or of a layer within one) is decoded
// there and no further, and what it decodes to parts nothing.
TEST(FXMountTable, AnEscapeAtAFieldsEndIsDecodedWithinIt)
{
    const std::pair<const char*, const char*> fields[] = {
        {"/a\\", "/a\\"},        {"/a\\0", "/a\\0"},       {"/a\\13", "/a\\13"},   {"/a\\134", "/a\\"},
        {"/a\\1340", "/a\\0"},   {"/a\\134040", "/a\\040"}, {"/a\\040", "/a "},     {"/a\\400", "/a\\400"},
        {"\\134\\134", "\\\\"},  {"/a\\13\\", "/a\\13\\"},
    };
    for (const auto& f : fields) EXPECT_EQ(f.second, FXMountTable::Decoded(f.first)) << f.first;

    const std::vector<FXMountTable::SMount> mounts =
        FXMountTable::Parsed("36 22 0:40 / /m\\040 rw - tmpfs s\\134 rw,size=4k\n"
                             "37 22 0:41 / /n\\134 rw shared:3 - tmpfs \\040 rw\n"
                             "38 22 0:42 / /o\\13 rw - tmpfs t\\0");
    ASSERT_EQ(3u, mounts.size());
    EXPECT_EQ("/m ", mounts[0].point);
    EXPECT_EQ("s\\", mounts[0].source);
    EXPECT_EQ("rw,size=4k", mounts[0].options);
    EXPECT_EQ("/n\\", mounts[1].point);
    EXPECT_EQ("tmpfs", mounts[1].type);
    EXPECT_EQ(" ", mounts[1].source);
    EXPECT_EQ("/o\\13", mounts[2].point);
    EXPECT_EQ("t\\0", mounts[2].source);

    using Paths = std::vector<std::string>;
    EXPECT_EQ(Paths({"/a\\", "/b"}), FXMountTable::OverlayLayers("lowerdir=/a\\134\\134:/b"));
    EXPECT_EQ(Paths({"/a:/b", "/c"}), FXMountTable::OverlayLayers("lowerdir=/a\\134:/b:/c"));
    EXPECT_EQ(Paths({"/a\\", "/b,", "/u\\", "/w"}),
              FXMountTable::OverlayLayers("lowerdir+=/a\\134,lowerdir+=/b\\054,upperdir=/u\\134\\134,workdir=/w"));
}

// mount(8) serves an fstab line at the folder its point names: written with
// more slashes or "." it is the same point, and after a ".." (or without a
// leading "/") the folder is known only by what follows.
TEST(FXMountTable, AnFstabPointIsServedWhereverMountWouldServeIt)
{
    struct SCase {
        const char* listed;
        const char* point;
        bool served;
    };
    const SCase cases[] = {
        {"/mnt/x", "/mnt/x", true},    {"/mnt/x/", "/mnt/x", true},     {"/mnt//x", "/mnt/x", true},
        {"//mnt/./x//", "/mnt/x", true}, {"/", "/", true},             {"//", "/", true},
        {"/mnt/a/../x", "/mnt/x", true}, {"/mnt/a/../x", "/srv/q/x", true}, {"/mnt/a/..", "/srv", true},
        {"x", "/home/u/x", true},      {"./m/x", "/home/u/m/x", true},   {"/mnt/x", "/mnt/x/y", false},
        {"/mnt/x", "/mnt", false},     {"/mnt/x", "/mnt/xy", false},    {"/mnt/a/../x", "/mnt/y", false},
        {"m/x", "/home/u/x", false},   {"/mnt/x", "/", false},          {"/", "/mnt", false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.served, FXMountTable::ServedAt(c.listed, c.point)) << c.listed << " at " << c.point;

    // A user's line written so refuses the mount at its folder.
    std::string why;
    EXPECT_EQ(EPERM, FXMountInfo::JudgeMount("22 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                             "60 22 0:60 / /media/stick rw - tmpfs t rw\n",
                                             60, why, "", "t //media/stick/ tmpfs noauto,user 0 0\n"));
    EXPECT_EQ("[/media/stick] is a file system (tmpfs) that an fstab line ([t] at [//media/stick/]) lets users "
              "mount at its point",
              why);
}

namespace {

using SOption = std::pair<std::string, std::string>; // key, value as the mounter gives it

// An overlay at point, mounted as its mounter would: by mount(2) with one
// text of options, else by fsconfig a key and value at a time (which needs
// no escape of a comma). "" or why not.
std::string MountOverlay(const std::string& point, const std::vector<SOption>& options, bool oneText)
{
    if (mkdir(point.c_str(), 0755) != 0) return "mkdir " + point;
    if (oneText) {
        std::string text;
        for (const SOption& option : options) text += (text.empty() ? "" : ",") + option.first + "=" + option.second;
        if (mount("o", point.c_str(), "overlay", 0, text.c_str()) != 0)
            return std::string("mount(2) -o ") + text + ": " + strerror(errno);
        return "";
    }
    const int context = fsopen("overlay", FSOPEN_CLOEXEC);
    if (context < 0) return std::string(zutest::kSkipNeedsMountNamespaces) + "fsopen: " + strerror(errno);
    std::string failed;
    for (const SOption& option : options)
        if (failed.empty() &&
            fsconfig(context, FSCONFIG_SET_STRING, option.first.c_str(), option.second.c_str(), 0) != 0)
            failed = "fsconfig " + option.first + "=" + option.second + ": " + strerror(errno);
    int mounted = -1;
    if (failed.empty() && fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
        failed = std::string("fsconfig create: ") + strerror(errno);
    if (failed.empty() && (mounted = fsmount(context, FSMOUNT_CLOEXEC, 0)) < 0)
        failed = std::string("fsmount: ") + strerror(errno);
    if (failed.empty() && move_mount(mounted, "", AT_FDCWD, point.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
        failed = std::string("move_mount: ") + strerror(errno);
    if (mounted >= 0) close(mounted);
    close(context);
    return failed;
}

} // namespace

// Overlays whose layer folders hold every byte the kernel escapes or takes
// as a separator, mounted by both of its interfaces: the layers read from
// the kernel's own table are the folders it was given.
TEST(FXMountTable, TheKernelsOverlaysReadBackTheirLayers) { RunMountTableScenario("KernelOverlays"); }

TEST(DISABLED_MountTableScenario, KernelOverlays)
{
    ASSERT_TRUE(zutest::InPrivateTmp());
    if (geteuid() != 0) GTEST_SKIP() << zutest::kSkipNeedsRoot << "overlay mounts";
    zutest::CTempDir dir;
    const std::string d = dir.Path() + "/";
    std::vector<std::string> points;
    struct SUnmount {
        std::vector<std::string>& points;
        ~SUnmount()
        {
            for (const std::string& point : points) umount2(point.c_str(), MNT_DETACH);
        }
    } unmount{points};
    const std::string colon = d + "l:c", slash = d + "l\\b", quote = d + "l\"q", comma = d + "l,m", blank = d + "l sp",
                      tab = d + "l\ttab", newline = d + "l\nnl", upColon = d + "u:1", workQuote = d + "w\"1",
                      upEnd = d + "u\\", work = d + "w", low = d + "low", dataColon = d + "d:1", dataSlash = d + "d\\2";
    for (const std::string& folder : {colon, slash, quote, comma, blank, tab, newline, upColon, workQuote, upEnd, work,
                                      low, dataColon, dataSlash})
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    // What a mounter gives in one text: "\" before ":" and "\" (and ","
    // which parts the text) of a lower layer.
    auto escaped = [](const std::string& path) {
        std::string out;
        for (char c : path) out += (c == '\\' || c == ':' || c == ',') ? std::string("\\") + c : std::string(1, c);
        return out;
    };
    struct SCase {
        const char* name;
        bool oneText;
        std::vector<SOption> options;
        std::vector<std::string> layers;
    };
    const SCase cases[] = {
        {"one text: a lower layer of each separator, upper layers with ':' and '\"' raw",
         true,
         {{"lowerdir", escaped(colon) + ":" + escaped(slash) + ":" + escaped(quote) + ":" + escaped(comma)},
          {"upperdir", upColon},
          {"workdir", workQuote}},
         {colon, slash, quote, comma, upColon, workQuote}},
        {"one text: a blank, tab and newline, and a data layer",
         true,
         {{"lowerdir", blank + ":" + tab + ":" + newline + "::" + low}},
         {blank, tab, newline, low}},
        {"one text: a '\"' before the upper layers", true,
         {{"lowerdir", quote}, {"upperdir", upColon}, {"workdir", work}}, {quote, upColon, work}},
        {"one text: an upper layer that ends in '\\'", true,
         {{"lowerdir", low}, {"upperdir", escaped(upEnd)}, {"workdir", work}}, {low, upEnd, work}},
        {"fsconfig: lowerdir+ and datadir+ of each separator",
         false,
         {{"lowerdir+", colon},
          {"lowerdir+", slash},
          {"lowerdir+", quote},
          {"lowerdir+", comma},
          {"datadir+", dataColon},
          {"datadir+", dataSlash},
          {"upperdir", upColon},
          {"workdir", workQuote}},
         {colon, slash, quote, comma, dataColon, dataSlash, upColon, workQuote}},
        {"fsconfig: blanks in lowerdir+", false, {{"lowerdir+", blank}, {"lowerdir+", tab}, {"lowerdir+", newline}},
         {blank, tab, newline}},
        {"fsconfig: a lowerdir with a raw comma", false, {{"lowerdir", comma + ":" + escaped(colon)}}, {comma, colon}},
    };
    int made = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string point = d + "m" + std::to_string(++made);
        const std::string failed = MountOverlay(point, c.options, c.oneText);
        ASSERT_EQ("", failed);
        points.push_back(point);
        std::string table;
        ASSERT_EQ(0, FXMountTable::ReadTable(table));
        const FXMountTable::SMount* found = nullptr;
        const std::vector<FXMountTable::SMount> mounts = FXMountTable::Parsed(table);
        for (const FXMountTable::SMount& mount : mounts)
            if (mount.point == point) found = &mount;
        ASSERT_NE(nullptr, found);
        EXPECT_EQ("overlay", found->type);
        std::string why;
        EXPECT_EQ(c.layers, FXMountTable::OverlayLayers(found->options, &why)) << found->options;
        EXPECT_EQ("", why);
    }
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
