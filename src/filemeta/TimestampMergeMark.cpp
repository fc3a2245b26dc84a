#include "filemeta/TimestampMergeMark.h"

#include "baseutil/KxThreadId.h"
#include "foundation/FXString.h"
#include "foundation/FXPath.h"
#include "foundation/MountTable.h"
#include "foundation/ProcessState.h"
#include "foundation/RegularFile.h"
#include "foundation/SystemCall.h"
#include "foundation/WorkFile.h"
#include "jobresults/StoreResults.h"
#include "logging/LogWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

namespace {

// The longest handle a file system gives (MAX_HANDLE_SZ).
const size_t kHandleBytes = 128;

// Room for a file handle of any file system: the header and its bytes.
struct SFileHandle {
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + kHandleBytes];
    struct file_handle* Handle() { return reinterpret_cast<struct file_handle*>(storage); }
    unsigned char* Bytes() { return storage + offsetof(struct file_handle, f_handle); }
};

} // namespace

namespace timestampfiles {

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

FXFileIdentity IdentityOf(int fd, const struct stat& status)
{
    FXFileIdentity id;
    if (FXFileIdentity::Read(fd, FXFileIdentity::kGeneration, id) != 0) {
        id = FXFileIdentity::FromStatus(status);
        id.generation = FXFileIdentity::Generation(fd);
    }
    return id;
}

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

std::string HandleOf(int fd)
{
    SFileHandle buffer;
    struct file_handle* handle = buffer.Handle();
    handle->handle_bytes = kHandleBytes;
    int mount = 0;
    if (name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) != 0 || handle->handle_bytes == 0 ||
        handle->handle_bytes > kHandleBytes || handle->handle_type < 0)
        return std::string();
    std::string text = std::to_string(handle->handle_type) + ":";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < handle->handle_bytes; ++i) {
        const unsigned char c = buffer.Bytes()[i];
        text += kHex[c >> 4];
        text += kHex[c & 15];
    }
    return text;
}

} // namespace timestampfiles

using timestampfiles::IdentityOf;
using timestampfiles::OpenOwn;
using timestampfiles::RemoveOwn;

