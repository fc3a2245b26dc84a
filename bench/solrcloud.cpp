// The cloud engine's costs for a role of 200 collections of 16 shards with 3
// replicas on 3 nodes, each beside a bare loop over the same data:
//  - StartBackup (the list request judged, the node map built) beside one
//    unserialize and one read of every entry's node, collection and status;
//  - GetAllFiles of one node (200 start replies of 16 shards, 20 index and 5
//    configuration files each) beside a loop that reads the same fields and
//    joins the same paths;
//  - 100,000 restore paths through ProcessRestorePath in place beside a
//    bare Split and join;
//  - the heap held by the collections information: the index server's
//    description of the 200 collections, and the shards and replicas that
//    the restore start adds (counters info_heap_bytes, shards_heap_bytes).
// The engine's GET entry is replaced by one that answers from memory, so the
// figures are the engine's own work, not the loopback round trip (bench
// contentindex measures that).
#include "contentindex/SolrCloudPrivate.h"
#include "contentindex/SolrUtils.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "testing/SolrCloudTesting.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The sizes fix the work of one iteration: 200 collections x 3 nodes x 16 shards gives 9,600 list
// entries, and one node's start replies hold 200 x 16 x 25 = 80,000 files. Each engine benchmark
// and its bare loop share these constants, so their rates can be compared directly.
const int kCollections = 200;
const int kShards = 16;
const int kReplicas = 3;
const int kIndexFiles = 20;
const int kConfigFiles = 5;
const int kPaths = 100000;
const char kBase[] = "http://bench";

// Request keys, replies and restore paths all spell their names through these three functions, so
// a change of format reaches both the engine's input and the expected URLs.
std::string Collection(int i) { return "coll_" + std::to_string(i); }
std::string Node(int n) { return "node" + std::to_string(n); }
std::string Shard(int s) { return "shard" + std::to_string(s); }

// Replies by URL, for the in-memory GET entry.
std::map<std::string, std::string>& Replies()
{
    // Built on first use and kept for the whole process. The GET entry is a plain function pointer
    // and can carry no state, so the benchmarks hand it their replies through this shared map.
    static std::map<std::string, std::string> replies;
    return replies;
}

// Matches the whole URL, query string included, so a key must equal byte for byte what the engine
// requests. An unknown URL returns -404 and leaves the response untouched.
int MemoryGet(std::string url, std::string& response)
{
    auto found = Replies().find(url);
    if (found == Replies().end()) return -404;
    response = found->second;
    return 0;
}

class CBenchEngine : public CSolrCloudPrivate {
public:
    CBenchEngine() : CSolrCloudPrivate(7, "Files Index", nullptr, false)
    {
        InitializePerformanceCounters().IgnoreError(); // an allocation failure shows as failed requests
        // Must be in place before the first request, or the engine would not read its replies from
        // the map.
        m_pfnHttpGet = MemoryGet;
        SetSolrUrl(kBase);
    }
};

std::string RoleCollectionsList()
{
    std::vector<std::string> names;
    for (int c = 0; c < kCollections; ++c) names.push_back(Collection(c));
    std::string list;
    // The list is joined by the engine's own helper, not by hand, because it becomes part of a key
    // that must match exactly.
    CSolrUtils::GetFormattedCollectionName(names, list);
    return list;
}

// The list reply: each collection on each node, with its 16 shards.
std::string ListReply()
{
    zutest::CSolrCloudReply reply;
    for (int c = 0; c < kCollections; ++c) {
        // The replica count doubles as the node count here: with 3 replicas on 3 nodes, every node
        // carries every shard, which makes 600 node entries.
        for (int n = 0; n < kReplicas; ++n) {
            reply.Node(Node(n), Collection(c));
            for (int s = 0; s < kShards; ++s) reply.Shard(Shard(s));
        }
    }
    return reply.Text();
}

