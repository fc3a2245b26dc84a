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

// The mark beside a result file while its lines go into the restore results.
// With the handler's own store it tells where the block of one timestamp
// file began in which target and whether the block stands whole and synced:
//   "merging|merged <start> <end> <target dev> <target ino> <file dev> <file ino>\n<target>\n"
// (the version before wrote "<start>\n<target>\n", read as "merging"). With
// the caller's store it tells how many of one timestamp file's lines the
// store took, and their hash, at fixed places that each put rewrites:
//   "put <count, 20 digits> <hash, 16 hex digits> <file dev> <file ino>\n"
struct SMergeMark {
    enum EState { None, Merging, Merged, Put } state = None;
    bool sizeOnly = false; // the older form: no end and no identities
    unsigned long long start = 0, end = 0, targetDev = 0, targetIno = 0, fileDev = 0, fileIno = 0;
    unsigned long long count = 0, hash = 0;
    std::string target;
};

const size_t kPutCountAt = 4;       // after "put "
const size_t kPutFieldsLength = 37; // the count, a blank and the hash
const size_t kMarkLimit = 65536;

bool ParseNumbers(const std::string& text, int base, std::vector<unsigned long long>& numbers)
{
    numbers.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t blank = text.find(' ', at);
        if (blank == std::string::npos) blank = text.size();
        const std::string field = text.substr(at, blank - at);
        const char* digits = base == 16 ? "0123456789abcdef" : "0123456789";
        if (field.empty() || field.size() > 20 || field.find_first_not_of(digits) != std::string::npos) return false;
        errno = 0;
        unsigned long long value = std::strtoull(field.c_str(), nullptr, base);
        if (errno != 0) return false;
        numbers.push_back(value);
        at = blank + 1;
    }
    return true;
}

bool ParseMergeMark(const std::string& text, SMergeMark& mark)
{
    const size_t eol = text.find('\n');
    if (eol == std::string::npos) return false;
    const std::string first = text.substr(0, eol), rest = text.substr(eol + 1);
    std::vector<unsigned long long> n;
    if (first.compare(0, 4, "put ") == 0) {
        // Fixed places: the count and the hash are rewritten where they stand.
        std::vector<unsigned long long> hash, ids;
        if (!rest.empty() || first.size() < kPutCountAt + kPutFieldsLength + 4 || first[kPutCountAt + 20] != ' ' ||
            first[kPutCountAt + kPutFieldsLength] != ' ' || !ParseNumbers(first.substr(kPutCountAt, 20), 10, n) ||
            !ParseNumbers(first.substr(kPutCountAt + 21, 16), 16, hash) ||
            !ParseNumbers(first.substr(kPutCountAt + kPutFieldsLength + 1), 10, ids) || n.size() != 1 ||
            hash.size() != 1 || ids.size() != 2)
            return false;
        mark.state = SMergeMark::Put;
        mark.count = n[0];
        mark.hash = hash[0];
        mark.fileDev = ids[0];
        mark.fileIno = ids[1];
        return true;
    }
    if (rest.size() < 2 || rest.back() != '\n' || rest.find('\n') != rest.size() - 1) return false;
    mark.target = rest.substr(0, rest.size() - 1);
    const size_t blank = first.find(' ');
    const std::string state = first.substr(0, blank);
    if (blank == std::string::npos) {
        if (first.size() > 18 || !ParseNumbers(first, 10, n) || n.size() != 1) return false;
        mark.state = SMergeMark::Merging;
        mark.sizeOnly = true;
        mark.start = n[0];
        return true;
    }
    if ((state != "merging" && state != "merged") || !ParseNumbers(first.substr(blank + 1), 10, n) || n.size() != 6)
        return false;
    mark.state = state == "merged" ? SMergeMark::Merged : SMergeMark::Merging;
    mark.start = n[0];
    mark.end = n[1];
    mark.targetDev = n[2];
    mark.targetIno = n[3];
    mark.fileDev = n[4];
    mark.fileIno = n[5];
    return mark.start <= mark.end;
}

std::string FormatMergeMark(const SMergeMark& m)
{
    if (m.state == SMergeMark::Put) return FXString::Format("put %020llu %016llx %llu %llu\n", m.count, m.hash, m.fileDev, m.fileIno);
    return FXString::Format("%s %llu %llu %llu %llu %llu %llu\n", m.state == SMergeMark::Merged ? "merged" : "merging",
                            m.start, m.end, m.targetDev, m.targetIno, m.fileDev, m.fileIno) +
           m.target + "\n";
}

// Opens a file that must be a regular one without waiting on a FIFO at its
// name and without following a link there.
CZuError OpenRegular(const std::string& path, int flags, auto_handle& fd, struct stat& status, const char* what)
{
    fd.reset(FXRegularFile::Open(path, flags, 0666, status));
    if (fd.is_valid()) return CZuError::Success();
    if (status.st_mode != 0)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The %s [%s] is not a regular file", what, path.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Cannot open the %s [%s]", what, path.c_str());
}

