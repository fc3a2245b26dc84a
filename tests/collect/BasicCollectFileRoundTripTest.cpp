// Entries written by the collect-file writer through the start-character
// formatter read back through the collect-file reader as the same items,
// field by field, for a varied, deterministic set of entries and settings.
#include "collect/BasicCollectFile.h"
#include "collect/CollectFileReader.h"
#include "collect/StartCharacterCollectLineFormatter.h"
#include "foundation/FXPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// What the reader must report for one line.
struct SExpected {
    // A folder's name ends in "/", because that is how the reader reports folders; a file's name
    // does not.
    std::string name;
    bool directory = false;
    bool counted = true;
    char first = '?', second = '?', third = '?';
    bool resetArchiveBit = true;
    std::string wellKnownFolder, backupAtPath, sourceVolumePath, checkSum, pseudoPath;
    bool backupHeaderOnly = false, dirDoesNotExist = false, hideInBrowse = false, rename = false, del = false;
    bool migrationAssistant = false, contentPush = false, selectedForAccess = false, adhoc = false;
    long long size = 0;
    unsigned int strip = 0;
};

// One setting of the formatter, applied to it and to the expectation.
struct SSettings {
    char first, second, third;
    bool resetArchiveBit;
    std::string wellKnownFolder, backupAtPath;
    bool backupHeaderOnly, dirDoesNotExist, hideInBrowse, rename, del, migrationAssistant, contentPush, access;
    int depth;
};

// The octal "\001" stops after three digits; a hex "\x01ctl" would swallow the "c" as another
// digit. No name holds a "|" or a line break or ends in "?", which the tagged form cannot carry,
// so each drawn path can be written.
const char* const s_names[] = {"plain",      "with space", "per%cent", "caf\xc3\xa9", "q?mark",   "star*2",
                               "<angle>",     "dots..",     "\001ctl",    "tab\tname",   "UPPER",    "\xff\xfe",
                               "trailing "};

// Draws paths and settings from one generator. Each draw moves the shared state on, so adding,
// removing or reordering a draw changes the entries after it.
class CRoundTrip {
public:
    explicit CRoundTrip(unsigned seed) : m_random(seed) {}

    // Builds "/r" followed by 1 to 12 components, so each path lies below the source volume that
    // Apply sets. Names repeat across calls, which makes later paths share folders with earlier
    // ones.
    std::string Path()
    {
        std::string p = "/r";
        int depth = 1 + Pick(12);
        for (int i = 0; i < depth; ++i) p += "/" + std::string(s_names[Pick(sizeof(s_names) / sizeof(s_names[0]))]);
        return p;
    }
    // Gives 0 to n - 1. n must be above 0, as the modulo would otherwise divide by zero.
    int Pick(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }
    bool Coin() { return Pick(2) == 1; }

    SSettings Settings()
    {
        // The counts given to Pick below match the lengths of these strings, so the closing NUL is
        // not drawn. A character added here needs its count raised as well.
        static const char firsts[] = "?*";
        static const char seconds[] = "?*cbs";
        static const char thirds[] = "?*Ddp";
        SSettings s;
        s.first = firsts[Pick(2)];
        s.second = seconds[Pick(5)];
        s.third = thirds[Pick(5)];
        s.resetArchiveBit = Coin();
        s.wellKnownFolder = Coin() ? "%wkf " + std::to_string(Pick(9)) : "";
        s.backupAtPath = Coin() ? "/bap path/\xc3\xa9%" : "";
        s.backupHeaderOnly = Coin();
        s.dirDoesNotExist = Coin();
        s.hideInBrowse = Coin();
        s.rename = Coin();
        s.del = Coin();
        s.migrationAssistant = Coin();
        s.contentPush = Coin();
        s.access = Coin();
        s.depth = Pick(4);
        return s;
    }

    std::mt19937 m_random;
};

void Apply(const SSettings& s, CStartCharacterCollectLineFormatter& f)
{
    f.SetWellKnownFolderMetadata(s.wellKnownFolder);
    f.SetBackupAtPath(s.backupAtPath);
    f.SetBackupHeaderOnly(s.backupHeaderOnly);
    f.SetDirDoesNotExist(s.dirDoesNotExist);
    f.SetTzHdrHideInBrowse(s.hideInBrowse);
    f.SetTzHdrRename(s.rename);
    f.SetDelete(s.del);
    f.SetMigrationAssistantPath(s.migrationAssistant);
    f.SetContentPush(s.contentPush);
    f.SetSelectedForAccess(s.access);
    f.SetFolderDepth(s.depth);
    f.ResetArchiveBit(s.resetArchiveBit);
    // Set without the closing delimiter; Expect looks for "/r/", the form in which the reader
    // returns it.
    f.SetSourceVolumePath("/r");
}

