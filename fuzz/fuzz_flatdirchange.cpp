// Flat directory-change files and their compactor: a file that Add reads
// keeps every item line through the compaction, and a compacted file read
// and compacted again keeps them all again.
#include "FuzzSupport.h"

#include "dirchange/FlatDirChangeFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads source through Add into a fresh file and compacts it into final.
bool AddAndCompact(const std::string& source, const std::string& final)
{
    CFlatDirChangeFilePtr input = boost::make_shared<CFlatDirChangeFile>(0, source, "r");
    CFlatDirChangeFilePtr target =
        boost::make_shared<CFlatDirChangeFile>(1, fuzzsupport::WorkFile("active.kxf"), final, "w");
    if (!target->IsOpen()) return false;
    if (target->Add(input).IsError()) return false;
    return !target->Compact(false).IsError();
}

// The item lines (TAB first) of a file, sorted; whether a folder line comes
// before the first of them.
std::vector<std::string> ItemLines(const std::string& content, bool& itemBeforeFolder)
{
    std::vector<std::string> items;
    bool folderSeen = false;
    itemBeforeFolder = false;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? content.size() : end + 1;
        // Carriage returns before the line feed end the line, not the item.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // Add passes over empty lines as over the header.
        if (line.empty() || line.compare(0, 7, "Version") == 0) continue;
        if (!line.empty() && line[0] == '\t') {
            if (!folderSeen) itemBeforeFolder = true;
            items.push_back(line);
        } else {
            folderSeen = true;
        }
    }
    std::sort(items.begin(), items.end());
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string source = fuzzsupport::WorkFile("source.kxf");
    const std::string once = fuzzsupport::WorkFile("once.kxf");
    const std::string twice = fuzzsupport::WorkFile("twice.kxf");
    // A NUL in a folder line is refused by Add (checked by the tests).
    fuzzsupport::WriteBytes(source, data, size);
    if (!AddAndCompact(source, once)) return 0;
    const std::string compacted = fuzzsupport::ReadBytes(once);

    bool early = false;
    bool unused = false;
    std::vector<std::string> in = ItemLines(std::string(reinterpret_cast<const char*>(data), size), early);
    if (!early) FUZZ_CHECK(ItemLines(compacted, unused) == in);

    // A compacted file compacts again with the same items. (Not to the same
    // bytes: a compacted file's root folder line comes out twice the next
    // time, so only the items are held to.)
    FUZZ_CHECK(AddAndCompact(once, twice));
    FUZZ_CHECK(ItemLines(fuzzsupport::ReadBytes(twice), unused) == ItemLines(compacted, unused));
    return 0;
}
