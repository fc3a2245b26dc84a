/*
 * Checks the filter for folders that should stay out of a backup: system pseudo folders, folders
 * named in a setting, registered snapshot mounts, and the roots of Solaris local zones. A normal
 * run adds the pseudo folders first, and a failure there or at a snapshot mount ends it, while a
 * failure on a configured folder is only logged. The zone list is a separate call that runs an
 * external command, replaced here by small shell scripts. The parsing of the recursion suffix is
 * tested by itself.
 */
#include "FilterTesting.h"

#include "filters/Unix/FilterFilesNotToBackup.h"
#include "testing/ProgramTesting.h"

#include <sys/stat.h>

using namespace filtertest;

namespace {

// Kept in byte order because it is compared directly with the sorted filters; the filter adds
// these folders in a different order.
const Strings kPseudo{"/cgroup", "/dev/shm", "/proc", "/selinux", "/sys"};

// Gives the expected filters of a case: its own entries together with the pseudo folders, sorted
// as the filter set is.
Strings With(Strings extra)
{
    extra.insert(extra.end(), kPseudo.begin(), kPseudo.end());
    return Sorted(extra);
}

} // namespace

TEST_F(FilterTest, FilesNotToBackupTakesPseudoFoldersSettingsAndSnapMounts)
{
    struct Case {
        const char* name;
        const char* setting; // nullptr: absent
        bool snapMounts;
        Strings filters;
    } const cases[] = {
        {"nothing configured", nullptr, false, kPseudo},
        {"trailing slash cut", "/data/tmp/,/scratch", false, With({"/data/tmp", "/scratch"})},
        {"blanks kept", "/a, /b", false, With({"/a", " /b"})},
        {"empty pieces", ",/c,,", false, With({"/c"})},
        {"snap mounts", nullptr, true, With({"/snap/vol", "/snap/harrow"})},
    };
    // Both mounts are registered for all cases, so the cases without them show that the
    // constructor flag decides, not the registration.
    installation.World().RegisterProductionMount("SnapVolumeMounts", "/snap/vol");
    installation.World().RegisterProductionMount("HarrowSnap", "/snap/harrow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSettingsStore::Clear();
        if (c.setting != nullptr) settings.Set("FileSystemAgent", "FilesNotToBackup", c.setting);
        CFilterFilesNotToBackup f(c.snapMounts);
        ASSERT_FALSE(f.Process(CBuiltInFilterManagerPtr()).IsError());
        EXPECT_EQ(FiltersOf(f), c.filters);
        EXPECT_TRUE(ExceptionsOf(f).empty());
    }
    EXPECT_TRUE(log.Writer().Contains("Registry key 'FilesNotToBackup' set with value - [/a, /b]"));
    EXPECT_TRUE(log.Writer().Contains("Adding folder filter -  /b"));
}

TEST_F(FilterTest, FilesNotToBackupSnapMountsInOrderAndOnlyWhenRegistered)
{
    // Asking for snapshot mounts when none is registered is no error and adds nothing.
    CFilterFilesNotToBackup none(true);
    ASSERT_FALSE(none.Process().IsError());
    EXPECT_EQ(FiltersOf(none), kPseudo);

    installation.World().RegisterProductionMount("SnapVolumeMounts", "/snap/vol");
    installation.World().RegisterProductionMount("HarrowSnap", "/snap/harrow");
    CFilterFilesNotToBackup both(true);
    ASSERT_FALSE(both.Process().IsError());
    std::vector<std::string> texts = log.Writer().Texts();
    // Gives the position of an exact log line, or the number of lines when it is absent.
    auto at = [&](const std::string& line) { return std::find(texts.begin(), texts.end(), line) - texts.begin(); };
    EXPECT_LT(at("Filtering snap mount directory [/snap/vol]"), at("Filtering Harrow snap directory [/snap/harrow]"));
    // Needed because an absent line gets the largest position and would satisfy the comparison
    // above. Being below the size proves that the second line exists, and with it the first.
    EXPECT_LT(at("Filtering Harrow snap directory [/snap/harrow]"), static_cast<long>(texts.size()));

    CFilterFilesNotToBackup off(false);
    ASSERT_FALSE(off.Process().IsError());
    EXPECT_EQ(FiltersOf(off), kPseudo);
}

