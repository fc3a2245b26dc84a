// The flat true-up comparison on two directory changes of 200,000 items in
// 2,000 folders each (every tenth item changed, 1% new, 1% deleted):
// EnumerateDifferences with the true-up records and rules, beside the
// flat-file index's own Compare of the same files read with the plain
// directory-change parser and a callback that only counts.
//
// The container form on 50,000 files in 500 folders: the container buffer
// writing them (metadata documents, parent lookups, batches of 15,000)
// beside bare SQLite inserts of the same rows and texts in batches of the
// same size; and EnumerateDifferences over two such containers beside a
// bare SQLite walk that reads the same rows in the same order.
#include "dirchange/DirChangeParser.h"
#include "flatindex/PathCacheFlatFileIndex.h"
#include "flatindex/PathCacheFlatFileIndexBuffer.h"
#include "testing/TestSupport.h"
#include "trueup/TrueUpBrowseHandler.h"
#include "trueup/TrueUpDirChangeFormatter.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"
#include "trueup/TrueUpDirChangeItemInfoFactory.h"
#include "trueup/TrueUpContentContainerBuffer.h"
#include "trueup/TrueUpContentContainerFormatter.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <sqlite3.h>

#include <vector>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kFolders = 2000;
const int kItemsPerFolder = 100;
// One factor is widened before the multiplication, so the product is computed in 64 bits: 2000 *
// 100 = 200000.
const long long kItems = static_cast<long long>(kFolders) * kItemsPerFolder;

// Writes one side of the flat comparison. The index gets its formatter, its factory and its file
// before the buffer is put on top, then every item goes through the buffer. Both sides come from
// the same loop, so they differ only where the comparison flag says so.
void Write(const std::string& path, bool comparison)
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetItemInfoFormatter(boost::make_shared<CTrueUpDirChangeFormatter>());
    index->SetAncestorItemInfoFactory(boost::make_shared<CTrueUpDirChangeItemInfoFactory>());
    if (index->SetCurrentBackingFile(path, nullptr).IsError()) abort();
    CPathCacheFlatFileIndexBuffer buffer(index);
    char name[64];
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kItemsPerFolder; ++i) {
            // The TrueUp side lacks item 99 of each folder (new), the
            // Comparison side item 0 (deleted); every tenth item grew.
            if ((comparison && i == 0) || (!comparison && i == 99)) continue;
            // The numbers are padded with zeros, so the loop produces the names in sorted order
            // too: d00002 comes before d00010, which it would not without the padding.
            snprintf(name, sizeof name, "/bench/d%05d/file_%03d.dat", f, i);
            // Items 5, 15 and so on up to 95 are one byte larger on the Comparison side: item 5
            // has 1005 bytes in TrueUp and 1006 in Comparison. That makes 10 changed items in each
            // folder of 100.
            unsigned long long size = 1000 + i + (comparison && i % 10 == 5 ? 1 : 0);
            // The time depends on the item number alone, so both sides agree on it and a changed
            // item differs by its size only.
            CTimeStamp lwt = CTimeStamp::FromUnixTime(1700000000 + i);
            FVBasePtr record = boost::make_shared<CTrueUpDirChangeItemDataImpl>(lwt, lwt, size, false, false);
            if (buffer.AddFile(name, FXLOC, "", record).IsError()) abort();
        }
    }
    // Ends the writing, and its result is checked like that of each AddFile: a failure here would
    // otherwise leave the benchmarks comparing a file that was not written in full.
    if (buffer.FlushBuffer().IsError()) abort();
}

// The members are initialized in the order they are declared, so dir must stay above the two paths
// that are built from it. The files themselves are written in the constructor body, when both
// paths are set.
struct Data {
    zutest::CTempDir dir;
    std::string trueUp = dir.File("TrueUp.kxf");
    std::string comparison = dir.File("Comparison.kxf");
    Data()
    {
        Write(trueUp, false);
        Write(comparison, true);
    }
};

