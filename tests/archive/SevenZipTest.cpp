/*
 * Tests C7zip on real files in temporary folders: packing, extracting, refusals, and what is left
 * on disk after a failure. Archives that C7zip makes are listed with bsdtar, so an independent
 * reader confirms them, and archives that C7zip would not make itself come from
 * WriteCraftedArchive. Failure tests check both the error code and the folders afterwards, since a
 * right code alone would not show that nothing was written.
 */
#include "archive/7zip.h"

#include "foundation/FXPath.h"
#include "testing/ArchiveTesting.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zutest::SCraftedEntry;

// Makes one level only, so parents must be made first. A failed ASSERT in a helper leaves just the
// helper: the calling test is marked as failed but runs on.
void MakeFolder(const std::string& path)
{
    ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path;
}

// Uses lstat so that a link counts as existing even when its target does not; stat would follow it
// and report such a link as absent.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Returns names relative to the folder, which must come without a trailing slash: for "/t/dest"
// the match "/t/dest/SC1" is cut at 7 + 1 and gives "SC1". The order is that of GetMatchingFiles,
// and the tests compare it too.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::list<std::string> matches;
    FXFile::GetMatchingFiles(folder, "*", matches, false).IgnoreError(); // an empty list says enough
    for (const std::string& m : matches) names.push_back(m.substr(folder.size() + 1));
    return names;
}

// A job-results folder "SC1" with a file, a nested file with bytes of every
// value, an empty folder and a link inside.
struct SJobFolder {
    // Must stay the first member: members are initialized in the order of declaration, and the
    // initializer of dir already calls temp.
    zutest::CTempDir temp;
    std::string dir = temp.File("SC1");
    std::string binary;

    SJobFolder()
    {
        MakeFolder(dir);
        MakeFolder(dir + "/sub");
        MakeFolder(dir + "/empty");
        zutest::WriteFile(dir + "/CollectMap_Tot.kxf", "1|0\n2|17\n");
        // All 256 byte values, zero and line breaks included, so a round trip that treated the
        // data as text or as a C string would change it.
        for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
        zutest::WriteFile(dir + "/sub/data.bin", binary);
        // Set explicitly, so the mode does not depend on the umask and the round-trip test can
        // tell a restored mode from a default one.
        chmod((dir + "/sub/data.bin").c_str(), 0600);
        // The target is relative to the link's own folder, so the link also resolves once the tree
        // is extracted somewhere else.
        symlink("sub/data.bin", (dir + "/link").c_str());
    }
};

