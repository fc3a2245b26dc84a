// The two loops of a replication restore that see every item: the retry list
// reads every line of the previous sync's result files (1,000,000 lines in
// four files, a tenth of them failed), beside `grep -c FAILED` over the same
// files and a bare fgets/strstr loop; the pending-file-rename browse response
// translates every browsed item (100 responses of 10,000 items), beside a
// bare MakeHostPathFromProxyPath loop over the same paths.
#include "appmanager/CentralServerWorld.h"
#include "events/EvTask.h"
#include "jobresults/StoreResults.h"
#include "messages/DataBrowseMessages.h"
#include "messages/KxEntitiesMessages.h"
#include "messages/MirrorflowMessages.h"
#include "replication/MirrorflowPFRItemBrowseResponse.h"
#include "replication/MirrorflowRepContentMapper.h"
#include "replication/MirrorflowReplication.h"
#include "testing/ScopedCentralServer.h"
#include "testing/ScopedTaskWorld.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Job 1234 has the task defined in CRetryWorld and is the job the store is opened for. It differs
// from 700, the earlier sync whose files are read.
const unsigned long long kJob = 1234;
const int kLines = 1000000;
const int kFiles = 4;

// Nested messages are stored in their parents as serialized text, so the setup below turns each
// one into a string first.
std::string Text(const CNMessageBase& m)
{
    std::string text;
    m.serialize(text, false);
    return text;
}

// The value is the process's high-water mark and never falls, so the difference of two readings
// shows only growth beyond the earlier peak.
long MaxRssKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A replication restore of /data to /restore/data whose previous sync, job
// 700, left its result files in the job-results root of a temporary folder.
class CRetryWorld {
public:
    CRetryWorld()
    {
        m_settings.Set("Focus", "sClientName", "dest1");
        SCentralServerClient client;
        // Client id 7 ties three places together: this definition, the destination in the
        // replication record below, and the argument of QueryPreviouslyFailedItems.
        client.clientId = 7;
        m_server.World().DefineClient("dest1", client);

        STaskModel task;
        // Task id 55 is also the key under which the replication record is defined at the end of
        // the setup.
        task.intProperties[EVTASK_PROPERTY_TASK_ID] = 55;
        task.boolOptions[681152843] = false;
        TMMsg::JobOption options;
        TMMsg::JobOptionSchedule schedule;
        schedule.setobject(TMMsg::JobOptionSchedule::FIELD_AUTOMATIC_SCHEDULE_PATTERN, TMMsg::AutomaticSchedulePattern());
        options.setobject(TMMsg::JobOption::FIELD_SCHEDULE, schedule);
        task.xmlOptionsSet = true;
        task.xmlOptions = Text(options);
        TMMsg::EntityListResp ids;
        TMMsg::IdIdName id;
        // The task's entity list names id 1, which is the replication id given to the record
        // below.
        id.setint64(TMMsg::IdIdName::FIELD_ID1, 1);
        ids.getlistobject(TMMsg::EntityListResp::FIELD_ENTITIES, true)->push_back(id);
        task.stringOptions[120012] = Text(ids);
        task.paths1 = {"/data"};
        task.paths2 = {"/restore/data"};
        m_tasks.World().DefineTask(kJob, task);

        Dax::FileSystemMirrorflowInfo fs;
        // 700 must agree with the folder name J700 below, where the result files are written.
        fs.setint64(Dax::FileSystemMirrorflowInfo::FIELD_LAST_SYNC_JOB_ID, 700);
        App::MirrorflowReplicationInfo record;
        record.setint64(App::MirrorflowReplicationInfo::FIELD_REPLICATION_ID, 1);
        KxEntities::SubclientEntity destination;
        destination.setint64(KxEntities::SubclientEntity::FIELD_CLIENT_ID, 7);
        record.setobject(App::MirrorflowReplicationInfo::FIELD_DESTINATION, destination);
        // Two levels of text: the file-system message is serialized into the record's options, and
        // the record itself is serialized on the next line.
        record.setstring(App::MirrorflowReplicationInfo::FIELD_OPTIONS, Text(fs));
        m_server.World().DefineSiteReplications(55, {Text(record)});

        CJobResultsWorld::SetRoot(m_root.Path());
        std::string folder = m_root.Path() + "/J700";
        mkdir(folder.c_str(), 0700);
        for (int f = 0; f < kFiles; ++f) {
            std::string path = folder + "/restore_" + std::to_string(f) + ".out";
            FILE* out = fopen(path.c_str(), "w");
            for (int i = f; i < kLines; i += kFiles)
                fprintf(out, "/data/dir%03d/file%07d.dat                    [DATA] %s\n", i % 1000, i,
                        i % 10 == 0 ? "FAILED (error 5)" : "RESTORED");
            // Closing flushes the buffered tail, which has to be on disk before a benchmark reads
            // the file.
            fclose(out);
            m_files.push_back(path);
        }
    }
    // The destructor body runs before the members are destroyed, so the results root is reset
    // while m_root still exists.
    ~CRetryWorld() { CJobResultsWorld::Reset(); }

    const std::vector<std::string>& Files() const { return m_files; }

private:
    zutest::CScopedCentralServer m_server;
    zutest::CScopedTaskWorld m_tasks;
    zutest::CScopedSettings m_settings;
    zutest::CTempDir m_root;
    // Full paths, kept so that the grep and fgets benchmarks open the same files that the query
    // finds through the results root.
    std::vector<std::string> m_files;
};

