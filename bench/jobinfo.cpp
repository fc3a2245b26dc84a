// Publishes a volume-snapshot backup of N backup paths under four views (each
// path: a metadata message with its GUIDs and a file header), over the
// stand-ins of the archive manager, the central server and the indexing
// service, and prints paths per second for two sizes; the per-path cost of the
// larger publication over that of the smaller tells whether the publication
// stays linear in the number of paths. Beside it, the same GUID message sent
// on its own for one path of the large job, outside a publication, where the
// version of the path is found by a walk over the whole array.
#include "appmanager/CentralServerWorld.h"
#include "filters/BackupPathInfo.h"
#include "guid/GuidStandIn.h"
#include "index/SMVolSnapInfo.h"
#include "indexbrowse/JobInfoIndexVSSSnap.h"
#include "testing/IndexingServiceTesting.h"
#include "testing/ScopedCentralServer.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <string>

namespace {

const uint64_t kAppId = 42;

struct SJob {
    SMVolSnapInfoPtr snapshot = boost::make_shared<SMVolSnapInfo>();
    CBackupPathInfoArray paths;
};

SJob MakeJob(zutest::CScopedIndexingService& service, zutest::CScopedCentralServer& server, int64_t count)
{
    SCentralServerSubclient subclient;
    subclient.guid = "APP-GUID";
    server.World().DefineSubclient(kAppId, subclient);
    GetAfileInfoRetCC_t afile;
    afile.afileNumber = 31;
    afile.plexonId = 7;
    afile.appId = kAppId;
    service.ArchiveManager().DefineArchiveFile(afile);
    SJob job;
    job.snapshot->addVolume(SMVolumeInfo("C:", 31, 7, 1));
    static const char* const views[] = {"Writer1", "Writer2", "Writer3", ""};
    for (int64_t i = 0; i < count; ++i) {
        CBackupPathInfoPtr record = boost::make_shared<CBackupPathInfo>(
            "/db/file" + std::to_string(i) + ".mdf", views[i % 4], "C:");
        record->m_sendBackupPaths = true;
        job.paths.push_back(record);
    }
    return job;
}

void BM_VssPublication(benchmark::State& state)
{
    zutest::CScopedIndexingService service;
    zutest::CScopedCentralServer server;
    SJob job = MakeJob(service, server, state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        service.Indexing().Reset();
        CGuidStandIn::Reset();
        state.ResumeTiming();
        CJobInfoIndexVSSSnap publisher(job.snapshot, &job.paths, 1, "bench", "client*host");
        if (publisher.SendBackupInfo().IsError()) state.SkipWithError("publication failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    CGuidStandIn::Reset();
}
BENCHMARK(BM_VssPublication)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The version lookup of one path outside a publication walks the array.
void BM_OnePathOutsideAPublication(benchmark::State& state)
{
    zutest::CScopedIndexingService service;
    zutest::CScopedCentralServer server;
    SJob job = MakeJob(service, server, state.range(0));
    CJobInfoIndexVSSSnap publisher(job.snapshot, &job.paths, 1, "bench", "client*host");
    // A publication leaves its connection for later calls.
    if (publisher.SendBackupInfo().IsError()) state.SkipWithError("publication failed");
    for (auto _ : state) {
        state.PauseTiming();
        service.Indexing().Reset();
        CGuidStandIn::Reset();
        state.ResumeTiming();
        if (publisher.SendPathObjectGUIDs("C:", "C:", "").IsError()) state.SkipWithError("send failed");
    }
    CGuidStandIn::Reset();
}
BENCHMARK(BM_OnePathOutsideAPublication)->Arg(16000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