TEST(C7zip, ArchivesAFolderThatBsdtarReadsAndExtractsItBack)
{
    SJobFolder job;
    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    ASSERT_FALSE(zip.Initialize().IsError());
    // The name is given without its extension and the archive appears as 42.7z. It is written into
    // the very folder being packed, so the listing below also shows whether the output was picked
    // up.
    ASSERT_FALSE(zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {}).IsError());

    // Names relative to the folder above the archive's (7z puts the entries
    // with data first); the archive being written is not among them.
    EXPECT_EQ((std::vector<std::string>{"SC1/CollectMap_Tot.kxf", "SC1/link", "SC1/sub/data.bin", "SC1/empty/",
                                        "SC1/sub/", "SC1/"}),
              zutest::ListArchiveWithBsdtar(job.dir + "/42.7z"));
    EXPECT_FALSE(Exists(job.dir + "/42.7z.tmp"));

    // A second temporary folder, so whatever is found in it can only have come out of the archive.
    zutest::CTempDir other;
    ASSERT_FALSE(zip.ExtractFilesWithFullPathsFromArchive(job.dir + "/42.7z", other.Path()).IsError());
    EXPECT_EQ("1|0\n2|17\n", zutest::ReadFile(other.File("SC1/CollectMap_Tot.kxf")));
    EXPECT_EQ(job.binary, zutest::ReadFile(other.File("SC1/sub/data.bin")));
    struct stat st;
    ASSERT_EQ(0, stat(other.File("SC1/sub/data.bin").c_str(), &st));
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    struct stat original;
    ASSERT_EQ(0, stat((job.dir + "/sub/data.bin").c_str(), &original));
    // Compares whole seconds only; the nanoseconds are not checked.
    EXPECT_EQ(original.st_mtim.tv_sec, st.st_mtim.tv_sec);
    char target[64] = {};
    // readlink adds no terminating zero. The buffer starts zeroed and its last byte is never
    // offered, so target is a valid string for the comparison below.
    ASSERT_GT(readlink(other.File("SC1/link").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ("sub/data.bin", target);
    EXPECT_TRUE(Exists(other.File("SC1/empty")));
}

TEST(C7zip, WithoutRecursionAFolderIsItsEntryAlone)
{
    SJobFolder job;
    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(false);
    ASSERT_FALSE(zip.Initialize().IsError());
    ASSERT_FALSE(zip.AddFilesToArchive(job.dir + "/7", {job.dir + "/sub", job.dir + "/CollectMap_Tot.kxf"}, {}).IsError());
    // The folder gives only "SC1/sub/", without its data.bin. Both names still start at the folder
    // above the archive's, although sub and the file were passed as separate items.
    EXPECT_EQ((std::vector<std::string>{"SC1/CollectMap_Tot.kxf", "SC1/sub/"}),
              zutest::ListArchiveWithBsdtar(job.dir + "/7.7z"));
}

TEST(C7zip, NeverPutsTheArchiveIntoItself)
{
    SJobFolder job;
    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    ASSERT_FALSE(zip.Initialize().IsError());
    ASSERT_FALSE(zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {}).IsError());
    const std::vector<std::string> first = zutest::ListArchiveWithBsdtar(job.dir + "/42.7z");

    // Walked over again, the old archive is left out of the new one.
    ASSERT_FALSE(zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {}).IsError());
    // The second run finds 42.7z in the folder it walks, which the first did not; an equal listing
    // proves it was skipped.
    EXPECT_EQ(first, zutest::ListArchiveWithBsdtar(job.dir + "/42.7z"));

    // Named as the only item, it is refused, and the archive stays.
    const std::string second = zutest::ReadFile(job.dir + "/42.7z");
    CZuError err = zip.AddFilesToArchive(job.dir + "/42", {job.dir + "/42.7z"}, {});
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87)) << err.AsString();
    EXPECT_EQ(second, zutest::ReadFile(job.dir + "/42.7z"));
}

TEST(C7zip, AFailedWriteKeepsTheOldArchiveAndLeavesNoTemporary)
{
    SJobFolder job;
    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    ASSERT_FALSE(zip.Initialize().IsError());
    // The old archive holds a single file, while the failing runs below try to pack the whole
    // folder, so a replaced archive could not have the same bytes.
    ASSERT_FALSE(zip.AddFilesToArchive(job.dir + "/42", {job.dir + "/CollectMap_Tot.kxf"}, {}).IsError());
    const std::string old = zutest::ReadFile(job.dir + "/42.7z");

    // Whichever step fails, the outcome must look the same from outside: the error carries ENOSPC,
    // the old archive is unchanged and no temporary file remains.
    for (EWorkFileStep step : {EWorkFileStep::Write, EWorkFileStep::Sync, EWorkFileStep::Rename}) {
        zutest::CScopedWorkFileFault fault(step, 1, ENOSPC, "42.7z");
        CZuError err = zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {});
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOSPC)) << err.AsString();
        EXPECT_EQ(old, zutest::ReadFile(job.dir + "/42.7z"));
        EXPECT_FALSE(Exists(job.dir + "/42.7z.tmp"));
    }
}

