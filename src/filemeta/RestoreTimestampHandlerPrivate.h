// The state of a CRestoreTimestampHandler: its files and what they are for.
#pragma once

#include "filemeta/TimestampData.h"
#include "foundation/ZuError.h"
#include "jobresults/RestoreStatus.h"

#include <fstream>
#include <string>
#include <vector>

class KXJobCtrlClient;
class KxLongPathHandler;
class StoreResults;

class CRestoreTimestampHandlerPrivate {
public:
    CRestoreTimestampHandlerPrivate(unsigned long clientId, long long jobId, KXJobCtrlClient* jobControl, StoreResults* results);
    ~CRestoreTimestampHandlerPrivate();

    CZuError Add(const CTimestampDataPtr& record);
    CZuError Add(const CTimestampDataPtr& record, int task);
    CZuError AddLongpath(const CTimestampDataPtr& record, int task);
    CZuError Close();
    CZuError Apply();
    CZuError Apply(const std::string& path);
    CZuError ApplyOne(const CTimestampDataPtr& record);
    CZuError Apply(int task);
    CZuError ApplyLongpath();

    CZuError LoadDoc();
    CZuError LoadDoc(int task);
    CZuError LoadDocLongpath(int task);
    CZuError OpenFileForWrite(const std::string& name, std::ofstream& stream, bool truncate);
    CZuError ProcessDoc(const std::wstring& path);
    CZuError Apply(const CTimestampDataPtr& record, bool);
    CZuError UpdateResults(const CTimestampDataPtr& record, RESTORE_STATUS_STRING_MAPPING status);
    CZuError MergeResults();
    CZuError RemoveResults();

private:
    std::string Directory() const;
    std::string InDirectory(const std::string& name) const;
    std::string ResultFileName() const;
    CZuError Write(std::ofstream& stream, const CTimestampDataPtr& record);
    // Adds one framed block to the end of the target, whole or not at all.
    CZuError AppendBlock(const std::string& target, const std::string& block);
    // Hands the lines to the caller's results store, after those of the
    // same timestamp file that it took before.
    CZuError PutLines(const std::vector<std::string>& lines);

    [[maybe_unused]] unsigned long m_clientId; // kept as the caller gave it, not read
    long long m_jobId;
    KXJobCtrlClient* m_jobControl;
    StoreResults* m_results;
    std::ofstream m_timestampFile;
    std::ofstream m_longPathFile;
    std::ofstream m_resultFile;
    bool m_timestampFileOpened = false;
    int m_currentTask = -1;
    // The long-path stream keeps a task of its own: appending a long path of
    // one task to the open file of another would apply it under that task.
    int m_longPathTask = -1;
    bool m_ownsResults = false;
    KxLongPathHandler* m_longPathHandler = nullptr;
    // The timestamp file being processed (device and inode): a merge mark
    // tells whose results it marks by them.
    unsigned long long m_fileDev = 0;
    unsigned long long m_fileIno = 0;
};
