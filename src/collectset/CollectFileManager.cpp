/*
 * Keeps the registry of collect files and hands each one out to be worked on. Records live in
 * m_collects by id, m_typeIndex leads from a type to ids, and m_assigner holds its own list, whose
 * file indexes are the same ids. The Populate methods fill the assigner first and then register
 * what it returned. A GetNext method claims a record by setting it to BEING_PROCESSED under m_lock
 * and gives the caller a copy, so later changes must go through the setters here. MarkCollectDone
 * closes a collect in both the registry and the assigner.
 */
#include "collectset/CollectFileManager.h"

#include "collectset/RestartMapFileHandler.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cstdlib>

// ---- CollectFileInfo ---------------------------------------------------

CollectFileInfo::CollectFileInfo()
    : m_id(-1), m_startOffset(0), m_type(FSB_COLLECT_FILE_REGULAR), m_context(COLLECT_CONTEXT_IN_THREAD_POOL),
      m_valid(false), m_state(TO_BE_PROCESSED), m_passNum(0)
{
}

// Leaves the record invalid, so that AddCollect refuses it and the counts pass over it until
// Initialize succeeds again.
void CollectFileInfo::Reset()
{
    m_id = -1;
    m_name.clear();
    m_startOffset = -1;
    m_type = FSB_COLLECT_FILE_REGULAR;
    m_context = COLLECT_CONTEXT_IN_THREAD_POOL;
    m_valid = false;
    m_state = TO_BE_PROCESSED;
    m_parentGroupName.clear();
}

// Everything is checked before anything is stored: a refused call leaves the record as it was, and
// a new one stays invalid. Id 0 is allowed, since the assigner numbers from 0. Group name and pass
// number are not touched here; Register sets them afterwards.
bool CollectFileInfo::Initialize(int id, const std::string& name, FSBCollectFileType type, long long startOffset,
                                 CollectProcessingContext context, CSTATE state)
{
    if (id < 0 || name.empty() || context == COLLECT_CONTEXT_NONE) return false;
    m_id = id;
    m_name = name;
    m_startOffset = startOffset;
    m_context = context;
    m_type = type;
    m_state = state;
    m_valid = true;
    return true;
}

std::string CollectFileInfo::PrintCollectMetadata() const
{
    return FXString::Format("[Id] %d [Name] %s [Start Offset] %lld [Type] %u [ProcessingContent] %u [State] %u", m_id,
                            m_name.c_str(), m_startOffset, static_cast<unsigned int>(m_type),
                            static_cast<unsigned int>(m_context), static_cast<unsigned int>(m_state));
}

// ---- CollectInfoManager: records ---------------------------------------

CollectInfoManager::CollectInfoManager(long doneOffset, long initialOffset)
    : m_doneOffset(doneOffset), m_initialOffset(initialOffset)
{
}

CollectInfoManager::~CollectInfoManager() {}

bool CollectInfoManager::IsCollectIdPresent(int id)
{
    auto_lock lock(&m_lock, true);
    return m_collects.count(id) != 0;
}

// Gives a copy taken under the lock. The record in the registry may change as soon as the lock is
// let go, so the copy's state and offset are those of this moment only.
bool CollectInfoManager::GetCollectFileInfoById(int id, CollectFileInfo& info)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    info = it->second;
    return true;
}

bool CollectInfoManager::GetCollectFileNameById(int id, std::string& name)
{
    auto_lock lock(&m_lock, true);
    CollectFileInfo info;
    // Takes m_lock a second time on the same thread, so the lock has to be a re-entrant one.
    if (!GetCollectFileInfoById(id, info)) return false;
    name = info.GetCollectName();
    return true;
}

// For an unknown id offset keeps what the caller had in it; only the return value tells the two
// cases apart. The other getters by id do the same with their output.
bool CollectInfoManager::GetCollectFileStartIndexById(int id, long long& offset)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    offset = it->second.GetCollectStartOffset();
    return true;
}

