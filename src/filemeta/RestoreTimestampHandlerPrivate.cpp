#include "filemeta/RestoreTimestampHandlerPrivate.h"

#include "filemeta/TimestampMergeMark.h"

#include "events/EvEvent.h"
#include "filemeta/EventCatalogue.h"
#include "filemeta/KxLongPathHandler.h"
#include "filemeta/WideNames.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/LineReader.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/TimeStamp.h"
#include "foundation/UtfPath.h"
#include "jobclient/JobClient.h"
#include "jobresults/StoreResults.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kFolderFiles[] = "FolderTimestamps";
const char kLongPathFiles[] = "LongPathTimestamps";
const char kResultFiles[] = "restore_foldertimestamp";
// Beside a result file while its block goes into the restore results.
const char kMergeMark[] = ".merge";

using timestampfiles::IdentityOf;
using timestampfiles::OpenOwn;
using timestampfiles::RemoveOwn;

// Result lines are written to the result file in chunks of about this size:
// no reader takes them before the processing's own merge, which writes what
// is left first.
const size_t kResultChunk = 65536;

// Writes the bytes at the end of a file opened to append
// (FXRegularFile::AppendWhole): never glued to a torn line, which stays for
// the readers to pass over.
CZuError AppendWhole(int fd, const std::string& bytes, const std::string& path)
{
    bool torn = false;
    const int error = FXRegularFile::AppendWhole(fd, bytes.data(), bytes.size(), &torn);
    if (error == 0) return CZuError::Success();
    if (torn) KXLOG(-1, "A torn line stays in [%s]: readers pass over it", path.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot write [%s]", path.c_str());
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
    m_timestampFile.reset(-1);
    m_resultFile.reset(-1);
    if (m_longPathHandler != nullptr) KxLongPathHandler::ReleaseHandler();
    if (m_ownsResults) delete m_results;
}

std::string CRestoreTimestampHandlerPrivate::Directory() const
{
    const char* dir = m_results->getDirectory();
    return dir != nullptr ? dir : "";
}

CZuError CRestoreTimestampHandlerPrivate::ResultsFolder(std::string& dir) const
{
    const char* answered = m_results->getDirectory();
    if (answered == nullptr || *answered == '\0')
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The job has no results folder: no folder timestamp file is written or read");
    dir = answered;
    return CZuError::Success();
}

// Empty when the store has no folder: never a name relative to the working
// folder, so nothing is made or read there.
std::string CRestoreTimestampHandlerPrivate::InDirectory(const std::string& name) const
{
    std::string path = Directory();
    if (path.empty()) return path;
    FXPath::Append(path, name, 0).IgnoreError(); // never fails
    return path;
}

std::string CRestoreTimestampHandlerPrivate::ResultFileName() const
{
    return m_currentTask == -1 ? FXString::Format("%s.out", kResultFiles)
                               : FXString::Format("%s_%d.out", kResultFiles, m_currentTask);
}

std::string CRestoreTimestampHandlerPrivate::MarkPath() const { return InDirectory(ResultFileName() + kMergeMark); }

// Appending keeps a file of the caller's own as it is; truncating (the
// result file) makes a new file in place of the caller's own one, opened to
// be read back as well: the merge takes its lines through this descriptor,
// never a file at the name that another processing left. Whatever else
// stands at the name is refused and left alone.
CZuError CRestoreTimestampHandlerPrivate::OpenFileForWrite(const std::string& name, auto_handle& file, bool truncate)
{
    file.reset(-1);
    std::string path;
    CZuError e = ResultsFolder(path);
    if (e.IsError()) return e.Push(FXLOC, "Failed to create or open file [%s]", name.c_str());
    FXPath::Append(path, name, 0).IgnoreError(); // never fails
    if (truncate) {
        CZuError removed = RemoveOwn(path, nullptr, "file");
        if (removed.IsError()) return removed.Push(FXLOC, "Failed to create or open file [%s]", path.c_str());
    }
    struct stat status;
    e = OpenOwn(path, O_RDWR | O_CREAT | O_APPEND, file, status, "file");
    if (e.IsError()) return e.Push(FXLOC, "Failed to create or open file [%s]", path.c_str());
    if (truncate) {
        m_resultPath = path;
        m_resultId = IdentityOf(file.get(), status);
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

CZuError CRestoreTimestampHandlerPrivate::Write(auto_handle& file, const std::string& kind, const CTimestampDataPtr& record)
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
    CZuError e = AppendWhole(file.get(), line + "\n", kind);
    if (e.IsError()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot write timestamp data").PushCause(FXLOC, e);
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::Add(const CTimestampDataPtr& record)
{
    if (m_timestampFileOpened) {
        if (!m_timestampFile.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open file to add timestamp data");
    } else {
        m_timestampFileOpened = true;
        CZuError e = LoadDoc();
        if (e.IsError()) return e.Push(FXLOC);
    }
    return Write(m_timestampFile, kFolderFiles, record);
}

CZuError CRestoreTimestampHandlerPrivate::Add(const CTimestampDataPtr& record, int task)
{
    if (task != m_currentTask || !m_timestampFile.is_valid()) {
        bool current = task == m_currentTask;
        CZuError e = LoadDoc(task);
        if (e.IsError()) {
            if (!current) return e.Push(FXLOC);
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open file to add timestamp data, Error : [%s]",
                                           e.AsString().c_str());
        }
    }
    return Write(m_timestampFile, kFolderFiles, record);
}

CZuError CRestoreTimestampHandlerPrivate::AddLongpath(const CTimestampDataPtr& record, int task)
{
    if (task != m_longPathTask || !m_longPathFile.is_valid()) {
        CZuError e = LoadDocLongpath(task);
        if (e.IsError()) return e.Push(FXLOC, "Cannot open file to add timestamp data");
    }
    return Write(m_longPathFile, kLongPathFiles, record);
}

CZuError CRestoreTimestampHandlerPrivate::Close()
{
    m_timestampFile.reset(-1);
    m_timestampFileOpened = false;
    return CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::Apply()
{
    Close().IgnoreError(); // always succeeds
    std::string dir;
    CZuError e = ResultsFolder(dir);
    if (e.IsError()) return e.Push(FXLOC);
    auto_find_handle search;
    FXFile::CFileData data;
    CZuError first;
    e = FXFile::KXFindFirstFile(dir + "/*", search, data);
    for (; !e.IsError(); e = FXFile::KXFindNextFile(search, data)) {
        const std::string& name = data.getFileNameAsString();
        if (!FXString::MatchLeft(name, kFolderFiles)) continue;
        std::string path = InDirectory(name);
        CZuError processed = ProcessDoc(filemeta::ToWide(path));
        if (processed.IsError()) {
            KXLOG(-1, "Failed to process timestamp file [%s]. Error: [%s]", path.c_str(), processed.AsString().c_str());
            // Another user's file (or a link) at such a name is not this
            // job's to apply, and no failure of the job's own files.
            if (m_refused) {
                processed.IgnoreError();
                continue;
            }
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
    std::string dir;
    CZuError e = ResultsFolder(dir);
    if (e.IsError()) return e.Push(FXLOC);
    std::string path = InDirectory(FXString::Format("%s_%d.kxf", kFolderFiles, task));
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 2, "Failed to find the file [%s]", path.c_str());
    m_currentTask = task;
    return ProcessDoc(filemeta::ToWide(path)).Push(FXLOC);
}
CZuError CRestoreTimestampHandlerPrivate::ApplyLongpath()
{
    if (m_longPathFile.is_valid()) m_longPathFile.reset(-1);
    std::string dir;
    CZuError folder = ResultsFolder(dir);
    if (folder.IsError()) return folder.Push(FXLOC);
    // A file of the job that another component may write, then every file of
    // a task that AddLongpath wrote.
    std::vector<std::string> files;
    std::string jobFile = InDirectory(FXString::Format("%s_J%lld.kxf", kLongPathFiles, m_jobId));
    if (FXFile::Exists(jobFile)) files.push_back(jobFile);
    auto_find_handle search;
    FXFile::CFileData data;
    for (CZuError e = FXFile::KXFindFirstFile(dir + "/" + kLongPathFiles + "_*.kxf", search, data); !e.IsError();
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
    m_refused = false;
    std::string dir;
    CZuError folder = ResultsFolder(dir);
    if (folder.IsError()) return folder.Push(FXLOC, "Failed to open timestamp file, FileName=[%s]", path.c_str());
    // Only a file of the caller's own: another user's records, or a link to
    // someone's file, would set the times of folders this job never made.
    auto_handle fd;
    struct stat status;
    CZuError opened = OpenOwn(path, O_RDONLY, fd, status, "timestamp file");
    if (opened.IsError()) {
        if (FXErrorUtil::IsErrNo(opened, ENOENT)) {
            opened.IgnoreError(); // nothing to apply
            return CZuError::Success();
        }
        m_refused = FXErrorUtil::IsWin32(opened, 774);
        if (m_refused) KXLOG(-1, "Leaving the timestamp file [%s] alone: %s", path.c_str(), opened.AsString().c_str());
        return opened.Push(FXLOC, "Failed to open timestamp file, FileName=[%s]", path.c_str());
    }
    m_file = IdentityOf(fd.get(), status);
    m_fileHandle = timestampfiles::HandleOf(fd.get());
    auto_fileptr stream(fdopen(fd.get(), "r"));
    if (!stream.is_valid())
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Failed to open timestamp file, FileName=[%s]", path.c_str());
    fd.release(); // the stream holds it now
    CLineReader reader;
    reader.AttachBlocks(stream.get(), 0);
    KXLOG(3, "Processing timestamp file, FileName=[%s]", path.c_str());
    double length = status.st_size > 0 ? static_cast<double>(status.st_size) : 1.0;
    long long lines = 0, applied = 0;
    const CTimeInterval progressInterval = CTimeInterval::FromSeconds(600);
    CTimeStamp lastProgress = CTimeStamp::Now();
    bool failedBefore = false;
    std::string line;
    // A processing that ends early leaves its result lines in its result
    // file (the same handler's next processing goes on with them).
    const auto keepLines = [this] {
        CZuError written = WritePendingResults();
        if (!written.IsError()) return;
        KXLOG(-1, "Failed to write the result file [%s], Error: [%s]", m_resultPath.c_str(), written.AsString().c_str());
        m_linesMissing = true;
        m_linesError = written;
    };
    for (;;) {
        CZuError read = reader.ReadWholeLine(line, true);
        if (read.IsError()) {
            keepLines();
            if (!FXErrorUtil::IsWin32(read, 259)) return read.Push(FXLOC);
            if (m_linesMissing) {
                // Merged without a folder's line, the block (or the lines
                // put) would stand for this file in the restore results,
                // and the next processing of the file would replace a
                // whole block with it. The file stays for a processing that
                // writes every line.
                CZuError missing = m_linesError;
                DropResults();
                return missing.Push(FXLOC, "Cannot merge folder timestamp results to restore.out: the result line of "
                                           "a folder could not be written");
            }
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
            keepLines();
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
        if (parsed.IsError()) {
            keepLines();
            return parsed.Push(FXLOC);
        }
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
        if (m_linesMissing) continue; // the processing fails at the end: its times are still set
        CZuError updated = UpdateResults(record, status5or16);
        if (updated.IsError()) {
            KXLOG(-1, "Failed to update restore results for the folder [%s], Error: [%s]", record->GetFileName().c_str(),
                  updated.AsString().c_str());
            m_linesMissing = true;
            m_linesError = updated;
        }
    }
}

CZuError CRestoreTimestampHandlerPrivate::UpdateResults(const CTimestampDataPtr& record,
                                                         RESTORE_STATUS_STRING_MAPPING status)
{
    if (!m_resultFile.is_valid()) {
        CZuError e = OpenFileForWrite(ResultFileName(), m_resultFile, true);
        if (e.IsError()) return e.Push(FXLOC);
    }
    std::string name = record->GetReportingFileName();
    if (name.empty()) name = record->GetFileName();
    std::string line = status == 16 ? FXString::Format("%s   [DATA]    [ %s     %s ]   ->  %d", name.c_str(),
                                                       filemeta::CatalogueText(0x17000070).c_str(), filemeta::CatalogueText(0x17000090).c_str(), 16)
                                    : FXString::Format("%s   [DATA]  ->  %d", name.c_str(), status);
    m_resultPending += line;
    m_resultPending += '\n';
    return m_resultPending.size() < kResultChunk ? CZuError::Success() : WritePendingResults().Push(FXLOC);
}

CZuError CRestoreTimestampHandlerPrivate::WritePendingResults()
{
    if (m_resultPending.empty()) return CZuError::Success();
    std::string pending;
    pending.swap(m_resultPending);
    if (!m_resultFile.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "The result file is not open");
    CZuError e = AppendWhole(m_resultFile.get(), pending, m_resultPath);
    if (e.IsError()) return e.Push(FXLOC, "Failed to write the result file [%s]", m_resultPath.c_str());
    return CZuError::Success();
}

void CRestoreTimestampHandlerPrivate::DropResults()
{
    m_resultPending.clear();
    m_resultFile.reset(-1);
    if (!m_resultPath.empty()) {
        CZuError e = RemoveOwn(m_resultPath, &m_resultId, "result file");
        if (e.IsError()) KXLOG(-1, "Cannot remove the result file [%s], whose lines are not merged: %s", m_resultPath.c_str(),
                               e.AsString().c_str());
    }
    m_resultPath.clear();
    m_linesMissing = false;
    m_linesError = CZuError::Success();
}

CZuError CRestoreTimestampHandlerPrivate::MergeResults()
{
    if (!m_resultFile.is_valid()) {
        // No result file of this processing's own. One at the name is of a
        // processing that failed (its lines merged already, or to be written
        // again by the retry of its timestamp file): never merged here.
        const std::string path = InDirectory(ResultFileName());
        struct stat status;
        if (!path.empty() && lstat(path.c_str(), &status) == 0) {
            KXLOG(1, "The result file [%s] is of a processing that did not end: removed, not merged", path.c_str());
            CZuError e = RemoveOwn(path, nullptr, "result file");
            if (e.IsError()) return e.Push(FXLOC);
        }
        return FXErrorUtil::ErrorWin32(FXLOC, 2, "[%s] is not found", path.c_str());
    }
    const std::string path = m_resultPath;
    // Read back through the descriptor it was written through: the lines
    // this processing wrote, whatever stands at the name now.
    std::string text;
    {
        char buffer[65536];
        for (off_t at = 0;;) {
            ssize_t n = pread(m_resultFile.get(), buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                m_resultFile.reset(-1); // the next processing begins its own
                return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open timestamp results file [%s]", path.c_str())
                    .PushCause(FXLOC, FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot read [%s]", path.c_str()));
            }
            if (n == 0) break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
    }
    m_resultFile.reset(-1);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && !FXRegularFile::IsTornLine(line, eol < text.size())) lines.push_back(line);
        at = eol + 1;
    }
    CTimestampMergeMark::RemoveDeadTemporaries(Directory(), kResultFiles);
    CTimestampMergeMark mark(Directory(), MarkPath(), m_file, m_fileHandle, m_resultId);
    std::vector<SMergeMark> marks;
    CZuError e = mark.Read(marks);
    if (e.IsError()) return e.Push(FXLOC, "Cannot merge folder timestamp results into the restore results");
    mark.DropEntriesOfGoneFiles(marks);
    if (m_ownsResults) {
        std::string restoreOut;
        if (m_results->openRaw(2, restoreOut) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore.out. Failing to merge folder timestamp restore results");
        std::string target = FXString::Format("%s_%d", restoreOut.c_str(), m_currentTask);
        e = mark.CheckRoomForBlock(target, marks);
        if (e.IsError()) return e.Push(FXLOC, "Nothing is merged into [%s]", target.c_str());
        return mark.AppendBlock(target, lines, marks).Push(FXLOC);
    }
    e = mark.CheckRoomForPuts(marks);
    if (e.IsError()) return e.Push(FXLOC, "No folder timestamp result is put");
    return mark.PutLines(*m_results, lines, marks).Push(FXLOC);
}

CZuError CRestoreTimestampHandlerPrivate::SyncDirectory() const
{
    const std::string dir = Directory();
    auto_handle folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.is_valid() || FXSystemCall::Fsync(folder.get()) != 0) {
        // Before anything else is called: the store's calls set errno too.
        const int error = errno != 0 ? errno : EIO;
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot sync the folder [%s]", dir.c_str());
    }
    return CZuError::Success();
}

// A processing is done once its result file is gone and the folder says so;
// a result file that stays would be merged again by the next processing of a
// file without lines, so it fails the processing. Until then the mark's
// entry of this timestamp file stays, saying "merged" (or counting every
// line put): a processing of this file again puts none of them twice,
// whatever other files merged under the same result name meanwhile, and a
// result file left behind is known as merged. The entries of other files
// stay for those files' own processings; the mark goes with the last.
CZuError CRestoreTimestampHandlerPrivate::RemoveResults()
{
    m_resultFile.reset(-1);
    const std::string path = m_resultPath;
    KXLOG(5, "Removing the result file [%s]", path.c_str());
    CZuError e = RemoveOwn(path, &m_resultId, "result file");
    if (e.IsError()) return e.Push(FXLOC);
    m_resultPath.clear();
    e = SyncDirectory();
    if (e.IsError()) return e.Push(FXLOC);
    e = CTimestampMergeMark(Directory(), MarkPath(), m_file, m_fileHandle, m_resultId).TakeOutFile();
    if (e.IsError()) return e.Push(FXLOC);
    KXLOG(5, "Removed the result file [%s]", path.c_str());
    return CZuError::Success();
}