// The merge mark at the path; state None when there is none. A mark that is
// not this process's own regular file, or not one this handler writes, is
// an error: it decides which bytes of the restore results are cut away.
CZuError ReadMergeMark(const std::string& path, SMergeMark& mark)
{
    mark = SMergeMark();
    auto_handle fd;
    struct stat status;
    CZuError e = OpenRegular(path, O_RDONLY, fd, status, "merge mark");
    if (e.IsError()) {
        if (FXErrorUtil::IsErrNo(e, ENOENT)) {
            e.IgnoreError(); // no mark: nothing was under way
            return CZuError::Success();
        }
        return e.Push(FXLOC);
    }
    if (status.st_uid != geteuid())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The merge mark [%s] is not this process's own (owner %lu)", path.c_str(),
                                       static_cast<unsigned long>(status.st_uid));
    if (static_cast<unsigned long long>(status.st_size) > kMarkLimit)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "[%s] is not a merge mark: %lld bytes", path.c_str(),
                                       static_cast<long long>(status.st_size));
    std::string text(static_cast<size_t>(status.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = pread(fd.get(), &text[got], text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read the merge mark [%s]", path.c_str());
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (!ParseMergeMark(text, mark)) {
        mark = SMergeMark();
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "[%s] is not a merge mark", path.c_str());
    }
    return CZuError::Success();
}

// FNV-1a over the lines handed to the store, each with its line end.
unsigned long long HashLine(unsigned long long hash, const std::string& line)
{
    for (unsigned char c : line + "\n") hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}
const unsigned long long kHashStart = 14695981039346656037ULL;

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
    const bool known = stat(path.c_str(), &status) == 0;
    double length = known && status.st_size > 0 ? static_cast<double>(status.st_size) : 1.0;
    m_fileDev = known ? static_cast<unsigned long long>(status.st_dev) : 0;
    m_fileIno = known ? static_cast<unsigned long long>(status.st_ino) : 0;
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
    return PutLines(lines).Push(FXLOC);
}

// The caller's store takes one line at a time and cannot take one back. The
// mark counts the lines it took of this timestamp file, rewritten in place
// after each put (unsynced, as the store's own lines are): a processing of
// the same file after a failed put or a kill goes on after the lines the
// store holds, when the results begin with the same lines; results that
// differ are all handed over. A kill between a put and its count puts that
// one line again.
CZuError CRestoreTimestampHandlerPrivate::PutLines(const std::vector<std::string>& lines)
{
    const std::string markPath = InDirectory(ResultFileName() + kMergeMark);
    SMergeMark mark;
    CZuError e = ReadMergeMark(markPath, mark);
    if (e.IsError()) return e.Push(FXLOC, "Cannot merge folder timestamp results into the restore results");
    size_t skip = 0;
    unsigned long long hash = kHashStart;
    if (mark.state == SMergeMark::Put && mark.fileDev == m_fileDev && mark.fileIno == m_fileIno && mark.count <= lines.size()) {
        for (size_t i = 0; i < mark.count; ++i) hash = HashLine(hash, lines[i]);
        if (hash == mark.hash) {
            skip = static_cast<size_t>(mark.count);
            KXLOG(1, "The restore results hold the first %zu folder timestamp results of this file already", skip);
        } else {
            hash = kHashStart;
            KXLOG(1, "The folder timestamp results differ from those put before: all %zu are put", lines.size());
        }
    }
    SMergeMark progress;
    progress.state = SMergeMark::Put;
    progress.count = skip;
    progress.hash = hash;
    progress.fileDev = m_fileDev;
    progress.fileIno = m_fileIno;
    e = FXFile::WriteFileAtomically(markPath, FormatMergeMark(progress));
    if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge of folder timestamp results");
    auto_handle fd;
    struct stat status;
    e = OpenRegular(markPath, O_WRONLY, fd, status, "merge mark");
    if (e.IsError()) return e.Push(FXLOC);
    for (size_t i = skip; i < lines.size(); ++i) {
        if (m_results->putLine(lines[i], true) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to merge folder timestamp restore results");
        hash = HashLine(hash, lines[i]);
        const std::string fields = FXString::Format("%020llu %016llx", static_cast<unsigned long long>(i + 1), hash);
        if (pwrite(fd.get(), fields.data(), fields.size(), static_cast<off_t>(kPutCountAt)) !=
            static_cast<ssize_t>(fields.size()))
            return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Cannot count the results put in [%s]",
                                           markPath.c_str());
    }
    return CZuError::Success();
}

