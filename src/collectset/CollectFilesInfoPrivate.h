// The state of a collect-files set: its disks and components with their
// volumes and collects, in filing order, under one recursive lock.
#pragma once

#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class CCollectFilesInfoPrivate {
public:
    CCollectFilesInfoPrivate();
    virtual ~CCollectFilesInfoPrivate();

    // Renumbering: the selected collects' files become "<prefix><n>.kxf" and
    // their records the bare file names, counter holding the next n. The
    // files move in two phases (each to a temporary name beside its target,
    // then to the target), so that a series that overlaps the old names
    // never overwrites a collect file that has not moved yet; a target or
    // temporary name that is the file of a collect that does not move is
    // refused before any file moves.
    virtual CZuError NormalizeAllCollectNames(const std::string& prefix, int& counter);
    virtual CZuError NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type, int& counter);

    void AddDiskCollect(const std::string& volume, const FileScan::Collect& collect);
    void AddComponentCollect(const std::string& component, const FileScan::Collect& collect, bool useThreadPool);
    void GetAllCollects(std::vector<std::string>& names);
    void GetCollectsEligibleForMultipleStreams(std::vector<std::string>& names);
    void GetCollectsByType(FileScan::CollectFileType type, std::vector<std::string>& names);
    bool ReplaceCollectWithParts(const std::string& name, const std::set<std::string>& parts);
    CZuError RenameCollect(const std::string& oldPath, const std::string& newPath);
    CZuError Serialize(std::string& text);
    CZuError SaveToFile(const std::string& path);

protected:
    // Callers hold m_lock.
    FileScan::DiskCollectInfo& AddDisk(const std::string& name, bool isUnc);
    CNMessageBase& AddVolume(FileScan::DiskCollectInfo& disk, const std::string& name);
    void AddVolumeCollect(CNMessageBase& volume, const FileScan::Collect& collect);
    FileScan::ComponentCollectInfo& AddComponent(const std::string& name, bool useThreadPool);
    void AddComponentCollect(FileScan::ComponentCollectInfo& component, const FileScan::Collect& collect);

    // Every collect in list order (disks, their volumes, then components);
    // the visitor returns false to stop.
    void ForEachCollect(const std::function<bool(CNMessageBase& collect, bool underDisk)>& visit);
    // Renumbers the collects in the order given. renamed is told (old name,
    // new name) for each record once its file has its final name.
    CZuError RenumberCollects(const std::vector<CNMessageBase*>& selected, const std::string& prefix, int& counter,
                              const std::function<void(const std::string&, const std::string&)>& renamed);

    // Guards every field here and in derived parts.
    FXCriticalSection m_lock;
    std::vector<FileScan::DiskCollectInfo> m_disks;
    std::vector<FileScan::ComponentCollectInfo> m_components;
};
