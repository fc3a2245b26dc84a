/*
 * Builds the group tree from a collect message or from restart-map groups and hands out its
 * collects one at a time. Each top group, once filled, goes into m_topGroups, which keeps creation
 * order and serves lookups by path or name, and into m_queue, a heap ordered by priority. A
 * collect is stored as separate copies in its group and in the caller's list, and only the group's
 * copy carries the state that hand-out reads. Callers therefore report progress by path. Between
 * calls the queue holds every top group, even an exhausted one, so collects added later are still
 * reachable.
 */
#include "collectset/CollectFileThreadAssignerPrivate.h"

#include "collectset/RestartMapFileHandler.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <algorithm>

namespace {

// The Win32 code the group searches return when no group has the name. Callers compare against it
// to tell a plain miss, which is normal, from a failure that must be passed up.
const int kNotFound = 1168;

// Compares the groups behind the pointers. With this order the standard heap calls keep the group
// with the highest m_priority at the front; which of two equal groups comes first is not defined.
bool QueueLess(const GroupPtr& a, const GroupPtr& b) { return *a < *b; }

bool IsNotFound(const CZuError& e) { return FXErrorUtil::IsWin32(e, kNotFound); }

std::string JoinPath(const std::string& directory, const std::string& name)
{
    std::string path = directory;
    FXPath::Append(path, name, 0).IgnoreError(); // the join cannot fail in a way that matters here
    return path;
}

// The restart-map id of a path, logged and defaulted to the last id handed
// out when the map refuses it.
int RestartMapId(CRestartMapFileHandler& restartMap, const std::string& path, unsigned int& lastId)
{
    // lastId is both the output of this call and the value returned, so a refused path does not
    // stop the population and still yields an index.
    CZuError e = restartMap.AddEntryIfNotExist(CRestartMapFileEntry(path), lastId);
    if (e.IsError()) KXLOG(-1, "Failed to add entry into restart map. Error=[%s]", e.AsString().c_str());
    return static_cast<int>(lastId);
}

// Disks, volumes, components and collects all carry their name in string field 1, so this one
// helper serves them all.
std::string MessageName(const CNMessageBase& m) { return m.getstring(1); }

} // namespace

std::string Collect::GetStateAsString() const
{
    switch (m_state) {
    case NOT_PROCESSED: return "Not processed";
    case BEING_PROCESSED: return "Being processed";
    case PROCESSED: return "Processed";
    }
    // Reached only when m_state holds a value outside the enum.
    return "Unknown";
}

// ---- Group -------------------------------------------------------------

void Group::ReducePriority()
{
    // 100 is the starting value and marks a family that was never served. The first hand-out drops
    // it to base minus one, later ones subtract one. With base 1 the values run 100, 0, -1; with
    // base 2 they run 100, 1, 0. New families thus go before served ones, and a base 2 family gets
    // one extra turn.
    if (m_priority == 100)
        m_priority = m_basePriority - 1;
    else
        --m_priority;
}

// Looks at this group's own collects in stored order. File-extent eligible ones are passed over
// because they have a separate route; returning one here would mix the two.
bool Group::GetACollectFromThisGroupOnly(Collect& collect)
{
    for (Collect& c : m_collects) {
        if (c.GetCollectFileType() != FileScan::CollectFileType_FileExtentEligible && c.IsYetToBeProcessed()) {
            // The state is set on the stored element before the copy is made, so the caller also
            // sees BEING_PROCESSED and the next search passes this collect over. Later changes to
            // the caller's copy do not reach the group.
            c.SetState(Collect::BEING_PROCESSED);
            collect = c;
            return true;
        }
    }
    return false;
}

bool Group::GetACollectFromThisGroupsSubGroups(Collect& collect) { return GetACollectFromThisGroupsSubGroups(collect, GroupPtr()); }

// Depth-first over the children. skip names one direct child to leave out and is not passed
// further down; a null skip leaves out nothing.
bool Group::GetACollectFromThisGroupsSubGroups(Collect& collect, GroupPtr skip)
{
    for (const GroupPtr& sub : m_subGroups) {
        if (sub == skip) continue;
        if (sub->GetACollectFromThisGroupIncludingSubGroups(collect)) return true;
    }
    return false;
}

