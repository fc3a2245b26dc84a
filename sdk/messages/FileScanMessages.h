// The FileScan messages (family 39) of the collect-file sets: the collect-set
// message with its disk, volume, component and collect records, and the
// SolrCloud description of a content-index backup. Each class only names its
// identity and fields; the data is the CNMessageBase fields, so a record kept
// in a CNMessageList as a CNMessageBase is the same record.
//
// Message types of family 39 in use: 1 CollectInfo, 4 ComponentCollectInfo,
// 5 VolumeCollectInfo, 7 Collect, 11 DiskCollectInfo, 16 SolrCloudInfo,
// 17 SolrCloudEntity, 18 SubclientDirState.
#pragma once

#include "messages/NMessageBase.h"

#include <string>

namespace FileScan {

enum { MESSAGE_FAMILY = 39 };

enum CollectFileType {
    CollectFileType_Regular = 0,
    // Left out of the multi-stream list and not renumbered by the set.
    CollectFileType_FileExtentEligible = 1,
    // Handled like a regular one by the collect-file sets.
    CollectFileType_Other = 2,
};

// A generated record: a typed constructor and, for reading a record that is
// held as a CNMessageBase (in a list), a constructor that copies its fields.
#define FILESCAN_MESSAGE(Class, TypeNumber)                                                          \
public:                                                                                             \
    enum { MESSAGE_TYPE = TypeNumber };                                                             \
    Class() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "FileScan::" #Class) {}                   \
    explicit Class(const CNMessageBase& other) : CNMessageBase(other) {}                            \
    static unsigned int TagID() { return TagIDOf(MESSAGE_FAMILY, MESSAGE_TYPE); }                   \
    static bool IsA(const CNMessageBase& m) { return m.getTagID() == TagID(); }

class Collect : public CNMessageBase {
    FILESCAN_MESSAGE(Collect, 7)
    enum { FIELD_NAME = 1, FIELD_TYPE = 5, FIELD_PASS_NUMBER = 6 };

    std::string getName() const { return getstring(FIELD_NAME); }
    void setName(const std::string& name) { setstring(FIELD_NAME, name); }
    CollectFileType getCollectType() const { return CollectTypeOf(*this); }
    // The type stored in a collect record. A value this library does not
    // know (a newer client's, or a corrupted set) is handled as a regular
    // collect file, as every user here treats a type other than the two it
    // tests for; it never reaches the enumeration as it stands.
    static CollectFileType CollectTypeOf(const CNMessageBase& collect)
    {
        long long stored = collect.getint64(FIELD_TYPE);
        switch (stored) {
        case CollectFileType_FileExtentEligible: return CollectFileType_FileExtentEligible;
        case CollectFileType_Other: return CollectFileType_Other;
        default: return CollectFileType_Regular;
        }
    }
    void setCollectType(CollectFileType type) { setint(FIELD_TYPE, type); }
    long long getPassNumber() const { return getint64(FIELD_PASS_NUMBER); }
    void setPassNumber(long long pass) { setint64(FIELD_PASS_NUMBER, pass); }
};

class VolumeCollectInfo : public CNMessageBase {
    FILESCAN_MESSAGE(VolumeCollectInfo, 5)
    enum { FIELD_NAME = 1, FIELD_COLLECTS = 5 };

    std::string getName() const { return getstring(FIELD_NAME); }
    void setName(const std::string& name) { setstring(FIELD_NAME, name); }
    CNMessageList* collects(bool create = true) { return getlistobject(FIELD_COLLECTS, create); }
    const CNMessageList* collects() const { return getlistobject(FIELD_COLLECTS); }
};

class DiskCollectInfo : public CNMessageBase {
    FILESCAN_MESSAGE(DiskCollectInfo, 11)
    enum { FIELD_NAME = 1, FIELD_IS_UNC = 5, FIELD_VOLUMES = 6 };

    std::string getName() const { return getstring(FIELD_NAME); }
    void setName(const std::string& name) { setstring(FIELD_NAME, name); }
    bool getIsUnc() const { return getint64(FIELD_IS_UNC) != 0; }
    void setIsUnc(bool unc) { setint(FIELD_IS_UNC, unc ? 1 : 0); }
    CNMessageList* volumes(bool create = true) { return getlistobject(FIELD_VOLUMES, create); }
    const CNMessageList* volumes() const { return getlistobject(FIELD_VOLUMES); }
};

class ComponentCollectInfo : public CNMessageBase {
    FILESCAN_MESSAGE(ComponentCollectInfo, 4)
    enum { FIELD_NAME = 1, FIELD_USE_THREAD_POOL = 5, FIELD_COLLECTS = 6 };

    std::string getName() const { return getstring(FIELD_NAME); }
    void setName(const std::string& name) { setstring(FIELD_NAME, name); }
    bool getUseThreadPool() const { return getint64(FIELD_USE_THREAD_POOL) != 0; }
    void setUseThreadPool(bool use) { setint(FIELD_USE_THREAD_POOL, use ? 1 : 0); }
    CNMessageList* collects(bool create = true) { return getlistobject(FIELD_COLLECTS, create); }
    const CNMessageList* collects() const { return getlistobject(FIELD_COLLECTS); }
};

class CollectInfo : public CNMessageBase {
    FILESCAN_MESSAGE(CollectInfo, 1)
    enum { FIELD_DISKS = 1, FIELD_COMPONENTS = 2 };