bool CollectInfoManager::SetCollectFileStartIndexById(int id, long long offset)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    it->second.SetCollectStartOffset(offset);
    return true;
}

bool CollectInfoManager::GetCollectTypeById(int id, FSBCollectFileType& type)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    type = it->second.GetCollectType();
    return true;
}

bool CollectInfoManager::GetCollectStateById(int id, CollectFileInfo::CSTATE& state)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    state = it->second.GetCollectState();
    return true;
}

// Sets the state in the registry only. The assigner is not told, which is why the selections below
// compare its offers with the state kept here.
bool CollectInfoManager::SetCollectStateById(int id, CollectFileInfo::CSTATE state)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    it->second.SetCollectState(state);
    return true;
}

// An unknown id also gives false, so false here does not mean that the collect runs in another
// context.
bool CollectInfoManager::IsPostThreadPoolCollect(int id)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    return it != m_collects.end() && it->second.GetProcessingContext() == COLLECT_CONTEXT_POST_THREAD_POOL;
}

bool CollectInfoManager::IsInThreadPoolCollect(int id)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    return it != m_collects.end() && it->second.GetProcessingContext() == COLLECT_CONTEXT_IN_THREAD_POOL;
}

// The first match ends the search, and further matches are not reported. Without a match info
// stays untouched.
bool CollectInfoManager::SearchForCollectByPattern(const std::string& pattern, CollectFileInfo& info)
{
    auto_lock lock(&m_lock, true);
    for (const auto& entry : m_collects) {
        if (FXString::MatchRightNoCase(entry.second.GetCollectName(), pattern)) {
            info = entry.second;
            return true;
        }
    }
    return false;
}

bool CollectInfoManager::AddCollect(CollectFileInfo info)
{
    auto_lock lock(&m_lock, true);
    if (!info.IsValidCollect()) return false;
    // A record already held under this id is replaced. The type index is filled in the same locked
    // step, because the lookups by type start from it and would not see a record that is missing
    // there.
    m_collects[info.GetCollectId()] = info;
    m_typeIndex.emplace(info.GetCollectType(), info.GetCollectId());
    return true;
}

// Of a valid info only the id matters; the rest need not agree with the stored record. The
// assigner keeps its entry, and NextFromAssigner passes over an index that has no record.
bool CollectInfoManager::RemoveCollect(CollectFileInfo info)
{
    auto_lock lock(&m_lock, true);
    if (!info.IsValidCollect()) return false;
    auto it = m_collects.find(info.GetCollectId());
    if (it == m_collects.end()) return false;
    m_collects.erase(it);
    // The index is keyed by type, so the id has to be searched for. Walking all of it, and not
    // just the range of info's type, finds the entry even when info carries another type than the
    // one registered.
    for (auto idx = m_typeIndex.begin(); idx != m_typeIndex.end(); ++idx) {
        if (idx->second == info.GetCollectId()) {
            m_typeIndex.erase(idx);
            break;
        }
    }
    return true;
}

// Overwrites the start offset with m_doneOffset, so the position reached before is no longer
// available afterwards. The assigner knows the collect by its name, not by its id.
bool CollectInfoManager::MarkCollectDone(int id)
{
    auto_lock lock(&m_lock, true);
    auto it = m_collects.find(id);
    if (it == m_collects.end()) return false;
    it->second.SetCollectStartOffset(m_doneOffset);
    it->second.SetCollectState(CollectFileInfo::DONE);
    m_assigner.MarkCollectAsProcessed(it->second.GetCollectName());
    return true;
}

// ---- counts and lists ----------------------------------------------------

template <typename Pred>
int CollectInfoManager::CountIf(Pred pred)
{
    // The predicate runs under m_lock, once for each valid record. The counts below are therefore
    // consistent in themselves, but two counts taken one after the other may see different states.
    auto_lock lock(&m_lock, true);
    int count = 0;
    for (const auto& entry : m_collects)
        if (entry.second.IsValidCollect() && pred(entry.second)) ++count;
    return count;
}