bool Group::GetACollectFromThisGroupIncludingSubGroups(Collect& collect)
{
    return GetACollectFromThisGroupIncludingSubGroups(collect, GroupPtr());
}

bool Group::GetACollectFromThisGroupIncludingSubGroups(Collect& collect, GroupPtr skip)
{
    return GetACollectFromThisGroupOnly(collect) || GetACollectFromThisGroupsSubGroups(collect, skip);
}

bool Group::GetACollectFromThisGroupOrItsParents(Collect& collect) { return GetACollectFromThisGroupOrItsParents(collect, GroupPtr()); }

// Widens the search step by step: this group and all below it, then the parent with its other
// children, up to the top. For a disk with volumes V1 and V2, a search from V1 tries V1, then the
// disk's own collects, then V2.
bool Group::GetACollectFromThisGroupOrItsParents(Collect& collect, GroupPtr skip)
{
    if (GetACollectFromThisGroupIncludingSubGroups(collect, skip)) return true;
    if (!m_parent) return false;
    // Passing this group as skip keeps the parent from searching again the subtree that was just
    // found empty. shared_from_this is needed because the comparison is between GroupPtr values,
    // and it works only while a GroupPtr owns the group.
    return m_parent->GetACollectFromThisGroupOrItsParents(collect, shared_from_this());
}

bool Group::GetAFileExtentEligibleCollectFromThisGroupOnly(Collect& collect, GroupPtr& holder)
{
    for (Collect& c : m_collects) {
        if (c.GetCollectFileType() == FileScan::CollectFileType_FileExtentEligible && c.IsYetToBeProcessed()) {
            c.SetState(Collect::BEING_PROCESSED);
            collect = c;
            // Reports the group that really holds the collect, which may lie several levels below
            // the one first asked. It stays untouched when nothing is found.
            holder = shared_from_this();
            return true;
        }
    }
    return false;
}

bool Group::GetAFileExtentEligibleCollectFromThisGroupsSubGroups(Collect& collect, GroupPtr& holder, GroupPtr skip)
{
    for (const GroupPtr& sub : m_subGroups) {
        if (sub == skip) continue;
        if (sub->GetAFileExtentEligibleCollectFromThisGroupIncludingSubGroups(collect, holder, GroupPtr())) return true;
    }
    return false;
}

bool Group::GetAFileExtentEligibleCollectFromThisGroupIncludingSubGroups(Collect& collect, GroupPtr& holder, GroupPtr skip)
{
    return GetAFileExtentEligibleCollectFromThisGroupOnly(collect, holder) ||
           GetAFileExtentEligibleCollectFromThisGroupsSubGroups(collect, holder, skip);
}

// True when no collect is waiting or in work, so also for a group without collects. File-extent
// eligible collects are ignored: a group with nothing else counts as processed whatever their
// state.
bool Group::IsAllCollectProcessed() const
{
    for (const Collect& c : m_collects) {
        if (c.GetCollectFileType() == FileScan::CollectFileType_FileExtentEligible) continue;
        if (c.IsYetToBeProcessed() || c.IsBeingProcessed()) return false;
    }
    return true;
}

bool Group::IsAllCollectProcessedFromThisGroupsSubGroups() const
{
    for (const GroupPtr& sub : m_subGroups)
        if (!sub->IsAllCollectProcessedFromThisGroupIncludingSubGroups()) return false;
    return true;
}

bool Group::IsAllCollectProcessedFromThisGroupIncludingSubGroups() const
{
    return IsAllCollectProcessed() && IsAllCollectProcessedFromThisGroupsSubGroups();
}

// Sets the state on the first collect whose path matches without regard to case, own collects
// first, then the subgroups depth-first. The former state is not checked, so this can also move a
// collect straight from NOT_PROCESSED to PROCESSED.
bool Group::FindAndSetCollectState(const std::string& path, Collect::ECOLLECTSTATE state)
{
    for (Collect& c : m_collects) {
        if (FXString::CompareNoCase(c.GetPath(), path) == 0) {
            c.SetState(state);
            return true;
        }
    }
    for (const GroupPtr& sub : m_subGroups)
        if (sub->FindAndSetCollectState(path, state)) return true;
    return false;
}