// Writes both files on the first call only. The benchmarks call it ahead of their loops, so the
// writing is never timed.
Data& GetData()
{
    static Data data;
    return data;
}

// Counts the three kinds together. By the rules in Write each folder holds 1 new, 1 deleted and 10
// changed items, so 12 differences, which is 24000 for the flat data and 6000 for the 500
// container folders. A printed counter far from these points to a change in the rules or the data.
class CCount : public CTrueUpDifferenceCallback {
public:
    CZuError OnNewItem(const CTrueUpDifferenceItemPtr&) override { return Count(); }
    CZuError OnChangedItem(const CTrueUpDifferenceItemPtr&) override { return Count(); }
    CZuError OnDeletedItem(const CTrueUpDifferenceItemPtr&) override { return Count(); }
    long long count = 0;

private:
    // Returns success each time, so that the callback itself does not end the enumeration early.
    CZuError Count()
    {
        ++count;
        return CZuError::Success();
    }
};

// The overloads that take cache nodes count nothing; those with a name and a record count one. An
// item on both sides counts once, so a folder gives 98 shared items, 1 only in TrueUp and 1 only
// in Comparison: 100 in all, and 200000 for the whole data.
class CCountItems : public CPathCacheFlatFileIndexCompareCallback {
public:
    CZuError OnInIndex1(const std::string&, const CacheNodePtr&) override { return CZuError::Success(); }
    CZuError OnInIndex1(const std::string&, const std::string&, const std::string&, const FVBasePtr&) override
    {
        ++count;
        return CZuError::Success();
    }
    CZuError OnInIndex2(const std::string&, const CacheNodePtr&) override { return CZuError::Success(); }
    CZuError OnInIndex2(const std::string&, const std::string&, const std::string&, const FVBasePtr&) override
    {
        ++count;
        return CZuError::Success();
    }
    CZuError OnInBothIndexes(const std::string&, const CacheNodePtr&, const CacheNodePtr&) override
    {
        return CZuError::Success();
    }
    CZuError OnInBothIndexes(const std::string&, const std::string&, const std::string&, const FVBasePtr&,
                             const FVBasePtr&) override
    {
        ++count;
        return CZuError::Success();
    }
    long long count = 0;
};