void BM_QueryPreviouslyFailedItems(benchmark::State& state)
{
    CRetryWorld world;
    zutest::CCaptureLog quiet(-1); // errors only
    // Read after the world is built, so the memory used for writing the files is already in the
    // baseline.
    long before = MaxRssKb();
    size_t listed = 0;
    for (auto _ : state) {
        // A new store and list in each iteration, so that no iteration starts with the results of
        // the one before.
        CMirrorflowReplication store(kJob);
        std::vector<std::string> items;
        if (store.QueryPreviouslyFailedItems(7, items).IsError()) state.SkipWithError("query failed");
        listed = items.size();
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["maxrss_growth_kb"] = static_cast<double>(MaxRssKb() - before);
    // The rate counts lines in the files, not items listed, which puts it in the same unit as the
    // grep and fgets benchmarks.
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_GrepCountFailed(benchmark::State& state)
{
    CRetryWorld world;
    std::string command = "grep -c FAILED";
    // The quotes keep a path that contains a space as one shell argument.
    for (const std::string& f : world.Files()) command += " '" + f + "'";
    command += " >/dev/null";
    for (auto _ : state) {
        // grep exits with 0 only when a line matched, so a run that finds no failed line counts as
        // an error too.
        if (system(command.c_str()) != 0) state.SkipWithError("grep failed");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_FgetsStrstr(benchmark::State& state)
{
    CRetryWorld world;
    // 64 KiB is far longer than a line of these files, so each fgets returns one whole line and a
    // FAILED is neither split nor counted twice.
    std::vector<char> buffer(65536);
    long failed = 0;
    for (auto _ : state) {
        // Starting again at zero makes the counter the result of a single pass, 100,000, whatever
        // the number of iterations.
        failed = 0;
        for (const std::string& f : world.Files()) {
            FILE* in = fopen(f.c_str(), "r");
            while (fgets(buffer.data(), static_cast<int>(buffer.size()), in) != nullptr)
                if (strstr(buffer.data(), "FAILED") != nullptr) ++failed;
            fclose(in);
        }
        benchmark::DoNotOptimize(failed);
    }
    state.counters["failed"] = static_cast<double>(failed);
    state.SetItemsProcessed(state.iterations() * kLines);
}

const int kResponses = 100;
const int kItemsPerResponse = 10000;

// Makes 1,000,000 paths in a fixed order; i = 1001 gives /data/dir1/file1001.dat. All lie under
// /data, the folder that both mapping benchmarks enter in their content map.
std::vector<std::string> BrowsePaths()
{
    std::vector<std::string> paths;
    for (int i = 0; i < kResponses * kItemsPerResponse; ++i)
        paths.push_back("/data/dir" + std::to_string(i % 1000) + "/file" + std::to_string(i) + ".dat");
    return paths;
}

void BM_ProcessResp(benchmark::State& state)
{
    std::vector<std::string> paths = BrowsePaths();
    std::vector<databrowse::BrowseResponse> responses(kResponses);
    for (int r = 0; r < kResponses; ++r) {
        responses[r].setint64(databrowse::BrowseResponse::FIELD_REPORTER_LEVEL, 1);
        databrowse::BrowseResult result;
        CNMessageList* items = result.getlistobject(databrowse::BrowseResult::FIELD_DATA, true);
        for (int i = 0; i < kItemsPerResponse; ++i) {
            databrowse::BrowseData item;
            // Each response takes its own slice of the list: item 5 of response 2 is path 20,005.
            item.setstring(databrowse::BrowseData::FIELD_PATH, paths[r * kItemsPerResponse + i]);
            items->push_back(item);
        }
        responses[r].setobject(databrowse::BrowseResponse::FIELD_RESULT, result);
    }
    zutest::CCaptureLog quiet(-1);
    for (auto _ : state) {
        // A new handler per iteration starts the matched count afresh, so the check after the loop
        // compares one pass with the 1,000,000 paths. Its setup is inside the timed part.
        CMirrorflowPFRItemBrowseResponse handler;
        handler.m_contentMapper.Initialize().IgnoreError(); // always succeeds
        handler.m_contentMapper.AddContentMapEntry("/local/data", "/data", 0);
        for (databrowse::BrowseResponse& response : responses) handler.processResp(&response);
        // Without this check, a mapping that matched nothing would show up as a good speed.
        if (handler.m_matchedItemCount != paths.size()) state.SkipWithError("items not matched");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(paths.size()));
}

void BM_BareMakeHostPath(benchmark::State& state)
{
    std::vector<std::string> paths = BrowsePaths();
    // Mapper and output string are made once, outside the timed loop, so that the loop holds
    // little more than the translation calls.
    CMirrorflowRepContentMapper mapper;
    mapper.Initialize().IgnoreError(); // always succeeds
    mapper.AddContentMapEntry("/local/data", "/data", 0);
    std::string local;
    for (auto _ : state) {
        for (const std::string& p : paths) {
            mapper.MakeHostPathFromProxyPath(p, local);
            benchmark::DoNotOptimize(local);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(paths.size()));
}

BENCHMARK(BM_QueryPreviouslyFailedItems)->Unit(benchmark::kMillisecond)->MinTime(3);
// grep runs in a child process, whose CPU time is not part of this process's, so elapsed time is
// the measure here.
BENCHMARK(BM_GrepCountFailed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FgetsStrstr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessResp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMakeHostPath)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
