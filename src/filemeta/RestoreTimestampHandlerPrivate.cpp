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
#include "foundation/ProcessState.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/TimeStamp.h"
#include "foundation/UtfPath.h"
#include "foundation/WorkFile.h"
#include "jobclient/JobClient.h"
#include "jobresults/StoreResults.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <functional>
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

// Beside a result file while an earlier merge wrote the mark anew, named
// "<mark>.tmp.<pid>.<n>" (FXWorkFile::CreateExclusive).
const char kMarkTemporary[] = ".merge.tmp.";

} // namespace

// The mark beside a result file while the lines of its timestamp files go
// into the restore results, and after, until each of them is done: one
// entry per timestamp file, so that a file whose clean-up failed keeps what
// it merged while other files of the same result name merge theirs. With the
// handler's own store an entry tells where the last block of one timestamp
// file began in which target and whether it stands whole and synced, and
// how many of the file's lines stand in the target in all and their hash,
// the last block's first among them; each file as device, inode and
// generation, the result file whose lines the block holds last:
//   "merging|merged <start> <end> <target: dev ino gen> <file: dev ino gen> <result: dev ino gen> <first> <hash of those before it> <count> <hash>\n<target>\n"
// (versions before wrote one entry without the four counts, read as one
// whose lines are not known, "... <target dev> <target ino> <file dev> <file ino>\n<target>\n",
// and "<start>\n<target>\n", read as "merging" of no file). With the
// caller's store an entry tells how many of one timestamp file's lines the
// store took, and their hash, at fixed places that each put rewrites:
//   "put <count, 20 digits> <hash, 16 hex digits> <file: dev ino gen> <result: dev ino gen>\n"
// (before: "... <file dev> <file ino>\n"). Hashes are FNV-1a over the lines,
// each with its line end.
struct SMergeMark {
    enum EState { None, Merging, Merged, Put } state = None;
    bool sizeOnly = false;    // the oldest form: no end and no identities
    bool identified = false;  // generations and the result file recorded
    bool counted = false;     // the lines that stand are known
    unsigned long long start = 0, end = 0;
    // Device, inode and generation only: what the mark records of a file.
    FXFileIdentity target, file, result;
    unsigned long long count = 0, hash = 0;
    unsigned long long first = 0, firstHash = 0;
    std::string targetPath;
    // The entry as read: written back as it stood while nothing in it
    // changes, so that an entry of an older form keeps its meaning.
    std::string text;

    // A file the mark records is the one now open, by all that the mark
    // records of it: the same file in this boot (a mark outlives no boot
    // that matters: a result file or target of another boot is merged as
    // another's); the oldest marks knew device and inode alone.
    bool Records(const FXFileIdentity& marked, const FXFileIdentity& now) const
    {
        return identified ? marked.SameFile(now) : marked.device == now.device && marked.inode == now.inode;
    }
    bool SameFile(const FXFileIdentity& other) const { return !sizeOnly && Records(file, other); }
    bool OfBlocks() const { return state == Merging || state == Merged; }
};

