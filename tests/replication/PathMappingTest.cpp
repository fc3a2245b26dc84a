// The source-to-destination map of a replication restore, the replication
// ids of a destination path, and the replication content mapper.
#include "ReplicationFixture.h"

#include "replication/MirrorflowRepContentMapper.h"
#include "replication/MirrorflowReplication.h"

using namespace repltest;

namespace {

// Checks how a restore task's source and destination paths become a lookup map, and how that map
// and the content mapper translate paths. The task options are set first, because a
// CMirrorflowReplication works from them when it is queried or set up. InitMirrorflowRestore fills
// the store's own map, GetSyncRestorePathMapping hands it out, and GetReplicationIDsForSourcePaths
// uses it to find the records that restore to a destination. QuerySyncSourceDestPathMapping builds
// a map straight from the options, without that set-up. The mapper test at the end needs no task
// at all.
typedef std::map<std::string, std::string> PathMap;

class PathMappingTest : public CReplicationTest {
protected:
    // Sources and destinations are paired by position, so both lists need the same length; a test
    // passes unequal ones to make the mapping fail.
    void Paths(const std::vector<std::string>& sources, const std::vector<std::string>& destinations)
    {
        Task([&](STaskModel& t) {
            t.paths1 = sources;
            t.paths2 = destinations;
        });
    }
};

TEST_F(PathMappingTest, KeysOfEachSourceForm)
{
    struct Case {
        const char* name;
        std::string source, destination;
        PathMap keys;
    } cases[] = {
        {"unix path", "/data", "/restore/data", {{"/data", "/restore/data"}, {"data", "/restore/data"}}},
        {"drive path, unix destination", "C:\\data", "/restore", {{"C:\\data", "/restore"}, {"/C:\\data", "/restore"}}},
        {"drive path, other destination", "C:\\data", "D:\\restore", {{"C:\\data", "D:\\restore"}}},
        {"server and share", "\\\\srv\\share", "/restore", {{"\\\\srv\\share", "/restore"}}},
        {"moniker after a slash", "/UNC-NT_srv\\share", "/r",
         {{"/UNC-NT_srv\\share", "/r"}, {"UNC-NT_srv\\share", "/r"}, {"\\\\srv\\share", "/r"}}},
        {"moniker", "UNC-NT_srv\\share", "/r",
         {{"UNC-NT_srv\\share", "/r"}, {"/UNC-NT_srv\\share", "/r"}, {"\\\\srv\\share", "/r"}}},
        {"root", "/", "/restore", {{"/", "/restore"}, {"", "/restore"}}},
    };
    // One source gives several keys, so a record is found however its path was written. "/data" is
    // also keyed as "data", and "/" as the empty string. A moniker gets its form with and without
    // the slash, plus the one where "UNC-NT_" is replaced by two backslashes. A drive path gains a
    // key with a leading slash only if the destination is a unix path: "/restore" gives two keys,
    // "D:\restore" one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paths({c.source}, {c.destination});
        CMirrorflowReplication store(kJob);
        // The entry put in beforehand must be gone afterwards: a successful query replaces the
        // caller's map and does not add to it.
        PathMap map{{"old", "x"}};
        ASSERT_FALSE(store.QuerySyncSourceDestPathMapping(map).IsError());
        EXPECT_EQ(c.keys, map);
    }
}

TEST_F(PathMappingTest, ChecksLeaveTheMapAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(STaskModel&)> change;
        const char* error;
    } cases[] = {
        {"no job options", [](STaskModel& t) { t.xmlOptionsSet = false; }, "Failed to get job options"},
        {"job options not parsed", [](STaskModel& t) { t.xmlOptions = "<a/>"; }, "Failed to get unserialize job options"},
        {"second source empty", [](STaskModel& t) { t.paths1 = {"/a", ""}; t.paths2 = {"/x", "/y"}; },
         "An invalid or empty source path found in restore task options."},
        {"no sources", [](STaskModel& t) { t.paths1.clear(); }, "Job option source paths empty."},
        {"destination empty", [](STaskModel& t) { t.paths2 = {""}; },
         "An invalid or empty destination path found in restore task options."},
        {"no destinations", [](STaskModel& t) { t.paths2.clear(); }, "Job option destination paths empty."},
        {"counts differ", [](STaskModel& t) { t.paths1 = {"/a", "/b"}; t.paths2 = {"/x"}; },
         "Job option source path and destination path counts are not equal."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh default task, so the change made by one does not leak into
        // the next.
        STaskModel task = DefaultTask();
        c.change(task);
        m_tasks.World().DefineTask(kJob, task);
        CMirrorflowReplication store(kJob);
        PathMap map{{"kept", "/k"}};
        CZuError e = store.QuerySyncSourceDestPathMapping(map);
        // All cases give the same code, so only the message tells which check failed.
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
        EXPECT_EQ(c.error, e.GetMessage());
        // In the case with an empty second source the first pair, /a to /x, is valid, yet it is
        // missing here too: nothing reaches the caller's map until every check has passed.
        EXPECT_EQ((PathMap{{"kept", "/k"}}), map);
    }
}

