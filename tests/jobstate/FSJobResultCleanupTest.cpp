/*
 * Runs the job-results clean-up on real temporary folders and compares the names that vanished
 * with the names each case expects. A fixture fills the folder "sc1" and its parent with small
 * files, near misses such as "xCollectTot.kxf" among them, so deleting too much fails a test just
 * as deleting too little does. The log is checked beside the disk, because a failed deletion shows
 * up there and not in the returned error.
 */
#include "jobstate/FSJobResultCleanup.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace {

typedef std::set<std::string> Names;

// What each clean-up may touch, in the job-results folder "sc1" and its parent.
const char* const kFolderFiles[] = {
    "sc1_1.7z", "CollectTot.kxf", "CollectTot12.kxf", "xCollectTot.kxf", "CollectTot.kxf.bak", "CollectInc3.kxf",
    "NumColTot1.kxf", "FileExtentNumColTot1.kxf", "FileExtentEligibleNumColTot1.kxf", "FileExtentNumColInc2.kxf",
    "FileExtentEligibleNumColInc2.kxf", "DCTot.kxf", "DCTot2.kxf", "FileExtentTable1.dat", "FileExtentTable1.idx",
    "solrCloudMetaData.kxf", "solrCollectionsInfo.xml", "core1SolrBackupResponse.kxf", "IndexLookupStubCollect_9",
    "FSBriskStubbedFilesVer10_2.kxf", "FsBriskScanStubCollectLookup.kxf", "JobState.xml",
};
// Only "sc1_2.7z" fits the archive pattern "sc1_*.7z"; "sc2_1.7z" has another folder's prefix and
// "sc1.7z" lacks the underscore, so both must survive.
const char* const kParentFiles[] = {"sc1_2.7z", "sc2_1.7z", "sc1.7z"};

// Expected to go for uncommitted jobs of backup types 1 and 2 alike, whatever the differential
// setting.
const Names kCommon = {"FileExtentTable1.dat", "FileExtentTable1.idx", "solrCloudMetaData.kxf",
                       "solrCollectionsInfo.xml", "core1SolrBackupResponse.kxf", "IndexLookupStubCollect_9",
                       "FSBriskStubbedFilesVer10_2.kxf", "FsBriskScanStubCollectLookup.kxf"};

// The first set is taken by value, so the shared constants stay unchanged and calls can be nested.
Names Union(Names a, const Names& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

struct CFixture {
    zutest::CTempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above this one.
    std::string results = dir.File("sc1");
    CFixture()
    {
        mkdir(results.c_str(), 0755);
        for (const char* n : kFolderFiles) zutest::WriteFile(results + "/" + n, "x");
        for (const char* n : kParentFiles) zutest::WriteFile(dir.File(n), "x");
    }
    // The names that are gone, "../" before those of the parent.
    Names Deleted() const
    {
        // Looks only for the names in the two arrays. A file that a test adds itself is never
        // reported here and has to be checked by that test.
        Names gone;
        struct stat st;
        for (const char* n : kFolderFiles)
            if (stat((results + "/" + n).c_str(), &st) != 0) gone.insert(n);
        for (const char* n : kParentFiles)
            if (stat(dir.File(n).c_str(), &st) != 0) gone.insert(std::string("../") + n);
        return gone;
    }
};

} // namespace

