// Builds collect-set messages for tests: disks with volumes, components.
#pragma once

#include "messages/FileScanMessages.h"

#include <string>
#include <vector>

namespace csbuild {

// The defaults make a bare name enough for a regular collect with pass number 0, which SimpleDisk
// relies on when it gives only the name.
struct CollectSpec {
    std::string name;
    FileScan::CollectFileType type = FileScan::CollectFileType_Regular;
    long long pass = 0;
};

struct VolumeSpec {
    std::string name;
    std::vector<CollectSpec> collects;
};

struct DiskSpec {
    std::string name;
    bool unc = false;
    std::vector<VolumeSpec> volumes;
};

struct ComponentSpec {
    std::string name;
    bool useThreadPool = true;
    std::vector<CollectSpec> collects;
};

// Appends one message per spec, in the given order, and does not clear the list first. The list is
// dereferenced without a check, so Build asks for it with collects(true).
inline void AddCollects(CNMessageList* list, const std::vector<CollectSpec>& collects)
{
    for (const CollectSpec& c : collects) {
        FileScan::Collect m;
        m.setName(c.name);
        m.setCollectType(c.type);
        m.setPassNumber(c.pass);
        list->push_back(m);
    }
}

inline FileScan::CollectInfo Build(const std::vector<DiskSpec>& disks, const std::vector<ComponentSpec>& components = {})
{
    FileScan::CollectInfo info;
    for (const DiskSpec& d : disks) {
        FileScan::DiskCollectInfo disk;
        disk.setName(d.name);
        disk.setIsUnc(d.unc);
        for (const VolumeSpec& v : d.volumes) {
            FileScan::VolumeCollectInfo volume;
            volume.setName(v.name);
            AddCollects(volume.collects(true), v.collects);
            // The volume is pushed only after its collects are in, so the list takes a finished
            // message. A disk without volumes never gets here, so its volume list is not even
            // asked for.
            disk.volumes(true)->push_back(volume);
        }
        info.disks(true)->push_back(disk);
    }
    for (const ComponentSpec& c : components) {
        FileScan::ComponentCollectInfo component;
        component.setName(c.name);
        component.setUseThreadPool(c.useThreadPool);
        AddCollects(component.collects(true), c.collects);
        info.components(true)->push_back(component);
    }
    return info;
}

// One volume per disk named after the disk, n regular collects "<disk>/<i>".
inline DiskSpec SimpleDisk(const std::string& name, bool unc, int n)
{
    DiskSpec d{name, unc, {{name + "v", {}}}};
    // Numbers start at 1: SimpleDisk("d", false, 2) gives the volume "dv" with the collects "d/1"
    // and "d/2". With n at 0 the volume is still there, but holds no collects.
    for (int i = 1; i <= n; ++i) d.volumes[0].collects.push_back({name + "/" + std::to_string(i)});
    return d;
}

} // namespace csbuild