// A processing is done once its result file and its mark are gone and the
// folder says so; a result file that stays would be merged again by the
// next processing of a file without lines, so it fails the processing. The
// mark then says "merged" (or counts every line put): the next file's merge
// keeps this file's block, a processing of this file again replaces it.
CZuError CRestoreTimestampHandlerPrivate::RemoveResults()
{
    if (m_resultFile.is_open()) m_resultFile.close();
    std::string path = InDirectory(ResultFileName());
    KXLOG(5, "Removing the result file [%s]", path.c_str());
    if (FXSystemCall::Unlink(path.c_str()) != 0 && errno != ENOENT) {
        int error = errno;
        KXLOG(-1, "Failed to remove result file [%s]", path.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Failed to remove result file [%s]", path.c_str());
    }
    std::string mark = InDirectory(ResultFileName() + kMergeMark);
    if (FXSystemCall::Unlink(mark.c_str()) != 0 && errno != ENOENT) {
        int error = errno;
        KXLOG(-1, "Failed to remove merge mark [%s]", mark.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Failed to remove merge mark [%s]", mark.c_str());
    }
    auto_handle folder(open(Directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.is_valid() || FXSystemCall::Fsync(folder.get()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Cannot sync the folder [%s]", Directory().c_str());
    KXLOG(5, "Removed the result file [%s]", path.c_str());
    return CZuError::Success();
}

// The target takes whole blocks only, each once. Before a block goes in,
// the mark records where it begins and ends, which target it goes to and
// which timestamp file it holds ("merging"); once the block is synced the
// mark says "merged"; it goes after the result file. A merge that finds a
// "merging" mark of its target cuts the unfinished block away (torn, or
// whole but never reported) when the target ends inside it; one that finds
// "merged" keeps that block, unless it merges the same timestamp file again,
// which replaces it. A target grown past a marked block is never cut.
CZuError CRestoreTimestampHandlerPrivate::AppendBlock(const std::string& target, const std::string& block)
{
    auto_handle fd;
    struct stat status;
    CZuError e = OpenRegular(target, O_WRONLY | O_CREAT | O_APPEND, fd, status, "restore result file");
    if (e.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore result file [%s]", target.c_str()).PushCause(FXLOC, e);
    const unsigned long long size = static_cast<unsigned long long>(status.st_size);
    const std::string markPath = InDirectory(ResultFileName() + kMergeMark);
    SMergeMark mark;
    e = ReadMergeMark(markPath, mark);
    if (e.IsError()) return e.Push(FXLOC, "Cannot merge folder timestamp results into [%s]", target.c_str());
    unsigned long long start = size;
    const bool sameTarget = (mark.state == SMergeMark::Merging || mark.state == SMergeMark::Merged) && mark.target == target &&
                            (mark.sizeOnly || (mark.targetDev == static_cast<unsigned long long>(status.st_dev) &&
                                               mark.targetIno == static_cast<unsigned long long>(status.st_ino)));
    if (sameTarget) {
        const bool inside = mark.start <= size && (mark.sizeOnly || size <= mark.end);
        const bool sameFile = mark.fileDev == m_fileDev && mark.fileIno == m_fileIno;
        if (inside && (mark.state == SMergeMark::Merging || sameFile)) {
            if (mark.start < size) {
                if (FXSystemCall::Ftruncate(fd.get(), static_cast<off_t>(mark.start)) != 0 || FXSystemCall::Fsync(fd.get()) != 0)
                    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot cut restore result file [%s] back to %llu bytes",
                                                   target.c_str(), mark.start);
                KXLOG(1, "Cut [%s] back to %llu bytes, where %s merge of the same results began", target.c_str(), mark.start,
                      mark.state == SMergeMark::Merging ? "an interrupted" : "the last");
            }
            start = mark.start;
        } else if (!inside) {
            KXLOG(1, "The restore result file [%s] is %llu bytes, outside the block marked at %llu: nothing is cut",
                  target.c_str(), size, mark.start);
        }
    }
    SMergeMark merging;
    merging.state = SMergeMark::Merging;
    merging.start = start;
    merging.end = start + block.size();
    merging.targetDev = static_cast<unsigned long long>(status.st_dev);
    merging.targetIno = static_cast<unsigned long long>(status.st_ino);
    merging.fileDev = m_fileDev;
    merging.fileIno = m_fileIno;
    merging.target = target;
    e = FXFile::WriteFileAtomically(markPath, FormatMergeMark(merging));
    if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge into [%s]", target.c_str());
    KXLOG(5, "Merging %zu bytes of folder timestamp results into [%s] at %llu", block.size(), target.c_str(), start);
    ssize_t written = write(fd.get(), block.data(), block.size());
    int error = written < 0 ? errno : EIO; // a short write leaves no errno of its own
    if (written == static_cast<ssize_t>(block.size())) {
        KXLOG(5, "Syncing [%s]", target.c_str());
        if (FXSystemCall::Fsync(fd.get()) == 0) {
            SMergeMark merged = merging;
            merged.state = SMergeMark::Merged;
            e = FXFile::WriteFileAtomically(markPath, FormatMergeMark(merged));
            if (!e.IsError()) {
                KXLOG(5, "Merged folder timestamp results into [%s]", target.c_str());
                return CZuError::Success();
            }
            // A block the mark does not call whole is taken out again: the
            // next merge would cut it away as unfinished.
            error = FXErrorUtil::ErrNoOf(e);
            KXLOG(-1, "Cannot mark the merge into [%s] as done: %s", target.c_str(), e.AsString().c_str());
        } else {
            error = errno;
        }
    }
    // Nothing of the block may stay for the next block to be glued to.
    if (FXSystemCall::Ftruncate(fd.get(), static_cast<off_t>(start)) != 0)
        KXLOG(-1, "Cannot cut restore result file [%s] back to %llu bytes", target.c_str(), start);
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot write restore result file [%s]", target.c_str());
}