TEST(FSJobResultCleanup, DeletesWhatTheBackupTypeAndFlagsSelect)
{
    // These go in every case below, even when the job is committed or its backup type is
    // unsupported; those two conditions hold back only the files inside the folder.
    const Names archives = {"sc1_1.7z", "../sc1_2.7z"};
    const Names inc = {"CollectInc3.kxf", "FileExtentNumColInc2.kxf", "FileExtentEligibleNumColInc2.kxf"};
    const Names tot = {"CollectTot.kxf", "CollectTot12.kxf"};
    const Names totExtents = {"FileExtentNumColTot1.kxf", "FileExtentEligibleNumColTot1.kxf"};
    struct Case {
        const char* name;
        long backupType;
        bool committed;
        bool systemState;
        const char* differential; // the setting, null when absent
        Names deleted;
        const char* logged;
    } cases[] = {
        {"committed", 2, true, false, "0", archives, "Subclient dir cleanup is skipped as the job [77] is committed"},
        {"unsupported type", 4, false, false, nullptr, archives,
         "Subclient dir cleanup is not supported for backup type [4]."},
        {"full", 1, false, false, nullptr, Union(Union(Union(archives, tot), totExtents), kCommon), nullptr},
        {"full with system state", 1, false, true, nullptr, Union(Union(Union(archives, tot), totExtents), kCommon),
         nullptr},
        {"incremental", 2, false, false, nullptr, Union(Union(archives, inc), kCommon), nullptr},
        {"incremental, differential on", 2, false, false, "1", Union(Union(archives, inc), kCommon),
         "bDifferentialJobSupported=[1]"},
        {"incremental, differential off", 2, false, false, "0",
         Union(Union(Union(Union(archives, inc), kCommon), tot), {"DCTot.kxf"}), "bDifferentialJobSupported=[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case deletes files, so it needs a freshly filled folder; the settings are scoped to
        // the case for the same reason.
        CFixture f;
        zutest::CScopedSettings settings;
        // Without the setting an incremental job deletes the same files as with "1"; only "0" adds
        // the two CollectTot files and "DCTot.kxf".
        if (c.differential) settings.Set("FileSystemAgent", "bDifferentialJobSupported", c.differential);
        zutest::CCaptureLog log(0);
        CFSJobResultCleanup cleanup(f.results, c.backupType, c.committed, c.systemState, 77);
        ASSERT_FALSE(cleanup.Execute().IsError());
        EXPECT_EQ(c.deleted, f.Deleted());
        if (c.logged) {
            EXPECT_TRUE(log.Writer().Contains(c.logged));
        }
        for (const std::string& n : c.deleted) {
            // Turns an expected name back into its full path: "../sc1_2.7z" loses three characters
            // and is looked up in the parent, while "sc1_1.7z" stays in the results folder.
            std::string path = n.rfind("../", 0) == 0 ? f.dir.File(n.substr(3)) : f.results + "/" + n;
            EXPECT_TRUE(log.Writer().Contains("Deleting File [" + path + "]")) << n;
        }
    }
}

TEST(FSJobResultCleanup, PatternsAreTakenLastAddedFirst)
{
    CFixture f;
    CFSJobResultCleanup cleanup(f.results, 1, true, false, 1);
    // Only builds the list. The job is passed as committed, so nothing but the two archive
    // patterns is in it, the parent's before the folder's.
    ASSERT_FALSE(cleanup.UpdateListOfFilesToCleanup().IsError());
    EXPECT_EQ(std::list<std::string>({f.dir.Path() + "/sc1_*.7z", f.results + "/sc1_*.7z"}), cleanup.GetFilesToCleanup());
}

// An entry that cannot be deleted is logged with the others and the
// clean-up goes on; a missing parent folder is no error either.
TEST(FSJobResultCleanup, AnUndeletableMatchIsLoggedAndSkipped)
{
    CFixture f;
    mkdir((f.results + "/CollectTot_dir.kxf").c_str(), 0755);
    // The directory's name matches the CollectTot pattern, and the file inside keeps it from being
    // removed as an empty directory.
    zutest::WriteFile(f.results + "/CollectTot_dir.kxf/inner", "x");
    zutest::CCaptureLog log(0);
    CFSJobResultCleanup cleanup(f.results, 1, false, false, 1);
    ASSERT_FALSE(cleanup.Execute().IsError());
    EXPECT_TRUE(log.Writer().Contains("Deleting File [" + f.results + "/CollectTot_dir.kxf]"));
    EXPECT_TRUE(log.Writer().Contains("Failed to delete File [" + f.results + "/CollectTot_dir.kxf]"));
    EXPECT_EQ("x", zutest::ReadFile(f.results + "/CollectTot_dir.kxf/inner"));
    // An ordinary match of the same pattern must still go, which shows that the failure did not
    // end the run.
    EXPECT_EQ(1u, f.Deleted().count("CollectTot12.kxf"));

    CFSJobResultCleanup gone(f.dir.File("missing/sc9"), 1, false, false, 1);
    EXPECT_FALSE(gone.Execute().IsError());
}

TEST(FSJobResultCleanup, QualifiedScanJobTypes)
{
    for (auto t : {EScanJobType::FILE_SYSTEM, EScanJobType::SNAP_CATALOG_SNAPDIFF, EScanJobType::FILE_ANALYTICS,
                   EScanJobType::SNAP_DEFERRED_CATALOG}) {
        EScanJobType type(t);
        EXPECT_TRUE(CFSJobResultCleanup::IsScanJobTypeQualifiedForCleanup(type)) << int(t);
    }
    for (auto t : {EScanJobType::WORKSTATION, EScanJobType::INVALID_TYPE, EScanJobType::PROXYCLIENT_FILE_SYSTEM}) {
        EScanJobType type(t);
        EXPECT_FALSE(CFSJobResultCleanup::IsScanJobTypeQualifiedForCleanup(type)) << int(t);
    }
}
