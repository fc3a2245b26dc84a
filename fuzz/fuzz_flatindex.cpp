// The backing files of the flat-file index: a file that loads as the
// previous file is left unchanged by the load, one that loads as the current
// file is changed only where its end is damaged (a line end written after a
// last line without one, blank lines at the end cut), and every folder and
// every item the load put in the tree is found again by the queries of that
// file. Without parsers, a folder's names read straight from the file (past
// the cache) are the keys of the folder's map as the cache reads it, or both
// reads refuse the block.
#include "FuzzSupport.h"

#include "dirchange/DirChangeFormatter.h"
#include "dirchange/DirChangeParser.h"
#include "flatindex/PathCacheFlatFileIndex.h"

namespace {

typedef BDirChangeItemFlags F;

CPathCacheFlatFileIndexPtr MakeIndex()
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetCurrentBackingFileParser(boost::make_shared<CDirChangeParser>());
    index->SetPreviousBackingFileParser(boost::make_shared<CDirChangeParser>());
    index->SetItemInfoFormatter(boost::make_shared<CDirChangeFormatter>());
    index->SetIncludeFiles(true);
    return index;
}

// Walks the tree of a loaded index and asks the file's queries about each
// folder it marked and each item of that folder's blocks.
void CheckFoundAgain(CPathCacheFlatFileIndex& index, bool previous, bool hasNul)
{
    // The walk holds no lock and the queries fill the cache: collect first.
    std::vector<std::string> folders;
    for (CFlatFileIndexIterator it = index.GetIterator(); it.GetNode(); ++it) {
        const CPathCacheScanDataPtr& data = it.GetNode()->GetData();
        if (data && (previous ? data->IsSet(F::PREVIOUSDIRCHANGE) : data->IsSet(F::CURRENTDIRCHANGE))) folders.push_back(it.GetName());
    }
    for (const std::string& folder : folders) {
        if (!folder.empty()) {
            if (previous)
                FUZZ_CHECK(index.IsItemInPreviousJob(folder, F::PREVIOUSDIRCHANGE));
            else
                FUZZ_CHECK(index.IsItemInCurrentDirChange(folder, F::CURRENTDIRCHANGE));
        }
        FlatFileItemMapPtr items;
        CZuError e = previous ? index.GetPreviousItems(folder, items) : index.GetCurrentItems(folder, items);
        if (e.IsError()) {
            // Only a damaged block (a NUL in an item line) is refused.
            FUZZ_CHECK(FXErrorUtil::IsWin32(e, 13) && hasNul);
            e.IgnoreError(); // checked above
            continue;
        }
        FUZZ_CHECK(items);
        for (const FlatFileItemMap::value_type& item : *items) {
            // A name that is empty or holds a delimiter names no file path.
            if (item.first.empty() || item.first.find('/') != std::string::npos) continue;
            const std::string path = folder + "/" + item.first;
            if (previous)
                FUZZ_CHECK(index.IsItemInPreviousJob(path, F::PD_FILE));
            else
                FUZZ_CHECK(index.IsItemInCurrentDirChange(path, F::CD_FILE));
        }
    }
}

// An index without parsers reads names with pread, past the cache.
void CheckNamesAsTheCacheReadsThem(const std::string& file, bool previous)
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetIncludeFiles(true);
    CZuError e = previous ? index->SetPreviousBackingFile(file, nullptr) : index->SetCurrentBackingFile(file, nullptr);
    if (e.IsError()) {
        e.IgnoreError(); // refused input: only a load is checked
        return;
    }
    std::vector<std::string> folders;
    for (CFlatFileIndexIterator it = index->GetIterator(); it.GetNode(); ++it) folders.push_back(it.GetName());
    std::vector<std::string> names;
    std::string buffer;
    for (const std::string& folder : folders) {
        CZuError read = previous ? index->ReadPreviousNames(folder, names, buffer) : index->ReadCurrentNames(folder, names, buffer);
        FlatFileItemMapPtr items;
        CZuError cached = previous ? index->GetPreviousItems(folder, items) : index->GetCurrentItems(folder, items);
        FUZZ_CHECK(read.IsError() == cached.IsError());
        if (read.IsError()) {
            FUZZ_CHECK(FXErrorUtil::IsWin32(read, 13) && FXErrorUtil::IsWin32(cached, 13));
            read.IgnoreError();   // checked above
            cached.IgnoreError(); // checked above
            continue;
        }
        std::vector<std::string> keys;
        for (const FlatFileItemMap::value_type& item : *items) keys.push_back(item.first);
        FUZZ_CHECK(names == keys);
    }
}

// The file as the load of the current file leaves it.
std::string Mended(std::string bytes)
{
    if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
    size_t cut = bytes.size();
    while (cut > 0) {
        // The last line kept so far ends at cut - 1; it is blank when only
        // carriage returns stand before its line feed.
        size_t start = cut >= 2 ? bytes.rfind('\n', cut - 2) : std::string::npos;
        start = start == std::string::npos ? 0 : start + 1;
        if (bytes.find_first_not_of('\r', start) < cut - 1) break;
        cut = start;
    }
    return bytes.substr(0, cut);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzzsupport::WorkFile("backing.kxf");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A NUL is refused as damage: in a folder line by the load, in an item
    // line by the read of its block.
    const bool hasNul = bytes.find('\0') != std::string::npos;
    for (bool previous : {true, false}) {
        fuzzsupport::WriteBytes(file, data, size);
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        CZuError e = previous ? index->SetPreviousBackingFile(file, nullptr) : index->SetCurrentBackingFile(file, nullptr);
        if (e.IsError()) {
            e.IgnoreError(); // refused input: only a load is checked
            continue;
        }
        CheckFoundAgain(*index, previous, hasNul);
        FUZZ_CHECK(fuzzsupport::ReadBytes(file) == (previous ? bytes : Mended(bytes)));
        index.reset();
        fuzzsupport::WriteBytes(file, data, size);
        CheckNamesAsTheCacheReadsThem(file, previous);
    }
    return 0;
}
