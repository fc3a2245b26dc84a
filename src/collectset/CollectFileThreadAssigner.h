// The thread assigner: decides which collect file each backup thread of a job
// processes next. Collects live in a tree of groups (a disk with its volumes,
// a component, or a restart-map group with its stores); a top group with
// everything below it is a family. Top groups stand in a max-priority queue:
// a thread without a previous collect gets the first unprocessed collect of
// the highest-priority family, whose priority then drops by one; a thread
// that names its previous collect stays in that family while it lasts.
// File-extent eligible collects (type 1) are handed out by their own call,
// family by family in creation order.
//
// Not thread-safe: its only user, the collect-info manager, calls it under
// its own lock.
#pragma once

#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <unordered_map>
#include <vector>

class CRestartMapFileHandler;

// The assigner's record of one collect file; a value, copied in and out.
class Collect {
public:
    enum ECOLLECTSTATE { NOT_PROCESSED = 1, BEING_PROCESSED = 2, PROCESSED = 3 };

    Collect(const std::string& path, int index, ECOLLECTSTATE state, FileScan::CollectFileType type)
        : m_path(path), m_index(index), m_state(state), m_type(type), m_passNum(0) {}

    const std::string& GetPath() const { return m_path; }
    void SetPath(const std::string& path) { m_path = path; }
    int GetCollectFileIndex() const { return m_index; }
    void SetCollectFileIndex(int index) { m_index = index; }
    const std::string& GetGroupName() const { return m_groupName; }
    void SetGroupName(const std::string& name) { m_groupName = name; }
    unsigned int GetPassNum() const { return m_passNum; }
    void SetPassNum(unsigned int pass) { m_passNum = pass; }
    FileScan::CollectFileType GetCollectFileType() const { return m_type; }

    ECOLLECTSTATE GetState() const { return m_state; }
    void SetState(ECOLLECTSTATE state) { m_state = state; }
    bool IsYetToBeProcessed() const { return m_state == NOT_PROCESSED; }
    bool IsBeingProcessed() const { return m_state == BEING_PROCESSED; }
    std::string GetStateAsString() const;

private:
    std::string m_path;
    int m_index;
    ECOLLECTSTATE m_state;
    FileScan::CollectFileType m_type;
    std::string m_groupName;
    unsigned int m_passNum;
};

class Group;
typedef boost::shared_ptr<Group> GroupPtr;

// One node of the group tree, always owned through a GroupPtr. The assigner
// reads and writes the fields directly.
class Group : public boost::enable_shared_from_this<Group> {
public:
    Group(const std::string& name, int basePriority, bool isUnc = false)
        : m_name(name), m_parent(), m_priority(100), m_basePriority(basePriority), m_isUnc(isUnc) {}

    void ReducePriority();
    bool operator<(const Group& other) const { return m_priority < other.m_priority; }

    bool GetACollectFromThisGroupOnly(Collect& collect);
    bool GetACollectFromThisGroupsSubGroups(Collect& collect);
    bool GetACollectFromThisGroupsSubGroups(Collect& collect, GroupPtr skip);
    bool GetACollectFromThisGroupIncludingSubGroups(Collect& collect);
    bool GetACollectFromThisGroupIncludingSubGroups(Collect& collect, GroupPtr skip);
    bool GetACollectFromThisGroupOrItsParents(Collect& collect);
    bool GetACollectFromThisGroupOrItsParents(Collect& collect, GroupPtr skip);

    bool GetAFileExtentEligibleCollectFromThisGroupOnly(Collect& collect, GroupPtr& holder);
    bool GetAFileExtentEligibleCollectFromThisGroupsSubGroups(Collect& collect, GroupPtr& holder, GroupPtr skip);
    bool GetAFileExtentEligibleCollectFromThisGroupIncludingSubGroups(Collect& collect, GroupPtr& holder, GroupPtr skip);

    bool IsAllCollectProcessed() const;
    bool IsAllCollectProcessedFromThisGroupsSubGroups() const;
    bool IsAllCollectProcessedFromThisGroupIncludingSubGroups() const;

    bool FindAndSetCollectState(const std::string& path, Collect::ECOLLECTSTATE state);
    bool IsSameAsCurrentGroup(const std::string& name) const;
    bool DoesThisGroupContainThisCollect(const std::string& path) const;
    GroupPtr IdentifySubGroup(Group* group) const;
    GroupPtr IdentifyGroup(const std::string& path);
    CZuError FindGroup(const std::string& name, GroupPtr& group);
    void Dump() const;

    std::string m_name;
    std::vector<Collect> m_collects;
    GroupPtr m_parent;
    std::vector<GroupPtr> m_subGroups;
    int m_priority;
    int m_basePriority;
    bool m_isUnc;
};

class CCollectFileThreadAssignerPrivate;

class CCollectFileThreadAssigner {
public:
    typedef std::unordered_map<std::string, std::unordered_map<int, std::vector<Collect> > > GroupedCollects;

    CCollectFileThreadAssigner();
    virtual ~CCollectFileThreadAssigner();

    void PopulateFrom(FileScan::CollectInfo& info, const std::string& directory, std::vector<Collect>& out);
    void PopulateFrom(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info, const std::string& directory,
                      std::vector<Collect>& out);
    void PopulateFrom(CRestartMapFileHandler& restartMap, GroupedCollects& groups, std::vector<Collect>& out);
    CZuError PopulateNewlyAddedColsFromCollectInfo(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info,
                                                   const std::string& directory, std::vector<Collect>& out);
    CZuError AddCollect(CRestartMapFileHandler& restartMap, const std::string& groupName, Collect& collect);

    bool GetACollect(Collect& collect);
    bool GetACollect(const std::string& previousPath, Collect& collect);
    bool GetAFileExtentEligibleCollect(Collect& collect, std::string& groupName);
    bool MarkCollectAsProcessed(const std::string& path);
    void Dump();

private:
    boost::shared_ptr<CCollectFileThreadAssignerPrivate> m_private;
};