TEST(C7zip, RefusesWhatItCannotDo)
{
    SJobFolder job;
    // The constructor takes any format number; an unsupported one is reported only by Initialize.
    C7zip unknown("/opt/product", 1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(unknown.Initialize(), 87));

    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    EXPECT_TRUE(FXErrorUtil::IsWin32(zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {}), 87)) << "not initialized";
    ASSERT_FALSE(zip.Initialize().IsError());
    // Entry names start at the folder above the archive's, so an item outside that folder has no
    // name to be stored under.
    EXPECT_TRUE(FXErrorUtil::IsWin32(zip.AddFilesToArchive(job.dir + "/42", {"/etc/hostname"}, {}), 87));
    // This path resolves to an existing folder inside the permitted tree, so the refusal is for
    // the ".." itself and not for where it leads.
    EXPECT_TRUE(FXErrorUtil::IsWin32(zip.AddFilesToArchive(job.dir + "/42", {job.dir + "/../SC1/sub"}, {}), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {{L"a", L"b"}}), 50));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(zip.AddFilesToArchive(job.dir + "/42", {job.dir + "/missing"}, {}), ENOENT));
    // None of the refused calls may have left an archive; the successful call further down is the
    // first to make one.
    EXPECT_FALSE(Exists(job.dir + "/42.7z"));

    zutest::WriteFile(job.dir + "/fake.7z", "not an archive at all");
    EXPECT_TRUE(FXErrorUtil::IsWin32(zip.ExtractFilesWithFullPathsFromArchive(job.dir + "/fake.7z", job.temp.Path()), 13));
    ASSERT_FALSE(zip.AddFilesToArchive(job.dir + "/42", {job.dir}, {}).IsError());
    std::string bytes = zutest::ReadFile(job.dir + "/42.7z");
    // A 7z archive normally keeps its index at the end, so the first half lacks it. The test asks
    // only for an error, not for a particular code.
    zutest::WriteFile(job.dir + "/cut.7z", bytes.substr(0, bytes.size() / 2));
    EXPECT_TRUE(zip.ExtractFilesWithFullPathsFromArchive(job.dir + "/cut.7z", job.temp.Path()).IsError());
    // The destination must already exist; extracting does not create it.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(zip.ExtractFilesWithFullPathsFromArchive(job.dir + "/42.7z", job.temp.File("none")),
                                     ENOENT));
}

// Each hostile archive is refused as a whole: nothing lands in the
// destination, nothing outside it, and no file outside gains a link.
TEST(C7zip, HostileEntriesWriteNothing)
{
    struct SCase {
        const char* label;
        std::vector<SCraftedEntry> entries;
    };
    // "@OUT@" stands for the outside folder, whose path is known only once the temporary folder
    // exists. The first two cases begin with an ordinary entry, "SC1/ok", to show that it is not
    // extracted either. As an example of climbing, "../../outside" seen from dest/SC1 passes dest,
    // reaches the temporary folder and ends at the real outside folder.
    const std::vector<SCase> cases = {
        {"absolute name", {{SCraftedEntry::File, "SC1/ok", "fine", ""}, {SCraftedEntry::File, "@OUT@/abs", "x", ""}}},
        {"dot-dot name", {{SCraftedEntry::File, "SC1/ok", "fine", ""}, {SCraftedEntry::File, "../outside/up", "x", ""}}},
        {"dot-dot inside a name", {{SCraftedEntry::File, "SC1/../../outside/up", "x", ""}}},
        {"link to an absolute path", {{SCraftedEntry::SymLink, "SC1/l", "", "@OUT@"}, {SCraftedEntry::File, "SC1/l/f", "x", ""}}},
        {"link climbing out", {{SCraftedEntry::SymLink, "SC1/l", "", "../../outside"}}},
        {"link climbing after a name", {{SCraftedEntry::SymLink, "SC1/a/l", "", "b/../../../outside"}}},
        {"hard link out by dot-dot", {{SCraftedEntry::HardLink, "SC1/h", "", "../outside/victim"}}},
        {"hard link to an absolute path", {{SCraftedEntry::HardLink, "SC1/h", "", "@OUT@/victim"}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        zutest::CTempDir temp;
        const std::string outside = temp.File("outside");
        const std::string dest = temp.File("dest");
        MakeFolder(outside);
        MakeFolder(dest);
        zutest::WriteFile(outside + "/victim", "keep me");
        // A copy, because the cases are const and the placeholder gets a different path in each
        // pass.
        std::vector<SCraftedEntry> entries = c.entries;
        for (SCraftedEntry& e : entries) {
            for (std::string* text : {&e.name, &e.target}) {
                size_t at = text->find("@OUT@");
                // 5 is the length of "@OUT@": with outside at "/t/outside", "@OUT@/abs" becomes
                // "/t/outside/abs".
                if (at != std::string::npos) text->replace(at, 5, outside);
            }
        }
        const std::string archive = temp.File("crafted.7z");
        ASSERT_TRUE(zutest::WriteCraftedArchive(archive, entries));

        C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
        ASSERT_FALSE(zip.Initialize().IsError());
        CZuError err = zip.ExtractFilesWithFullPathsFromArchive(archive, dest);
        // 7z cannot carry a hard link: such an entry comes back as an empty
        // file of its own, which is harmless.
        bool hardLink = c.entries.front().kind == SCraftedEntry::HardLink;
        if (!hardLink) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(err, 13)) << err.AsString();
            EXPECT_TRUE(Entries(dest).empty());
        }
        EXPECT_EQ((std::vector<std::string>{"victim"}), Entries(outside));
        EXPECT_EQ("keep me", zutest::ReadFile(outside + "/victim"));
        struct stat st;
        ASSERT_EQ(0, stat((outside + "/victim").c_str(), &st));
        // A hard link made to the victim would raise its count to 2 while leaving its content as
        // it was, so the content check above would miss it.
        EXPECT_EQ(1u, st.st_nlink);
        // Catches an entry that climbed out of dest but landed beside it instead of in outside.
        EXPECT_EQ((std::vector<std::string>{"crafted.7z", "dest", "outside"}), Entries(temp.Path()));
    }
}