TEST_F(FilterTest, FilesNotToBackupFailuresOfConfiguredItemsAreOnlyLogged)
{
    settings.Set("FileSystemAgent", "FilesNotToBackup", "/x,/y/");
    // The setting says "/y/", but the refused entry is "/y": the slash is cut before the folder is
    // added.
    CRefusingFilter<CFilterFilesNotToBackup> f({"/x", "/y"}, false);
    ASSERT_FALSE(f.Process().IsError());
    EXPECT_EQ(FiltersOf(f), kPseudo);
    EXPECT_TRUE(log.Writer().Contains("AddFolderFilter failed"));

    CRefusingFilter<CFilterFilesNotToBackup> pseudo({"/dev/shm"}, false);
    EXPECT_TRUE(FXErrorUtil::IsWin32(pseudo.Process(), 5));
    // The pseudo folders are added one after another and the refusal stops the rest, so only the
    // two before "/dev/shm" remain. The configured "/x" is missing too, because the setting is
    // handled later.
    EXPECT_EQ(FiltersOf(pseudo), (Strings{"/proc", "/sys"}));

    installation.World().RegisterProductionMount("SnapVolumeMounts", "/snap/vol");
    CRefusingFilter<CFilterFilesNotToBackup> snap({"/snap/vol"}, true);
    EXPECT_TRUE(FXErrorUtil::IsWin32(snap.Process(), 5));
}

TEST_F(FilterTest, SolarisLocalZonesComeFromTheZoneList)
{
    zutest::CTempDir dir;
    std::string script = dir.File("zoneadm");
    // The script insists on the arguments "list -cp" and fails otherwise. In its output the second
    // field is the zone name and the fourth its root. The global zone is left out, while "global2"
    // must be kept, so a name that merely begins with "global" is not enough to skip it.
    zutest::WriteFile(script, "#!/bin/sh\n"
                              "[ \"$1 $2\" = \"list -cp\" ] || exit 3\n"
                              "echo '0:global:running:/::solaris:shared'\n"
                              "echo '1:zone1:running:/zones/zone1:uuid:solaris:excl'\n"
                              "echo 'broken:line'\n"
                              "echo '2:global2:installed:/zones/g2'\n"
                              "echo\n");
    // The script is started as a program, so it needs execute permission.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    zutest::CScopedProgram program("/usr/sbin/zoneadm", script);
    CFilterFilesNotToBackup f(false);
    ASSERT_FALSE(f.FilterSolarisLocalZones().IsError());
    EXPECT_EQ(FiltersOf(f), (Strings{"/zones/g2", "/zones/zone1"}));
    EXPECT_TRUE(log.Writer().Contains("Output format not correct"));
    EXPECT_TRUE(log.Writer().Contains("Adding filter = [ /zones/zone1 ] for LocalZone : [ zone1 ]"));
}

TEST_F(FilterTest, SolarisLocalZonesFailWhenTheCommandFails)
{
    zutest::CTempDir dir;
    std::string script = dir.File("zoneadm");
    // The output holds a usable zone but the exit code is 1. The zone must not be added, so output
    // counts only when the command succeeded.
    zutest::WriteFile(script, "#!/bin/sh\necho '1:zone1:running:/zones/zone1'\nexit 1\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    {
        // The inner block ends this replacement before the next one is set up for the same
        // program.
        zutest::CScopedProgram program("/usr/sbin/zoneadm", script);
        CFilterFilesNotToBackup f(false);
        CZuError err = f.FilterSolarisLocalZones();
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 774));
        EXPECT_EQ(err.GetMessage(), "Error while executing zoneadm on client");
        EXPECT_TRUE(FiltersOf(f).empty());
    }
    // No zoneadm at its full path: the bare name is looked up, and this
    // machine has none.
    zutest::CScopedProgram missing("/usr/sbin/zoneadm", dir.File("absent"));
    CFilterFilesNotToBackup f(false);
    EXPECT_TRUE(FXErrorUtil::IsWin32(f.FilterSolarisLocalZones(), 774));
}

TEST(FilterFilesNotToBackup, RecursionFlagIsTheSuffixAtTheFirstBlankSlash)
{
    // Only the text from the first blank followed by a slash is examined, and it must be exactly
    // "/s" in either case. In "/a /b /s" that text is "/b /s", so the flag is false although the
    // item ends in " /s".
    struct Case {
        const char* item;
        bool cut;
        bool result;
        const char* after;
    } const cases[] = {
        {"/data /S", true, true, "/data"},   {"/data /s", false, true, "/data /s"},
        {"/data /s/x", true, false, "/data /s/x"}, {"/data", true, false, "/data"},
        {"/a /b /s", true, false, "/a /b /s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        std::string item = c.item;
        // The item is cut in place, so the function needs a writable buffer. Reading it back as a
        // C string shows the cut, because the comparison ends at the first null character.
        EXPECT_EQ(CFilterFilesNotToBackup::GetRecursionFlag(&item[0], c.cut), c.result);
        EXPECT_STREQ(item.c_str(), c.after);
    }
}
