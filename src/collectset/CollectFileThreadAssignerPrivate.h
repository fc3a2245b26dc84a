#pragma once

#include "collectset/CollectFileThreadAssigner.h"

#include <functional>
#include <vector>

class CRestartMapFileHandler;

class CCollectFileThreadAssignerPrivate {
public:
    CCollectFileThreadAssignerPrivate() {}
    // Sub-groups hold their parent by shared pointer; the destructor breaks
    // those cycles so the tree is freed.
    virtual ~CCollectFileThreadAssignerPrivate();

    void PopulateFrom(FileScan::CollectInfo& info, const std::string& directory, std::vector<Collect>& out);
    void PopulateFrom(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info, const std::string& directory,
                      std::vector<Collect>& out);
    void PopulateFrom(CRestartMapFileHandler& restartMap, CCollectFileThreadAssigner::GroupedCollects& groups,
                      std::vector<Collect>& out);
    CZuError PopulateNewlyAddedColsFromCollectInfo(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info,
                                                   const std::string& directory, std::vector<Collect>& out);
    CZuError AddCollect(CRestartMapFileHandler& restartMap, const std::string& groupName, Collect& collect);

    bool GetACollect(Collect& collect);
    bool GetACollect(const std::string& previousPath, Collect& collect);
    bool GetAFileExtentEligibleCollect(Collect& collect, std::string& groupName);
    bool MarkCollectAsProcessed(const std::string& path);
    void Dump();

private:
    // The index a new collect of the message gets: a running counter, or the
    // restart-map id of its path.
    typedef std::function<int(const std::string& path)> IndexSource;

    void PopulateFromMessage(FileScan::CollectInfo& info, const std::string& directory, std::vector<Collect>& out,
                             const IndexSource& nextIndex);
    void PushGroup(const GroupPtr& group);
    GroupPtr PopGroup();
    void ReInitPriorityOfGrpsIfAllCollectsAreProcessed();
    GroupPtr IdentifyGroup(const std::string& path);
    CZuError FindGroup(const std::string& name, GroupPtr& group);

    // Top groups in creation order; lookups and dumps walk this list.
    std::vector<GroupPtr> m_topGroups;
    // The same groups as a max-heap on priority. The standard heap operations
    // decide how equal priorities fall, and callers depend on that order.
    std::vector<GroupPtr> m_queue;
};
