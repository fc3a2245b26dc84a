// The flat true-up comparison on two directory changes of 200,000 items in
// 2,000 folders each (every tenth item changed, 1% new, 1% deleted):
// EnumerateDifferences with the true-up records and rules, beside the
// flat-file index's own Compare of the same files read with the plain
// directory-change parser and a callback that only counts.
#include "dirchange/DirChangeParser.h"
#include "flatindex/PathCacheFlatFileIndex.h"
#include "flatindex/PathCacheFlatFileIndexBuffer.h"
#include "testing/TestSupport.h"
#include "trueup/TrueUpBrowseHandler.h"
#include "trueup/TrueUpDirChangeFormatter.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"
#include "trueup/TrueUpDirChangeItemInfoFactory.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kFolders = 2000;
const int kItemsPerFolder = 100;
const long long kItems = static_cast<long long>(kFolders) * kItemsPerFolder;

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
            snprintf(name, sizeof name, "/bench/d%05d/file_%03d.dat", f, i);
            unsigned long long size = 1000 + i + (comparison && i % 10 == 5 ? 1 : 0);
            CTimeStamp lwt = CTimeStamp::FromUnixTime(1700000000 + i);
            FVBasePtr record = boost::make_shared<CTrueUpDirChangeItemDataImpl>(lwt, lwt, size, false, false);
            if (buffer.AddFile(name, FXLOC, "", record).IsError()) abort();
        }
    }
    if (buffer.FlushBuffer().IsError()) abort();
}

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

Data& GetData()
{
    static Data data;
    return data;
}

class CCount : public CTrueUpDifferenceCallback {
public:
    CZuError OnNewItem(const CTrueUpDifferenceItemPtr&) override { return Count(); }
    CZuError OnChangedItem(const CTrueUpDifferenceItemPtr&) override { return Count(); }
    CZuError OnDeletedItem(const CTrueUpDifferenceItemPtr&) override { return Count(); }
    long long count = 0;

private:
    CZuError Count()
    {
        ++count;
        return CZuError::Success();
    }
};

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

void BM_EnumerateDifferences(benchmark::State& state)
{
    Data& data = GetData();
    long long differences = 0;
    for (auto _ : state) {
        CTrueUpBrowseHandler handler(1, 1, 33, 1, 1, 1, "", "", 0, EDirChangeMethod::DIRCHANGE_METHOD_FILE);
        if (handler.SetTrueUpDirChangeFileName(data.trueUp).IsError()) abort();
        if (handler.SetComparisonDirChangeFileName(data.comparison).IsError()) abort();
        boost::shared_ptr<CCount> count = boost::make_shared<CCount>();
        CTrueUpCompareOptionsPtr options = boost::make_shared<CTrueUpCompareOptions>();
        options->m_bAddDecisionPointInformation = true;
        if (handler.EnumerateDifferences(options, count, CAbortOperationCheckPtr()).IsError()) abort();
        differences = count->count;
    }
    state.counters["differences"] = static_cast<double>(differences);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_EnumerateDifferences)->Unit(benchmark::kMillisecond);

// The peer: the same walk, plain records, nothing decided.
void BM_IndexCompareOnly(benchmark::State& state)
{
    Data& data = GetData();
    long long items = 0;
    for (auto _ : state) {
        CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
        boost::shared_ptr<CFlatFileIndexParser> parser = boost::make_shared<CDirChangeParser>();
        index->SetPreviousBackingFileParser(parser);
        index->SetCurrentBackingFileParser(parser);
        if (index->SetPreviousBackingFile(data.trueUp, nullptr).IsError()) abort();
        if (index->SetCurrentBackingFile(data.comparison, nullptr).IsError()) abort();
        boost::shared_ptr<CCountItems> count = boost::make_shared<CCountItems>();
        if (index->Compare(count, 0).IsError()) abort();
        items = count->count;
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_IndexCompareOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