bool Group::IsSameAsCurrentGroup(const std::string& name) const { return FXString::CompareNoCase(m_name, name) == 0; }

// Checks only this group's own collects, not those of its subgroups; IdentifyGroup relies on this
// to find the exact holder.
bool Group::DoesThisGroupContainThisCollect(const std::string& path) const
{
    for (const Collect& c : m_collects)
        if (FXString::CompareNoCase(c.GetPath(), path) == 0) return true;
    return false;
}

// Turns a raw pointer to a direct child into the GroupPtr that owns it, or null if the pointer is
// not a child of this group.
GroupPtr Group::IdentifySubGroup(Group* group) const
{
    for (const GroupPtr& sub : m_subGroups)
        if (sub.get() == group) return sub;
    return GroupPtr();
}

// Returns the group in this subtree that directly holds the path. The owning pointer is fetched
// from the parent's child list, so a top group cannot return itself this way and gives null; the
// assigner's IdentifyGroup tests top groups first for that reason.
GroupPtr Group::IdentifyGroup(const std::string& path)
{
    if (DoesThisGroupContainThisCollect(path)) {
        if (!m_parent) {
            KXLOG(-1,
                  "Group [%s] contains [%s], but its parent group is NULL. So cannot return an appropriate reference. "
                  "This group should be directly interrogated using a different API.",
                  m_name.c_str(), path.c_str());
            return GroupPtr();
        }
        return m_parent->IdentifySubGroup(this);
    }
    for (const GroupPtr& sub : m_subGroups) {
        GroupPtr found = sub->IdentifyGroup(path);
        if (found) return found;
    }
    return GroupPtr();
}

// Matches names without regard to case, this group first, then its children depth-first, and the
// first match wins. On a miss the caller's group pointer is left as it was.
CZuError Group::FindGroup(const std::string& name, GroupPtr& group)
{
    if (IsSameAsCurrentGroup(name)) {
        group = shared_from_this();
        return CZuError::Success();
    }
    // A leaf that does not match must return the not-found error itself, since the loop below
    // would leave last as a default value.
    if (m_subGroups.empty()) return FXErrorUtil::ErrorWin32(FXLOC, kNotFound);
    CZuError last;
    for (const GroupPtr& sub : m_subGroups) {
        CZuError e = sub->FindGroup(name, group);
        if (!e.IsError()) return e;
        // Only a not-found result lets the search go on to the next child; another error ends it
        // at once.
        if (!IsNotFound(e)) return e.Push(FXLOC);
        last = e;
    }
    return last.Push(FXLOC);
}

void Group::Dump() const
{
    KXLOG(3, "Group=[%s], Priority=[%d], Parent=[%s], #Collects=[%llu], #SubGroups=[%llu]", m_name.c_str(), m_priority,
          m_parent ? m_parent->m_name.c_str() : "", static_cast<unsigned long long>(m_collects.size()),
          static_cast<unsigned long long>(m_subGroups.size()));
    for (const Collect& c : m_collects) KXLOG(3, "Collect [%s], state=[%s]", c.GetPath().c_str(), c.GetStateAsString().c_str());
    for (const GroupPtr& sub : m_subGroups) sub->Dump();
}

// ---- the queue ---------------------------------------------------------

namespace {
// Parent and child own each other through shared pointers, a cycle that would keep the whole tree
// alive. Dropping the upward links leaves ownership running from top to bottom only, so releasing
// m_topGroups and m_queue can free the groups.
void UnlinkParents(const GroupPtr& group)
{
    for (const GroupPtr& sub : group->m_subGroups) {
        sub->m_parent.reset();
        UnlinkParents(sub);
    }
}
} // namespace

CCollectFileThreadAssignerPrivate::~CCollectFileThreadAssignerPrivate()
{
    for (const GroupPtr& top : m_topGroups) UnlinkParents(top);
}

void CCollectFileThreadAssignerPrivate::PushGroup(const GroupPtr& group)
{
    // The new element must be last in the vector before push_heap moves it to its place.
    m_queue.push_back(group);
    std::push_heap(m_queue.begin(), m_queue.end(), QueueLess);
}

