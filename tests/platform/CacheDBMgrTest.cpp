// The Caché content mapping: monikers, the physical-to-logical map built from
// instance records, content selections, logical paths, and the resource file
// with its exact bytes, bounds and every failure of writing and reading it.
#include "platform/Unix/CacheDBMgr.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "testing/FileCallFault.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

typedef FileScan::CacheDBSingleInstance Record;
typedef std::map<std::string, std::string> ContentMap;

// Journals and databases are given as "name=directory" strings, the form SetCacheDBInstances
// splits at the first "=".
Record MakeRecord(const std::string& name, const std::string& install, const std::string& wij,
                  const std::vector<std::string>& journals, const std::vector<std::string>& dbs)
{
    Record r;
    r.setstring(Record::FIELD_INSTANCE_NAME, name);
    r.setstring(Record::FIELD_INSTALL_DIR, install);
    r.setstring(Record::FIELD_WIJ_PATH, wij);
    r.setliststring(Record::FIELD_JOURNALS, journals);
    r.setliststring(Record::FIELD_DBS, dbs);
    return r;
}

std::vector<Record> Production()
{
    // The first WIJ path names a file inside the CACHESYS directory, the second names a directory;
    // both get the logical name CACHE.WIJ. The ten paths here are distinct, so no entry hides
    // another.
    return {MakeRecord("PROD", "/usr/cachesys", "/usr/cachesys/mgr/CACHE.WIJ", {"Primary=/j/p", "Alternate=/j/a"},
                       {"SALES=/db/sales", "CACHESYS=/usr/cachesys/mgr"}),
            MakeRecord("DEV", "/opt/dev", "/opt/dev/mgr", {"Primary=/j/dev"}, {"USER=/db/user"})};
}