template <typename Pred>
void CollectInfoManager::NamesIf(std::vector<std::string>& names, Pred pred)
{
    auto_lock lock(&m_lock, true);
    // The list is replaced here, whereas the Populate methods append to the one they are given.
    names.clear();
    for (const auto& entry : m_collects)
        if (entry.second.IsValidCollect() && pred(entry.second)) names.push_back(entry.second.GetCollectName());
}

int CollectInfoManager::GetUnfinishedPostThreadPoolCollectCount()
{
    return CountIf([this](const CollectFileInfo& c) {
        return c.GetProcessingContext() == COLLECT_CONTEXT_POST_THREAD_POOL && IsUnfinished(c);
    });
}

// A type counts when it shares a bit with mask, so one call can cover several types; a mask of 0
// counts nothing. Other methods here compare types for equality.
int CollectInfoManager::GetUnassignedInThreadPoolCollectCount(FSBCollectFileType mask)
{
    return CountIf([this, mask](const CollectFileInfo& c) {
        return c.GetProcessingContext() == COLLECT_CONTEXT_IN_THREAD_POOL && IsUnfinished(c) &&
               c.GetCollectState() == CollectFileInfo::TO_BE_PROCESSED && (c.GetCollectType() & mask) != 0;
    });
}

// Looks at no state, so collects that a thread is working on are included. It can stay above 0
// when GetUnassignedInThreadPoolCollectCount has already come down to 0.
int CollectInfoManager::GetUnfinishedInThreadPoolCollectCount()
{
    return CountIf([this](const CollectFileInfo& c) {
        return c.GetProcessingContext() == COLLECT_CONTEXT_IN_THREAD_POOL && IsUnfinished(c);
    });
}

int CollectInfoManager::GetUnassignedCollectCount()
{
    return CountIf([this](const CollectFileInfo& c) {
        return IsUnfinished(c) && c.GetCollectState() == CollectFileInfo::TO_BE_PROCESSED;
    });
}

// Finished collects are counted too, as in the two methods that follow.
int CollectInfoManager::GetPostThreadPoolCollectCount()
{
    return CountIf([](const CollectFileInfo& c) { return c.GetProcessingContext() == COLLECT_CONTEXT_POST_THREAD_POOL; });
}

int CollectInfoManager::GetPreThreadPoolCollectCount()
{
    return CountIf([](const CollectFileInfo& c) { return c.GetProcessingContext() == COLLECT_CONTEXT_PRE_THREAD_POOL; });
}

int CollectInfoManager::GetInThreadPoolCollectCount()
{
    return CountIf([](const CollectFileInfo& c) { return c.GetProcessingContext() == COLLECT_CONTEXT_IN_THREAD_POOL; });
}

// Only claims in the thread pool context count; a collect claimed in the pre or post context does
// not show up here.
int CollectInfoManager::GetInProcessingCollectCount()
{
    return CountIf([this](const CollectFileInfo& c) {
        return c.GetProcessingContext() == COLLECT_CONTEXT_IN_THREAD_POOL && IsUnfinished(c) &&
               c.GetCollectState() == CollectFileInfo::BEING_PROCESSED;
    });
}

void CollectInfoManager::GetAllCollectNames(std::vector<std::string>& names)
{
    NamesIf(names, [](const CollectFileInfo&) { return true; });
}

void CollectInfoManager::GetAllInThreadPoolCollectNames(std::vector<std::string>& names)
{
    NamesIf(names, [](const CollectFileInfo& c) { return c.GetProcessingContext() == COLLECT_CONTEXT_IN_THREAD_POOL; });
}

