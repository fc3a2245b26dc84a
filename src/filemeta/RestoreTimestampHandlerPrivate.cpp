#include "filemeta/RestoreTimestampHandlerPrivate.h"

#include "baseutil/KxThreadId.h"
#include "events/EvEvent.h"
#include "filemeta/EventCatalogue.h"
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/WideNames.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "foundation/TimeStamp.h"
#include "foundation/UtfPath.h"
#include "jobclient/JobClient.h"
#include "jobresults/StoreResults.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

const char kFolderFiles[] = "FolderTimestamps";
const char kLongPathFiles[] = "LongPathTimestamps";
const char kResultFiles[] = "restore_foldertimestamp";
// Beside a result file while its block goes into the restore results.
const char kMergeMark[] = ".merge";

// The size and the target that a merge mark records; false when there is no
// mark, or none written whole, or one of another target.
bool ReadMergeMark(const std::string& path, const std::string& target, off_t& size)
{
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t end = text.find('\n');
    if (end == std::string::npos || end == 0 || text.compare(end + 1, std::string::npos, target + "\n") != 0) return false;
    const std::string number = text.substr(0, end);
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 18) return false;
    size = static_cast<off_t>(std::stoll(number));
    return true;
}

// A name the record line cannot carry: a line end would split the record, a
// "|" before a tag would end the name and start another field.
bool CarriesSafely(const std::string& name)
{
    if (name.find_first_of("\r\n") != std::string::npos) return false;
    static const char* const kTags[] = {"<PATH>", "<REPPATH>", "<CTIME>", "<MTIME>", "<ATIME>"};
    for (size_t bar = name.find('|'); bar != std::string::npos; bar = name.find('|', bar + 1)) {
        std::string after = name.substr(bar + 1);
        for (const char* tag : kTags)
            if (FXString::MatchLeftNoCase(after, tag)) return false;
    }
    return true;
}

// The reporting name is the last field but one that a line can end with: a
// "|" anywhere in it would make the reader take its rest for a field and the
// whole of it for part of the folder's name.
bool ReportingNameCarried(const std::string& name) { return name.find_first_of("|\r\n") == std::string::npos; }

bool IsBlank(const std::string& name) { return name.find_first_not_of("\t\n ") == std::string::npos; }

} // namespace

CRestoreTimestampHandlerPrivate::CRestoreTimestampHandlerPrivate(unsigned long clientId, long long jobId,
                                                                 KXJobCtrlClient* jobControl, StoreResults* results)
    : m_clientId(clientId), m_jobId(jobId), m_jobControl(jobControl), m_results(results)
{
    if (m_results == nullptr) {
        m_results = new StoreResults(static_cast<unsigned int>(clientId), jobId, false, nullptr);
        m_ownsResults = true;
    }
}

CRestoreTimestampHandlerPrivate::~CRestoreTimestampHandlerPrivate()
{
    if (m_timestampFile.is_open()) m_timestampFile.close();
    if (m_resultFile.is_open()) m_resultFile.close();
    if (m_longPathHandler != nullptr) KxLongPathHandler::ReleaseHandler();
    if (m_ownsResults) delete m_results;
}

std::string CRestoreTimestampHandlerPrivate::Directory() const
{
    const char* dir = m_results->getDirectory();
    return dir != nullptr ? dir : "";
}

std::string CRestoreTimestampHandlerPrivate::InDirectory(const std::string& name) const
{
    std::string path = Directory();
    FXPath::Append(path, name, 0).IgnoreError(); // never fails
    return path;
}

std::string CRestoreTimestampHandlerPrivate::ResultFileName() const
{
    return m_currentTask == -1 ? FXString::Format("%s.out", kResultFiles)
                               : FXString::Format("%s_%d.out", kResultFiles, m_currentTask);
}