namespace {

FXFileIdentity Marked(unsigned long long device, unsigned long long inode, unsigned long long generation = 0)
{
    FXFileIdentity id;
    id.device = device;
    id.inode = inode;
    id.generation = generation;
    return id;
}

const size_t kPutCountAt = 4;       // after "put "
const size_t kPutFieldsLength = 37; // the count, a blank and the hash
// A mark is written only while it stays within kMarkLimit (or shrinks); it
// is read up to kMarkReadLimit, so that a larger one an earlier version
// wrote without a bound still shrinks as its files are done or gone.
const size_t kMarkLimit = 65536;
const size_t kMarkReadLimit = 1 << 20;
// Waiting files a refusal names, of all that wait.
const size_t kWaitingNamed = 5;
// Result lines are written to the result file in chunks of about this size:
// no reader takes them before the processing's own merge, which writes what
// is left first.
const size_t kResultChunk = 65536;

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

// One entry of a mark, from at; at moves past it.
bool ParseMergeEntry(const std::string& text, size_t& at, SMergeMark& mark)
{
    mark = SMergeMark();
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    const std::string first = text.substr(at, eol - at);
    std::vector<unsigned long long> n;
    if (first.compare(0, 4, "put ") == 0) {
        // Fixed places: the count and the hash are rewritten where they stand.
        std::vector<unsigned long long> hash, ids;
        if (first.size() < kPutCountAt + kPutFieldsLength + 4 || first[kPutCountAt + 20] != ' ' ||
            first[kPutCountAt + kPutFieldsLength] != ' ' || !ParseNumbers(first.substr(kPutCountAt, 20), 10, n) ||
            !ParseNumbers(first.substr(kPutCountAt + 21, 16), 16, hash) ||
            !ParseNumbers(first.substr(kPutCountAt + kPutFieldsLength + 1), 10, ids) || n.size() != 1 ||
            hash.size() != 1 || (ids.size() != 2 && ids.size() != 6))
            return false;
        mark.state = SMergeMark::Put;
        mark.count = n[0];
        mark.hash = hash[0];
        mark.identified = ids.size() == 6;
        mark.file = Marked(ids[0], ids[1], mark.identified ? ids[2] : 0);
        if (mark.identified) mark.result = Marked(ids[3], ids[4], ids[5]);
        at = eol + 1;
        return true;
    }
    const size_t targetEnd = text.find('\n', eol + 1);
    if (targetEnd == std::string::npos || targetEnd == eol + 1) return false;
    mark.targetPath = text.substr(eol + 1, targetEnd - eol - 1);
    at = targetEnd + 1;
    const size_t blank = first.find(' ');
    const std::string state = first.substr(0, blank);
    if (blank == std::string::npos) {
        if (first.size() > 18 || !ParseNumbers(first, 10, n) || n.size() != 1) return false;
        mark.state = SMergeMark::Merging;
        mark.sizeOnly = true;
        mark.start = n[0];
        return true;
    }
    if ((state != "merging" && state != "merged") || !ParseNumbers(first.substr(blank + 1), 10, n) ||
        (n.size() != 6 && n.size() != 11 && n.size() != 15))
        return false;
    mark.state = state == "merged" ? SMergeMark::Merged : SMergeMark::Merging;
    mark.start = n[0];
    mark.end = n[1];
    mark.identified = n.size() >= 11;
    if (mark.identified) {
        mark.target = Marked(n[2], n[3], n[4]);
        mark.file = Marked(n[5], n[6], n[7]);
        mark.result = Marked(n[8], n[9], n[10]);
    } else {
        mark.target = Marked(n[2], n[3]);
        mark.file = Marked(n[4], n[5]);
    }
    if (n.size() == 15) {
        mark.counted = true;
        mark.first = n[11];
        mark.firstHash = n[12];
        mark.count = n[13];
        mark.hash = n[14];
        if (mark.first > mark.count) return false;
    }
    return mark.start <= mark.end;
}

bool ParseMergeMarks(const std::string& text, std::vector<SMergeMark>& marks)
{
    marks.clear();
    for (size_t at = 0; at < text.size();) {
        SMergeMark mark;
        const size_t from = at;
        if (!ParseMergeEntry(text, at, mark)) return false;
        mark.text = text.substr(from, at - from);
        marks.push_back(mark);
    }
    return !marks.empty();
}

std::string FormatMergeEntry(const SMergeMark& m)
{
    auto ids = [](const FXFileIdentity& id) {
        return FXString::Format("%llu %llu %llu", static_cast<unsigned long long>(id.device),
                                static_cast<unsigned long long>(id.inode), static_cast<unsigned long long>(id.generation));
    };
    if (!m.text.empty()) return m.text;
    if (m.state == SMergeMark::Put)
        return FXString::Format("put %020llu %016llx ", m.count, m.hash) + ids(m.file) + " " + ids(m.result) + "\n";
    return FXString::Format("%s %llu %llu ", m.state == SMergeMark::Merged ? "merged" : "merging", m.start, m.end) +
           ids(m.target) + " " + ids(m.file) + " " + ids(m.result) +
           FXString::Format(" %llu %llu %llu %llu\n", m.first, m.firstHash, m.count, m.hash) + m.targetPath + "\n";
}

std::string FormatMergeMarks(const std::vector<SMergeMark>& marks)
{
    std::string text;
    for (const SMergeMark& m : marks) text += FormatMergeEntry(m);
    return text;
}

// Opens a file of the caller's own (FXRegularFile::OpenOwn): no link at its
// name, no FIFO waited on, no second name, no other owner. What stands
// there otherwise is refused with Win32 774, a failed open with its errno.
CZuError OpenOwn(const std::string& path, int flags, auto_handle& fd, struct stat& status, const char* what)
{
    fd.reset(FXRegularFile::OpenOwn(path, flags, 0666, status));
    if (fd.is_valid()) return CZuError::Success();
    const int error = errno != 0 ? errno : EIO;
    if (error == EINVAL || error == EMLINK || error == EPERM || error == ELOOP)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The %s [%s] is not a regular file of this process's own (%s)", what,
                                       path.c_str(), strerror(error));
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot open the %s [%s]", what, path.c_str());
}

// The identity of a file the handler opened, with its generation (and its
// birth time where kept): what tells it from the next file made in its freed
// inode (ext4 hands the number out again at once).
FXFileIdentity IdentityOf(int fd, const struct stat& status)
{
    FXFileIdentity id;
    if (FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, id) != 0) {
        id = FXFileIdentity::FromStatus(status);
        id.generation = FXFileIdentity::Generation(fd);
    }
    return id;
}