void CollectInfoManager::GetAllPostThreadPoolCollectNames(std::vector<std::string>& names)
{
    NamesIf(names, [](const CollectFileInfo& c) { return c.GetProcessingContext() == COLLECT_CONTEXT_POST_THREAD_POOL; });
}

// ---- selections ----------------------------------------------------------

bool CollectInfoManager::NextFromAssigner(CollectFileInfo& info, const std::string& previousCollect)
{
    // Needs m_lock held by the caller, since it takes no lock itself. A copy, because the loop
    // moves it on to each finished collect it passes, so that the next request names that one.
    std::string previous = previousCollect;
    for (;;) {
        Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
        bool got = previous.empty() ? m_assigner.GetACollect(c) : m_assigner.GetACollect(previous, c);
        if (!got) return false;
        // The assigner's file index is the record's id. This lookup holds only as long as every
        // registration uses the index the assigner gave.
        auto it = m_collects.find(c.GetCollectFileIndex());
        // A collect the assigner holds without a record (its registration
        // failed): skip it. The assigner has set it to being processed, so it
        // does not come back.
        if (it == m_collects.end()) continue;
        // Already handed out by another route (the typed route does not tell
        // the assigner): never give one collect to two threads.
        if (it->second.GetCollectState() == CollectFileInfo::BEING_PROCESSED) continue;
        if (IsUnfinished(it->second)) {
            // The state is set before the copy, so the caller's info shows BEING_PROCESSED as
            // well. Test and claim happen under one hold of the lock, which keeps a second thread
            // from claiming the same record.
            it->second.SetCollectState(CollectFileInfo::BEING_PROCESSED);
            info = it->second;
            return true;
        }
        // The record is finished but the assigner still offered it: bring the assigner up to date
        // and ask again. Say it offers A, which is finished, and then B: A is marked processed,
        // the second request names A as the previous one, and B is claimed.
        previous = it->second.GetCollectName();
        m_assigner.MarkCollectAsProcessed(c.GetPath());
    }
}

bool CollectInfoManager::GetNextCollectToProcess(CollectFileInfo& info, CollectProcessingContext context,
                                                 const std::string& previousCollect)
{
    auto_lock lock(&m_lock, true);
    // In the thread pool context the assigner chooses first. The scan below serves the other
    // contexts, and also pool records that the assigner does not offer, such as one added through
    // AddCollect alone.
    if (context == COLLECT_CONTEXT_IN_THREAD_POOL && NextFromAssigner(info, previousCollect)) return true;
    for (auto& entry : m_collects) {
        CollectFileInfo& c = entry.second;
        if (c.IsValidCollect() && c.GetProcessingContext() == context && IsUnfinished(c) &&
            c.GetCollectState() == CollectFileInfo::TO_BE_PROCESSED) {
            // The assigner does not learn of this claim. If it offers the same collect later,
            // NextFromAssigner sees the state and goes on to the next one.
            c.SetCollectState(CollectFileInfo::BEING_PROCESSED);
            info = c;
            return true;
        }
    }
    return false;
}

bool CollectInfoManager::GetNextCollectOfTypeToProcess(CollectFileInfo& info, CollectProcessingContext context,
                                                       FSBCollectFileType type)
{
    auto_lock lock(&m_lock, true);
    // Only extent-eligible collects before the thread pool are handed out by group. Any other
    // combination gives false without asking the assigner, so nothing is claimed.
    if (context != COLLECT_CONTEXT_PRE_THREAD_POOL || type != FSB_COLLECT_FILE_EXTENT_ELIGIBLE) return false;
    for (;;) {
        Collect c("", -1, Collect::NOT_PROCESSED, FileScan::CollectFileType_Regular);
        std::string groupName;
        if (!m_assigner.GetAFileExtentEligibleCollect(c, groupName)) return false;
        auto it = m_collects.find(c.GetCollectFileIndex());
        // The same two skips as in NextFromAssigner: an index without a record, and a collect
        // already claimed by another route.
        if (it == m_collects.end()) continue;
        if (it->second.GetCollectState() == CollectFileInfo::BEING_PROCESSED) continue;
        if (IsUnfinished(it->second)) {
            it->second.SetCollectState(CollectFileInfo::BEING_PROCESSED);
            info = it->second;
            // Set on the caller's copy only, after the copy is made; the record in the registry
            // keeps the group name it was registered with.
            info.SetParentGrpName(groupName);
            return true;
        }
        m_assigner.MarkCollectAsProcessed(c.GetPath());
    }
}