// EnumerateDifferences of two directory changes of the method, the names
// set for that method.
void Enumerate(benchmark::State& state, EDirChangeMethod::ENUM method, const std::string& trueUp,
               const std::string& comparison, long long items)
{
    const bool containers = method == EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER;
    long long differences = 0;
    for (auto _ : state) {
        // Handler, options and callback are new in each iteration, so setting the names and
        // reading both sides from the start are part of the time.
        CTrueUpBrowseHandler handler(1, 1, 33, 1, 1, 1, "", "", 0, method);
        // The second name is set only if the first was accepted, so one check below covers both
        // calls and sees the first error.
        CZuError e = containers ? handler.SetTrueUpDirChangeContainerName(trueUp)
                                : handler.SetTrueUpDirChangeFileName(trueUp);
        if (!e.IsError())
            e = containers ? handler.SetComparisonDirChangeContainerName(comparison)
                           : handler.SetComparisonDirChangeFileName(comparison);
        if (e.IsError()) abort();
        boost::shared_ptr<CCount> count = boost::make_shared<CCount>();
        CTrueUpCompareOptionsPtr options = boost::make_shared<CTrueUpCompareOptions>();
        // Switched on for both methods, so the file and container figures include the same extra
        // work.
        options->m_bAddDecisionPointInformation = true;
        if (handler.EnumerateDifferences(options, count, CAbortOperationCheckPtr()).IsError()) abort();
        // Keeps the count of the last iteration only. The two sides do not change between
        // iterations, so it stands for a single comparison and not for a sum.
        differences = count->count;
    }
    state.counters["differences"] = static_cast<double>(differences);
    // The rate is based on the items compared, not on the differences found, so it can be set
    // against the peers' rates.
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_EnumerateDifferences(benchmark::State& state)
{
    // Must stay outside the timed loop in Enumerate, because the first call may have to write both
    // files.
    Data& data = GetData();
    Enumerate(state, EDirChangeMethod::DIRCHANGE_METHOD_FILE, data.trueUp, data.comparison, kItems);
}
BENCHMARK(BM_EnumerateDifferences)->Unit(benchmark::kMillisecond);

// The peer: the same walk, plain records, nothing decided.
void BM_IndexCompareOnly(benchmark::State& state)
{
    Data& data = GetData();
    long long items = 0;
    for (auto _ : state) {
        // A new index for each iteration, so that nothing read in the previous one can shorten
        // this one.
        CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
        boost::shared_ptr<CFlatFileIndexParser> parser = boost::make_shared<CDirChangeParser>();
        // One parser object serves both sides. It must be set before the files, which are opened
        // and read with it.
        index->SetPreviousBackingFileParser(parser);
        index->SetCurrentBackingFileParser(parser);
        if (index->SetPreviousBackingFile(data.trueUp, nullptr).IsError()) abort();
        if (index->SetCurrentBackingFile(data.comparison, nullptr).IsError()) abort();
        boost::shared_ptr<CCountItems> count = boost::make_shared<CCountItems>();
        // The same pair of files as in BM_EnumerateDifferences, so the difference between the two
        // times is what the true-up records and rules add.
        if (index->Compare(count, 0).IsError()) abort();
        items = count->count;
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_IndexCompareOnly)->Unit(benchmark::kMillisecond);

const int kContainerFolders = 500;
const int kContainerItemsPerFolder = 100;
// 500 * 100 = 50000. Each side leaves one item out of every folder and so stores 49500.
const long long kContainerItems = static_cast<long long>(kContainerFolders) * kContainerItemsPerFolder;

// Keeps folder and name apart for the bare SQLite inserts, while item carries the joined path for
// the container buffer. Both writers can thus work from one list.
struct SContainerItem {
    std::string folder;
    std::string name;
    CTrueUpDirChangeItemPtr item;
};

// The items of one side, the same rules as the flat data.
std::vector<SContainerItem> ContainerItems(bool comparison)
{
    std::vector<SContainerItem> items;
    char folder[64];
    char name[64];
    for (int f = 0; f < kContainerFolders; ++f) {
        snprintf(folder, sizeof folder, "/bench/d%05d", f);
        for (int i = 0; i < kContainerItemsPerFolder; ++i) {
            if ((comparison && i == 0) || (!comparison && i == 99)) continue;
            snprintf(name, sizeof name, "file_%03d.dat", i);
            unsigned long long size = 1000 + i + (comparison && i % 10 == 5 ? 1 : 0);
            CTimeStamp lwt = CTimeStamp::FromUnixTime(1700000000 + i);
            auto record = boost::make_shared<CTrueUpDirChangeItemDataImpl>(lwt, lwt, size, false, false);
            // The record given to the item is the one that the bare insert later turns into its
            // metadata text.
            items.push_back({folder, name,
                             boost::make_shared<CTrueUpDirChangeItem>(std::string(folder) + "/" + name, false, record)});
        }
    }
    return items;
}

// Goes through the whole life of a container: name it, open or create it, set the formatter, add
// the items, complete. The formatter comes before the first AddItem, and Complete comes last so
// that a final batch smaller than the others is written as well.
void WriteContainer(const std::string& path, const std::vector<SContainerItem>& items)
{
    auto container = boost::make_shared<TZ::CContentContainer>();
    if (container->SetName(path).IsError() || container->OpenExistingOrCreate().IsError()) abort();
    CTrueUpContentContainerBuffer buffer(container);
    if (buffer.SetFormatter(boost::make_shared<CTrueUpContentContainerFormatter>()).IsError()) abort();
    for (const SContainerItem& item : items)
        if (buffer.AddItem(item.item).IsError()) abort();
    if (buffer.Complete().IsError()) abort();
}

// The TrueUp items are kept because both write benchmarks use them again. The Comparison items are
// needed once, so they live only for the call that writes them. As in Data, dir has to be declared
// before the paths.
struct ContainerData {
    zutest::CTempDir dir;
    std::vector<SContainerItem> trueUpItems = ContainerItems(false);
    std::string trueUp = dir.File("TrueUp.db");
    std::string comparison = dir.File("Comparison.db");
    ContainerData()
    {
        WriteContainer(trueUp, trueUpItems);
        WriteContainer(comparison, ContainerItems(true));
    }
};

ContainerData& GetContainerData()
{
    static ContainerData data;
    return data;
}

void BM_ContainerBufferWrite(benchmark::State& state)
{
    ContainerData& data = GetContainerData();
    int run = 0;
    for (auto _ : state) {
        // Each iteration gets its own file name. WriteContainer opens an existing container if
        // there is one, so a repeated name could measure adding to old rows instead of a first
        // write.
        std::string path = data.dir.File("write" + std::to_string(run++) + ".db");
        WriteContainer(path, data.trueUpItems);
        // Deleting the file is kept off the clock, and doing it in each iteration keeps the folder
        // from filling up with containers.
        state.PauseTiming();
        remove(path.c_str());
        state.ResumeTiming();
    }
    // The peer reports with the same constant, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kContainerItems);
}
BENCHMARK(BM_ContainerBufferWrite)->Unit(benchmark::kMillisecond);

// For statements that return no rows. Any error aborts, since a failed BEGIN or COMMIT would
// change what is being measured.
void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) abort();
}