namespace {

// Beside a result file while an earlier merge wrote the mark anew, named
// "<mark>.tmp.<pid>.<n>" (FXWorkFile::CreateExclusive).
const char kMarkTemporary[] = ".merge.tmp.";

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
// A mark grows by a new entry only while it stays within kMarkLimit (or
// shrinks), and no merge of a file without an entry writes one past
// kMarkBound. It is read up to kMarkReadLimit: a larger one an earlier
// version wrote without a bound still shrinks as its files are done or
// gone, and the room past kMarkBound is the room of the processings of the
// files whose entries stand, which are never refused below it.
const size_t kMarkLimit = 65536;
const size_t kMarkBound = 1 << 20;
const size_t kMarkReadLimit = kMarkBound + kMarkLimit;
// Waiting files a refusal names, of all that wait.
const size_t kWaitingNamed = 5;
// Looks by a file handle that answers ENOMEM, and the pause between them.
const int kHandleTries = 5;
const long kHandlePauseNanoseconds = 1000000;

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

// A file handle as the mark records it: the type in decimal, a colon, the
// bytes in hex.
bool IsHandle(const std::string& token)
{
    const size_t colon = token.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 10 ||
        token.find_first_not_of("0123456789") < colon)
        return false;
    const std::string bytes = token.substr(colon + 1);
    return !bytes.empty() && bytes.size() % 2 == 0 && bytes.size() <= 2 * kHandleBytes &&
           bytes.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The numbers of an entry's first line, and the handle of its file that
// ends it where one is written (none before this form).
bool SplitHandle(const std::string& text, std::string& numbers, std::string& handle)
{
    handle.clear();
    const size_t blank = text.rfind(' ');
    const std::string last = blank == std::string::npos ? text : text.substr(blank + 1);
    if (last.find(':') == std::string::npos) {
        numbers = text;
        return true;
    }
    if (blank == std::string::npos || !IsHandle(last)) return false;
    numbers = text.substr(0, blank);
    handle = last;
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
        std::string fields;
        if (first.size() < kPutCountAt + kPutFieldsLength + 4 || first[kPutCountAt + 20] != ' ' ||
            first[kPutCountAt + kPutFieldsLength] != ' ' || !ParseNumbers(first.substr(kPutCountAt, 20), 10, n) ||
            !ParseNumbers(first.substr(kPutCountAt + 21, 16), 16, hash) ||
            !SplitHandle(first.substr(kPutCountAt + kPutFieldsLength + 1), fields, mark.handle) ||
            !ParseNumbers(fields, 10, ids) || n.size() != 1 || hash.size() != 1 || (ids.size() != 2 && ids.size() != 6) ||
            (!mark.handle.empty() && ids.size() != 6))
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
    std::string fields;
    if ((state != "merging" && state != "merged") || !SplitHandle(first.substr(blank + 1), fields, mark.handle) ||
        !ParseNumbers(fields, 10, n) || (n.size() != 6 && n.size() != 11 && n.size() != 15) ||
        (!mark.handle.empty() && n.size() != 15))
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
    const std::string handle = m.handle.empty() ? std::string() : " " + m.handle;
    if (m.state == SMergeMark::Put)
        return FXString::Format("put %020llu %016llx ", m.count, m.hash) + ids(m.file) + " " + ids(m.result) + handle + "\n";
    return FXString::Format("%s %llu %llu ", m.state == SMergeMark::Merged ? "merged" : "merging", m.start, m.end) +
           ids(m.target) + " " + ids(m.file) + " " + ids(m.result) +
           FXString::Format(" %llu %llu %llu %llu", m.first, m.firstHash, m.count, m.hash) + handle + "\n" +
           m.targetPath + "\n";
}

std::string FormatMergeMarks(const std::vector<SMergeMark>& marks)
{
    std::string text;
    for (const SMergeMark& m : marks) text += FormatMergeEntry(m);
    return text;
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

} // namespace

CTimestampMergeMark::CTimestampMergeMark(const std::string& folder, const std::string& path, const FXFileIdentity& file,
                                         const std::string& fileHandle, const FXFileIdentity& result)
    : m_folder(folder), m_path(path), m_file(file), m_handle(fileHandle), m_resultId(result)
{
}

std::string CTimestampMergeMark::InFolder(const std::string& name) const
{
    std::string path = m_folder;
    if (path.empty()) return path;
    FXPath::Append(path, name, 0).IgnoreError(); // never fails
    return path;
}

CZuError CTimestampMergeMark::Read(std::vector<SMergeMark>& marks)
{
    return ReadMergeMarks(m_path, marks, &m_markBytes).Push(FXLOC);
}

// Where a file of the device lies open to the kernel's look-up by handle:
// the job-results folder when it is of that device, else the mount point
// the mount table names for it (one that another mount hides is another
// device's). -1 where none is found.
int CTimestampMergeMark::MountOf(unsigned long long device) const
{
    auto onDevice = [device](const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        if (fd >= 0 && fstat(fd, &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device) return fd;
        if (fd >= 0) close(fd);
        return -1;
    };
    int fd = onDevice(m_folder);
    if (fd >= 0) return fd;
    std::string table;
    if (FXMountTable::ReadTable(table) != 0) return -1;
    for (const FXMountTable::SMount& mount : FXMountTable::Parsed(table)) {
        if (static_cast<unsigned long long>(makedev(mount.major, mount.minor)) != device) continue;
        fd = onDevice(mount.point);
        if (fd >= 0) break;
    }
    return fd;
}

// Whether the timestamp file of an entry is gone, asked of the kernel by its
// handle: found, it stands wherever it lies (where names it) while a name
// leads to it; the kernel answering that no such file is (ESTALE) tells it
// is gone. Any other answer tells nothing, and a process the look-up is not
// granted to (EPERM) asks the folder instead.
CTimestampMergeMark::EFound CTimestampMergeMark::FindByHandle(const SMergeMark& m, std::string& where) const
{
    if (m.handle.empty()) return EFound::NoHandle;
    SFileHandle buffer;
    struct file_handle* handle = buffer.Handle();
    const size_t colon = m.handle.find(':');
    const std::string hex = m.handle.substr(colon + 1);
    handle->handle_type = std::atoi(m.handle.substr(0, colon).c_str());
    handle->handle_bytes = static_cast<unsigned>(hex.size() / 2);
    for (size_t i = 0; i < hex.size() / 2; ++i)
        buffer.Bytes()[i] = static_cast<unsigned char>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    auto_handle mount(MountOf(m.file.device));
    if (!mount.is_valid()) return EFound::Unknown;
    // ENOMEM also answers a handle whose inode number another file is being
    // made in at that moment (ext4 hands a freed number out again at once):
    // asked again a few times, apart, before the entry is kept for it.
    auto_handle fd;
    for (int tries = 0; tries < kHandleTries; ++tries) {
        if (tries > 0) {
            struct timespec pause = {0, kHandlePauseNanoseconds};
            nanosleep(&pause, nullptr);
        }
        fd.reset(open_by_handle_at(mount.get(), handle, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.is_valid() || errno != ENOMEM) break;
    }
    if (!fd.is_valid()) {
        if (errno == ESTALE) return EFound::Gone;
        return errno == EPERM ? EFound::NoHandle : EFound::Unknown;
    }
    struct stat status;
    if (fstat(fd.get(), &status) != 0) return EFound::Unknown;
    if (status.st_nlink == 0 || !m.Records(m.file, IdentityOf(fd.get(), status))) return EFound::Gone;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    const ssize_t n = readlink(link, path, sizeof path);
    where = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    return EFound::Standing;
}

// The entries of timestamp files that are no more: an entry keeps a file's
// lines from being merged twice, so it stays while its file stands,
// wherever it lies now (processed from another folder, or renamed since);
// one of a file deleted, or replaced by another at its name, would stay for
// good. Only settled entries go ("merged", "put"): an unfinished block is
// cut by the merge whoever's it is. A file is known to be gone by its handle
// alone; an entry without one (of an earlier version) is of a file of the
// job-results folder, where such files were written, and goes when no file
// of the folder, under any name, is its file. m_waiting keeps the names of
// the files whose entries stay, by which a refusal names them.
void CTimestampMergeMark::DropEntriesOfGoneFiles(std::vector<SMergeMark>& marks)
{
    m_waiting.clear();
    // What is known of each entry's file; entries that are not settled
    // entries of other files are kept as standing.
    std::vector<EFound> found(marks.size(), EFound::Standing);
    bool byFolder = false;
    for (size_t i = 0; i < marks.size(); ++i) {
        const SMergeMark& m = marks[i];
        if (m.sizeOnly || (m.state != SMergeMark::Merged && m.state != SMergeMark::Put) || m.SameFile(m_file)) continue;
        std::string where;
        found[i] = FindByHandle(m, where);
        if (found[i] == EFound::Standing && !where.empty()) m_waiting.push_back(where);
        if (found[i] == EFound::Unknown)
            KXLOG(1, "The merge mark [%s] keeps the entry of a timestamp file that cannot be looked up (device %llu, inode %llu)",
                  m_path.c_str(), static_cast<unsigned long long>(m.file.device), static_cast<unsigned long long>(m.file.inode));
        byFolder = byFolder || found[i] == EFound::NoHandle;
    }
    if (byFolder) JudgeByFolder(marks, found);
    std::vector<SMergeMark> kept;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (found[i] != EFound::Gone) {
            kept.push_back(std::move(marks[i]));
            continue;
        }
        KXLOG(1, "The merge mark [%s] drops the entry of a timestamp file that is no more (device %llu, inode %llu)",
              m_path.c_str(), static_cast<unsigned long long>(marks[i].file.device),
              static_cast<unsigned long long>(marks[i].file.inode));
    }
    marks.swap(kept);
}

// The entries of no handle, judged by the files of the job-results folder.
// Only a listing read to its end, and files that are not the handler's or
// went meanwhile, tell that an entry's file is gone: a folder or file that
// could not be read keeps every entry, lest a retry of its file merge its
// lines again.
void CTimestampMergeMark::JudgeByFolder(const std::vector<SMergeMark>& marks, std::vector<EFound>& found)
{
    std::vector<std::pair<FXFileIdentity, std::string>> standing;
    auto_find_handle search;
    FXFile::CFileData data;
    const auto keepAll = [this](CZuError& e) {
        KXLOG(1, "The merge mark [%s] keeps every entry: %s", m_path.c_str(), e.AsString().c_str());
        e.IgnoreError();
    };
    CZuError e = FXFile::KXFindFirstFile(m_folder + "/*", search, data);
    for (; !e.IsError(); e = FXFile::KXFindNextFile(search, data)) {
        const std::string path = InFolder(data.getFileNameAsString());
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
    if (!FXErrorUtil::IsWin32(e, 2) && !FXErrorUtil::IsWin32(e, 18)) return keepAll(e);
    e.IgnoreError();
    for (size_t i = 0; i < marks.size(); ++i) {
        if (found[i] != EFound::NoHandle) continue;
        const SMergeMark& m = marks[i];
        const auto at = std::find_if(standing.begin(), standing.end(), [&](const std::pair<FXFileIdentity, std::string>& f) {
            return m.Records(m.file, f.first);
        });
        found[i] = at == standing.end() ? EFound::Gone : EFound::Standing;
        if (at != standing.end()) m_waiting.push_back(at->second);
    }
}

// A mark that would grow past its bound by another entry is not written:
// the merge is refused before anything goes in, naming the timestamp files
// whose entries fill it (their own processings, which replace an entry of
// their own, go on and take them out, and the entries of files that are
// gone go by themselves). A mark no larger than the one read only shrinks.
// A file that has an entry already may grow the mark, its own entries
// counted as freed and its new one at the most it can take: its processing
// ends by taking every entry of its own out, so that refused, it would
// keep the mark from ever shrinking. Only it writes past kMarkBound, and
// the reader's bound leaves it that room: no mark is written that its
// reader would refuse, which would stop every merge of the result name for
// good.
CZuError CTimestampMergeMark::CheckRoom(size_t bytes, bool ofThisFile) const
{
    if (ofThisFile ? bytes <= kMarkReadLimit
                   : bytes <= kMarkBound && (bytes <= kMarkLimit || bytes <= m_markBytes))
        return CZuError::Success();
    const size_t bound = ofThisFile ? kMarkReadLimit : bytes > kMarkBound ? kMarkBound : kMarkLimit;
    std::string named;
    for (size_t i = 0; i < m_waiting.size() && i < kWaitingNamed; ++i)
        named += (i == 0 ? "[" : ", [") + m_waiting[i] + "]";
    if (m_waiting.size() > kWaitingNamed) named += FXString::Format(" and %zu more", m_waiting.size() - kWaitingNamed);
    if (named.empty()) named = "none of the job-results folder";
    return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                   "The merge mark [%s] would pass %zu bytes: it waits for the processings of the timestamp "
                                   "files whose clean-up failed: %s",
                                   m_path.c_str(), bound, named.c_str());
}

// The mark that a merge writes holds the entries it keeps and one of this
// file's, of these many bytes at most: "merging", 15 numbers and the handle,
// and the target; "put", its fixed fields, 6 numbers and the handle. An
// unfinished block of another file that the merge cuts away is written again
// as settled, its numbers changed: it is counted at the most it can take.
namespace {
const size_t kNumber = 21;
size_t BlockEntryBytes(const std::string& target, const std::string& handle)
{
    return 8 + 15 * kNumber + handle.size() + 1 + 1 + target.size() + 1;
}
} // namespace

CZuError CTimestampMergeMark::CheckRoomForBlock(const std::string& target, const std::vector<SMergeMark>& marks) const
{
    // A name the mark's line of it cannot carry would make the mark one no
    // reader takes.
    if (target.empty() || target.find('\n') != std::string::npos)
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "The restore result file [%s] cannot be named in the merge mark [%s]",
                                       target.c_str(), m_path.c_str());
    size_t bytes = BlockEntryBytes(target, m_handle);
    bool ofThisFile = false;
    for (const SMergeMark& m : marks) {
        ofThisFile = ofThisFile || m.SameFile(m_file);
        if (m.OfBlocks() && m.SameFile(m_file)) continue; // replaced
        const size_t now = FormatMergeEntry(m).size();
        bytes += m.state == SMergeMark::Merging && m.counted ? std::max(now, BlockEntryBytes(m.targetPath, m.handle)) : now;
    }
    return CheckRoom(bytes, ofThisFile).Push(FXLOC);
}

CZuError CTimestampMergeMark::CheckRoomForPuts(const std::vector<SMergeMark>& marks) const
{
    size_t bytes = kPutCountAt + kPutFieldsLength + 6 * kNumber + m_handle.size() + 1 + 1;
    bool ofThisFile = false;
    for (const SMergeMark& m : marks) {
        ofThisFile = ofThisFile || m.SameFile(m_file);
        if (m.state != SMergeMark::Put || !m.SameFile(m_file)) bytes += FormatMergeEntry(m).size(); // else replaced
    }
    return CheckRoom(bytes, ofThisFile).Push(FXLOC);
}

// A merge killed while it wrote its mark anew leaves the temporary of that
// write, and so does one whose rename and removal both failed. One whose
// process is gone is removed, and one of this process that no write in
// progress holds (FXWorkFile::HeldByAWrite: another thread's write keeps
// its own), when it is a file of the caller's own and the name still leads
// to it; another live process's is its own.
void CTimestampMergeMark::RemoveDeadTemporaries(const std::string& folder, const std::string& stem)
{
    auto_find_handle search;
    FXFile::CFileData data;
    const std::string pattern = folder + "/" + stem + "*" + kMarkTemporary + "*";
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
        std::string path = folder;
        FXPath::Append(path, name, 0).IgnoreError(); // never fails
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
CZuError CTimestampMergeMark::AppendBlock(const std::string& target, const std::vector<std::string>& lines,
                                           std::vector<SMergeMark> marks) const
{
    auto_handle fd;
    struct stat status;
    CZuError e = OpenOwn(target, O_RDWR | O_CREAT | O_APPEND, fd, status, "restore result file");
    if (e.IsError())
        return FXErrorUtil::ErrorWin32(FXLOC, 774, "Cannot open restore result file [%s]", target.c_str()).PushCause(FXLOC, e);
    const FXFileIdentity targetId = IdentityOf(fd.get(), status);
    unsigned long long size = static_cast<unsigned long long>(status.st_size);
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
    // the lines that stood before it. One that began past the target's end
    // never stands in it (the target was cut below it since): it is taken
    // as empty now, or a later merge would find the blocks written from
    // here on inside its bounds and cut them away.
    for (auto it = marks.begin(); it != marks.end();) {
        const bool past = it->start > size;
        if (it->state != SMergeMark::Merging || !atTarget(*it) || (!past && !inside(*it))) {
            ++it;
            continue;
        }
        if (!past) e = cut(it->start, "an interrupted merge");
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
    merging.handle = m_handle;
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
        e = FXFile::WriteFileAtomically(m_path, FormatMergeMarks(marks));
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
    e = FXFile::WriteFileAtomically(m_path, FormatMergeMarks(marks));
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
            e = FXFile::WriteFileAtomically(m_path, FormatMergeMarks(marks));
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
CZuError CTimestampMergeMark::PutLines(StoreResults& store, const std::vector<std::string>& lines,
                                       std::vector<SMergeMark> marks) const
{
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
    progress.handle = m_handle;
    progress.result = m_resultId;
    CZuError e = FXFile::WriteFileAtomically(m_path, others + FormatMergeEntry(progress));
    if (e.IsError()) return e.Push(FXLOC, "Cannot mark the merge of folder timestamp results");
    const size_t countAt = others.size() + kPutCountAt;
    // The mark as it stands, to count in place; none while a count written
    // anew could not be opened again.
    CCountInPlace count;
    const auto reopen = [&]() {
        CZuError opened = count.Open(m_path, countAt);
        if (!opened.IsError()) return;
        KXLOG(1, "Cannot open the merge mark [%s] to count in place: every count is written anew (%s)", m_path.c_str(),
              opened.AsString().c_str());
        opened.IgnoreError();
    };
    reopen();
    std::string counted = FXString::Format("%020llu %016llx", progress.count, progress.hash);
    CZuError unplaced = CZuError::Success();
    for (size_t i = skip; i < lines.size() && !unplaced.IsError(); ++i) {
        // A line written whole whose place the store could not tell stands
        // as written: counted as put, so that the retry does not put it
        // again, and the processing fails once it is counted.
        const int put = store.putLine(lines[i], true);
        if (put == 6)
            unplaced = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to merge folder timestamp restore results");
        else if (put != 0)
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
        KXLOG(1, "Cannot count the results put in [%s] in place (%s): the mark is written anew", m_path.c_str(),
              strerror(error));
        e = FXFile::WriteFileAtomically(m_path, others + FormatMergeEntry(progress));
        if (e.IsError()) {
            // A count torn in place would read as other lines: it says the
            // count before this put again, when it can.
            size_t again = 0;
            if (written != 0 && count.Write(counted, again) != 0)
                KXLOG(-1, "The count of the merge mark [%s] is torn", m_path.c_str());
            return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot count the results put in [%s]", m_path.c_str())
                .PushCause(FXLOC, e);
        }
        counted.swap(fields);
        reopen();
    }
    return unplaced;
}

CZuError CTimestampMergeMark::TakeOutFile() const
{
    std::vector<SMergeMark> marks;
    CZuError e = ReadMergeMarks(m_path, marks);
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
        e = WriteMergeMarks(m_path, marks);
        if (e.IsError()) {
            std::vector<SMergeMark> now;
            CZuError reread = ReadMergeMarks(m_path, now);
            if (reread.IsError() || std::any_of(now.begin(), now.end(), ofThisFile)) {
                reread.IgnoreError();
                return e.Push(FXLOC, "Cannot take the merged file out of the merge mark [%s]", m_path.c_str());
            }
            KXLOG(1, "The merge mark [%s] holds this file no more, though its write failed: %s", m_path.c_str(),
                  e.AsString().c_str());
            e.IgnoreError();
        }
    }
    return CZuError::Success();
}