// Goes by the type index alone and takes a collect of any context. Each call starts again at the
// first id of the type and passes those already claimed or finished, so repeated calls hand out
// the whole type and then return false.
bool CollectInfoManager::GetNextCollectOfTypeToProcess(CollectFileInfo& info, FSBCollectFileType type)
{
    auto_lock lock(&m_lock, true);
    auto range = m_typeIndex.equal_range(type);
    for (auto idx = range.first; idx != range.second; ++idx) {
        auto it = m_collects.find(idx->second);
        if (it == m_collects.end()) return false;
        CollectFileInfo& c = it->second;
        if (c.IsValidCollect() && IsUnfinished(c) && c.GetCollectState() == CollectFileInfo::TO_BE_PROCESSED) {
            c.SetCollectState(CollectFileInfo::BEING_PROCESSED);
            info = c;
            return true;
        }
    }
    return false;
}

CZuError CollectInfoManager::ChangeCollectProcessingContextOfAllFilesOfType(FSBCollectFileType type,
                                                                            CollectProcessingContext context,
                                                                            std::vector<int>* changedIds)
{
    // Changes the records present now, whatever their state. A collect registered later by a
    // Populate method still starts in the thread pool context, so this has to be called again
    // after adding some.
    auto_lock lock(&m_lock, true);
    auto range = m_typeIndex.equal_range(type);
    for (auto idx = range.first; idx != range.second; ++idx) {
        auto it = m_collects.find(idx->second);
        if (it == m_collects.end()) {
            // An index entry without a record is logged and skipped, so the rest of the type still
            // changes and the call still returns success.
            KXLOG(-1, "Collect file of type [%d] with ID [%d] not found in the map of collect file IDs",
                  static_cast<int>(type), idx->second);
            continue;
        }
        KXLOG(0, "Changing the processing context of collect file {%s} to [%d]", it->second.PrintCollectMetadata().c_str(),
              static_cast<int>(context));
        it->second.SetProcessingContext(context);
        // Ids are appended, and the list is not cleared first. Pass null when they are not wanted.
        if (changedIds != nullptr) changedIds->push_back(idx->second);
    }
    return CZuError::Success();
}

// True as well when there is no collect of this type at all.
bool CollectInfoManager::IsAllNumColsOfTypeAreProcessed(FSBCollectFileType type)
{
    auto_lock lock(&m_lock, true);
    for (const auto& entry : m_collects) {
        const CollectFileInfo& c = entry.second;
        if (c.IsValidCollect() && c.GetCollectType() == type && IsUnfinished(c)) return false;
    }
    return true;
}

CZuError CollectInfoManager::GetMaxCollectNumIndexUsed(FSBCollectFileType type, const std::string& prefix, ULONG& highest)
{
    auto_lock lock(&m_lock, true);
    highest = 0;
    for (const auto& entry : m_collects) {
        if (entry.second.GetCollectType() != type) continue;
        std::string name = entry.second.GetCollectName();
        // The prefix is held against the whole stored name, so it must include any directory that
        // the name carries. One name of another shape fails the call, and highest may then hold
        // the maximum of only the names read so far; use it only on success.
        if (!FXString::MatchLeft(name, prefix)) return FXErrorUtil::ErrorWin32(FXLOC, 774);
        name.erase(0, prefix.size());
        if (!FXString::RemoveRight(name, ".kxf")) return FXErrorUtil::ErrorWin32(FXLOC, 774);
        ULONG number = static_cast<ULONG>(strtol(name.c_str(), nullptr, 10));
        if (number > highest) highest = number;
    }
    return CZuError::Success();
}

