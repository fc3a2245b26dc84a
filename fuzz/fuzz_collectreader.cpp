// The collect-file reader: every item read can be read again from the offset
// recorded for it (a resumed backup thread starts there), with the same name
// and the same line, and the offsets only grow.
#include "FuzzSupport.h"

#include "collect/CollectFileReader.h"

#include <vector>

namespace {

struct ReadItem {
    long long position;
    std::string name;
    std::string line;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string file = fuzzsupport::WorkFile("NumColTot1.kxf");
    // The first byte chooses the line form; the rest is the file.
    const bool startCharacters = (data[0] & 1) != 0;
    fuzzsupport::WriteBytes(file, data + 1, size - 1);

    CCollectFileReader reader(file);
    reader.SetHasStartCharacters(startCharacters);
    if (reader.OpenCollectFile().IsError()) return 0;
    std::vector<ReadItem> items;
    long long last = -1;
    for (int guard = 0; guard < 100000; ++guard) {
        std::string name;
        CZuError e = reader.GetNextLine(name);
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (FXErrorUtil::IsWin32(e, 13)) continue; // too short for its start characters
        if (e.IsError()) break;
        long long position = reader.GetCurrentItemPosition();
        FUZZ_CHECK(position > last);
        FUZZ_CHECK(reader.GetCurrentPosition() > position);
        last = position;
        items.push_back(ReadItem{position, name, reader.GetCurrentOriginalLine()});
    }
    for (const ReadItem& item : items) {
        FUZZ_CHECK(!reader.MoveToPosition(item.position).IsError());
        std::string name;
        FUZZ_CHECK(!reader.GetNextLine(name).IsError());
        FUZZ_CHECK(reader.GetCurrentItemPosition() == item.position);
        FUZZ_CHECK(name == item.name);
        FUZZ_CHECK(reader.GetCurrentOriginalLine() == item.line);
    }
    return 0;
}