std::string LittleEndian64(uint64_t value)
{
    // The bytes are taken by shifting, lowest first, so the result does not depend on the host's
    // byte order: 0x100000 gives 00 00 10 and then five zero bytes.
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    // The names come in readdir's order, unsorted, and a folder that can't be opened gives an
    // empty list. That is enough for the callers here, which expect exactly one name.
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

TEST(CacheDBMgrMonikerTest, Monikers)
{
    struct Case {
        const char* text;
        bool moniker;
        const char* instance;
    };
    // Two spellings name an instance: behind the closing percent sign, as in "%CACHEDB%/PROD", and
    // before it, as in "%CACHEDB/PROD%". Leading slashes and letter case don't matter. The bare
    // moniker is accepted with an empty name, but "%CACHEDB%/" is not, and neither is a moniker
    // behind another path component.
    const Case cases[] = {
        {"", false, ""},
        {"%CACHEDB%", true, ""},
        {"%cachedb%", true, ""},
        {"///%CACHEDB%", true, ""},
        {"%CACHEDB%/", false, ""},
        {"%CACHEDB%/PROD", true, "PROD"},
        {"%CACHEDB%/PROD/more", true, "PROD/more"},
        {"%CACHEDB/PROD%", true, "PROD"},
        {"/%CacheDB/PROD%", true, "PROD"},
        {"%CACHEDB/%", true, ""},
        {"%CACHEDB/PROD", false, ""},
        {"%CACHEDBX", false, ""},
        {"/db/%CACHEDB%", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.moniker, CacheDBMgr::IsCacheDBMoniker(c.text));
        EXPECT_EQ(c.instance, CacheDBMgr::GetCacheDBMonikerInstanceName(c.text));
    }
}

TEST(CacheDBMgrTest, MapOfTheInstances)
{
    CacheDBMgr mgr;
    zutest::CCaptureLog log(3);
    ASSERT_FALSE(mgr.SetCacheDBInstances(Production()).IsError());
    ContentMap map;
    ASSERT_FALSE(mgr.GetContent(map).IsError());
    // Each logical path is the instance, the kind of content and a name. For INSTALL the name
    // repeats the instance, for WIJ it is fixed, and for journals and databases it is the text
    // before the "=".
    const ContentMap expected = {
        {"/db/sales", "/PROD/DB/SALES"},
        {"/db/user", "/DEV/DB/USER"},
        {"/j/a", "/PROD/JOURNAL/Alternate"},
        {"/j/dev", "/DEV/JOURNAL/Primary"},
        {"/j/p", "/PROD/JOURNAL/Primary"},
        {"/opt/dev", "/DEV/INSTALL/DEV"},
        {"/opt/dev/mgr", "/DEV/WIJ/CACHE.WIJ"},
        {"/usr/cachesys", "/PROD/INSTALL/PROD"},
        {"/usr/cachesys/mgr", "/PROD/DB/CACHESYS"},
        {"/usr/cachesys/mgr/CACHE.WIJ", "/PROD/WIJ/CACHE.WIJ"},
    };
    EXPECT_EQ(expected, map);
    // One line per map entry is expected, in map order, so the first and last lines are those of
    // the lowest and highest physical path. The compared prefix has 12 characters, counting its
    // tab.
    std::vector<std::string> lines;
    for (const std::string& text : log.Writer().Texts())
        if (text.compare(0, 12, "contentList\t") == 0) lines.push_back(text);
    ASSERT_EQ(expected.size(), lines.size());
    EXPECT_EQ("contentList\t/db/sales\t/PROD/DB/SALES", lines.front());
    EXPECT_EQ("contentList\t/usr/cachesys/mgr/CACHE.WIJ\t/PROD/WIJ/CACHE.WIJ", lines.back());

    std::vector<Record> back;
    ASSERT_FALSE(mgr.GetCacheDBInstances(back).IsError());
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(Production()[0], back[0]);
    EXPECT_EQ(Production()[1], back[1]);
}

TEST(CacheDBMgrTest, LaterEntriesDecideAndNamedDirectoriesParse)
{
    struct Case {
        const char* name;
        std::vector<Record> records;
        const char* error; // the message, or null
        ContentMap expected;
    };
    // A record adds its installation directory, then its WIJ path, journals and databases, and a
    // later entry with the same physical path replaces the earlier one: with "D=/i" the directory
    // "/i" ends as a database, not as the installation. A string that can't be split stops the
    // build, yet the entries made before it stay: after "main=" the journal "ok" is mapped, but
    // the database "/d" is not, and neither is the record Q in the last case.
    const Case cases[] = {
        {"a database in the installation directory",
         {MakeRecord("P", "/i", "/w", {}, {"D=/i"})},
         nullptr,
         {{"/i", "/P/DB/D"}, {"/w", "/P/WIJ/CACHE.WIJ"}}},
        {"two records, one directory",
         {MakeRecord("A", "/x", "/wa", {}, {}), MakeRecord("B", "/x", "/wb", {}, {})},
         nullptr,
         {{"/x", "/B/INSTALL/B"}, {"/wa", "/A/WIJ/CACHE.WIJ"}, {"/wb", "/B/WIJ/CACHE.WIJ"}}},
        {"empty journal name, and = inside a directory",
         {MakeRecord("P", "/i", "/w", {"=/j", "a=b=c"}, {})},
         nullptr,
         {{"/i", "/P/INSTALL/P"}, {"/w", "/P/WIJ/CACHE.WIJ"}, {"/j", "/P/JOURNAL/"}, {"b=c", "/P/JOURNAL/a"}}},
        {"journal without directory",
         {MakeRecord("P", "/i", "/w", {"ok=/j", "main="}, {"D=/d"})},
         "Failed to parse Cache DB Journal string [main=]",
         {{"/i", "/P/INSTALL/P"}, {"/w", "/P/WIJ/CACHE.WIJ"}, {"/j", "/P/JOURNAL/ok"}}},
        {"database without =",
         {MakeRecord("P", "/i", "/w", {}, {"main"}), MakeRecord("Q", "/q", "/wq", {}, {})},
         "Failed to parse Cache DB DB string [main]",
         {{"/i", "/P/INSTALL/P"}, {"/w", "/P/WIJ/CACHE.WIJ"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheDBMgr mgr;
        CZuError e = mgr.SetCacheDBInstances(c.records);
        if (c.error == nullptr) {
            EXPECT_FALSE(e.IsError()) << e.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
            EXPECT_EQ(c.error, e.GetMessage());
        }
        ContentMap map;
        ASSERT_FALSE(mgr.GetContent(map).IsError());
        EXPECT_EQ(c.expected, map);
    }
}

TEST(CacheDBMgrTest, NoInstanceList)
{
    CacheDBMgr mgr;
    std::vector<Record> records(1);
    CZuError e = mgr.GetCacheDBInstances(records);
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
    EXPECT_EQ("Failed to get Cache Instances from CacheDBMgr XML member", e.GetMessage());
    EXPECT_TRUE(records.empty());
    e = mgr.GetContentWorker();
    EXPECT_EQ("Failed to get Cache Instances from CacheDBMgr XML member", e.GetMessage());
    // Asking for content without an instance list is no error: GetContent empties the caller's
    // list and succeeds, while GetContentWorker above reports the missing list.
    std::vector<std::string> content = {"stale"};
    ASSERT_FALSE(mgr.GetContent(content).IsError());
    EXPECT_TRUE(content.empty());
    // The output text is written on a match only, so a caller's earlier value survives the
    // failure.
    std::string logical = "unchanged";
    e = mgr.MakeLogicalPathFromSourcePath("/db/x", logical);
    EXPECT_EQ("No match found for file [/db/x] in Cache DB Logical Mapping", e.GetMessage());
    EXPECT_EQ("unchanged", logical);
}

TEST(CacheDBMgrTest, ContentBySelection)
{
    zutest::CCaptureLog log(0);
    CacheDBMgr mgr;
    ASSERT_FALSE(mgr.SetCacheDBInstances(Production()).IsError());
    struct Case {
        const char* name;
        std::set<std::string> selection;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> all = {"/db/sales",
                                          "/db/user",
                                          "/j/a",
                                          "/j/dev",
                                          "/j/p",
                                          "/opt/dev",
                                          "/opt/dev/mgr",
                                          "/usr/cachesys",
                                          "/usr/cachesys/mgr",
                                          "/usr/cachesys/mgr/CACHE.WIJ"};
    // The selection names the second component of the logical path, so "DB" takes
    // "/PROD/DB/SALES". EVERYTHING takes all entries whatever else is selected. Names are compared
    // with their case, and an unknown name or an empty selection takes nothing.
    const Case cases[] = {
        {"journals", {"JOURNAL"}, {"/j/a", "/j/dev", "/j/p"}},
        {"databases and WIJ",
         {"DB", "WIJ"},
         {"/db/sales", "/db/user", "/opt/dev/mgr", "/usr/cachesys/mgr", "/usr/cachesys/mgr/CACHE.WIJ"}},
        {"everything", {"EVERYTHING"}, all},
        {"everything and more", {"EVERYTHING", "DB"}, all},
        {"case matters", {"journal", "everything"}, {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> content = {"stale"};
        ASSERT_FALSE(mgr.GetContent(content, c.selection).IsError());
        EXPECT_EQ(c.expected, content);
    }
    std::vector<std::string> content;
    // Lines from the cases above must go first: the EVERYTHING case also adds "/opt/dev", which
    // would satisfy the first check below by itself.
    log.Writer().Clear();
    ASSERT_FALSE(mgr.GetContent(content, {"INSTALL"}).IsError());
    EXPECT_TRUE(log.Writer().Contains("Adding Content Physical [/opt/dev] Logical [/DEV/INSTALL/DEV]"));
    EXPECT_TRUE(log.Writer().Contains("Skipping Content Physical [/j/p] Logical [/PROD/JOURNAL/Primary]"));
    // The list still holds the two installation directories here, so the result shows that the
    // call replaces it and that leaving out the selection means everything.
    ASSERT_FALSE(mgr.GetContent(content).IsError());
    EXPECT_EQ(all, content);
}

TEST(CacheDBMgrTest, LogicalPaths)
{
    CacheDBMgr mgr;
    ASSERT_FALSE(mgr.SetCacheDBInstances({MakeRecord("PROD", "/usr/cachesys", "/wij/", {"Primary=/j/p/"},
                                                     {"SALES=/db/sales", "REL=rel/dir"})})
                     .IsError());
    struct Case {
        const char* path;
        const char* logical; // null: no match
    };
    // The path is matched by whole components, and what lies below the match is appended behind
    // the moniker: "/db/sales/x/y/" loses its last slash, matches "/db/sales" and becomes
    // "/%CACHEDB%" + "/PROD/DB/SALES" + "/x/y". "/db/salesman" shares the letters but not the
    // component. "rel" is shorter than the mapped "rel/dir", and "/" comes back as it is without
    // being mapped.
    const Case cases[] = {
        {"/db/sales", "/%CACHEDB%/PROD/DB/SALES"},
        {"/db/sales/", "/%CACHEDB%/PROD/DB/SALES"},
        {"/db/sales/x/y", "/%CACHEDB%/PROD/DB/SALES/x/y"},
        {"/db/sales/x/y/", "/%CACHEDB%/PROD/DB/SALES/x/y"},
        {"/db/salesman", nullptr},
        {"/usr/cachesys/bin/ccontrol", "/%CACHEDB%/PROD/INSTALL/PROD/bin/ccontrol"},
        {"rel/dir/f", "/%CACHEDB%/PROD/DB/REL/f"},
        {"rel", nullptr},
        {"/", "/"},
        // A key with a trailing "/" is never a candidate.
        {"/wij/CACHE.WIJ", nullptr},
        {"/j/p/f", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string logical = "unchanged";
        CZuError e = mgr.MakeLogicalPathFromSourcePath(c.path, logical);
        if (c.logical != nullptr) {
            ASSERT_FALSE(e.IsError()) << e.AsString();
            EXPECT_EQ(c.logical, logical);
        } else {
            EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
            EXPECT_EQ("unchanged", logical);
        }
    }
    std::string base, logicalBase;
    CZuError e = mgr.GetSourceAndLogicalBaseFromSourcePath("/db/nothing/here/", base, logicalBase);
    EXPECT_EQ("No match found for file [/db/nothing/here/] in Cache DB Logical Mapping", e.GetMessage());
    // This call gives the two matched bases alone: the logical one comes without the "/%CACHEDB%"
    // that MakeLogicalPathFromSourcePath puts in front, and the rest "/a/b" is left to the caller.
    ASSERT_FALSE(mgr.GetSourceAndLogicalBaseFromSourcePath("/db/sales/a/b/", base, logicalBase).IsError());
    EXPECT_EQ("/db/sales", base);
    EXPECT_EQ("/PROD/DB/SALES", logicalBase);

    // With "/" mapped, a path whose nearest match is "/" keeps its name.
    CacheDBMgr rooted;
    ASSERT_FALSE(rooted.SetCacheDBInstances({MakeRecord("R", "/", "/w", {}, {})}).IsError());
    std::string logical;
    ASSERT_FALSE(rooted.MakeLogicalPathFromSourcePath("/etc/passwd/", logical).IsError());
    EXPECT_EQ("/etc/passwd/", logical);
    // Both "/w" and "/" are mapped and lie above this path; the nearer one must win.
    ASSERT_FALSE(rooted.MakeLogicalPathFromSourcePath("/w/x", logical).IsError());
    EXPECT_EQ("/%CACHEDB%/R/WIJ/CACHE.WIJ/x", logical);
}

// Each test gets a fresh temporary folder for the resource file. The write tests put a known old
// file there, run a write that fails, and check that the file's bytes and the folder's listing are
// as before.
class CacheDBResourceFileTest : public ::testing::Test {
protected:
    // The fault injection below picks its calls by this file name, so the two must change
    // together.
    std::string Path() const { return m_dir.File("cachedb.res"); }
    // The instance list as the file stores it: the message's XML text.
    std::string Text(const CacheDBMgr& mgr) const
    {
        std::string text;
        EXPECT_EQ(eCNMsgSuccess, mgr.serialize(text, false));
        return text;
    }
    // A manager whose text is exactly the given length.
    void SizeTo(CacheDBMgr& mgr, size_t length)
    {
        std::vector<Record> records = {MakeRecord("P", "/i", "/w", {}, {})};
        ASSERT_FALSE(mgr.SetCacheDBInstances(records).IsError());
        // The text is measured with the short directory first, then the directory is padded by the
        // difference. Each "x" adds one byte, as XML needs no escape for it: a base of 500 bytes
        // would need 1048076 of them to reach 1048576.
        size_t base = Text(mgr).size();
        // Without this check the unsigned difference below could wrap to a huge count.
        ASSERT_LT(base, length);
        records[0].setstring(Record::FIELD_INSTALL_DIR, "/i" + std::string(length - base, 'x'));
        ASSERT_FALSE(mgr.SetCacheDBInstances(records).IsError());
        ASSERT_EQ(length, Text(mgr).size());
    }
    void ExpectOldFileWhole()
    {
        // The bytes show that the old file was not changed, and the listing shows that no second,
        // half-written file was left beside it.
        EXPECT_EQ(m_old, zutest::ReadFile(Path()));
        EXPECT_EQ(std::vector<std::string>{"cachedb.res"}, FolderEntries(m_dir.Path()));
    }
    void WriteOldFile()
    {
        CacheDBMgr old;
        ASSERT_FALSE(old.SetCacheDBInstances({MakeRecord("OLD", "/old", "/oldw", {}, {})}).IsError());
        ASSERT_FALSE(old.WriteCacheDBResourceFile(Path()).IsError());
        m_old = zutest::ReadFile(Path());
    }

    zutest::CTempDir m_dir;
    std::string m_old;
};

TEST_F(CacheDBResourceFileTest, BytesOfTheFileAndReadingThemBack)
{
    CacheDBMgr mgr;
    ASSERT_FALSE(mgr.SetCacheDBInstances(Production()).IsError());
    // An existing file is put in place first, so the write below has to replace it and not merely
    // create one.
    WriteOldFile();
    ASSERT_FALSE(mgr.WriteCacheDBResourceFile(Path()).IsError());
    std::string text = Text(mgr);
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\"?>"));
    // The file is eight bytes of text length, lowest byte first, followed by the text itself
    // without a terminator.
    EXPECT_EQ(LittleEndian64(text.size()) + text, zutest::ReadFile(Path()));
    EXPECT_EQ(std::vector<std::string>{"cachedb.res"}, FolderEntries(m_dir.Path()));

    CacheDBMgr loaded;
    ASSERT_FALSE(loaded.ReadCacheDBResourceFile(Path()).IsError());
    // The casts choose the comparison of the message base class; the content maps are compared on
    // their own below.
    EXPECT_EQ(static_cast<const CNMessageBase&>(mgr), static_cast<const CNMessageBase&>(loaded));
    ContentMap a, b;
    ASSERT_FALSE(mgr.GetContent(a).IsError());
    ASSERT_FALSE(loaded.GetContent(b).IsError());
    EXPECT_EQ(a, b);

    // Bytes after the text are no part of it.
    zutest::WriteFile(Path(), LittleEndian64(text.size()) + text + "trailing");
    CacheDBMgr again;
    ASSERT_FALSE(again.ReadCacheDBResourceFile(Path()).IsError());
    EXPECT_EQ(static_cast<const CNMessageBase&>(mgr), static_cast<const CNMessageBase&>(again));
}

TEST_F(CacheDBResourceFileTest, LengthBounds)
{
    // At the bound itself both writing and reading must succeed; one byte more must be refused.
    // The bound applies to the text alone, so the file is eight bytes longer.
    CacheDBMgr largest;
    SizeTo(largest, CacheDBMgr::kMaxResourceText);
    ASSERT_FALSE(largest.WriteCacheDBResourceFile(Path()).IsError());
    EXPECT_EQ(8 + CacheDBMgr::kMaxResourceText, zutest::ReadFile(Path()).size());
    EXPECT_EQ(LittleEndian64(0x100000), zutest::ReadFile(Path()).substr(0, 8));
    CacheDBMgr loaded;
    ASSERT_FALSE(loaded.ReadCacheDBResourceFile(Path()).IsError());
    EXPECT_EQ(static_cast<const CNMessageBase&>(largest), static_cast<const CNMessageBase&>(loaded));

    WriteOldFile();
    CacheDBMgr tooLarge;
    SizeTo(tooLarge, CacheDBMgr::kMaxResourceText + 1);
    CZuError e = tooLarge.WriteCacheDBResourceFile(Path());
    EXPECT_TRUE(FXErrorUtil::IsInt(e, 1)) << e.AsString();
    EXPECT_EQ("Cache DB Resource file string is too large to write [1048577]", e.GetMessage());
    ExpectOldFileWhole();
}

TEST_F(CacheDBResourceFileTest, DamagedFilesAreRefused)
{
    CacheDBMgr good;
    ASSERT_FALSE(good.SetCacheDBInstances(Production()).IsError());
    const std::string text = Text(good);
    CacheDBMgr badJournal;
    // SetCacheDBInstances would fail on a bad journal string, so a good one is turned to text and
    // damaged there. That makes the text a byte longer, which is why its length is taken after the
    // change.
    ASSERT_FALSE(badJournal.SetCacheDBInstances({MakeRecord("P", "/i", "/w", {"ok=/j"}, {})}).IsError());
    std::string badJournalText = Text(badJournal);
    FXString::ReplaceAll(badJournalText, "ok=/j", "broken");
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // Four bytes can't fill the eight-byte length, so they fail like an empty file. The lengths 0
    // and 1048577 are refused although text follows. Seven zero bytes and then 0x10 read as 0x10
    // shifted left by 56 bits, which is 1152921504606846976 and far above the bound. A length one
    // greater than the text passes the bounds and fails on the count of bytes read.
    const Case cases[] = {
        {"empty file", "", "Failed to read the size of XML string from Cache DB Resource file [" + Path() + "]"},
        {"shorter than the length", std::string("\x05\0\0\0", 4),
         "Failed to read the size of XML string from Cache DB Resource file [" + Path() + "]"},
        {"length 0", LittleEndian64(0) + text, "Cache DB Resource file string read size is out of bounds [0]"},
        {"length one above the bound", LittleEndian64(0x100001) + text,
         "Cache DB Resource file string read size is out of bounds [1048577]"},
        {"length of the other byte order", std::string(7, '\0') + std::string(1, '\x10') + text,
         "Cache DB Resource file string read size is out of bounds [1152921504606846976]"},
        {"short text", LittleEndian64(text.size() + 1) + text,
         "Cache DB Resource file, did not read correct size, Expected [" + std::to_string(text.size() + 1) +
             "], Read [" + std::to_string(text.size()) + "]"},
        {"no message", LittleEndian64(5) + "hello", "Failed to unserialize XML. XMLString=[hello]"},
        {"bad journal text", LittleEndian64(badJournalText.size()) + badJournalText,
         "Failed to parse Cache DB Journal string [broken]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::WriteFile(Path(), c.bytes);
        CacheDBMgr mgr;
        // The manager holds a list of its own before the read, to show below that a refused file
        // does not replace it.
        ASSERT_FALSE(mgr.SetCacheDBInstances({MakeRecord("KEEP", "/k", "/kw", {}, {})}).IsError());
        CZuError e = mgr.ReadCacheDBResourceFile(Path());
        EXPECT_TRUE(e.IsError());
        EXPECT_EQ(c.message, e.GetMessage()) << e.AsString();
        // The journal case fails later than the others, when the map is built from a message that
        // did unserialize, so nothing is claimed about the old list there.
        if (std::string(c.name) != "bad journal text") {
            std::vector<Record> records;
            ASSERT_FALSE(mgr.GetCacheDBInstances(records).IsError());
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ("KEEP", records[0].getstring(Record::FIELD_INSTANCE_NAME));
        }
    }

    CacheDBMgr mgr;
    CZuError e = mgr.ReadCacheDBResourceFile(m_dir.File("missing"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    EXPECT_NE(std::string::npos, e.AsString().find("Failed to open file [" + m_dir.File("missing") + "]"));
}

TEST_F(CacheDBResourceFileTest, FailedWritesLeaveTheOldFileWhole)
{
    CacheDBMgr mgr;
    ASSERT_FALSE(mgr.SetCacheDBInstances(Production()).IsError());
    // The injected short write takes half of the text, rounded down, so the expected message can
    // be worked out from the text's size.
    const std::string length = std::to_string(Text(mgr).size()), half = std::to_string(Text(mgr).size() / 2);
    struct Case {
        const char* name;
        EFileCall call;
        int nth;
        int err;
        std::string pushed; // the message the writer adds
    };
    // The writer makes two write calls, first the length and then the text, so a fault in the text
    // is aimed at the second. A short write sets no error number, hence its 0.
    const Case cases[] = {
        {"create", EFileCall::Create, 1, EACCES, "Failed to open file [" + Path() + "]"},
        {"write of the length", EFileCall::Write, 1, ENOSPC,
         "Failed to write the size of XML string to Cache DB Resource file [" + Path() + "]"},
        {"write of the text", EFileCall::Write, 2, EFBIG, "Failed to write file [" + Path() + "]"},
        {"short write", EFileCall::ShortWrite, 2, 0,
         "Cache DB Resource file, did not read correct size, Expected [" + length + "], Wrote [" + half + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file is written anew before the fault is armed, since that write would otherwise
        // count among the calls; the fault ends with the loop body.
        WriteOldFile();
        zutest::CScopedFileCallFault fault(c.call, c.nth, c.err, "cachedb.res");
        CZuError e = mgr.WriteCacheDBResourceFile(Path());
        EXPECT_TRUE(e.IsError());
        if (c.err != 0) EXPECT_TRUE(FXErrorUtil::IsErrNo(e, c.err)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find(c.pushed)) << e.AsString();
        ExpectOldFileWhole();
    }
    // And without a fault the new list takes the old one's place.
    ASSERT_FALSE(mgr.WriteCacheDBResourceFile(Path()).IsError());
    EXPECT_EQ(LittleEndian64(Text(mgr).size()) + Text(mgr), zutest::ReadFile(Path()));
}

TEST_F(CacheDBResourceFileTest, FailedReads)
{
    CacheDBMgr mgr;
    ASSERT_FALSE(mgr.SetCacheDBInstances(Production()).IsError());
    ASSERT_FALSE(mgr.WriteCacheDBResourceFile(Path()).IsError());
    struct Case {
        const char* name;
        EFileCall call;
        int nth;
        std::string pushed;
    };
    // Opening for reading is reached through the same Create fault as opening for writing. The
    // length and the text are two separate reads, so the second one fails with the length already
    // known.
    const Case cases[] = {
        {"open", EFileCall::Create, 1, "Failed to open file [" + Path() + "]"},
        {"read of the length", EFileCall::Read, 1,
         "Failed to read the size of XML string from Cache DB Resource file [" + Path() + "]"},
        {"read of the text", EFileCall::Read, 2, "Failed to read file [" + Path() + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::CScopedFileCallFault fault(c.call, c.nth, EIO, "cachedb.res");
        CacheDBMgr loaded;
        CZuError e = loaded.ReadCacheDBResourceFile(Path());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        EXPECT_NE(std::string::npos, e.AsString().find(c.pushed)) << e.AsString();
        // A failed read leaves a new manager as it was, without an instance list.
        std::vector<Record> records;
        EXPECT_TRUE(loaded.GetCacheDBInstances(records).IsError());
    }
}

} // namespace