// The counterpart of the method below. A new type needs a case in both, or it turns into a regular
// collect when it passes through the assigner.
FileScan::CollectFileType CollectInfoManager::GetFileScanCollectFileTypeFromFSBCollectFileType(FSBCollectFileType type)
{
    auto_lock lock(&m_lock, true);
    switch (type) {
    case FSB_COLLECT_FILE_EXTENT_ELIGIBLE: return FileScan::CollectFileType_FileExtentEligible;
    case FSB_COLLECT_FILE_OTHER: return FileScan::CollectFileType_Other;
    default: return FileScan::CollectFileType_Regular;
    }
}

FSBCollectFileType CollectInfoManager::GetFSBCollectFileTypeFromFileScanCollectFileType(FileScan::CollectFileType type)
{
    switch (type) {
    case FileScan::CollectFileType_FileExtentEligible: return FSB_COLLECT_FILE_EXTENT_ELIGIBLE;
    case FileScan::CollectFileType_Other: return FSB_COLLECT_FILE_OTHER;
    default: return FSB_COLLECT_FILE_REGULAR;
    }
}

// ---- population ----------------------------------------------------------

bool CollectInfoManager::Register(const Collect& collect, int id, bool withGroup, bool withPass, CollectFileInfo& record)
{
    // Starts from a new record so that nothing of an earlier collect remains. The result of
    // Initialize needs no test: a refused record stays invalid, and AddCollect then returns false.
    record = CollectFileInfo();
    record.Initialize(id, collect.GetPath(), GetFSBCollectFileTypeFromFileScanCollectFileType(collect.GetCollectFileType()),
                      m_initialOffset, COLLECT_CONTEXT_IN_THREAD_POOL, CollectFileInfo::TO_BE_PROCESSED);
    // Group and pass are set after Initialize, which leaves them alone, and before AddCollect,
    // which stores a copy.
    if (withGroup) record.SetParentGrpName(collect.GetGroupName());
    if (withPass) record.SetPassNum(collect.GetPassNum());
    return AddCollect(record);
}

void CollectInfoManager::PopulateFromCollectInfo(FileScan::CollectInfo& info, std::string& directory,
                                                 std::vector<std::string>& names)
{
    auto_lock lock(&m_lock, true);
    std::vector<Collect> collects;
    m_assigner.PopulateFrom(info, directory, collects);
    // The assigner numbered the collects 0, 1, 2 ... in this order; register
    // each under that number, so that one failed registration cannot shift
    // the ids of the collects after it away from the assigner's indexes.
    for (const Collect& c : collects) {
        // The name is added whether or not the registration succeeds, so the list has an entry for
        // every collect the assigner returned, in its order.
        names.push_back(c.GetPath());
        CollectFileInfo record;
        if (Register(c, c.GetCollectFileIndex(), false, false, record)) {
            KXLOG(0, "Adding collect file with Id: [%d], File Name: [%s]", record.GetCollectId(), record.GetCollectName().c_str());
        } else {
            KXLOG(0, "Failed to add Collect File Name: [%s],  with Id: [%d]", record.GetCollectName().c_str(), record.GetCollectId());
        }
    }
}

// The restart form: the assigner works with the restart map, and the records also take over the
// group name and pass number of each collect. A failed registration is only logged, and the others
// go on.
void CollectInfoManager::PopulateFromCollectInfo(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info,
                                                 std::string& directory, std::vector<std::string>& names)
{
    auto_lock lock(&m_lock, true);
    std::vector<Collect> collects;
    m_assigner.PopulateFrom(restartMap, info, directory, collects);
    for (const Collect& c : collects) {
        CollectFileInfo record;
        if (Register(c, c.GetCollectFileIndex(), true, true, record))
            KXLOG(0, "Adding collect file with Id: [%d], File Name: [%s]", record.GetCollectId(), record.GetCollectName().c_str());
        else
            KXLOG(0, "Failed to add Collect File Name: [%s],  with Id: [%d]", record.GetCollectName().c_str(), record.GetCollectId());
        names.push_back(c.GetPath());
    }
}