CZuError CRestoreTimestampHandlerPrivate::OpenFileForWrite(const std::string& name, std::ofstream& stream, bool truncate)
{
    std::string path = InDirectory(name);
    if (stream.is_open()) stream.close();
    stream.clear();
    stream.open(path, truncate ? (std::ios::out | std::ios::trunc) : (std::ios::out | std::ios::app));
    if (!stream.is_open()) {
        int error = errno != 0 ? errno : EIO;
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Failed to create or open file [%s]", path.c_str());
    }
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::LoadDoc()
{
    return OpenFileForWrite(FXString::Format("%s_%d_%lld.kxf", kFolderFiles, static_cast<int>(getpid()), m_jobId),
                            m_timestampFile, false);
}

CZuError CRestoreTimestampHandlerPrivate::LoadDoc(int task)
{
    m_currentTask = task;
    return OpenFileForWrite(FXString::Format("%s_%d.kxf", kFolderFiles, task), m_timestampFile, false);
}

CZuError CRestoreTimestampHandlerPrivate::LoadDocLongpath(int task)
{
    m_longPathTask = task;
    return OpenFileForWrite(FXString::Format("%s_%d.kxf", kLongPathFiles, task), m_longPathFile, false);
}

CZuError CRestoreTimestampHandlerPrivate::Write(std::ofstream& stream, const CTimestampDataPtr& record)
{
    std::string name = record->GetFileName();
    if (name.empty() || IsBlank(name)) return CZuError::Success();
    if (!CarriesSafely(name) || !ReportingNameCarried(record->GetReportingFileName())) {
        KXLOG(-1, "Refusing the timestamps of a folder whose name a timestamp line cannot carry [%s]", name.c_str());
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "The folder name cannot be carried in a timestamp line [%s]",
                                       name.c_str());
    }
    std::string line;
    record->Serialize(line).IgnoreError(); // always succeeds
    stream << line << '\n';
    stream.flush();
    if (!stream.good()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot write timestamp data");
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::Add(const CTimestampDataPtr& record)
{
    if (m_timestampFileOpened) {
        if (!m_timestampFile.is_open()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open file to add timestamp data");
    } else {
        m_timestampFileOpened = true;
        CZuError e = LoadDoc();
        if (e.IsError()) return e.Push(FXLOC);
    }
    return Write(m_timestampFile, record);
}

CZuError CRestoreTimestampHandlerPrivate::Add(const CTimestampDataPtr& record, int task)
{
    if (task != m_currentTask || !m_timestampFile.is_open()) {
        bool current = task == m_currentTask;
        CZuError e = LoadDoc(task);
        if (e.IsError()) {
            if (!current) return e.Push(FXLOC);
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open file to add timestamp data, Error : [%s]",
                                           e.AsString().c_str());
        }
    }
    return Write(m_timestampFile, record);
}

CZuError CRestoreTimestampHandlerPrivate::AddLongpath(const CTimestampDataPtr& record, int task)
{
    if (task != m_longPathTask || !m_longPathFile.is_open()) {
        CZuError e = LoadDocLongpath(task);
        if (e.IsError()) return e.Push(FXLOC, "Cannot open file to add timestamp data");
    }
    return Write(m_longPathFile, record);
}

CZuError CRestoreTimestampHandlerPrivate::Close()
{
    if (m_timestampFile.is_open()) m_timestampFile.close();
    m_timestampFileOpened = false;
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::Apply()
{
    Close().IgnoreError(); // always succeeds
    auto_find_handle search;
    FXFile::CFileData data;
    CZuError first;
    std::string dir = Directory();
    CZuError e = FXFile::KXFindFirstFile(dir + "/*", search, data);
    for (; !e.IsError(); e = FXFile::KXFindNextFile(search, data)) {
        const std::string& name = data.getFileNameAsString();
        if (!FXString::MatchLeft(name, kFolderFiles)) continue;
        std::string path = InDirectory(name);
        CZuError processed = ProcessDoc(filemeta::ToWide(path));
        if (processed.IsError()) {
            KXLOG(-1, "Failed to process timestamp file [%s]. Error: [%s]", path.c_str(), processed.AsString().c_str());
            if (!first.IsError()) first = processed;
        }
    }
    return first; // a folder that cannot be listed has nothing to apply
}

CZuError CRestoreTimestampHandlerPrivate::Apply(const std::string& path)
{
    Close().IgnoreError();
    return ProcessDoc(filemeta::ToWide(path)).Push(FXLOC);
}

CZuError CRestoreTimestampHandlerPrivate::ApplyOne(const CTimestampDataPtr& record)
{
    std::string name = record->GetFileName();
    if (!FXPath::DoesPathExist(name)) return FXErrorUtil::ErrorWin32(FXLOC, 2, "[%s] is not found", name.c_str());
    Close().IgnoreError();
    return Apply(record, true).Push(FXLOC);
}

CZuError CRestoreTimestampHandlerPrivate::Apply(int task)
{
    if (task < 0) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid task id");
    Close().IgnoreError();
    std::string path = InDirectory(FXString::Format("%s_%d.kxf", kFolderFiles, task));
    if (!FXFile::Exists(path)) return FXErrorUtil::ErrorWin32(FXLOC, 2, "Failed to find the file [%s]", path.c_str());
    m_currentTask = task;
    return ProcessDoc(filemeta::ToWide(path)).Push(FXLOC);
}

CZuError CRestoreTimestampHandlerPrivate::ApplyLongpath()
{
    if (m_longPathFile.is_open()) m_longPathFile.close();
    // A file of the job that another component may write, then every file of
    // a task that AddLongpath wrote.
    std::vector<std::string> files;
    std::string jobFile = InDirectory(FXString::Format("%s_J%lld.kxf", kLongPathFiles, m_jobId));
    if (FXFile::Exists(jobFile)) files.push_back(jobFile);
    auto_find_handle search;
    FXFile::CFileData data;
    for (CZuError e = FXFile::KXFindFirstFile(Directory() + "/" + kLongPathFiles + "_*.kxf", search, data); !e.IsError();
         e = FXFile::KXFindNextFile(search, data)) {
        const std::string& name = data.getFileNameAsString();
        std::string task = name.substr(sizeof kLongPathFiles, name.size() - sizeof kLongPathFiles - 4);
        if (task.empty() || task.find_first_not_of("-0123456789") != std::string::npos) continue;
        files.push_back(InDirectory(name));
    }
    if (files.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 2, "Failed to find the file [%s]", jobFile.c_str());
    CZuError first;
    for (const std::string& path : files) {
        CZuError e = ProcessDoc(filemeta::ToWide(path));
        if (e.IsError() && !first.IsError()) first = e.Push(FXLOC);
    }
    return first;
}

CZuError CRestoreTimestampHandlerPrivate::Apply(const CTimestampDataPtr& record, bool)
{
    std::string name = record->GetFileName();
    struct utimbuf times;
    times.actime = static_cast<time_t>(record->GetAccessTime().AsUnixTime());
    times.modtime = static_cast<time_t>(record->GetModifiedTime().AsUnixTime());
    // The folder was restored as a folder: reached as the restore reached it
    // (by descriptor, whatever its length), with no link followed at its
    // name or at any folder above it; a link at its name gets nothing.
    int result = KxLongPathHandler::SetRestoredTimes(name, &times);
    if (result != 0) {
        int error = errno != 0 ? errno : EIO;
        if (error == ELOOP)
            return FXErrorUtil::ErrorErrNo(FXLOC, error,
                                           "Cannot apply timestamp for [%s]: a link stands at its name or above it",
                                           name.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot apply timestamp for [%s]", name.c_str());
    }
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::ProcessDoc(const std::wstring& widePath)
{
    std::string path = filemeta::ToNarrow(widePath);
    CLineReader reader;
    CZuError opened = reader.Open(path);
    if (opened.IsError()) {
        if (FXErrorUtil::ErrNoOf(opened) == ENOENT || !FXFile::Exists(path)) return CZuError::Success();
        return opened.Push(FXLOC, "Failed to open timestamp file, FileName=[%s]", path.c_str());
    }
    KXLOG(3, "Processing timestamp file, FileName=[%s]", path.c_str());
    struct stat status;
    double length = stat(path.c_str(), &status) == 0 && status.st_size > 0 ? static_cast<double>(status.st_size) : 1.0;
    long long lines = 0, applied = 0;
    const CTimeInterval progressInterval = CTimeInterval::FromSeconds(600);
    CTimeStamp lastProgress = CTimeStamp::Now();
    bool failedBefore = false;
    std::string line;
    for (;;) {
        CZuError read = reader.ReadLine(line, nullptr, nullptr, true);
        if (read.IsError()) {
            if (!FXErrorUtil::IsWin32(read, 259)) return read.Push(FXLOC);
            CZuError merged = MergeResults();
            if (merged.IsError()) return merged.Push(FXLOC, "Cannot merge folder timestamp results to restore.out");
            CZuError removed = RemoveResults();
            if (removed.IsError()) return removed.Push(FXLOC, "Cannot remove temporary timestamp files");
            KXLOG(0, "Timestamp applied for %lld folders", applied);
            return CZuError::Success();
        }
        ++lines;
        if (lines % 50 == 1 && m_jobControl != nullptr && m_jobControl->checkQuitFlag() != 0) {
            KXLOG(0, "Job has been interrupted by the Job Manager");
            return CZuError::Success();
        }
        CTimeStamp now = CTimeStamp::Now();
        if (now - lastProgress > progressInterval) {
            lastProgress = now;
            KXLOG(0, "Processed %lld items. Approximate progress = %.2f%%.", lines,
                  static_cast<double>(reader.Offset()) / length * 100.0);
        }
        CTimestampDataPtr record(new CTimestampData());
        CZuError parsed = record->DeSerialize(line);
        if (parsed.IsError()) return parsed.Push(FXLOC);
        RESTORE_STATUS_STRING_MAPPING status5or16 = RESTORE_STATUS_RESTORED;
        CZuError e = Apply(record, true);
        if (!e.IsError()) {
            ++applied;
        } else {
            status5or16 = RESTORE_STATUS_FAILED;
            KXLOG(-1, "Failed to apply timestamps for [%s], Error: [%s]", record->GetFileName().c_str(), e.AsString().c_str());
            if (!failedBefore) {
                failedBefore = true;
                EvEvent event;
                if (m_currentTask == -1) {
                    event.MinorEvent(0x170000ba, 0, 0).IgnoreError(); // the event is a notice
                } else {
                    event << m_currentTask;
                    event.MinorEvent(0x170000bb, 0, 0).IgnoreError();
                }
            }
        }
        CZuError updated = UpdateResults(record, status5or16);
        if (updated.IsError())
            KXLOG(-1, "Failed to update restore results for the folder [%s], Error: [%s]", record->GetFileName().c_str(),
                  updated.AsString().c_str());
    }
}

CZuError CRestoreTimestampHandlerPrivate::UpdateResults(const CTimestampDataPtr& record,
                                                         RESTORE_STATUS_STRING_MAPPING status)
{
    if (!m_resultFile.is_open()) {
        CZuError e = OpenFileForWrite(ResultFileName(), m_resultFile, true);
        if (e.IsError()) return e.Push(FXLOC);
    }
    std::string name = record->GetReportingFileName();
    if (name.empty()) name = record->GetFileName();
    std::string line = status == 16 ? FXString::Format("%s   [DATA]    [ %s     %s ]   ->  %d", name.c_str(),
                                                       filemeta::CatalogueText(0x17000070).c_str(), filemeta::CatalogueText(0x17000090).c_str(), 16)
                                    : FXString::Format("%s   [DATA]  ->  %d", name.c_str(), status);
    m_resultFile << line << '\n';
    m_resultFile.flush();
    if (!m_resultFile.good()) {
        int error = errno != 0 ? errno : EIO;
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Failed to write the result file [%s]",
                                       InDirectory(ResultFileName()).c_str());
    }
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::MergeResults()
{
    std::string path = InDirectory(ResultFileName());
    if (!FXFile::Exists(path)) return FXErrorUtil::ErrorWin32(FXLOC, 2, "[%s] is not found", path.c_str());
    if (m_resultFile.is_open()) m_resultFile.close();
    CLineReader reader;
    if (reader.Open(path).IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open timestamp results file [%s]", path.c_str());
    std::vector<std::string> lines;
    std::string line;
    while (!reader.ReadLine(line).IsError()) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    if (m_ownsResults) {
        std::string restoreOut;
        if (m_results->openRaw(2, restoreOut) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore.out. Failing to merge folder timestamp restore results");
        std::string target = FXString::Format("%s_%d", restoreOut.c_str(), m_currentTask);
        int pid = kxthread_get_main_thread_pid();
        std::string block = "BeginDistributedRestore pid:" + std::to_string(pid) + "\n";
        for (const std::string& l : lines) block += l + "\n";
        block += "EndDistributedRestore pid:" + std::to_string(pid) + "\n";
        return AppendBlock(target, block).Push(FXLOC);
    }
    for (const std::string& l : lines) {
        if (m_results->putLine(l, true) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to merge folder timestamp restore results");
    }
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::RemoveResults()
{
    if (m_resultFile.is_open()) m_resultFile.close();
    std::string path = InDirectory(ResultFileName());
    CZuError e = FXFile::RemoveFile(path);
    if (e.IsError()) {
        KXLOG(-1, "Failed to remove result file [%s]", path.c_str());
        return CZuError::Success(); // the mark stays: a merge of the file again replaces its block
    }
    KXLOG(5, "Removed the result file [%s]", path.c_str());
    std::string mark = InDirectory(ResultFileName() + kMergeMark);
    if (FXFile::Exists(mark) && FXFile::RemoveFile(mark).IsError())
        KXLOG(-1, "Failed to remove merge mark [%s]", mark.c_str());
    return CZuError::Success();
}

// The target takes whole blocks only, each exactly once. Before a block goes
// in, a mark beside the result file records the target's size; it goes only
// once the result file is removed. A run that finds the mark was cut short
// somewhere between (its block torn, whole but unsynced, or whole with the
// result file not yet removed) and merges the same result file again: it
// cuts the target back to the marked size first, so the block is there once.
CZuError CRestoreTimestampHandlerPrivate::AppendBlock(const std::string& target, const std::string& block)
{
    auto_handle fd(open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.is_valid())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore result file [%s]", target.c_str());
    struct stat status;
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore result file [%s]", target.c_str());
    off_t start = status.st_size;
    const std::string mark = InDirectory(ResultFileName() + kMergeMark);
    off_t marked = 0;
    if (ReadMergeMark(mark, target, marked) && marked <= start) {
        if (marked < start) {
            if (ftruncate(fd.get(), marked) != 0 || fsync(fd.get()) != 0)
                return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot cut restore result file [%s] back to %lld bytes",
                                               target.c_str(), static_cast<long long>(marked));
            KXLOG(1, "Cut [%s] back to %lld bytes, where an interrupted merge of the same results began", target.c_str(),
                  static_cast<long long>(marked));
        }
        start = marked;
    }
    CZuError e = FXFile::WriteFileAtomically(mark, std::to_string(static_cast<long long>(start)) + "\n" + target + "\n");
    if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge into [%s]", target.c_str());
    KXLOG(5, "Merging %zu bytes of folder timestamp results into [%s] at %lld", block.size(), target.c_str(),
          static_cast<long long>(start));
    ssize_t written = write(fd.get(), block.data(), block.size());
    int error = written < 0 ? errno : EIO; // a short write leaves no errno of its own
    if (written == static_cast<ssize_t>(block.size())) {
        KXLOG(5, "Syncing [%s]", target.c_str());
        if (fsync(fd.get()) == 0) {
            KXLOG(5, "Merged folder timestamp results into [%s]", target.c_str());
            return CZuError::Success();
        }
        error = errno;
    }
    // Nothing of the block may stay for the next block to be glued to.
    if (ftruncate(fd.get(), start) != 0)
        KXLOG(-1, "Cannot cut restore result file [%s] back to %lld bytes", target.c_str(), static_cast<long long>(start));
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot write restore result file [%s]", target.c_str());
}