// The start reply of one collection on node0: 16 shards with their files and
// the three replicas of each.
zutest::CSolrCloudReply NodeReply(int c)
{
    std::vector<zutest::SSolrCloudFile> index, config;
    // Sizes differ from file to file: 1000 to 1019 for the index files and 10 to 14 for the
    // configuration files.
    for (int f = 0; f < kIndexFiles; ++f) index.push_back({"_" + std::to_string(f) + ".cfs", 1000 + f, ""});
    for (int f = 0; f < kConfigFiles; ++f) config.push_back({"conf_" + std::to_string(f) + ".xml", 10 + f, ""});
    zutest::CSolrCloudReply reply;
    reply.Node(Node(0), Collection(c));
    for (int s = 0; s < kShards; ++s) {
        std::string folder = "/var/solr/data/" + Collection(c) + "/" + Shard(s);
        // The index folder is the shard's own, while the configuration folder belongs to the
        // collection, so all 16 shards list the same five configuration files.
        reply.Shard(Shard(s)).IndexFiles(folder + "/index", index).ConfigFiles("/var/solr/conf/" + Collection(c), config);
        // Gives names such as coll_3_shard2_replica_n1 on node1.
        for (int n = 0; n < kReplicas; ++n) reply.Replica(Node(n), Collection(c) + "_" + Shard(s) + "_replica_n" + std::to_string(n));
    }
    return reply;
}

// The role, the list reply and the engine are set up before the loop, so they stay out of the
// timing. What is timed is the request answered from memory, the judging of its reply and the
// building and release of the node map.
void BM_CloudStartBackup(benchmark::State& state)
{
    zutest::CCaptureLog quiet(-1);
    zutest::CTempDir scratch;
    zutest::SSolrCloudRole role;
    for (int n = 0; n < kReplicas; ++n) role.nodes.push_back({Node(n), "client" + std::to_string(n), kBase});
    for (int c = 0; c < kCollections; ++c) role.collections.push_back(Collection(c));
    zutest::DefineSolrCloudRole(role);
    // The key repeats the engine's list request, with the collections in the same order as in the
    // role.
    Replies()[std::string(kBase) + "/solr/rest/admin/cloud/operations/backup/list/shards/" + RoleCollectionsList() +
              "?createCommitPoint=true"] = ListReply();
    CBenchEngine engine;
    // Resolves the role's collections before StartBackup needs them; on failure there is nothing
    // to measure, so the benchmark is skipped.
    if (engine.GetCollectionName("Files Index").IsError()) {
        state.SkipWithError("no role");
        return;
    }
    for (auto _ : state) {
        // A new map for each iteration, so every pass builds it from empty.
        MAP_NODE_TO_COLLECTION nodes;
        CZuError e = engine.StartBackup(nodes);
        if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        benchmark::DoNotOptimize(nodes);
    }
    // An item is one shard entry of the list reply, 9,600 per iteration, as in the bare loop.
    state.SetItemsProcessed(state.iterations() * kCollections * kReplicas * kShards);
    CCentralServerWorld::Get().Reset();
}
BENCHMARK(BM_CloudStartBackup)->Unit(benchmark::kMillisecond);