// The queue must not be empty; callers test that first. pop_heap only moves the highest-priority
// group to the end, so it still has to be read and removed from there.
GroupPtr CCollectFileThreadAssignerPrivate::PopGroup()
{
    std::pop_heap(m_queue.begin(), m_queue.end(), QueueLess);
    GroupPtr top = m_queue.back();
    m_queue.pop_back();
    return top;
}

// ---- hand-out ----------------------------------------------------------

bool CCollectFileThreadAssignerPrivate::GetACollect(Collect& collect)
{
    // The level is tested before the loop so that the groups are not walked when nothing would be
    // logged.
    if (g_ptrLogWriter->GetDebugLevel() >= 3)
        for (const GroupPtr& g : m_topGroups) KXLOG(3, "Group [%s], Priority [%d]", g->m_name.c_str(), g->m_priority);

    // Exhausted families are kept here until the loop ends. Pushing them back inside the loop
    // would let the same family come up again and the queue would never run empty.
    std::vector<GroupPtr> setAside;
    bool found = false;
    while (!m_queue.empty()) {
        GroupPtr top = PopGroup();
        if (top->GetACollectFromThisGroupIncludingSubGroups(collect)) {
            KXLOG(2, "Selecting collect [%s] from the family of [%s]", collect.GetPath().c_str(), top->m_name.c_str());
            // The priority is changed while the group is off the heap, because changing it in
            // place would break the heap order. Take A with base 1 and U with base 2, both at 100:
            // after one turn each they stand at 0 and 1, so U is served next and then both are at
            // 0.
            top->ReducePriority();
            PushGroup(top);
            found = true;
            break;
        }
        KXLOG(2, "No unprocessed collect remaining in group [%s]", top->m_name.c_str());
        setAside.push_back(top);
    }
    // Exhausted families return with their priority unchanged, so a collect added to them later is
    // found without another push.
    for (const GroupPtr& g : setAside) PushGroup(g);
    return found;
}

bool CCollectFileThreadAssignerPrivate::GetACollect(const std::string& previousPath, Collect& collect)
{
    // An empty path, or one that no group holds, marks nothing and goes straight to the choice by
    // priority.
    if (!previousPath.empty()) {
        GroupPtr holder = IdentifyGroup(previousPath);
        if (holder) {
            holder->FindAndSetCollectState(previousPath, Collect::PROCESSED);
            // A collect found here leaves the family's priority as it is; only the hand-out
            // through the queue lowers it. A thread staying in its family therefore does not push
            // that family back for threads without a previous collect.
            if (holder->GetACollectFromThisGroupOrItsParents(collect)) {
                KXLOG(2, "Selecting collect [%s] from the family of [%s]", collect.GetPath().c_str(), holder->m_name.c_str());
                return true;
            }
            KXLOG(1,
                  "No unprocessed collect remaining in the family of [%s] to which [%s] belongs. Will check other groups "
                  "in order of their current priority to find any unprocessed collects.",
                  holder->m_name.c_str(), previousPath.c_str());
        }
    }
    return GetACollect(collect);
}

// Walks the families in m_topGroups order and touches neither queue nor priorities. groupName
// receives the name of the direct holder, for example the volume and not its disk, and is left
// unchanged when the result is false.
bool CCollectFileThreadAssignerPrivate::GetAFileExtentEligibleCollect(Collect& collect, std::string& groupName)
{
    for (const GroupPtr& top : m_topGroups) {
        GroupPtr holder;
        if (top->GetAFileExtentEligibleCollectFromThisGroupIncludingSubGroups(collect, holder, GroupPtr())) {
            groupName = holder->m_name;
            KXLOG(2, "Selecting collect [%s] from the family of [%s]", collect.GetPath().c_str(), top->m_name.c_str());
            return true;
        }
        KXLOG(2, "No unprocessed collect remaining in group [%s]", top->m_name.c_str());
    }
    return false;
}

// Stops at the first family that holds the path; false means that no group knows it.
bool CCollectFileThreadAssignerPrivate::MarkCollectAsProcessed(const std::string& path)
{
    for (const GroupPtr& top : m_topGroups)
        if (top->FindAndSetCollectState(path, Collect::PROCESSED)) return true;
    return false;
}