// Works out one line from the formatter's settings alone. What belongs to a single entry, such as
// size or strip level, is added by the caller afterwards, so the lines of ancestors keep the
// defaults there.
SExpected Expect(const SSettings& s, const std::string& name, bool directory, bool counted)
{
    SExpected x;
    x.name = name;
    x.directory = directory;
    x.counted = counted;
    x.first = s.first;
    x.second = s.second;
    x.third = s.third;
    // The setting shows just for entries whose first character is '*': '*' with false expects
    // false, while '?' with false still expects true.
    x.resetArchiveBit = s.resetArchiveBit || s.first != '*';
    x.wellKnownFolder = s.wellKnownFolder;
    x.backupAtPath = s.backupAtPath;
    x.backupHeaderOnly = s.backupHeaderOnly;
    x.dirDoesNotExist = s.dirDoesNotExist;
    x.hideInBrowse = s.hideInBrowse;
    x.rename = s.rename;
    x.del = s.del;
    x.migrationAssistant = s.migrationAssistant;
    x.contentPush = s.contentPush;
    x.selectedForAccess = s.access;
    // Folders outside the source-volume path are written without it.
    x.sourceVolumePath = !directory || FXPath::IsDescendantOf(name, "/r/", true) ? "/r/" : "";
    return x;
}

void Check(const SExpected& x, const CCollectFileReader& r)
{
    EXPECT_EQ(r.GetCurrentItemName(), x.name);
    EXPECT_EQ(r.IsDirectory(), x.directory);
    EXPECT_EQ(r.IsCounted(), x.counted);
    EXPECT_EQ(r.IsResetArchiveBit(), x.resetArchiveBit);
    // The second character sets at most one of these four flags: 'c' expects IsCatalogOnly alone,
    // and '?' expects all four to be false. The third character works the same way for the four
    // flags after them.
    EXPECT_EQ(r.IsPathContainsMountPoint(), x.second == '*');
    EXPECT_EQ(r.IsCatalogOnly(), x.second == 'c');
    EXPECT_EQ(r.IsBackupCopyOnly(), x.second == 'b');
    EXPECT_EQ(r.IsSnapBackupOnly(), x.second == 's');
    EXPECT_EQ(r.IsFLRRoot(), x.third == '*');
    EXPECT_EQ(r.IsRecursiveDeletedItem(), x.third == 'D');
    EXPECT_EQ(r.IsDeletedItem(), x.third == 'd');
    EXPECT_EQ(r.IsParentPath(), x.third == 'p');
    EXPECT_EQ(r.GetCurrentItemWellKnownFolderMetadata(), x.wellKnownFolder);
    EXPECT_EQ(r.GetCurrentItemBackupAtPath(), x.backupAtPath);
    EXPECT_EQ(r.GetSourceVolumePath(), x.sourceVolumePath);
    EXPECT_EQ(r.BackupHeaderOnly(), x.backupHeaderOnly);
    EXPECT_EQ(r.DirDoesNotExist(), x.dirDoesNotExist);
    EXPECT_EQ(r.IsTzHdrHideInBrowse(), x.hideInBrowse);
    EXPECT_EQ(r.IsTzHdrRename(), x.rename);
    EXPECT_EQ(r.IsTramoDeletedItem(), x.del);
    EXPECT_EQ(r.IsMigrationAssistantPath(), x.migrationAssistant);
    EXPECT_EQ(r.IsContentPush(), x.contentPush);
    EXPECT_EQ(r.IsSelectedForAccess(), x.selectedForAccess);
    EXPECT_EQ(r.IsAdhocItem(), x.adhoc);
    EXPECT_EQ(r.GetCurrentItemFileSize(), x.size);
    EXPECT_EQ(r.GetCurrentItemCheckSum(), x.checkSum);
    EXPECT_EQ(r.GetStripLevel(), x.strip);
    EXPECT_EQ(r.GetPseudoPath(), x.pseudoPath);
    EXPECT_EQ(r.GetCurrentItemDDBMetadata(), "");
}