CZuError CollectInfoManager::PopulateNewlyAddedColsFromCollectInfo(CRestartMapFileHandler& restartMap,
                                                                   FileScan::CollectInfo& info, const std::string& directory,
                                                                   std::vector<std::string>& names)
{
    auto_lock lock(&m_lock, true);
    std::vector<Collect> collects;
    // Fills collects with what this call added, already numbered by the assigner. An error returns
    // before any record is made.
    CZuError e = m_assigner.PopulateNewlyAddedColsFromCollectInfo(restartMap, info, directory, collects);
    if (e.IsError()) return e.Push(FXLOC);
    for (const Collect& c : collects) {
        CollectFileInfo record;
        // Stricter than the Populate methods that only log: the first failure ends the call with
        // an error. Collects handled before it stay registered, and their names stay in the list.
        if (!Register(c, c.GetCollectFileIndex(), true, true, record))
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to add Collect File Name: [%s],  with Id: [%d]",
                                           record.GetCollectName().c_str(), record.GetCollectId());
        names.push_back(c.GetPath());
    }
    return CZuError::Success();
}

// For collects that are already grouped. The group name is kept in each record but the pass number
// is not, and no list of names is returned.
void CollectInfoManager::PopulateFromCollectInfo(CRestartMapFileHandler& restartMap,
                                                 CCollectFileThreadAssigner::GroupedCollects& groups)
{
    auto_lock lock(&m_lock, true);
    std::vector<Collect> collects;
    m_assigner.PopulateFrom(restartMap, groups, collects);
    for (const Collect& c : collects) {
        CollectFileInfo record;
        if (Register(c, c.GetCollectFileIndex(), true, false, record))
            KXLOG(0, "Adding collect file with Id: [%d], File Name: [%s]", record.GetCollectId(), record.GetCollectName().c_str());
        else
            KXLOG(0, "Failed to add Collect File Name: [%s],  with Id: [%d]", record.GetCollectName().c_str(), record.GetCollectId());
    }
    m_assigner.Dump();
}

// The caller fills in the name, type and context; the id is given here and written back into info,
// replacing whatever id it had.
CZuError CollectInfoManager::AddCollectToGroup(CRestartMapFileHandler& restartMap, const std::string& groupName,
                                               CollectFileInfo& info)
{
    auto_lock lock(&m_lock, true);
    // A record that could not be handed out correctly (no name, no context)
    // must not enter the registry.
    if (info.GetCollectName().empty() || info.GetProcessingContext() == COLLECT_CONTEXT_NONE)
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid collect record, Name=[%s]", info.GetCollectName().c_str());
    // The index -1 stands for "not numbered yet"; the assigner's AddCollect puts the real one into
    // c.
    Collect c(info.GetCollectName(), -1, Collect::NOT_PROCESSED,
              GetFileScanCollectFileTypeFromFSBCollectFileType(info.GetCollectType()));
    // The assigner comes first because it gives the number. If it fails, neither map has been
    // touched and info keeps its old id.
    CZuError e = m_assigner.AddCollect(restartMap, groupName, c);
    if (e.IsError()) return e.Push(FXLOC);
    // Must come before the two insertions, which both use this id. It also lets NextFromAssigner
    // find the record by the assigner's index later.
    info.SetCollectId(c.GetCollectFileIndex());
    m_collects.emplace(info.GetCollectId(), info);
    m_typeIndex.emplace(info.GetCollectType(), info.GetCollectId());
    return CZuError::Success();
}
