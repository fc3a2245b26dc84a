// The flat-file index writer after a load: whatever a current backing file
// holds at its end (a line cut short, blank lines, a folder line with no
// name), items added after its load are read back by the next load, each
// under its own name in the folder it was added to, and the items the first
// load found are found again. A folder already written that gets no items
// adds nothing and fails nothing, also right after a read reached the end of
// the file.
//
// Input: the backing file, then optionally a 0xFF byte and lines of
// "<folder>|<item>" to add besides the fixed ones.
#include "FuzzSupport.h"

#include "dirchange/DirChangeFormatter.h"
#include "dirchange/DirChangeParser.h"
#include "flatindex/PathCacheFlatFileIndex.h"

#include <map>
#include <set>
#include <vector>

namespace {

typedef BDirChangeItemFlags F;
typedef std::map<std::string, std::set<std::string>> Folders;

CPathCacheFlatFileIndexPtr MakeIndex()
{
    CPathCacheFlatFileIndexPtr index = boost::make_shared<CPathCacheFlatFileIndex>();
    index->SetCurrentBackingFileParser(boost::make_shared<CDirChangeParser>());
    index->SetItemInfoFormatter(boost::make_shared<CDirChangeFormatter>());
    index->SetIncludeFiles(true);
    return index;
}

// A folder and an item name this harness can add and look up again: an
// absolute folder of plain components, a plain name.
bool Plain(const std::string& text, bool folder)
{
    if (text.empty() || text.size() > 40) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == '|' || c == '%' || (!folder && c == '/')) return false;
    if (!folder) return text != "." && text != "..";
    // "UNC-NT_" is the format's moniker of a UNC path: a folder named so is
    // read back as one, by the format's rule.
    if (text.find("UNC-NT_") != std::string::npos) return false;
    if (text[0] != '/' || text.back() == '/' || text.find("//") != std::string::npos) return false;
    const std::string ended = text + "/";
    return ended.find("/./") == std::string::npos && ended.find("/../") == std::string::npos;
}

// Every folder the load marked, with the items of its blocks.
Folders Loaded(CPathCacheFlatFileIndex& index)
{
    std::vector<std::string> names;
    for (CFlatFileIndexIterator it = index.GetIterator(); it.GetNode(); ++it) {
        const CPathCacheScanDataPtr& data = it.GetNode()->GetData();
        if (data && data->IsSet(F::CURRENTDIRCHANGE)) names.push_back(it.GetName());
    }
    Folders folders;
    for (const std::string& name : names) {
        FlatFileItemMapPtr items;
        CZuError e = index.GetCurrentItems(name, items);
        FUZZ_CHECK(!e.IsError());
        FUZZ_CHECK(items);
        for (const FlatFileItemMap::value_type& item : *items) folders[name].insert(item.first);
    }
    return folders;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find('\xFF');
    const std::string file = bytes.substr(0, split);
    // A NUL is damage the loads and reads refuse; nothing to add behind.
    if (file.find('\0') != std::string::npos) return 0;

    Folders added = {{"/a", {"n"}}, {"/a/b", {"m", "n"}}, {"/fz", {"q"}}};
    if (split != std::string::npos) {
        const std::string adds = bytes.substr(split + 1);
        size_t start = 0;
        while (start < adds.size()) {
            size_t end = adds.find('\n', start);
            if (end == std::string::npos) end = adds.size();
            const std::string line = adds.substr(start, end - start);
            start = end + 1;
            const size_t bar = line.find('|');
            if (bar == std::string::npos) continue;
            const std::string folder = line.substr(0, bar);
            const std::string item = line.substr(bar + 1);
            if (Plain(folder, true) && Plain(item, false)) added[folder].insert(item);
        }
    }

    const std::string path = fuzzsupport::WorkFile("appended.kxf");
    fuzzsupport::WriteBytes(path, data, file.size());
    Folders before;
    {
        CPathCacheFlatFileIndexPtr index = MakeIndex();
        CZuError e = index->SetCurrentBackingFile(path, nullptr);
        if (e.IsError()) {
            e.IgnoreError(); // refused damage (a blank line with lines after it): nothing to add behind
            return 0;
        }
        // The reads reach the end of the file.
        before = Loaded(*index);
        for (const Folders::value_type& folder : before) {
            if (folder.first.empty() || !index->IsItemInCurrentDirChange(folder.first, F::CURRENTDIRCHANGE)) continue;
            CZuError none = index->AddCurrentFolder(folder.first, FXLOC, "", FlatFileIndexFileItemMap(),
                                                    CAncestorItemInfoFactoryPtr());
            FUZZ_CHECK(!none.IsError());
        }
        for (const Folders::value_type& folder : added) {
            FlatFileIndexFileItemMap items;
            for (const std::string& item : folder.second) items[item] = CFlatFileIndexFileItem(FXCodeLocation(), "", FVBasePtr());
            CZuError add = index->AddCurrentFolder(folder.first, FXLOC, "", items, CAncestorItemInfoFactoryPtr());
            FUZZ_CHECK(!add.IsError());
        }
    }

    CPathCacheFlatFileIndexPtr again = MakeIndex();
    CZuError e = again->SetCurrentBackingFile(path, nullptr);
    FUZZ_CHECK(!e.IsError());
    const Folders after = Loaded(*again);
    for (const Folders::value_type& folder : added) {
        const Folders::const_iterator found = after.find(folder.first);
        FUZZ_CHECK(found != after.end());
        for (const std::string& item : folder.second) FUZZ_CHECK(found->second.count(item) == 1);
    }
    // Nothing the first load found is lost, nor taken into another name.
    for (const Folders::value_type& folder : before) {
        const Folders::const_iterator found = after.find(folder.first);
        FUZZ_CHECK(found != after.end());
        for (const std::string& item : folder.second) FUZZ_CHECK(found->second.count(item) == 1);
    }
    return 0;
}