// The peer: the same rows and metadata texts, inserted with prepared
// statements in transactions of 15,000 items, one folder insert per folder.
void BM_BareSQLiteInsert(benchmark::State& state)
{
    ContainerData& data = GetContainerData();
    // The metadata texts are made before the timed loop, so the peer pays for storing them but not
    // for producing them, whereas the container buffer does both.
    std::vector<std::string> metadata;
    for (const SContainerItem& item : data.trueUpItems) {
        std::string text;
        if (CTrueUpDirChangeItemDataImpl::AsXml(item.item->m_ptrData, text, false).IsError()) abort();
        metadata.push_back(text);
    }
    int run = 0;
    for (auto _ : state) {
        std::string path = data.dir.File("bare" + std::to_string(run++) + ".db");
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) abort();
        // Each UNIQUE makes SQLite keep an index, so the inserts pay for index upkeep too. An
        // INTEGER PRIMARY KEY is the row id itself, which is why the last insert's row id can
        // serve as FolderId further down.
        Exec(db, "CREATE TABLE Folders(Id INTEGER PRIMARY KEY, Path TEXT NOT NULL UNIQUE, Metadata TEXT NOT NULL, "
                 "Time INTEGER NOT NULL); CREATE TABLE Files(Id INTEGER PRIMARY KEY, FolderId INTEGER NOT NULL, "
                 "Name TEXT NOT NULL, Metadata TEXT NOT NULL, Time INTEGER NOT NULL, UNIQUE(FolderId, Name));");
        sqlite3_stmt* folder = nullptr;
        sqlite3_stmt* file = nullptr;
        // Prepared once for each database and then reused, so the SQL is not parsed again for each
        // row.
        sqlite3_prepare_v2(db, "INSERT INTO Folders(Path, Metadata, Time) VALUES(?, ?, 1)", -1, &folder, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Files(FolderId, Name, Metadata, Time) VALUES(?, ?, ?, 1)", -1, &file,
                           nullptr);
        std::string last;
        long long folderId = 0;
        for (size_t i = 0; i < data.trueUpItems.size(); ++i) {
            // With 49500 items BEGIN runs at 0, 15000, 30000 and 45000, and COMMIT after 14999,
            // 29999, 44999 and the last item, 49499. The final transaction holds 4500 items.
            if (i % 15000 == 0) Exec(db, "BEGIN");
            const SContainerItem& item = data.trueUpItems[i];
            // Works only because the items are grouped by folder. If a folder came up again later,
            // the UNIQUE path would refuse the second insert and the run would abort.
            if (item.folder != last) {
                sqlite3_bind_text(folder, 1, item.folder.c_str(), -1, SQLITE_TRANSIENT);
                // The folder row takes the text of its first file, as the list holds no separate
                // items for folders.
                sqlite3_bind_text(folder, 2, metadata[i].c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(folder) != SQLITE_DONE) abort();
                // A stepped statement has to be reset before new values can be bound to it; the
                // file statement follows the same rule.
                sqlite3_reset(folder);
                folderId = sqlite3_last_insert_rowid(db);
                last = item.folder;
            }
            sqlite3_bind_int64(file, 1, folderId);
            sqlite3_bind_text(file, 2, item.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(file, 3, metadata[i].c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(file) != SQLITE_DONE) abort();
            sqlite3_reset(file);
            // The second condition commits a last batch that is not full. When the last item also
            // fills a batch, the two conditions fall on the same item and COMMIT still runs once.
            if (i % 15000 == 14999 || i + 1 == data.trueUpItems.size()) Exec(db, "COMMIT");
        }
        // Both statements are finalized first, because sqlite3_close refuses to close a connection
        // that still has open ones.
        sqlite3_finalize(folder);
        sqlite3_finalize(file);
        sqlite3_close(db);
        state.PauseTiming();
        remove(path.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kContainerItems);
}
BENCHMARK(BM_BareSQLiteInsert)->Unit(benchmark::kMillisecond);

void BM_ContainerEnumerateDifferences(benchmark::State& state)
{
    ContainerData& data = GetContainerData();
    // Runs the same code as the flat benchmark; only the method, the two names and the item count
    // differ.
    Enumerate(state, EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER, data.trueUp, data.comparison, kContainerItems);
}
BENCHMARK(BM_ContainerEnumerateDifferences)->Unit(benchmark::kMillisecond);

// The peer: both containers' folders in path order and each folder's files
// in name order, read with prepared statements; the texts are only touched.
void BM_ContainerBareWalk(benchmark::State& state)
{
    ContainerData& data = GetContainerData();
    long long rows = 0;
    for (auto _ : state) {
        // Started anew in each iteration, so the counter shows one walk: 2 * 49500 = 99000 when
        // every file row has a metadata text.
        rows = 0;
        for (const std::string* path : {&data.trueUp, &data.comparison}) {
            sqlite3* db = nullptr;
            // Opened read-only, so a missing container makes the open fail instead of creating an
            // empty database that would be walked in no time.
            if (sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) abort();
            sqlite3_stmt* folders = nullptr;
            sqlite3_stmt* files = nullptr;
            sqlite3_prepare_v2(db, "SELECT Id, Path, Metadata FROM Folders ORDER BY Path", -1, &folders, nullptr);
            // One statement serves all folders: the folder's id is bound, its files are read to
            // the end, then the statement is reset for the next folder.
            sqlite3_prepare_v2(db, "SELECT Name, Metadata FROM Files WHERE FolderId = ? ORDER BY Name", -1, &files,
                               nullptr);
            while (sqlite3_step(folders) == SQLITE_ROW) {
                sqlite3_bind_int64(files, 1, sqlite3_column_int64(folders, 0));
                while (sqlite3_step(files) == SQLITE_ROW) {
                    // Asks for the length of the text, so the column is used without being copied
                    // or parsed.
                    rows += sqlite3_column_bytes(files, 1) > 0 ? 1 : 0;
                }
                // Without the reset the next bind would be refused, as values cannot be bound to a
                // statement that is still in use.
                sqlite3_reset(files);
            }
            sqlite3_finalize(folders);
            sqlite3_finalize(files);
            sqlite3_close(db);
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * kContainerItems);
}
BENCHMARK(BM_ContainerBareWalk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