void CCollectFileThreadAssignerPrivate::ReInitPriorityOfGrpsIfAllCollectsAreProcessed()
{
    // Every group is taken off before a priority changes and put back afterwards, since the heap
    // order depends on those values.
    std::vector<GroupPtr> popped;
    while (!m_queue.empty()) popped.push_back(PopGroup());
    for (const GroupPtr& g : popped) {
        if (g->IsAllCollectProcessedFromThisGroupIncludingSubGroups()) {
            KXLOG(3, "ReInitializing the priority of the group [%s]", g->m_name.c_str());
            // A finished family that has sunk to -5 comes back at 1, or at 2 for UNC, and so
            // competes ahead of families at 0 or below. Groups still at 100 keep precedence over
            // it, and families with work left keep their value.
            g->m_priority = g->m_isUnc ? 2 : 1;
        }
    }
    for (const GroupPtr& g : popped) PushGroup(g);
}

GroupPtr CCollectFileThreadAssignerPrivate::IdentifyGroup(const std::string& path)
{
    for (const GroupPtr& top : m_topGroups) {
        // The top group is tested here because Group::IdentifyGroup cannot return a group without
        // a parent.
        if (top->DoesThisGroupContainThisCollect(path)) return top;
        GroupPtr found = top->IdentifyGroup(path);
        if (found) return found;
    }
    return GroupPtr();
}

CZuError CCollectFileThreadAssignerPrivate::FindGroup(const std::string& name, GroupPtr& group)
{
    for (const GroupPtr& top : m_topGroups) {
        CZuError e = top->FindGroup(name, group);
        if (!e.IsError()) return e;
        if (!IsNotFound(e)) return e.Push(FXLOC);
    }
    // Also the result when there are no top groups at all.
    return FXErrorUtil::ErrorWin32(FXLOC, kNotFound).Push(FXLOC);
}

void CCollectFileThreadAssignerPrivate::Dump()
{
    if (g_ptrLogWriter->GetDebugLevel() < 3) return;
    for (const GroupPtr& top : m_topGroups) top->Dump();
}

// ---- population --------------------------------------------------------

void CCollectFileThreadAssignerPrivate::PopulateFromMessage(FileScan::CollectInfo& info, const std::string& directory,
                                                            std::vector<Collect>& out, const IndexSource& nextIndex)
{
    // A group per disk with a subgroup per volume, a group per component of
    // the thread pool; each top group goes on the heap once filled.
    struct Populate : FileScan::CollectInfoVisitor {
        CCollectFileThreadAssignerPrivate* self;
        const std::string* directory;
        // The leading colons are required: inside this struct the member function Collect hides
        // the class of the same name.
        std::vector< ::Collect>* out;
        const IndexSource* nextIndex;
        GroupPtr top;
        GroupPtr target;
        int base = 1;

        FileScan::ECollectWalk Disk(const CNMessageBase& disk)
        {
            bool unc = disk.getint64(FileScan::DiskCollectInfo::FIELD_IS_UNC) != 0;
            base = unc ? 2 : 1;
            // The UNC flag is stored on the disk's group only. That is enough, because priorities
            // are read and reset on top groups alone.
            top.reset(new Group(MessageName(disk), base, unc));
            return FileScan::eCollectWalkDescend;
        }
        FileScan::ECollectWalk Volume(const CNMessageBase& /*disk*/, const CNMessageBase& volume)
        {
            target.reset(new Group(MessageName(volume), base));
            target->m_parent = top;
            top->m_subGroups.push_back(target);
            return FileScan::eCollectWalkDescend;
        }
        void DiskDone(const CNMessageBase& /*disk*/) { Finish(); }
        FileScan::ECollectWalk Component(const CNMessageBase& component)
        {
            std::string name = MessageName(component);
            if (component.getint64(FileScan::ComponentCollectInfo::FIELD_USE_THREAD_POOL) == 0) {
                KXLOG(1, "Ignoring collect files of component [%s] for backup via thread pool", name.c_str());
                // With top cleared, Finish has nothing to push for a component kept out of the
                // thread pool.
                top.reset();
                return FileScan::eCollectWalkPass;
            }
            top.reset(new Group(name, 1));
            // A component has no subgroups, so its collects go directly into the top group.
            target = top;
            return FileScan::eCollectWalkDescend;
        }
        void ComponentDone(const CNMessageBase& /*component*/) { Finish(); }
        bool Collect(const CNMessageBase& c, const CNMessageBase& /*owner*/, bool underDisk)
        {
            std::string path = JoinPath(*directory, MessageName(c));
            ::Collect collect(path, (*nextIndex)(path), ::Collect::NOT_PROCESSED, FileScan::Collect::CollectTypeOf(c));
            // Only collects under a disk get a group name and a pass number here; those of a
            // component keep an empty name and pass 0.
            if (underDisk) {
                collect.SetGroupName(target->m_name);
                collect.SetPassNum(static_cast<unsigned int>(c.getint64(FileScan::Collect::FIELD_PASS_NUMBER)));
            }
            out->push_back(collect);
            // The group keeps its own copy, separate from the one in out, and hand-out changes the
            // state of this one only.
            target->m_collects.push_back(collect);
            return true;
        }
        void Finish()
        {
            if (!top) return;
            self->m_topGroups.push_back(top);
            self->PushGroup(top);
            top.reset();
        }
    } populate;
    populate.self = this;
    populate.directory = &directory;
    populate.out = &out;
    populate.nextIndex = &nextIndex;
    FileScan::WalkCollectInfo(info, populate);
}

