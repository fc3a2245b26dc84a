/*
 * Tests a job's files on their way through the metadata store: they are added to a store instance,
 * appear with its commit, and are listed and fetched through a reader manager. The fixture's
 * upload and listing helpers share one store root, the key and the ids 5 and 42, so a listing
 * finds what an upload of the same job committed. Further tests cover merges, names and keys that
 * hold path parts, and failures injected at a chosen step.
 */
#include "jobinfo/JobInfoMetadataReader.h"
#include "jobinfo/JobInfoMetadataStore.h"

#include "foundation/FXPath.h"
#include "testing/JobInfoStoreTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The member order matters: store and files are initialised from temp, so temp has to come first,
// and it is destroyed last, after the store that uses its folder.
struct SStoreFixture {
    zutest::CTempDir temp;
    zutest::CScopedJobInfoStore store{temp.File("store")};
    std::string files = temp.File("files");

    SStoreFixture() { EXPECT_FALSE(CZuUTFOSAPI::mkdir(files, 0755).IsError()); }

    std::string File(const std::string& name, const std::string& content)
    {
        zutest::WriteFile(files + "/" + name, content);
        return files + "/" + name;
    }

    // Runs a whole upload on a store instance of its own, as an instance refuses a second commit.
    // The first file that cannot be added ends the upload before the commit, so nothing of it is
    // published.
    CZuError Upload(uint32_t job, const std::vector<std::string>& paths, uint64_t mergeJob = 0)
    {
        CJobInfoMetadataStoreFactory factory("key", "sub", job, 5, 42);
        CJobInfoMetadataStorePtr s = factory.GetInstance(CJobInfoMetadataStore::INSTANCE_FILES);
        if (!s) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        for (const std::string& p : paths) {
            CZuError err = s->AddFile("SC_DATA", p);
            if (err.IsError()) return err;
        }
        // Has to come before the commit. Zero stands for no merge here, so job 0 cannot be merged
        // through this helper.
        if (mergeJob != 0) {
            s->SetMergeContainers(true);
            s->SetMergeJobId(mergeJob);
        }
        return s->Commit("key", "sub", 9);
    }

    // Lists the copy of refJob; a job without a copy gives an empty list and no error.
    std::list<std::string> Names(uint32_t refJob)
    {
        CJobInfoMetadataReaderManager manager("key", 100, refJob, 5, 42, 0);
        std::list<std::string> names;
        EXPECT_FALSE(manager.DownloadFiles("SC_DATA", names, temp.Path(), 2).IsError());
        return names;
    }
};

TEST(JobInfoStore, ACommittedUploadIsListedAndFetchedInOrder)
{
    SStoreFixture f;
    // b is added before a below, so a listing sorted by name would fail the test. The length 3
    // keeps the zero byte in the content; without it the string would end after its first
    // character.
    std::string b = f.File("b.kxf", "bee"), a = f.File("a.kxf", std::string("a\0z", 3));
    EXPECT_TRUE(f.Names(1).empty()) << "no copy yet";

    CJobInfoMetadataStoreFactory factory("key", "sub", 1, 5, 42);
    CJobInfoMetadataStorePtr store = factory.GetInstance(CJobInfoMetadataStore::INSTANCE_FILES);
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->AddFile("SC_DATA", b).IsError());
    ASSERT_FALSE(store->AddFile("SC_DATA", a).IsError());
    EXPECT_TRUE(f.Names(1).empty()) << "nothing shows before the commit";
    ASSERT_FALSE(store->Commit("key", "sub", 9).IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(store->Commit("key", "sub", 9), 87)) << "a second commit";

    EXPECT_EQ((std::list<std::string>{"b.kxf", "a.kxf"}), f.Names(1));
    CJobInfoMetadataReaderManager manager("key", 2, 1, 5, 42, 0);
    CJobInfoMetadataReaderPtr reader = manager.GetActiveMetadataReader();
    ASSERT_TRUE(reader);
    ASSERT_FALSE(reader->FetchFile("SC_DATA", "a.kxf", f.temp.File("got")).IsError());
    EXPECT_EQ(std::string("a\0z", 3), zutest::ReadFile(f.temp.File("got")));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(reader->FetchFile("SC_DATA", "none", f.temp.File("x")), ENOENT));

    // A new upload of the job replaces its copy whole.
    ASSERT_FALSE(f.Upload(1, {f.File("c.kxf", "sea")}).IsError());
    EXPECT_EQ((std::list<std::string>{"c.kxf"}), f.Names(1));
}

TEST(JobInfoStore, AMergeKeepsTheMergedJobsFilesThatTheUploadDoesNotReplace)
{
    SStoreFixture f;
    ASSERT_FALSE(f.Upload(1, {f.File("a", "old a"), f.File("b", "old b")}).IsError());
    // Job 2 brings its own b and merges job 1, which holds a and b. Its list starts with its own
    // b, then takes a from job 1; job 1's b is left out, so the name appears once and fetches the
    // new content.
    ASSERT_FALSE(f.Upload(2, {f.File("b", "new b")}, 1).IsError());
    EXPECT_EQ((std::list<std::string>{"b", "a"}), f.Names(2));
    CJobInfoMetadataReaderManager manager("key", 3, 2, 5, 42, 0);
    ASSERT_FALSE(manager.GetActiveMetadataReader()->FetchFile("SC_DATA", "b", f.temp.File("b")).IsError());
    EXPECT_EQ("new b", zutest::ReadFile(f.temp.File("b")));
    ASSERT_FALSE(f.Upload(3, {f.File("c", "c")}).IsError());
    EXPECT_EQ((std::list<std::string>{"c"}), f.Names(3)) << "no merge without a merge job";
}