void BM_BareListReplyFields(benchmark::State& state)
{
    std::string text = ListReply();
    for (auto _ : state) {
        App::SolrCloudBackup reply;
        // The text is parsed inside the timed loop because StartBackup, too, starts from the
        // reply's text each time.
        reply.unserialize(text);
        std::map<std::string, std::vector<std::string>> nodes;
        long long sum = 0;
        for (const CNMessageBase& node : *reply.getlistobject(App::SolrCloudBackup::FIELD_INDEXES)) {
            nodes[node.getstring(App::SolrCloudIndex::FIELD_NODE_NAME)].push_back(
                node.getstring(App::SolrCloudIndex::FIELD_COLLECTION));
            for (const CNMessageBase& shard : *node.getlistobject(App::SolrCloudIndex::FIELD_SHARDS)) {
                // Summing the statuses gives each read a result that is used, so the compiler
                // cannot drop it.
                sum += App::GenericResp::ReturnVal(App::SolrCoreIndex::Resp(shard));
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(nodes);
    }
    state.SetItemsProcessed(state.iterations() * kCollections * kReplicas * kShards);
}
BENCHMARK(BM_BareListReplyFields)->Unit(benchmark::kMillisecond);

std::vector<App::SolrCloudBackup> NodeReplies()
{
    std::vector<App::SolrCloudBackup> replies;
    // The replies are turned into messages once, ahead of the timing, so the file benchmarks
    // measure the walk and not the parsing.
    for (int c = 0; c < kCollections; ++c) replies.push_back(NodeReply(c).Message());
    return replies;
}

class CCountingCallback : public CSolrItemCallBack {
public:
    CZuError OnItem(const boost::shared_ptr<FileDetail>& file) override
    {
        // Only adds up lengths and keeps no reference to the record, so the figures hold no cost
        // of storing files.
        bytes += file->m_strPath.size() + file->m_strPseudoPath.size();
        return CZuError::Success();
    }
    size_t bytes = 0;
};

void BM_CloudGetAllFilesOneNode(benchmark::State& state)
{
    std::vector<App::SolrCloudBackup> replies = NodeReplies();
    CBenchEngine engine;
    engine.SetNodeClientName("client0");
    for (auto _ : state) {
        CCountingCallback callback;
        for (int c = 0; c < kCollections; ++c) {
            // Each reply describes a single collection, so the engine is told its name before the
            // walk; replies[c] and Collection(c) must stay in step.
            engine.SetCollectionName(Collection(c));
            CZuError e = engine.GetAllFiles(replies[c], callback);
            if (e.IsError()) state.SkipWithError(e.AsString().c_str());
        }
        benchmark::DoNotOptimize(callback.bytes);
    }
    state.SetItemsProcessed(state.iterations() * kCollections * kShards * (kIndexFiles + kConfigFiles));
}
BENCHMARK(BM_CloudGetAllFilesOneNode)->Unit(benchmark::kMillisecond);

void BM_BareFileFields(benchmark::State& state)
{
    std::vector<App::SolrCloudBackup> replies = NodeReplies();
    for (auto _ : state) {
        size_t bytes = 0;
        for (int c = 0; c < kCollections; ++c) {
            // Built once per collection, since it is the same for all of that collection's files.
            std::string pseudo = "Files Index/client0/" + Collection(c);
            for (const CNMessageBase& node : *replies[c].getlistobject(App::SolrCloudBackup::FIELD_INDEXES)) {
                for (const CNMessageBase& shard : *node.getlistobject(App::SolrCloudIndex::FIELD_SHARDS)) {
                    for (const CNMessageBase* list : {App::SolrCoreIndex::IndexFiles(shard), App::SolrCoreIndex::ConfigFiles(shard)}) {
                        std::string folder = App::SolrIndexFileList::Folder(list);
                        for (const CNMessageBase& file : *App::SolrIndexFileList::Files(list)) {
                            std::string path = folder + "/" + App::SolrFileDetail::Name(file);
                            std::string entry = App::SolrFileDetail::EntryText(file);
                            // The remainder adds at most 1 to the sum; it is there so that the
                            // size field is really read.
                            bytes += path.size() + pseudo.size() + entry.size() + App::SolrFileDetail::Size(file) % 2;
                        }
                    }
                }
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kCollections * kShards * (kIndexFiles + kConfigFiles));
}
BENCHMARK(BM_BareFileFields)->Unit(benchmark::kMillisecond);

// Feeds both the XML file that the engine loads and the bare loop's table, so both sides resolve
// paths against the same data folders.
std::vector<zutest::SSolrCloudCollection> CollectionsInfo()
{
    std::vector<zutest::SSolrCloudCollection> collections;
    for (int c = 0; c < kCollections; ++c) {
        zutest::SSolrCloudCollection info;
        info.name = Collection(c);
        info.dataPath = "/var/solr/data/" + Collection(c);
        for (int n = 0; n < kReplicas; ++n) info.configs.push_back({Node(n) + ".example", "/var/solr/conf/" + Collection(c)});
        collections.push_back(info);
    }
    return collections;
}

std::vector<std::string> RestorePaths()
{
    std::vector<std::string> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
        // For i = 217 this gives /Files Index/client0/coll_17/shard9/Index/_217.cfs. As 200 and 16
        // share the factor 8, a collection meets only two shards: coll_0 gets shard0 and shard8,
        // and the pairs repeat after 400 paths.
        paths.push_back("/Files Index/client0/" + Collection(i % kCollections) + "/" + Shard(i % kShards) + "/Index/_" +
                        std::to_string(i) + ".cfs");
    }
    return paths;
}

// Counts the bytes in allocated heap blocks of the whole process, without blocks that malloc maps
// directly. Only the difference of two readings is of use, and whatever is allocated between them
// counts.
size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_CloudProcessRestorePathInPlace100000(benchmark::State& state)
{
    zutest::CTempDir results;
    zutest::WriteFile(results.File("solrCollectionsInfo.xml"), zutest::SolrCloudCollectionsText(CollectionsInfo()) + "\n");
    std::vector<std::string> paths = RestorePaths();

    // The heap of the collections information, and of the shards and
    // replicas that the restore start adds to the caller's records.
    size_t before = HeapInUse();
    // Created after the first reading, so the engine's own allocations are part of the info
    // figure; the path strings, made earlier, are not.
    CBenchEngine engine;
    if (engine.PopulateCollectionsInfo(results.Path()).IsError()) {
        state.SkipWithError("no collections information");
        return;
    }
    size_t info = HeapInUse() - before;
    MAP_COLLECTIONSINFO collections;
    engine.SetNodeHostName(Node(0));
    {
        zutest::CCaptureLog quiet(-1);
        for (int c = 0; c < kCollections; ++c) {
            std::string prefix = std::string(kBase) + "/solr/rest/admin/cloud/operations/restore/";
            // Each collection needs an answer for both its complete and its start URL, since any
            // other request gets -404. The complete reply is empty and the start reply carries the
            // shards and replicas.
            Replies()[prefix + "complete/" + Collection(c) + "?nodeName=" + Node(0)] = zutest::CSolrCloudReply().Text();
            Replies()[prefix + "start/" + Collection(c) + "?nodeName=" + Node(0)] = NodeReply(c).Text();
            collections[Collection(c)].m_strName = Collection(c);
        }
        // Read only after the canned replies and the named records exist, so their memory stays
        // out of the shards figure.
        size_t beforeShards = HeapInUse();
        if (engine.StartRestoreOnCollections(collections).IsError()) {
            state.SkipWithError("restore start failed");
            return;
        }
        state.counters["shards_heap_bytes"] = static_cast<double>(HeapInUse() - beforeShards);
    }
    state.counters["info_heap_bytes"] = static_cast<double>(info);

    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            // Destination and flag start afresh for every path, so no path profits from the buffer
            // of the one before; the bare loop also makes a new string each time.
            std::string destination;
            bool skip = false;
            CZuError e = engine.ProcessRestorePath(p, destination, skip);
            if (e.IsError()) state.SkipWithError("path failed");
            total += destination.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_CloudProcessRestorePathInPlace100000)->Unit(benchmark::kMillisecond);

void BM_BareParseAndJoin100000(benchmark::State& state)
{
    std::vector<std::string> paths = RestorePaths();
    std::map<std::string, std::string> dataPaths;
    for (const auto& c : CollectionsInfo()) dataPaths[c.name] = c.dataPath;
    std::vector<std::string> parts;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            parts.clear();
            // Dropping the leading slash makes parts[0] the role, parts[1] the client and parts[2]
            // the collection. The rest is appended to the data path: coll_17/shard9/Index/_217.cfs
            // becomes /var/solr/data/coll_17/shard9/Index/_217.cfs.
            FXString::Split(p.substr(1), "/", parts, 0);
            std::string destination = dataPaths[parts[2]];
            for (size_t i = 3; i < parts.size(); ++i) destination += "/" + parts[i];
            total += destination.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_BareParseAndJoin100000)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs the benchmarks registered above; it stands outside the unnamed
// namespace because the linker must find main.
BENCHMARK_MAIN();
