// The collect-info manager: the registry of every collect file of one backup
// job, shared by the job's backup threads. Each thread asks for its next
// collect, reports how far it got (the start offset) and marks the file done.
// A collect counts as unfinished exactly while its start offset differs from
// the manager's done offset.
//
// Thread safety: every operation (but the static type mapping) holds m_lock,
// a recursive critical section, from its first step to its last. m_lock
// guards m_collects, m_typeIndex and m_assigner (which has no lock of its
// own); population reads the restart map under it too.
#pragma once

#include "collectset/CollectFileThreadAssigner.h"
#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class CRestartMapFileHandler;

typedef unsigned int ULONG;

enum _FSB_CTRL_COLLECT_FILE_TYPE : unsigned int {
    FSB_COLLECT_FILE_REGULAR = 0x1,
    FSB_COLLECT_FILE_EXTENT_ELIGIBLE = 0x800,
    FSB_COLLECT_FILE_OTHER = 0x1000,
};
typedef _FSB_CTRL_COLLECT_FILE_TYPE FSBCollectFileType;

enum _COLLECT_FILE_PROCESSING_CONTEXT : unsigned int {
    COLLECT_CONTEXT_NONE = 0,
    COLLECT_CONTEXT_PRE_THREAD_POOL = 1,
    COLLECT_CONTEXT_IN_THREAD_POOL = 2,
    COLLECT_CONTEXT_POST_THREAD_POOL = 3,
};
typedef _COLLECT_FILE_PROCESSING_CONTEXT CollectProcessingContext;

class CollectFileInfo {
public:
    enum CSTATE : unsigned int { TO_BE_PROCESSED = 1, BEING_PROCESSED = 2, DONE = 3 };

    CollectFileInfo();

    void Reset();
    // False, changing nothing, for a negative id, an empty name or context 0.
    bool Initialize(int id, const std::string& name, FSBCollectFileType type, long long startOffset,
                    CollectProcessingContext context, CSTATE state);

    int GetCollectId() const { return m_id; }
    const std::string& GetCollectName() const { return m_name; }
    long long GetCollectStartOffset() const { return m_startOffset; }
    FSBCollectFileType GetCollectType() const { return m_type; }
    CollectProcessingContext GetProcessingContext() const { return m_context; }
    CSTATE GetCollectState() const { return m_state; }
    const std::string& GetParentGrpName() const { return m_parentGroupName; }
    unsigned int GetPassNum() const { return m_passNum; }

    void SetCollectId(int id) { m_id = id; }
    void SetCollectStartOffset(long long offset) { m_startOffset = offset; }
    void SetProcessingContext(CollectProcessingContext context) { m_context = context; }
    void SetCollectState(CSTATE state) { m_state = state; }
    void SetParentGrpName(const std::string& name) { m_parentGroupName = name; }
    void SetPassNum(unsigned int pass) { m_passNum = pass; }

    bool IsValidCollect() const { return m_valid; }
    bool IsCollectToBeProcessed() const { return m_state == TO_BE_PROCESSED; }
    std::string PrintCollectMetadata() const;

private:
    int m_id;
    std::string m_name;
    long long m_startOffset;
    FSBCollectFileType m_type;
    CollectProcessingContext m_context;
    bool m_valid;
    CSTATE m_state;
    std::string m_parentGroupName;
    unsigned int m_passNum;
};

class CollectInfoManager {
public:
    CollectInfoManager(long doneOffset, long initialOffset);
    ~CollectInfoManager();
    CollectInfoManager(const CollectInfoManager&) = delete;
    CollectInfoManager& operator=(const CollectInfoManager&) = delete;