// The entry fields that files and folders share, each set or not.
void Decorate(CRoundTrip& gen, const std::string& pseudoPath, CCollectFileEntry& entry, SExpected& x)
{
    // Each value goes to the entry and to its expectation together. The level drawn is 1 to 3;
    // when the coin says no, the expected level stays 0.
    if (gen.Coin()) {
        entry.SetStripLevel(1 + gen.Pick(3));
        x.strip = entry.GetStripLevel();
    }
    if (gen.Coin()) {
        entry.SetPseudoPath(pseudoPath);
        x.pseudoPath = pseudoPath;
    }
    if (gen.Coin()) {
        entry.SetAdhocItem(true);
        x.adhoc = true;
    }
    // The mark can come from the formatter or from the entry. This branch just turns it on, so a
    // true value that Expect took from the settings survives when the coin says no.
    if (gen.Coin()) {
        entry.SetTzHdrHideInBrowse(true);
        x.hideInBrowse = true;
    }
}

} // namespace

// Predicts the complete file while writing it: each accepted entry adds its missing ancestors and
// then itself to the expected list, and the file is read back in that order.
TEST(BasicCollectFileRoundTrip, WrittenEntriesReadBackFieldByField)
{
    zutest::CTempDir dir;
    const std::string path = dir.File("NumColTot1.kxf");
    CStartCharacterCommonInfoPtr info(new CStartCharacterCommonInfo);
    info->m_eJobType = EScanJobType::TRAMO_SYNC;
    CRoundTrip gen(20261215);
    std::vector<SExpected> expected;
    // Mirrors the writer's own record, since which ancestor lines appear depends on what earlier
    // entries wrote. The root is held as an empty string.
    std::set<std::string> folders;  // written folders, without their "/"
    {
        // The block closes and destroys the writer before the reader opens the same path.
        CBasicCollectFile writer;
        writer.SetOutputFilePath(path);
        ASSERT_FALSE(writer.OpenOutputFile(false).IsError());
        for (int i = 0; i < 400; ++i) {
            const SSettings s = gen.Settings();
            CStartCharacterCollectLineFormatter formatter(info, s.first, s.second, s.third, nullptr);
            Apply(s, formatter);
            const bool directory = gen.Pick(4) == 0;
            const bool notCounted = gen.Pick(5) == 0;
            std::string p = gen.Path();

            // The ancestors not yet written, topmost first, in the same settings.
            std::vector<SExpected> ancestors;
            // Cuts one component per turn: "/r/x/y" gives "/r/x", "/r" and then the empty root,
            // whose expected name is "/". A folder already in the set ends the walk, because its
            // own ancestors were recorded with it.
            for (std::string a = p; a.rfind('/') != std::string::npos;) {
                a.resize(a.rfind('/'));
                if (!folders.insert(a).second) break;
                // Ancestors take over the counted state of the entry that brings them in.
                // Inserting at the front turns the upward walk into topmost first.
                ancestors.insert(ancestors.begin(), Expect(s, a + "/", true, !notCounted));
            }
            if (directory) {
                // A known folder gives no new line. Skipping it here loses no ancestors, since the
                // walk above then stopped at its first step with an empty list.
                if (!folders.insert(p).second) continue;
                CCollectFileFolderEntry entry(p, FXLOC, "round trip", notCounted);
                SExpected x = Expect(s, p + "/", true, !notCounted);
                Decorate(gen, "/pseudo/p%20 x\xc3\xa9", entry, x);
                ASSERT_FALSE(writer.AddEntry(entry, formatter).IsError()) << p;
                expected.insert(expected.end(), ancestors.begin(), ancestors.end());
                expected.push_back(x);
            } else {
                const uint64_t size = gen.Coin() ? 0 : gen.m_random();
                CCollectFileFileEntry entry = notCounted ? CCollectFileFileEntry(p, FXLOC, "round trip", true)
                                                         : CCollectFileFileEntry(p, FXLOC, "round trip", size);
                SExpected x = Expect(s, p, false, !notCounted);
                x.size = notCounted ? 0 : static_cast<long long>(size);
                if (gen.Coin()) {
                    entry.SetCheckSum(gen.Coin() ? "" : "c0ffee%");
                    x.checkSum = entry.GetCheckSum();
                }
                Decorate(gen, "/pseudo/<file>", entry, x);
                ASSERT_FALSE(writer.AddEntry(entry, formatter).IsError()) << p;
                expected.insert(expected.end(), ancestors.begin(), ancestors.end());
                expected.push_back(x);
            }
        }
        ASSERT_FALSE(writer.Close().IsError());
    }

    CCollectFileReader reader(path);
    ASSERT_FALSE(reader.OpenCollectFile().IsError());
    std::string name;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i + 1 << ": " << expected[i].name);
        ASSERT_FALSE(reader.GetNextLine(name).IsError());
        Check(expected[i], reader);
    }
    // 259 is the Win32 code for no more items, so a surplus line in the file fails here.
    EXPECT_TRUE(FXErrorUtil::IsWin32(reader.GetNextLine(name), 259));
}