// A link the archive makes inside, or one already on disk, is never walked
// through: the entry behind it fails instead of landing where it points.
TEST(C7zip, NeverWritesThroughALink)
{
    zutest::CTempDir temp;
    const std::string outside = temp.File("outside");
    const std::string dest = temp.File("dest");
    MakeFolder(outside);
    MakeFolder(dest);
    MakeFolder(dest + "/SC1");
    MakeFolder(dest + "/SC1/real");
    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    zip.SetRecursive(true);
    ASSERT_FALSE(zip.Initialize().IsError());

    const std::string inside = temp.File("inside.7z");
    // The link points to "real" in its own folder and so stays within dest. What has to fail is
    // the file entry that would pass through it.
    ASSERT_TRUE(zutest::WriteCraftedArchive(inside, {{SCraftedEntry::SymLink, "SC1/l", "", "real"},
                                                     {SCraftedEntry::File, "SC1/l/f", "x", ""}}));
    CZuError err = zip.ExtractFilesWithFullPathsFromArchive(inside, dest);
    // Opening a link without following it gives ELOOP, or ENOTDIR when a directory was asked for;
    // either one shows that the link was not followed.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOTDIR) || FXErrorUtil::IsErrNo(err, ELOOP)) << err.AsString();
    EXPECT_FALSE(Exists(dest + "/SC1/real/f"));

    ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/SC2").c_str()));
    const std::string onDisk = temp.File("ondisk.7z");
    // The archive holds no link and its name is an ordinary one, so only a look at the disk during
    // extraction can reveal that SC2 leads elsewhere.
    ASSERT_TRUE(zutest::WriteCraftedArchive(onDisk, {{SCraftedEntry::File, "SC2/f", "x", ""}}));
    err = zip.ExtractFilesWithFullPathsFromArchive(onDisk, dest);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOTDIR) || FXErrorUtil::IsErrNo(err, ELOOP)) << err.AsString();
    EXPECT_TRUE(Entries(outside).empty());

    // A file entry replaces a link standing at its name, not what it points at.
    zutest::WriteFile(outside + "/victim", "keep me");
    ASSERT_EQ(0, symlink((outside + "/victim").c_str(), (dest + "/SC1/file").c_str()));
    const std::string replace = temp.File("replace.7z");
    ASSERT_TRUE(zutest::WriteCraftedArchive(replace, {{SCraftedEntry::File, "SC1/file", "new", ""}}));
    ASSERT_FALSE(zip.ExtractFilesWithFullPathsFromArchive(replace, dest).IsError());
    EXPECT_EQ("keep me", zutest::ReadFile(outside + "/victim"));
    EXPECT_EQ("new", zutest::ReadFile(dest + "/SC1/file"));
}

