// Messages and the collect-files set: a text that reads as a message is
// written back to a text that reads as the same message and is written the
// same again; read as a collect-set message, every collect it files reaches
// the thread assigner once, and only regular ones are handed out as such.
#include "FuzzSupport.h"

#include "collectset/CollectFileThreadAssigner.h"
#include "messages/FileScanMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir();
    const std::string text(reinterpret_cast<const char*>(data), size);

    CNMessageBase generic;
    if (generic.unserialize(text) == eCNMsgSuccess) {
        std::string written;
        FUZZ_CHECK(generic.serialize(written, false) == eCNMsgSuccess);
        CNMessageBase again;
        FUZZ_CHECK(again.unserialize(written) == eCNMsgSuccess);
        FUZZ_CHECK(again == generic);
        std::string rewritten;
        FUZZ_CHECK(again.serialize(rewritten, false) == eCNMsgSuccess);
        FUZZ_CHECK(rewritten == written);
        FUZZ_CHECK(written.find('\n') == std::string::npos);
    }

    FileScan::CollectInfo info;
    if (info.unserialize(text) != eCNMsgSuccess) return 0;
    size_t filed = 0;
    if (const CNMessageList* disks = info.disks())
        for (const CNMessageBase& disk : *disks)
            if (const CNMessageList* volumes = disk.getlistobject(FileScan::DiskCollectInfo::FIELD_VOLUMES))
                for (const CNMessageBase& volume : *volumes)
                    if (const CNMessageList* collects = volume.getlistobject(FileScan::VolumeCollectInfo::FIELD_COLLECTS))
                        filed += collects->size();
    if (const CNMessageList* components = info.components())
        for (const CNMessageBase& component : *components)
            if (component.getint64(FileScan::ComponentCollectInfo::FIELD_USE_THREAD_POOL) != 0)
                if (const CNMessageList* collects = component.getlistobject(FileScan::ComponentCollectInfo::FIELD_COLLECTS))
                    filed += collects->size();
    CCollectFileThreadAssigner assigner;
    std::vector<Collect> out;
    assigner.PopulateFrom(info, "/jr", out);
    FUZZ_CHECK(out.size() == filed);
    for (const Collect& c : out) {
        FileScan::CollectFileType type = c.GetCollectFileType();
        FUZZ_CHECK(type == FileScan::CollectFileType_Regular || type == FileScan::CollectFileType_FileExtentEligible ||
                   type == FileScan::CollectFileType_Other);
    }
    size_t handedOut = 0;
    for (Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular); assigner.GetACollect(c);) {
        FUZZ_CHECK(c.GetCollectFileType() != FileScan::CollectFileType_FileExtentEligible);
        FUZZ_CHECK(++handedOut <= out.size());
    }
    return 0;
}