// Removes the file at the path when it is a file of the caller's own (and,
// given one, the very file of that identity), and the name still leads to
// the file that was checked. A missing file is success.
CZuError RemoveOwn(const std::string& path, const FXFileIdentity* expected, const char* what)
{
    std::function<bool(int, const struct stat&)> isTheOne;
    if (expected != nullptr)
        isTheOne = [expected](int fd, const struct stat& status) { return expected->SameFile(IdentityOf(fd, status)); };
    switch (FXRegularFile::RemoveOwn(path, isTheOne)) {
    case FXRegularFile::ERemoveOwn::Removed:
    case FXRegularFile::ERemoveOwn::Gone:
        return CZuError::Success();
    case FXRegularFile::ERemoveOwn::NotOwn: {
        const int error = errno != 0 ? errno : EIO;
        if (error == ESTALE)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "The %s [%s] is another file now: not removed", what, path.c_str());
        if (error == EINVAL || error == EMLINK || error == EPERM || error == ELOOP)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "The %s [%s] is not a regular file of this process's own (%s)",
                                           what, path.c_str(), strerror(error))
                .Push(FXLOC, "The %s [%s] is not removed", what, path.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot open the %s [%s]", what, path.c_str())
            .Push(FXLOC, "The %s [%s] is not removed", what, path.c_str());
    }
    case FXRegularFile::ERemoveOwn::Failed:
        break;
    }
    const int error = errno;
    KXLOG(-1, "Failed to remove %s [%s]", what, path.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Failed to remove %s [%s]", what, path.c_str());
}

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

// The count of a "put" entry, written in place in the mark: through a
// shared mapping of the mark where one can be made (a store in memory, with
// no call and no new change time per put, which ext4 journals each time),
// else with pwrite. Either way the bytes are the file's at once, unsynced, as
// a write's are.
class CCountInPlace {
public:
    CCountInPlace() = default;
    CCountInPlace(const CCountInPlace&) = delete;
    CCountInPlace& operator=(const CCountInPlace&) = delete;
    ~CCountInPlace() { Unmap(); }

    // The mark at path, its count at the offset.
    CZuError Open(const std::string& path, size_t at)
    {
        Unmap();
        m_at = at;
        struct stat status;
        CZuError e = OpenOwn(path, O_RDWR, m_fd, status, "merge mark");
        if (e.IsError()) return e.Push(FXLOC);
        const size_t end = at + kPutFieldsLength;
        if (static_cast<unsigned long long>(status.st_size) >= end) {
            void* map = mmap(nullptr, end, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(), 0);
            if (map != MAP_FAILED) {
                m_map = static_cast<char*>(map);
                m_mapLength = end;
            }
        }
        return CZuError::Success();
    }
    // 0, or the errno of a count not written (written: the bytes that were).
    int Write(const std::string& fields, size_t& written)
    {
        written = 0;
        if (m_map != nullptr) {
            std::memcpy(m_map + m_at, fields.data(), fields.size());
            written = fields.size();
            return 0;
        }
        if (!m_fd.is_valid()) return EBADF;
        errno = 0;
        const ssize_t n = pwrite(m_fd.get(), fields.data(), fields.size(), static_cast<off_t>(m_at));
        if (n > 0) written = static_cast<size_t>(n);
        if (written == fields.size()) return 0;
        return errno != 0 ? errno : EIO;
    }

private:
    void Unmap()
    {
        if (m_map != nullptr) munmap(m_map, m_mapLength);
        m_map = nullptr;
        m_mapLength = 0;
    }

    auto_handle m_fd;
    char* m_map = nullptr;
    size_t m_mapLength = 0;
    size_t m_at = 0;
};

// The entries of the merge mark at the path; none when there is no mark. A
// mark that is not this process's own regular file, or not one this handler
// writes, is an error: it decides which bytes of the restore results are cut
// away.
CZuError ReadMergeMarks(const std::string& path, std::vector<SMergeMark>& marks, size_t* bytes = nullptr)
{
    marks.clear();
    if (bytes != nullptr) *bytes = 0;
    auto_handle fd;
    struct stat status;
    CZuError e = OpenOwn(path, O_RDONLY, fd, status, "merge mark");
    if (e.IsError()) {
        if (FXErrorUtil::IsErrNo(e, ENOENT)) {
            e.IgnoreError(); // no mark: nothing was under way
            return CZuError::Success();
        }
        return e.Push(FXLOC);
    }
    if (static_cast<unsigned long long>(status.st_size) > kMarkReadLimit)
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
    if (!ParseMergeMarks(text, marks)) {
        marks.clear();
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "[%s] is not a merge mark", path.c_str());
    }
    if (bytes != nullptr) *bytes = got;
    return CZuError::Success();
}