    bool IsCollectIdPresent(int id);
    bool GetCollectFileInfoById(int id, CollectFileInfo& info);
    bool GetCollectFileNameById(int id, std::string& name);
    bool GetCollectFileStartIndexById(int id, long long& offset);
    bool SetCollectFileStartIndexById(int id, long long offset);
    bool GetCollectTypeById(int id, FSBCollectFileType& type);
    bool GetCollectStateById(int id, CollectFileInfo::CSTATE& state);
    bool SetCollectStateById(int id, CollectFileInfo::CSTATE state);
    bool IsPostThreadPoolCollect(int id);
    bool IsInThreadPoolCollect(int id);
    bool SearchForCollectByPattern(const std::string& pattern, CollectFileInfo& info);
    bool AddCollect(CollectFileInfo info);
    bool RemoveCollect(CollectFileInfo info);
    bool MarkCollectDone(int id);

    int GetUnfinishedPostThreadPoolCollectCount();
    int GetUnassignedInThreadPoolCollectCount(FSBCollectFileType mask);
    int GetUnfinishedInThreadPoolCollectCount();
    int GetUnassignedCollectCount();
    int GetPostThreadPoolCollectCount();
    int GetPreThreadPoolCollectCount();
    int GetInThreadPoolCollectCount();
    int GetInProcessingCollectCount();
    void GetAllCollectNames(std::vector<std::string>& names);
    void GetAllInThreadPoolCollectNames(std::vector<std::string>& names);
    void GetAllPostThreadPoolCollectNames(std::vector<std::string>& names);

    // A backup thread's request: through the assigner first (context 2), then
    // a plain scan of the records in ascending id order.
    bool GetNextCollectToProcess(CollectFileInfo& info, CollectProcessingContext context, const std::string& previousCollect);
    // The file-extent route: context 1 and type 0x800 only.
    bool GetNextCollectOfTypeToProcess(CollectFileInfo& info, CollectProcessingContext context, FSBCollectFileType type);
    // The plain typed route over the type index.
    bool GetNextCollectOfTypeToProcess(CollectFileInfo& info, FSBCollectFileType type);

    CZuError ChangeCollectProcessingContextOfAllFilesOfType(FSBCollectFileType type, CollectProcessingContext context,
                                                            std::vector<int>* changedIds);
    bool IsAllNumColsOfTypeAreProcessed(FSBCollectFileType type);
    CZuError GetMaxCollectNumIndexUsed(FSBCollectFileType type, const std::string& prefix, ULONG& highest);

    FileScan::CollectFileType GetFileScanCollectFileTypeFromFSBCollectFileType(FSBCollectFileType type);
    static FSBCollectFileType GetFSBCollectFileTypeFromFileScanCollectFileType(FileScan::CollectFileType type);

    // Population: the assigner reads the message (or the groups) and records
    // the paths in the restart map; the manager registers what it returns.
    void PopulateFromCollectInfo(FileScan::CollectInfo& info, std::string& directory, std::vector<std::string>& names);
    void PopulateFromCollectInfo(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info, std::string& directory,
                                 std::vector<std::string>& names);
    CZuError PopulateNewlyAddedColsFromCollectInfo(CRestartMapFileHandler& restartMap, FileScan::CollectInfo& info,
                                                   const std::string& directory, std::vector<std::string>& names);
    void PopulateFromCollectInfo(CRestartMapFileHandler& restartMap, CCollectFileThreadAssigner::GroupedCollects& groups);
    CZuError AddCollectToGroup(CRestartMapFileHandler& restartMap, const std::string& groupName, CollectFileInfo& info);

private:
    template <typename Pred>
    int CountIf(Pred pred);
    template <typename Pred>
    void NamesIf(std::vector<std::string>& names, Pred pred);
    bool IsUnfinished(const CollectFileInfo& info) const { return info.GetCollectStartOffset() != m_doneOffset; }
    // Registers one collect the assigner returned; false when it was refused.
    bool Register(const Collect& collect, int id, bool withGroup, bool withPass, CollectFileInfo& record);
    // Hands out through the assigner; false when it has nothing left.
    bool NextFromAssigner(CollectFileInfo& info, const std::string& previousCollect);

    std::map<int, CollectFileInfo> m_collects;
    std::multimap<FSBCollectFileType, int> m_typeIndex;
    CCollectFileThreadAssigner m_assigner;
    long long m_doneOffset;
    long long m_initialOffset;
    FXCriticalSection m_lock;
};