    CNMessageList* disks(bool create = true) { return getlistobject(FIELD_DISKS, create); }
    const CNMessageList* disks() const { return getlistobject(FIELD_DISKS); }
    CNMessageList* components(bool create = true) { return getlistobject(FIELD_COMPONENTS, create); }
    const CNMessageList* components() const { return getlistobject(FIELD_COMPONENTS); }
};

// One SolrCloud entity; the client sets its fields beside the name.
class SolrCloudEntity : public CNMessageBase {
    FILESCAN_MESSAGE(SolrCloudEntity, 17)
    enum { FIELD_NAME = 1 };

    std::string getName() const { return getstring(FIELD_NAME); }
    void setName(const std::string& name) { setstring(FIELD_NAME, name); }
};

class SolrCloudInfo : public CNMessageBase {
    FILESCAN_MESSAGE(SolrCloudInfo, 16)
    enum { FIELD_ENTITIES = 1 };

    CNMessageList* entities(bool create = true) { return getlistobject(FIELD_ENTITIES, create); }
    const CNMessageList* entities() const { return getlistobject(FIELD_ENTITIES); }
};

// The job-results directory state of a subclient: four 64-bit integers.
class SubclientDirState : public CNMessageBase {
    FILESCAN_MESSAGE(SubclientDirState, 18)
    enum { FIELD_JOB_ID = 1, FIELD_BACKUP_LEVEL = 2, FIELD_JOB_TIME = 3, FIELD_STATE = 4 };
};

#undef FILESCAN_MESSAGE

// The one walk over the records of a collect set, for every reader of them:
// each disk in order, each of its volumes and each volume's collects; then
// each component and its collects. A visitor (CollectInfoVisitor gives every
// member its default) answers at each disk, volume and component whether the
// walk descends into it, passes over what lies below it, or stops; DiskDone
// and ComponentDone follow what lay below (a pass included); Collect is given
// each collect with the volume or component that files it and answers false
// to stop. The walk answers false when the visitor stopped it.
enum ECollectWalk { eCollectWalkDescend, eCollectWalkPass, eCollectWalkStop };

struct CollectInfoVisitor {
    ECollectWalk Disk(const CNMessageBase& /*disk*/) { return eCollectWalkDescend; }
    ECollectWalk Volume(const CNMessageBase& /*disk*/, const CNMessageBase& /*volume*/) { return eCollectWalkDescend; }
    void DiskDone(const CNMessageBase& /*disk*/) {}
    ECollectWalk Component(const CNMessageBase& /*component*/) { return eCollectWalkDescend; }
    void ComponentDone(const CNMessageBase& /*component*/) {}
    bool Collect(const CNMessageBase& /*collect*/, const CNMessageBase& /*owner*/, bool /*underDisk*/) { return true; }
};

inline const CNMessageList* ListField(const CNMessageBase& m, int id) { return m.getlistobject(id); }
inline CNMessageList* ListField(CNMessageBase& m, int id) { return m.getlistobject(id, false); }

// disks and components: any list of disk and component records (a message's
// own lists, or the vectors a set keeps them in), either may be null.
template <typename Disks, typename Components, typename Visitor>
bool WalkCollectRecords(Disks* disks, Components* components, Visitor& visitor)
{
    if (disks != nullptr) {
        for (auto& disk : *disks) {
            ECollectWalk step = visitor.Disk(disk);
            if (step == eCollectWalkStop) return false;
            if (step == eCollectWalkDescend) {
                if (auto* volumes = ListField(disk, DiskCollectInfo::FIELD_VOLUMES)) {
                    for (auto& volume : *volumes) {
                        ECollectWalk volumeStep = visitor.Volume(disk, volume);
                        if (volumeStep == eCollectWalkStop) return false;
                        if (volumeStep == eCollectWalkPass) continue;
                        if (auto* collects = ListField(volume, VolumeCollectInfo::FIELD_COLLECTS))
                            for (auto& collect : *collects)
                                if (!visitor.Collect(collect, volume, true)) return false;
                    }
                }
            }
            visitor.DiskDone(disk);
        }
    }
    if (components != nullptr) {
        for (auto& component : *components) {
            ECollectWalk step = visitor.Component(component);
            if (step == eCollectWalkStop) return false;
            if (step == eCollectWalkDescend) {
                if (auto* collects = ListField(component, ComponentCollectInfo::FIELD_COLLECTS))
                    for (auto& collect : *collects)
                        if (!visitor.Collect(collect, component, false)) return false;
            }
            visitor.ComponentDone(component);
        }
    }
    return true;
}

template <typename Visitor>
bool WalkCollectInfo(const CollectInfo& info, Visitor& visitor)
{
    return WalkCollectRecords(info.disks(), info.components(), visitor);
}

} // namespace FileScan