TEST_F(PathMappingTest, SetUpFillsTheStoreMapAndHandsItOut)
{
    StoreRecords({Record(1)});
    CMirrorflowReplication store(kJob);
    PathMap map{{"kept", "/k"}};
    ASSERT_FALSE(store.GetSyncRestorePathMapping(map).IsError()); // empty store map: untouched
    EXPECT_EQ((PathMap{{"kept", "/k"}}), map);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    ASSERT_FALSE(store.GetSyncRestorePathMapping(map).IsError());
    // Once the store map has entries, handing it out replaces the caller's map, so "kept" is gone.
    EXPECT_EQ((PathMap{{"/data", "/restore/data"}, {"data", "/restore/data"}}), map);

    // A failed mapping fails the set-up, which stays not initialized.
    Paths({"/a", "/b"}, {"/x"});
    // A second store is used because the first was already set up from the former options.
    CMirrorflowReplication other(kJob);
    CZuError e = other.InitMirrorflowRestore(false);
    EXPECT_EQ("Job option source path and destination path counts are not equal.", e.GetMessage());
    EXPECT_FALSE(other.IsInitialized());
}

TEST_F(PathMappingTest, ReplicationIdsOfADestinationPath)
{
    Paths({"/data", "/home"}, {"/restore/data", "/restore/home"});
    Task([](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = IdListXml({1, 2, 3, 4}); });
    SRecord a = Record(1), b = Record(2), none = Record(3), c = Record(4);
    a.sourcePath = "/data";
    // The map has "/home" and "home" but no key with a trailing slash. The lookup below still
    // succeeds, so the slash does not count; a record without a match would fail the whole call.
    b.sourcePath = "/home/";
    // Found through the key without the leading slash, which leads to the same destination as
    // "/data"; this is why id 4 is in the result.
    c.sourcePath = "data";
    StoreRecords({a, b, none, c});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());

    std::vector<unsigned long long> ids{99};
    ASSERT_FALSE(store.GetReplicationIDsForSourcePaths("/restore/data", ids).IsError());
    // Ids are appended in record order behind what the vector held, so 99 stays in front. A caller
    // that wants only the new ones must clear it first.
    EXPECT_EQ((std::vector<unsigned long long>{99, 1, 4}), ids);
    ids.clear();
    CZuError e = store.GetReplicationIDsForSourcePaths("/data", ids); // a source path is no destination
    EXPECT_EQ("No rep id's found for source path [/data]", e.GetMessage());
    e = store.GetReplicationIDsForSourcePaths("", ids);
    EXPECT_EQ("Replication Source path is empty.", e.GetMessage());
}

TEST_F(PathMappingTest, RecordOfAnUnmappedSourceFailsKeepingEarlierIds)
{
    Task([](STaskModel& t) { t.stringOptions[kReplicationIdsOption] = IdListXml({1, 2}); });
    SRecord a = Record(1), b = Record(2);
    a.sourcePath = "/data";
    b.sourcePath = "/elsewhere";
    StoreRecords({a, b});
    CMirrorflowReplication store(kJob);
    ASSERT_FALSE(store.InitMirrorflowRestore(false).IsError());
    std::vector<unsigned long long> ids;
    // Record 1 matches and its id is stored before record 2 turns out to have no key in the map,
    // which ends the call with an error.
    CZuError e = store.GetReplicationIDsForSourcePaths("/restore/data", ids);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1627));
    EXPECT_EQ("No matching restore map path found for [/elsewhere]", e.GetMessage());
    // After a failure the vector may hold part of the result, so callers must look at the error
    // and not at whether it is empty.
    EXPECT_EQ(std::vector<unsigned long long>{1}, ids);
}

TEST(RepContentMapperTest, TranslatesOnceInitialized)
{
    CMirrorflowRepContentMapper mapper;
    EXPECT_FALSE(mapper.IsEnabled());
    // Entries may be added before the mapper is initialized; they are kept and take effect once it
    // is.
    EXPECT_EQ(0, mapper.AddContentMapEntry("/data", "/restore/data", 0xFFFFFFFFu));
    std::string out;
    EXPECT_NE(0, mapper.MakeProxyPathFromHostPath("/data/f1", out));
    ASSERT_FALSE(mapper.Initialize().IsError());
    EXPECT_TRUE(mapper.IsEnabled());
    // The host prefix is swapped and the rest kept: "/data" becomes "/restore/data" and "/f1"
    // follows.
    EXPECT_EQ(0, mapper.MakeProxyPathFromHostPath("/data/f1", out));
    EXPECT_EQ("/restore/data/f1", out);
    EXPECT_EQ(0, mapper.MakeHostPathFromProxyPath("/restore/data/sub/f2", out));
    EXPECT_EQ("/data/sub/f2", out);
    EXPECT_NE(0, mapper.MakeProxyPathFromHostPath("/database/f", out)); // whole components only
    // Keyed by the proxy side: a second host path of it replaces the first.
    EXPECT_EQ(0, mapper.AddContentMapEntry("data", "/restore/data", 0));
    EXPECT_NE(0, mapper.MakeProxyPathFromHostPath("/data/f1", out));
    // The prefix is compared as it was given: after the replacement "data/f1" translates and
    // "/data/f1" does not, unlike the restore map, which keys both forms.
    EXPECT_EQ(0, mapper.MakeProxyPathFromHostPath("data/f1", out));
    EXPECT_EQ("/restore/data/f1", out);
}

} // namespace