// FNV-1a over the lines handed to the store, each with its line end.
unsigned long long HashLine(unsigned long long hash, const std::string& line)
{
    for (unsigned char c : line + "\n") hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}
const unsigned long long kHashStart = 14695981039346656037ULL;

unsigned long long HashLines(const std::vector<std::string>& lines, size_t count)
{
    unsigned long long hash = kHashStart;
    for (size_t i = 0; i < count; ++i) hash = HashLine(hash, lines[i]);
    return hash;
}

// A mark of an older form knew one block per timestamp file, holding all of
// its lines: they are counted from the block the target holds where the
// mark says. False (nothing known) when the bytes there are no such block.
bool CountMarkedBlock(int fd, SMergeMark& mark)
{
    std::string text(static_cast<size_t>(mark.end - mark.start), '\0');
    for (size_t got = 0; got < text.size();) {
        ssize_t n = pread(fd, &text[got], text.size() - got, static_cast<off_t>(mark.start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    const std::string begin = "BeginDistributedRestore pid:", end = "EndDistributedRestore pid:";
    const size_t firstEnd = text.find('\n');
    if (text.empty() || text.back() != '\n' || text.compare(0, begin.size(), begin) != 0 || firstEnd == std::string::npos)
        return false;
    const size_t lastAt = text.rfind('\n', text.size() - 2) + 1;
    if (lastAt <= firstEnd || text.compare(lastAt, end.size(), end) != 0 ||
        text.compare(lastAt + end.size(), std::string::npos, text, begin.size(), firstEnd + 1 - begin.size()) != 0)
        return false;
    unsigned long long count = 0, hash = kHashStart;
    for (size_t at = firstEnd + 1; at < lastAt;) {
        const size_t eol = text.find('\n', at);
        if (eol > at) {
            hash = HashLine(hash, text.substr(at, eol - at));
            ++count;
        }
        at = eol + 1;
    }
    mark.counted = true;
    mark.first = 0;
    mark.firstHash = kHashStart;
    mark.count = count;
    mark.hash = hash;
    return true;
}

// The entries left, or no mark once none is.
CZuError WriteMergeMarks(const std::string& path, const std::vector<SMergeMark>& marks)
{
    if (marks.empty()) return RemoveOwn(path, nullptr, "merge mark").Push(FXLOC);
    return FXFile::WriteFileAtomically(path, FormatMergeMarks(marks)).Push(FXLOC);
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
    RemoveDeadTemporaries();
    std::vector<SMergeMark> marks;
    CZuError e = ReadMergeMarks(MarkPath(), marks, &m_markBytes);
    if (e.IsError()) return e.Push(FXLOC, "Cannot merge folder timestamp results into the restore results");
    DropEntriesOfGoneFiles(marks);
    // The mark that the merge writes holds the entries of the other files
    // and one of this file's, of these many bytes at most: "merging" and 15
    // numbers, and the target; "put" and its fixed fields and 6 numbers.
    std::string others;
    for (const SMergeMark& m : marks)
        if (m.sizeOnly || !m.SameFile(m_file)) others += FormatMergeEntry(m);
    const size_t number = 21;
    if (m_ownsResults) {
        std::string restoreOut;
        if (m_results->openRaw(2, restoreOut) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore.out. Failing to merge folder timestamp restore results");
        std::string target = FXString::Format("%s_%d", restoreOut.c_str(), m_currentTask);
        e = CheckMarkRoom(others.size() + 8 + 15 * number + target.size() + 2, marks);
        if (e.IsError()) return e.Push(FXLOC, "Nothing is merged into [%s]", target.c_str());
        return AppendBlock(target, lines, marks).Push(FXLOC);
    }
    e = CheckMarkRoom(others.size() + kPutCountAt + kPutFieldsLength + 6 * number + 1, marks);
    if (e.IsError()) return e.Push(FXLOC, "No folder timestamp result is put");
    return PutLines(lines, marks).Push(FXLOC);
}

// The caller's store takes one line at a time and cannot take one back. The
// mark's entry of this timestamp file counts the lines the store took of it,
// rewritten in place after each put (unsynced, as the store's own lines
// are); a count that cannot be written in place (a failed or short pwrite)
// is written with the whole mark anew, and only when that fails too does the
// processing fail. A processing of the same file after a failed put or a
// kill goes on after the lines the store holds, when the results begin with
// the same lines; results that differ are all handed over. A kill between a
// put and its count, or a count written neither way, puts that one line
// again. The entries of other files stay as they are, for those files' own
// processings.
CZuError CRestoreTimestampHandlerPrivate::PutLines(const std::vector<std::string>& lines, std::vector<SMergeMark> marks)
{
    const std::string markPath = MarkPath();
    size_t skip = 0;
    unsigned long long hash = kHashStart;
    for (auto it = marks.begin(); it != marks.end();) {
        if (it->state != SMergeMark::Put || !it->SameFile(m_file)) {
            ++it;
            continue;
        }
        if (skip == 0 && it->count != 0 && it->count <= lines.size()) {
            if (HashLines(lines, static_cast<size_t>(it->count)) == it->hash) {
                skip = static_cast<size_t>(it->count);
                hash = it->hash;
                KXLOG(1, "The restore results hold the first %zu folder timestamp results of this file already", skip);
            } else {
                KXLOG(1, "The folder timestamp results differ from those put before: all %zu are put", lines.size());
            }
        }
        it = marks.erase(it);
    }
    const std::string others = FormatMergeMarks(marks);
    SMergeMark progress;
    progress.state = SMergeMark::Put;
    progress.count = skip;
    progress.hash = hash;
    progress.file = m_file;
    progress.result = m_resultId;
    CZuError e = FXFile::WriteFileAtomically(markPath, others + FormatMergeEntry(progress));
    if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge of folder timestamp results");
    const size_t countAt = others.size() + kPutCountAt;
    // The mark as it stands, to count in place; none while a count written
    // anew could not be opened again.
    CCountInPlace count;
    const auto reopen = [&]() {
        CZuError opened = count.Open(markPath, countAt);
        if (!opened.IsError()) return;
        KXLOG(1, "Cannot open the merge mark [%s] to count in place: every count is written anew (%s)", markPath.c_str(),
              opened.AsString().c_str());
        opened.IgnoreError();
    };
    reopen();
    std::string counted = FXString::Format("%020llu %016llx", progress.count, progress.hash);
    for (size_t i = skip; i < lines.size(); ++i) {
        if (m_results->putLine(lines[i], true) != 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to merge folder timestamp restore results");
        hash = HashLine(hash, lines[i]);
        progress.count = i + 1;
        progress.hash = hash;
        std::string fields = FXString::Format("%020llu %016llx", progress.count, progress.hash);
        size_t written = 0;
        const int error = count.Write(fields, written);
        if (error == 0) {
            counted.swap(fields);
            continue;
        }
        KXLOG(1, "Cannot count the results put in [%s] in place (%s): the mark is written anew", markPath.c_str(),
              strerror(error));
        e = FXFile::WriteFileAtomically(markPath, others + FormatMergeEntry(progress));
        if (e.IsError()) {
            // A count torn in place would read as other lines: it says the
            // count before this put again, when it can.
            size_t again = 0;
            if (written != 0 && count.Write(counted, again) != 0)
                KXLOG(-1, "The count of the merge mark [%s] is torn", markPath.c_str());
            return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot count the results put in [%s]", markPath.c_str())
                .PushCause(FXLOC, e);
        }
        counted.swap(fields);
        reopen();
    }
    return CZuError::Success();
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
    const std::string markPath = MarkPath();
    std::vector<SMergeMark> marks;
    e = ReadMergeMarks(markPath, marks);
    if (e.IsError()) return e.Push(FXLOC);
    const size_t before = marks.size();
    // The oldest form names no file: whichever processing ended last had
    // settled its block.
    const auto ofThisFile = [this](const SMergeMark& m) { return m.sizeOnly || m.SameFile(m_file); };
    marks.erase(std::remove_if(marks.begin(), marks.end(), ofThisFile), marks.end());
    // Durable or not: an entry that comes back after a crash only makes a
    // processing of the same file again add none of its lines twice. So a
    // write that failed after it put the mark in place (the folder's sync)
    // has taken the entry out all the same, and the file is done: its retry
    // would find no entry and add every line again.
    if (marks.size() != before) {
        e = WriteMergeMarks(markPath, marks);
        if (e.IsError()) {
            std::vector<SMergeMark> now;
            CZuError reread = ReadMergeMarks(markPath, now);
            if (reread.IsError() || std::any_of(now.begin(), now.end(), ofThisFile)) {
                reread.IgnoreError();
                return e.Push(FXLOC, "Cannot take the merged file out of the merge mark [%s]", markPath.c_str());
            }
            KXLOG(1, "The merge mark [%s] holds this file no more, though its write failed: %s", markPath.c_str(),
                  e.AsString().c_str());
            e.IgnoreError();
        }
    }
    KXLOG(5, "Removed the result file [%s]", path.c_str());
    return CZuError::Success();
}

// The entries of timestamp files that are no more: an entry keeps a file's
// lines from being merged twice, so it stays while a timestamp file of the
// job-results folder (where the files of a result name are written) is the
// file it records; one of a file deleted, or replaced by another at its
// name, would stay for good. Only settled entries go ("merged", "put"): an
// unfinished block is cut by the merge whoever's it is. m_waiting keeps the
// names of the files whose entries stay, by which a refusal names them.
void CRestoreTimestampHandlerPrivate::DropEntriesOfGoneFiles(std::vector<SMergeMark>& marks)
{
    m_waiting.clear();
    const auto settledOfAnother = [this](const SMergeMark& m) {
        return !m.sizeOnly && (m.state == SMergeMark::Merged || m.state == SMergeMark::Put) && !m.SameFile(m_file);
    };
    if (std::none_of(marks.begin(), marks.end(), settledOfAnother)) return;
    std::vector<std::pair<FXFileIdentity, std::string>> standing;
    auto_find_handle search;
    FXFile::CFileData data;
    // Only a listing read to its end, and files that are not the handler's
    // or went meanwhile, tell that an entry's file is gone: a folder or file
    // that could not be read keeps every entry, lest a retry of its file
    // merge its lines again.
    const auto keepAll = [this](CZuError& e) {
        KXLOG(1, "The merge mark [%s] keeps every entry: %s", MarkPath().c_str(), e.AsString().c_str());
        e.IgnoreError();
    };
    for (const char* kind : {kFolderFiles, kLongPathFiles}) {
        const std::string pattern = Directory() + "/" + kind + "*";
        CZuError e = FXFile::KXFindFirstFile(pattern, search, data);
        for (; !e.IsError(); e = FXFile::KXFindNextFile(search, data)) {
            const std::string path = InDirectory(data.getFileNameAsString());
            auto_handle fd;
            struct stat status;
            CZuError opened = OpenOwn(path, O_RDONLY, fd, status, "timestamp file");
            if (FXErrorUtil::IsWin32(opened, 774) || FXErrorUtil::IsErrNo(opened, ENOENT)) {
                opened.IgnoreError(); // not a file of the handler's, or gone: no entry is of it
                continue;
            }
            if (opened.IsError()) return keepAll(opened);
            standing.emplace_back(IdentityOf(fd.get(), status), path);
        }
        if (FXErrorUtil::IsWin32(e, 2) || FXErrorUtil::IsWin32(e, 18)) {
            e.IgnoreError();
            continue;
        }
        return keepAll(e);
    }
    const std::string markPath = MarkPath();
    for (auto it = marks.begin(); it != marks.end();) {
        if (!settledOfAnother(*it)) {
            ++it;
            continue;
        }
        const auto found = std::find_if(standing.begin(), standing.end(), [&](const std::pair<FXFileIdentity, std::string>& f) {
            return it->Records(it->file, f.first);
        });
        if (found != standing.end()) {
            m_waiting.push_back(found->second);
            ++it;
            continue;
        }
        KXLOG(1, "The merge mark [%s] drops the entry of a timestamp file that is no more (device %llu, inode %llu)",
              markPath.c_str(), static_cast<unsigned long long>(it->file.device), static_cast<unsigned long long>(it->file.inode));
        it = marks.erase(it);
    }
}

// A mark that would grow past its bound by another entry is not written:
// the merge is refused before anything goes in, naming the timestamp files
// whose entries fill it (their own processings, which replace an entry of
// their own, go on and take them out, and the entries of files that are
// gone go by themselves). A mark no larger than the one read only shrinks.
CZuError CRestoreTimestampHandlerPrivate::CheckMarkRoom(size_t bytes, const std::vector<SMergeMark>& marks) const
{
    if (bytes <= kMarkLimit || bytes <= m_markBytes ||
        std::any_of(marks.begin(), marks.end(), [this](const SMergeMark& m) { return m.SameFile(m_file); }))
        return CZuError::Success();
    std::string named;
    for (size_t i = 0; i < m_waiting.size() && i < kWaitingNamed; ++i)
        named += (i == 0 ? "[" : ", [") + m_waiting[i] + "]";
    if (m_waiting.size() > kWaitingNamed) named += FXString::Format(" and %zu more", m_waiting.size() - kWaitingNamed);
    if (named.empty()) named = "none of the job-results folder";
    return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                   "The merge mark [%s] would pass %zu bytes: it waits for the processings of the timestamp "
                                   "files whose clean-up failed: %s",
                                   MarkPath().c_str(), kMarkLimit, named.c_str());
}

// A merge killed while it wrote its mark anew leaves the temporary of that
// write, and so does one whose rename and removal both failed. One whose
// process is gone is removed, and one of this process that no write in
// progress holds (FXWorkFile::HeldByAWrite: another thread's write keeps
// its own), when it is a file of the caller's own and the name still leads
// to it; another live process's is its own.
void CRestoreTimestampHandlerPrivate::RemoveDeadTemporaries() const
{
    auto_find_handle search;
    FXFile::CFileData data;
    const std::string pattern = Directory() + "/" + kResultFiles + "*" + kMarkTemporary + "*";
    const pid_t self = getpid();
    for (CZuError e = FXFile::KXFindFirstFile(pattern, search, data); !e.IsError(); e = FXFile::KXFindNextFile(search, data)) {
        const std::string& name = data.getFileNameAsString();
        const size_t at = name.rfind(kMarkTemporary);
        const std::string owner = name.substr(at + sizeof kMarkTemporary - 1);
        const size_t dot = owner.find('.');
        if (dot == std::string::npos || dot == 0 || dot > 9 || owner.find_first_not_of("0123456789.") != std::string::npos ||
            owner.find('.', dot + 1) != std::string::npos || dot + 1 == owner.size())
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(owner.substr(0, dot).c_str(), nullptr, 10));
        const std::string path = InDirectory(name);
        if (pid == self) {
            if (FXWorkFile::HeldByAWrite(path)) continue;
        } else if (!FXProcessState::IsGone(pid)) {
            continue; // the name keeps no start time: a live holder of the id keeps it
        }
        const char* whose = pid == self ? "a write of this process that failed" : "a merge whose process is gone";
        CZuError removed = RemoveOwn(path, nullptr, "merge mark temporary");
        if (removed.IsError())
            KXLOG(-1, "Cannot remove [%s], left by %s: %s", path.c_str(), whose, removed.AsString().c_str());
        else
            KXLOG(1, "Removed [%s], left by %s", path.c_str(), whose);
    }
}

// The target takes whole blocks only, and each line of a timestamp file
// once. Before a block goes in, the file's entry in the mark records where
// the block begins and ends, which target it goes to, which timestamp file
// and which result file it holds, and which of the file's lines then stand
// in the target ("merging"); once the block is synced the entry says
// "merged"; it goes after the result file. A merge that finds a "merging"
// entry (of any file) whose block the target ends inside cuts the
// unfinished block away (torn, or whole but never reported), leaving that
// file the lines it had before. A merge of a file whose last block holds all
// its lines and ends the target replaces that block; otherwise the lines
// that stand already (the same first lines of the results) are not added
// again, whatever blocks of other files came after them, and only the rest
// goes in, as a block of its own. A target grown past a marked block is
// never cut, nor one that is not the very file the mark names.
CZuError CRestoreTimestampHandlerPrivate::AppendBlock(const std::string& target, const std::vector<std::string>& lines,
                                                       std::vector<SMergeMark> marks)
{
    auto_handle fd;
    struct stat status;
    CZuError e = OpenOwn(target, O_RDWR | O_CREAT | O_APPEND, fd, status, "restore result file");
    if (e.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore result file [%s]", target.c_str()).PushCause(FXLOC, e);
    const FXFileIdentity targetId = IdentityOf(fd.get(), status);
    unsigned long long size = static_cast<unsigned long long>(status.st_size);
    const std::string markPath = MarkPath();
    auto cut = [&](unsigned long long to, const char* why) -> CZuError {
        if (to < size) {
            if (FXSystemCall::Ftruncate(fd.get(), static_cast<off_t>(to)) != 0 || FXSystemCall::Fsync(fd.get()) != 0)
                return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot cut restore result file [%s] back to %llu bytes",
                                               target.c_str(), to);
            KXLOG(1, "Cut [%s] back to %llu bytes, where %s began", target.c_str(), to, why);
        }
        size = to;
        return CZuError::Success();
    };
    auto atTarget = [&](const SMergeMark& m) {
        return m.OfBlocks() && m.targetPath == target && (m.sizeOnly || m.Records(m.target, targetId));
    };
    auto inside = [&](const SMergeMark& m) { return m.start <= size && (m.sizeOnly || size <= m.end); };
    // An unfinished block at the target's end, whoever's: its file keeps
    // the lines that stood before it.
    for (auto it = marks.begin(); it != marks.end();) {
        if (it->state != SMergeMark::Merging || !atTarget(*it) || !inside(*it)) {
            ++it;
            continue;
        }
        e = cut(it->start, "an interrupted merge");
        if (e.IsError()) return e.Push(FXLOC);
        if (!it->counted || it->first == 0) {
            it = marks.erase(it);
            continue;
        }
        it->text.clear();
        it->state = SMergeMark::Merged;
        it->end = it->start;
        it->count = it->first;
        it->hash = it->firstHash;
        ++it;
    }
    size_t from = 0; // the first line that goes in
    bool seen = false, replace = false;
    unsigned long long replaceAt = 0;
    for (auto it = marks.begin(); it != marks.end();) {
        if (!it->OfBlocks() || !it->SameFile(m_file)) {
            ++it;
            continue;
        }
        SMergeMark mine = *it;
        it = marks.erase(it);
        if (seen || !atTarget(mine)) continue;
        seen = true;
        if (!mine.counted && !mine.sizeOnly && (mine.state == SMergeMark::Merged || size > mine.end) &&
            mine.end <= size && !CountMarkedBlock(fd.get(), mine))
            KXLOG(1, "The restore result file [%s] holds no block where its merge mark says: its lines are not known",
                  target.c_str());
        if (inside(mine) && mine.state == SMergeMark::Merged && (!mine.counted || mine.first == 0)) {
            replace = true;
            replaceAt = mine.start;
        } else if (!mine.counted) {
            KXLOG(1, "The restore result file [%s] is %llu bytes, outside the block marked at %llu: nothing is cut",
                  target.c_str(), size, mine.start);
        } else {
            // The block of a "merging" entry that the target grew past
            // stands whole; one below the target's end stands no more.
            const bool blockStands = mine.state == SMergeMark::Merged || size > mine.end;
            const unsigned long long stand = blockStands ? mine.count : mine.first;
            const unsigned long long standHash = blockStands ? mine.hash : mine.firstHash;
            if (stand <= lines.size() && HashLines(lines, static_cast<size_t>(stand)) == standHash) {
                from = static_cast<size_t>(stand);
                KXLOG(1, "The restore results hold the first %zu folder timestamp results of this file already", from);
            } else {
                KXLOG(1, "The folder timestamp results differ from those merged before: all %zu are merged", lines.size());
            }
        }
    }
    const unsigned long long start = replace ? replaceAt : size;
    SMergeMark merging;
    merging.state = SMergeMark::Merging;
    merging.counted = true;
    merging.identified = true;
    merging.start = start;
    merging.target = targetId;
    merging.file = m_file;
    merging.result = m_resultId;
    merging.targetPath = target;
    merging.first = from;
    merging.firstHash = HashLines(lines, from);
    merging.count = lines.size();
    merging.hash = HashLines(lines, lines.size());
    if (from == lines.size()) {
        // Every line stands: nothing goes in, and the entry says so.
        merging.state = SMergeMark::Merged;
        merging.end = start;
        marks.push_back(merging);
        e = FXFile::WriteFileAtomically(markPath, FormatMergeMarks(marks));
        if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge into [%s]", target.c_str());
        KXLOG(5, "The folder timestamp results stand in [%s] already", target.c_str());
        return CZuError::Success();
    }
    const int pid = kxthread_get_main_thread_pid();
    std::string block = "BeginDistributedRestore pid:" + std::to_string(pid) + "\n";
    for (size_t i = from; i < lines.size(); ++i) block += lines[i] + "\n";
    block += "EndDistributedRestore pid:" + std::to_string(pid) + "\n";
    // A block replaced is cut away only once the entry calls what stands
    // from its start unfinished: cut under a "merged" entry, the next block
    // of another file would go where this file's next merge cuts again.
    merging.end = std::max(start + block.size(), size);
    marks.push_back(merging);
    e = FXFile::WriteFileAtomically(markPath, FormatMergeMarks(marks));
    if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge into [%s]", target.c_str());
    if (replace) {
        e = cut(start, "the last merge of the same results");
        if (e.IsError()) return e.Push(FXLOC);
    }
    KXLOG(5, "Merging %zu bytes of folder timestamp results into [%s] at %llu", block.size(), target.c_str(), start);
    ssize_t written = write(fd.get(), block.data(), block.size());
    int error = written < 0 ? errno : EIO; // a short write leaves no errno of its own
    if (written == static_cast<ssize_t>(block.size())) {
        KXLOG(5, "Syncing [%s]", target.c_str());
        if (FXSystemCall::Fsync(fd.get()) == 0) {
            marks.back().state = SMergeMark::Merged;
            marks.back().end = start + block.size();
            e = FXFile::WriteFileAtomically(markPath, FormatMergeMarks(marks));
            if (!e.IsError()) {
                KXLOG(5, "Merged folder timestamp results into [%s]", target.c_str());
                return CZuError::Success();
            }
            // The block stays: the mark says "merging" (the next merge cuts
            // the block away) or, renamed before the failure, "merged" (the
            // block stands for this file); taken out, a block the mark calls
            // merged would let this file's next merge cut what came after.
            KXLOG(-1, "Cannot mark the merge into [%s] as done: %s", target.c_str(), e.AsString().c_str());
            return e.Push(FXLOC, "Cannot mark the merge into [%s] as done", target.c_str());
        } else {
            error = errno;
        }
    }
    // Nothing of the block may stay for the next block to be glued to.
    if (FXSystemCall::Ftruncate(fd.get(), static_cast<off_t>(start)) != 0)
        KXLOG(-1, "Cannot cut restore result file [%s] back to %llu bytes", target.c_str(), start);
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot write restore result file [%s]", target.c_str());
}