void CCollectFileThreadAssignerPrivate::PopulateFrom(FileScan::CollectInfo& info, const std::string& directory,
                                                     std::vector<Collect>& out)
{
    // Indexes continue from the entries already in out: with three present, the first new collect
    // gets 3. The lambda holds the counter by reference so that it advances across the whole walk.
    int counter = static_cast<int>(out.size());
    PopulateFromMessage(info, directory, out, [&counter](const std::string&) { return counter++; });
}

void CCollectFileThreadAssignerPrivate::PopulateFrom(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info,
                                                     const std::string& directory, std::vector<Collect>& out)
{
    unsigned int lastId = 0;
    PopulateFromMessage(info, directory, out,
                        [&restartMap, &lastId](const std::string& path) { return RestartMapId(restartMap, path, lastId); });
}

void CCollectFileThreadAssignerPrivate::PopulateFrom(CRestartMapFileHandler& restartMap,
                                                     CCollectFileThreadAssigner::GroupedCollects& groups,
                                                     std::vector<Collect>& out)
{
    unsigned int lastId = 0;
    // Both map levels are unordered, so the order of families and stores, and with it the order of
    // out and of the restart-map requests, is not defined.
    for (auto& outer : groups) {
        GroupPtr top(new Group(outer.first, 1));
        for (auto& inner : outer.second) {
            // The store number becomes part of the group name, so store 7 is named StoreId_7. Such
            // a name repeats under different top groups, and a search by name returns the first
            // match.
            GroupPtr store(new Group(FXString::Format("StoreId_%d", inner.first), 1));
            store->m_parent = top;
            top->m_subGroups.push_back(store);
            for (const Collect& given : inner.second) {
                int id = RestartMapId(restartMap, given.GetPath(), lastId);
                // Only the path is taken from the given collect. Its index, state and type are
                // replaced, so each one starts as an unprocessed regular collect with its
                // restart-map id.
                Collect collect(given.GetPath(), id, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
                out.push_back(collect);
                store->m_collects.push_back(collect);
            }
        }
        m_topGroups.push_back(top);
        PushGroup(top);
    }
}

CZuError CCollectFileThreadAssignerPrivate::PopulateNewlyAddedColsFromCollectInfo(CRestartMapFileHandler& restartMap,
                                                                                  FileScan::CollectInfo& info,
                                                                                  const std::string& directory,
                                                                                  std::vector<Collect>& out)
{
    // Must run before new collects are added: afterwards a finished family would have unprocessed
    // ones again, fail the test and keep its lowered priority.
    ReInitPriorityOfGrpsIfAllCollectsAreProcessed();

    // Groups that exist already take only the collects they do not hold yet;
    // new groups are made as by the first population and go on the heap.
    struct AddNew : FileScan::CollectInfoVisitor {
        CCollectFileThreadAssignerPrivate* self;
        CRestartMapFileHandler* restartMap;
        const std::string* directory;
        std::vector< ::Collect>* out;
        CZuError error;
        GroupPtr top;
        GroupPtr target;
        bool known = false;  // top was there before
        bool onlyNew = false; // target was there before
        int base = 1;

        // The group of that name, or none; false (error kept) on a failure.
        bool Find(const char* what, const std::string& name, GroupPtr& group)
        {
            CZuError e = self->FindGroup(name, group);
            if (e.IsError() && !IsNotFound(e)) {
                KXLOG(-1, "Failed to find group for %s[%s], error=[%s]", what, name.c_str(), e.AsString().c_str());
                error = e.Push(FXLOC);
                return false;
            }
            // A miss is a valid answer and is reported as a null group with true. The reset
            // matters because the pointer passed in may still hold the group of an earlier
            // message.
            if (e.IsError()) group.reset();
            return true;
        }
        FileScan::ECollectWalk Disk(const CNMessageBase& disk)
        {
            bool unc = disk.getint64(FileScan::DiskCollectInfo::FIELD_IS_UNC) != 0;
            base = unc ? 2 : 1;
            std::string name = MessageName(disk);
            if (!Find("disk", name, top)) return FileScan::eCollectWalkStop;
            known = top != nullptr;
            if (!known) top.reset(new Group(name, base, unc));
            return FileScan::eCollectWalkDescend;
        }
        FileScan::ECollectWalk Volume(const CNMessageBase& /*disk*/, const CNMessageBase& volume)
        {
            std::string name = MessageName(volume);
            target.reset();
            // The lookup is made only under a disk that already existed; a new disk joins
            // m_topGroups in Finish, so its volumes could not be found before that.
            if (known && !Find("volume", name, target)) return FileScan::eCollectWalkStop;
            onlyNew = target != nullptr;
            if (!onlyNew) {
                target.reset(new Group(name, base));
                // A new volume under a known disk needs no push: the disk is in the queue already
                // and the search reaches its subgroups.
                target->m_parent = top;
                top->m_subGroups.push_back(target);
            }
            return FileScan::eCollectWalkDescend;
        }
        void DiskDone(const CNMessageBase& /*disk*/) { Finish(); }
        FileScan::ECollectWalk Component(const CNMessageBase& component)
        {
            std::string name = MessageName(component);
            top.reset();
            if (component.getint64(FileScan::ComponentCollectInfo::FIELD_USE_THREAD_POOL) == 0) {
                KXLOG(1, "Ignoring collect files of component [%s] for backup via thread pool", name.c_str());
                known = true; // nothing to put on the heap
                return FileScan::eCollectWalkPass;
            }
            if (!Find("component", name, top)) return FileScan::eCollectWalkStop;
            known = top != nullptr;
            onlyNew = known;
            if (!known) top.reset(new Group(name, 1));
            target = top;
            return FileScan::eCollectWalkDescend;
        }
        void ComponentDone(const CNMessageBase& /*component*/) { Finish(); }
        bool Collect(const CNMessageBase& c, const CNMessageBase& /*owner*/, bool /*underDisk*/)
        {
            std::string path = JoinPath(*directory, MessageName(c));
            // Skipping collects the group already holds keeps their state, so one that is done or
            // in work is not handed out a second time. A group created in this walk is not
            // checked.
            if (onlyNew && target->DoesThisGroupContainThisCollect(path)) return true;
            unsigned int id = 0;
            CZuError e = restartMap->AddEntryIfNotExist(CRestartMapFileEntry(path), id);
            if (e.IsError()) {
                // Here a refused restart-map entry ends the walk with the error kept for the
                // caller, unlike the first population, which logs it and goes on. Collects added
                // before this point stay in their groups and in out.
                error = e.Push(FXLOC);
                return false;
            }
            ::Collect collect(path, static_cast<int>(id), ::Collect::NOT_PROCESSED, FileScan::Collect::CollectTypeOf(c));
            collect.SetGroupName(target->m_name);
            collect.SetPassNum(static_cast<unsigned int>(c.getint64(FileScan::Collect::FIELD_PASS_NUMBER)));
            target->m_collects.push_back(collect);
            out->push_back(collect);
            return true;
        }
        void Finish()
        {
            // A known group is in both lists already; pushing it again would put it on the heap
            // twice.
            if (known || !top) return;
            self->m_topGroups.push_back(top);
            self->PushGroup(top);
        }
    } addNew;
    addNew.self = this;
    addNew.restartMap = &restartMap;
    addNew.directory = &directory;
    addNew.out = &out;
    if (!FileScan::WalkCollectInfo(info, addNew)) return addNew.error.Push(FXLOC);
    return CZuError::Success();
}

// Adds to an existing group only; an unknown name comes back as the not-found error. The group is
// resolved first, so no restart-map entry is made for a collect that has no place to go.
CZuError CCollectFileThreadAssignerPrivate::AddCollect(CRestartMapFileHandler& restartMap, const std::string& groupName,
                                                       Collect& collect)
{
    GroupPtr group;
    CZuError e = FindGroup(groupName, group);
    if (e.IsError()) return e.Push(FXLOC);
    unsigned int id = 0;
    e = restartMap.AddEntryIfNotExist(CRestartMapFileEntry(collect.GetPath()), id);
    if (e.IsError()) return e.Push(FXLOC, "Failed to add entry into restart map. Error=[%s]", e.AsString().c_str());
    // Index and state are written to the caller's object before the copy is stored, so both agree
    // and the caller learns the id. The priority is not touched, and the family is already in the
    // queue.
    collect.SetCollectFileIndex(static_cast<int>(id));
    collect.SetState(Collect::NOT_PROCESSED);
    group->m_collects.push_back(collect);
    return CZuError::Success();
}

// ---- public forwarding -------------------------------------------------

CCollectFileThreadAssigner::CCollectFileThreadAssigner() : m_private(new CCollectFileThreadAssignerPrivate()) {}
CCollectFileThreadAssigner::~CCollectFileThreadAssigner() {}

void CCollectFileThreadAssigner::PopulateFrom(FileScan::CollectInfo& info, const std::string& directory, std::vector<Collect>& out)
{
    m_private->PopulateFrom(info, directory, out);
}
void CCollectFileThreadAssigner::PopulateFrom(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info,
                                              const std::string& directory, std::vector<Collect>& out)
{
    m_private->PopulateFrom(restartMap, info, directory, out);
}
void CCollectFileThreadAssigner::PopulateFrom(CRestartMapFileHandler& restartMap, GroupedCollects& groups, std::vector<Collect>& out)
{
    m_private->PopulateFrom(restartMap, groups, out);
}
CZuError CCollectFileThreadAssigner::PopulateNewlyAddedColsFromCollectInfo(CRestartMapFileHandler& restartMap,
                                                                           FileScan::CollectInfo& info,
                                                                           const std::string& directory, std::vector<Collect>& out)
{
    // The message and the restart map are passed on as they are; this layer only adds its own
    // location to an error.
    CZuError e = m_private->PopulateNewlyAddedColsFromCollectInfo(restartMap, info, directory, out);
    return e.IsError() ? e.Push(FXLOC) : e;
}
CZuError CCollectFileThreadAssigner::AddCollect(CRestartMapFileHandler& restartMap, const std::string& groupName, Collect& collect)
{
    CZuError e = m_private->AddCollect(restartMap, groupName, collect);
    return e.IsError() ? e.Push(FXLOC) : e;
}
bool CCollectFileThreadAssigner::GetACollect(Collect& collect) { return m_private->GetACollect(collect); }
bool CCollectFileThreadAssigner::GetACollect(const std::string& previousPath, Collect& collect)
{
    return m_private->GetACollect(previousPath, collect);
}
bool CCollectFileThreadAssigner::GetAFileExtentEligibleCollect(Collect& collect, std::string& groupName)
{
    return m_private->GetAFileExtentEligibleCollect(collect, groupName);
}
bool CCollectFileThreadAssigner::MarkCollectAsProcessed(const std::string& path) { return m_private->MarkCollectAsProcessed(path); }
void CCollectFileThreadAssigner::Dump() { m_private->Dump(); }