TEST(JobInfoStore, NamesThatClimbOutAreNeverReadAndKeysStayBelowTheRoot)
{
    SStoreFixture f;
    ASSERT_FALSE(f.Upload(1, {f.File("a", "a")}).IsError());
    // The copy's list as a damaged or hostile store would hold it: passed on
    // as it stands, refused when fetched.
    const std::string copy = f.store.World().JobFolder("key", 5, 42, 1);
    zutest::WriteFile(copy + "/SC_DATA.files", "a\n../../../files/a\n");
    EXPECT_EQ((std::list<std::string>{"a", "../../../files/a"}), f.Names(1));
    CJobInfoMetadataReaderManager manager("key", 2, 1, 5, 42, 0);
    CJobInfoMetadataReaderPtr reader = manager.GetActiveMetadataReader();
    // A name has to be a single path component: sub/a would stay below the folder and is refused
    // all the same. The refused fetches share one target path, so the single check after them
    // shows that none wrote a file.
    for (const char* name : {"../../../files/a", "..", ".", "", "sub/a"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FXErrorUtil::IsWin32(reader->FetchFile("SC_DATA", name, f.temp.File("x")), 774));
    }
    EXPECT_TRUE(FXErrorUtil::IsWin32(reader->FetchFile("..", "a", f.temp.File("x")), 774));
    EXPECT_FALSE(FXPath::DoesPathExist(f.temp.File("x")));

    // The key becomes one folder name by encoding its dots and slashes: ../../escape turns into
    // %2E%2E%2F%2E%2E%2Fescape. Below it come the ids 5 and 42, job 1, the data type and the file.
    CJobInfoMetadataStoreFactory factory("../../escape", "sub", 1, 5, 42);
    CJobInfoMetadataStorePtr store = factory.GetInstance(CJobInfoMetadataStore::INSTANCE_FILES);
    ASSERT_FALSE(store->AddFile("SC_DATA", f.File("e", "e")).IsError());
    ASSERT_FALSE(store->Commit("../../escape", "sub", 0).IsError());
    EXPECT_TRUE(FXPath::IsAncestorOf(f.temp.File("store"), f.store.World().JobFolder("../../escape", 5, 42, 1), false));
    EXPECT_TRUE(FXPath::DoesPathExist(f.temp.File("store/%2E%2E%2F%2E%2E%2Fescape/5/42/1/SC_DATA/e")));
    EXPECT_FALSE(FXPath::DoesPathExist(f.temp.File("escape")));
}

TEST(JobInfoStore, RefusalsAndFaults)
{
    SStoreFixture f;
    std::string a = f.File("a", "a");
    CJobInfoMetadataStoreFactory factory("key", "sub", 1, 5, 42);
    EXPECT_FALSE(factory.GetInstance(1)) << "only instance kind 2";
    CJobInfoMetadataStorePtr store = factory.GetInstance(2);
    EXPECT_TRUE(FXErrorUtil::IsWin32(store->AddFile("SC_DATA", f.files), 87)) << "a folder";
    EXPECT_TRUE(FXErrorUtil::IsErrNo(store->AddFile("SC_DATA", f.files + "/none"), ENOENT));
    EXPECT_TRUE(FXErrorUtil::IsWin32(store->AddFile("../x", a), 87));
    ASSERT_FALSE(store->AddFile("SC_DATA", a).IsError());
    // The refused commit does not use up the store: the same instance takes further files below.
    EXPECT_TRUE(FXErrorUtil::IsWin32(store->Commit("key", "other", 0), 87));

    CJobInfoMetadataReaderManager manager("key", 2, 1, 5, 42, 0);
    // The list starts with an entry to show that a refused call clears it too.
    std::list<std::string> names{"stale"};
    EXPECT_TRUE(FXErrorUtil::IsWin32(manager.DownloadFiles("SC_DATA", names, "", 1), 87));
    EXPECT_TRUE(names.empty());

    f.store.World().FailStep(EJobInfoStoreStep::Instance, 1);
    EXPECT_FALSE(factory.GetInstance(2));
    EXPECT_TRUE(factory.GetInstance(2)) << "only the nth call fails";
    // Counting starts here: the first add passes, the second fails with ENOSPC.
    f.store.World().FailStep(EJobInfoStoreStep::Add, 2, ENOSPC);
    EXPECT_FALSE(store->AddFile("SC_DATA", a).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(store->AddFile("SC_DATA", a), ENOSPC));
    f.store.World().FailStep(EJobInfoStoreStep::Commit, 1, EIO);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(store->Commit("key", "sub", 0), EIO));
    f.store.World().FailStep(EJobInfoStoreStep::ActiveReader, 1);
    EXPECT_FALSE(manager.GetActiveMetadataReader());
    f.store.World().FailStep(EJobInfoStoreStep::Download, 1, EIO);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(manager.DownloadFiles("SC_DATA", names, "", 2), EIO));

    f.store.World().SetRoot("");
    EXPECT_TRUE(FXErrorUtil::IsWin32(manager.DownloadFiles("SC_DATA", names, "", 2), 21));
}

} // namespace
