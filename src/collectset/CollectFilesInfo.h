// The set of one scan job's collect files, filed by disk and volume (file
// system content) or by component (application content), as the backup
// distributes them. Client threads file collects while they write them; the
// set then renames or renumbers the files and replaces split ones by their
// parts, lists them by kind and saves the whole description as one
// serialized FileScan::CollectInfo message.
//
// Names of disks, volumes, components and collects compare whole and without
// regard to ASCII case; the first match wins. Every operation may run on
// several threads at once: the private part's one recursive lock guards all
// of the set (renaming and renumbering hold it over their file moves).
#pragma once

#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <boost/shared_ptr.hpp>

#include <set>
#include <string>
#include <vector>

class CCollectFilesInfo;
class CCollectFilesInfoPrivate;
typedef boost::shared_ptr<CCollectFilesInfo> CCollectFilesInfoPtr;
typedef boost::shared_ptr<CCollectFilesInfoPrivate> CCollectFilesInfoPrivatePtr;

class CCollectFilesInfo {
public:
    // Code 14 when the set cannot be made (out stays empty); the error of
    // Initialize otherwise (out holds the set).
    static CZuError CreateCollectFileInfo(CCollectFilesInfoPtr& out);

    virtual CZuError Initialize();
    virtual CZuError CreateCollectFilesInfoPrivate();

    // The names as filed, appended to names (entries already there stay):
    // disks' volumes' collects, then components' collects.
    virtual void GetAllCollects(std::vector<std::string>& names);
    // Disk collects, and collects of components for the thread pool, that
    // are not file-extent eligible.
    virtual void GetCollectsEligibleForMultipleStreams(std::vector<std::string>& names);
    virtual void GetCollectsByType(FileScan::CollectFileType type, std::vector<std::string>& names);

    // Files a copy of the collect under the volume of the one disk
    // "UnknownPhysicalMedia"; a name already filed there is not added again.
    virtual void AddDiskCollect(const std::string& volume, FileScan::Collect& collect);
    // Files a copy under the component, whose useThreadPool takes this value.
    virtual void AddComponentCollect(const std::string& component, FileScan::Collect& collect, bool useThreadPool);

    // Swaps the first collect of that name (disks first) for one copy of it
    // per part, appended in the parts' order; records only, no file touched.
    virtual bool ReplaceCollectWithParts(const std::string& name, const std::set<std::string>& parts);
    // Moves the first collect of that name to the new path, which its record
    // then holds. Win32 1168 when no collect has that name; Win32 183 when the
    // new path is another collect's file.
    virtual CZuError RenameCollect(const std::string& oldPath, const std::string& newPath);
    // Renumbers every collect but the file-extent eligible ones into
    // "<prefix><n>.kxf", n from counter, which ends one past the last number.
    virtual CZuError NormalizeAllCollectNames(const std::string& prefix, int& counter);
    virtual CZuError NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type, int& counter);

    // Win32 1627 when the message cannot be serialized.
    virtual CZuError Serialize(std::string& text);
    // The file holds exactly the serialized message; it is replaced whole.
    virtual CZuError SaveToFile(const std::string& path);

protected:
    CCollectFilesInfo();
    virtual ~CCollectFilesInfo();
    // Win32 1359 on a set whose private part was never made.
    CZuError CheckPrivate(const FXCodeLocation& location) const;

    CCollectFilesInfoPrivatePtr m_private;
};