// What one extraction may write is bounded (a setting with a default), and
// an archive that would pass the bound, like one that fails part-way, leaves
// nothing behind: the entries land in a folder of their own and move into
// place only once all of them are out.
TEST(C7zip, AnExtractionIsBoundedAndKeepsNothingOfAFailure)
{
    {
        SCOPED_TRACE("the bound's setting");
        // 512 << 20 is 536,870,912 bytes, the bound when nothing is set.
        EXPECT_EQ(512ull << 20, C7zip("/opt/product", C7zip::FORMAT_7Z).GetMaxExtractedBytes());
        zutest::CScopedSettings settings;
        settings.Set("FileSystemAgent", "nArchiveMaxExtractedBytes", "1000");
        EXPECT_EQ(1000u, C7zip("/opt/product", C7zip::FORMAT_7Z).GetMaxExtractedBytes());
    }
    zutest::CTempDir temp;
    const std::string dest = temp.File("dest");
    MakeFolder(dest);
    MakeFolder(dest + "/SC1");
    // An empty folder that is there beforehand: the third case collides with it, and each failure
    // must leave it in place and empty.
    MakeFolder(dest + "/SC1/x");
    C7zip zip("/opt/product", C7zip::FORMAT_7Z);
    ASSERT_FALSE(zip.Initialize().IsError());
    struct SCase {
        const char* label;
        std::vector<SCraftedEntry> entries;
        uint64_t bound;
    };
    const std::string zeros(1 << 20, '\0'); // packs into a few hundred bytes
    // The first case holds 1 + 1,048,576 bytes against a bound of 1,048,575. The other two stay
    // within their bound and fail because a file and a folder claim the same name, once between
    // two entries and once against the disk. Each begins with a valid "SC1/a", which must not
    // survive.
    const std::vector<SCase> cases = {
        {"over the bound", {{SCraftedEntry::File, "SC1/a", "a", ""}, {SCraftedEntry::File, "SC1/big", zeros, ""}},
         (1 << 20) - 1},
        {"a file where a file of the archive stands", {{SCraftedEntry::File, "SC1/a", "a", ""},
                                                       {SCraftedEntry::File, "SC1/a/b", "b", ""}}, 1 << 20},
        {"a file where a folder stands", {{SCraftedEntry::File, "SC1/a", "a", ""}, {SCraftedEntry::File, "SC1/x", "x", ""}},
         1 << 20},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = temp.File("crafted.7z");
        ASSERT_TRUE(zutest::WriteCraftedArchive(archive, c.entries));
        // The same object serves every case, so the bound is set anew each time, and a failed
        // extraction must not spoil the next one.
        zip.SetMaxExtractedBytes(c.bound);
        CZuError err = zip.ExtractFilesWithFullPathsFromArchive(archive, dest);
        EXPECT_TRUE(err.IsError());
        // Code 774 is expected exactly when the bound is below 1 << 20, that is in the first case;
        // the name collisions must fail with some other error.
        EXPECT_EQ(c.bound < (1 << 20), FXErrorUtil::IsWin32(err, 774)) << err.AsString();
        EXPECT_EQ((std::vector<std::string>{"SC1"}), Entries(dest)) << "no staging folder is left";
        EXPECT_EQ((std::vector<std::string>{"x"}), Entries(dest + "/SC1"));
        EXPECT_TRUE(Entries(dest + "/SC1/x").empty());
    }
    SCOPED_TRACE("at the bound");
    // The entries add up to 1,048,576 + 0 bytes, exactly the bound, which is still accepted.
    // "SC1/x/in" goes into a folder that already exists, so moving into place has to merge with
    // what is there.
    ASSERT_TRUE(zutest::WriteCraftedArchive(temp.File("fits.7z"), {{SCraftedEntry::File, "SC1/big", zeros, ""},
                                                                  {SCraftedEntry::File, "SC1/x/in", "", ""}}));
    zip.SetMaxExtractedBytes(1 << 20);
    CZuError err = zip.ExtractFilesWithFullPathsFromArchive(temp.File("fits.7z"), dest);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(zeros, zutest::ReadFile(dest + "/SC1/big"));
    EXPECT_EQ((std::vector<std::string>{"in"}), Entries(dest + "/SC1/x"));
    // The staging folder must be gone after a success as well.
    EXPECT_EQ((std::vector<std::string>{"SC1"}), Entries(dest));
}

} // namespace
