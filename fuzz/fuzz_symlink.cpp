// The symbolic-link tracker's load and the rereading of its segments: every
// plain file of a previous file that loads is found again among the names of
// its folder, so that no file of the previous job is backed up again.
#include "FuzzSupport.h"
#include "DirChangeLines.h"

#include "dirchange/Unix/SymLinkDirChange.h"

#include <boost/make_shared.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzzsupport::WorkFile("previous.kxf");
    fuzzsupport::WriteBytes(file, data, size);
    SymLinkDirChange tracker;
    tracker.setPDFInfo(boost::make_shared<SymLinkItemInfo>(file));
    if (tracker.LoadFile(file, nullptr).IsError()) return 0;

    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const fuzzsupport::DirChangeLine& line : fuzzsupport::SplitDirChangeFile(content)) {
        if (!line.file || line.severalCarriageReturns || !fuzzsupport::IsPlainFolder(line.folder) || !fuzzsupport::IsPlainName(line.text)) continue;
        const std::string path = fuzzsupport::FilePath(line.folder, line.text);
        FUZZ_CHECK(tracker.IsItemInPreviousJob(path, BDirChangeItemFlags::PD_FILE));
    }
    FUZZ_CHECK(!tracker.IdentifyIntermediateNodes().IsError());
    return 0;
}
