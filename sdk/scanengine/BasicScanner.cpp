#include "scanengine/BasicScanner.h"

#include "foundation/FXString.h"
#include "foundation/FaultInjection.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

namespace {

CTimeStamp StampOf(const struct timespec& ts)
{
    return CTimeStamp(static_cast<long long>(ts.tv_sec) * CTimeStamp::kTicksPerSecond + ts.tv_nsec / 100 +
                      CTimeStamp::kUnixEpochTicks);
}

// An entry read from a folder: its name lies in the folder's entries as
// getdents64 read them (each name ends with a zero byte), its status and the
// name's length in their lists at index. The sort compares the first 16
// bytes of the names as one number (most names of a folder differ there) and
// reads the names themselves only past them. Files and sub-folders are kept
// apart, so the comparison need not tell them apart.
struct Entry {
    uint64_t head[2]; // the name's first 16 bytes, big-endian, zero-padded
    uint32_t nameAt;
    uint32_t index;
};

// At least this many bytes lie readable after a name (what a read of the
// folder's entries leaves free at its end): its first 16 bytes are loaded at
// once and those past its end cleared.
const size_t kNameSlack = 16;

Entry MakeEntry(const char* name, size_t length, uint32_t nameAt, uint32_t index)
{
    uint64_t first, second;
    memcpy(&first, name, 8);
    memcpy(&second, name + 8, 8);
    first = be64toh(first);
    second = be64toh(second);
    if (length < 16) {
        if (length <= 8) {
            second = 0;
            if (length < 8) first &= ~(~0ULL >> (8 * length));
        } else {
            second &= ~(~0ULL >> (8 * (length - 8)));
        }
    }
    return Entry{{first, second}, nameAt, index};
}

// Byte order of the names.
bool Precedes(const char* names, const Entry& a, const Entry& b)
{
    const unsigned __int128 x = static_cast<unsigned __int128>(a.head[0]) << 64 | a.head[1];
    const unsigned __int128 y = static_cast<unsigned __int128>(b.head[0]) << 64 | b.head[1];
    if (x != y) return x < y;
    // The first 16 bytes are equal (a shorter name padded with zeros, which
    // no name holds, still compares as its bytes do): rare enough to compare
    // the whole names (strcmp compares bytes as unsigned).
    return strcmp(names + a.nameAt, names + b.nameAt) < 0;
}

// A folder open for the walk of its sub-folders, closed with the last of
// them.
struct FolderHandle {
    FolderHandle(int descriptor, std::atomic<int>* count) : fd(descriptor), held(count) {}
    ~FolderHandle()
    {
        ::close(fd);
        if (held != nullptr) held->fetch_sub(1);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    const int fd;
    std::atomic<int>* const held; // the count of open folders it is one of, if any
};

// A folder's sub-folders are opened relative to it, by their names, while it
// stays open for them: the system then looks up one name for each, not every
// name of its path (as many more lookups as the tree is deep, for every
// folder). At most this many folders are kept open so, since each one is a
// descriptor until its last sub-folder is walked (one for each level the
// walk is deep, with each worker); past it, folders are opened by their
// paths.
const int kHeldFolders = 128;

// From this length on a folder is opened relative to its parent whatever
// the count above: no path length stops the walk (the system refuses whole
// paths of PATH_MAX bytes and more).
const size_t kOpenRelativeFrom = 2048;

// The buffer a worker reads a folder's entries with first, the room a read
// is given at least (else the buffer doubles: the read that finds the end of
// a small folder needs no more), and the most a worker keeps from folder to
// folder (a larger buffer, for a folder of many entries, is given back after
// it).
const size_t kDirentsAtFirst = 32768;
const size_t kReadAtLeast = 4096;
const size_t kKeepDirents = 256 * 1024;

// The items a worker keeps for reuse at most: enough for the folders of most
// trees, without holding a large folder's items for the rest of the walk.
const size_t kSpareItems = 1024;

std::mutex s_lastStartLock;
SBasicScannerStart s_lastStart; // guarded by s_lastStartLock

} // namespace

class CBasicScannerPrivate {
public:
    struct Root {
        std::string path;
        COutputHandlerPtr handler;
        std::atomic<int> pending{0}; // folders of this root not yet done
        bool completed = false;
    };
    struct Task {
        boost::shared_ptr<Root> root;
        // The folder's path, then the folder of each of its items.
        CItemFolderPtr path;
        // The open folder the folder is opened relative to, by its name (null:
        // by its path).
        boost::shared_ptr<const FolderHandle> parent;
    };

    CBasicScannerPrivate(int flags, const std::string& name, const CScannerCallbackPtr& cb) : m_callback(cb)
    {
        m_start.flags = flags;
        m_start.name = name;
    }

    // What a worker keeps from folder to folder, so that their capacity is
    // reused.
    struct WalkBuffers {
        std::vector<char> dirents; // the folder's entries as getdents64 reads them, all of them
        std::vector<Entry> files;  // every entry but the sub-folders
        std::vector<Entry> folders;
        std::vector<struct stat> stats;
        std::vector<uint32_t> lengths; // of the names, by the index of the status
        std::string full;  // the path of the entry at hand
        std::vector<CItemPtr> items;
        std::vector<Task> subFolders;
        // Items of earlier folders that nobody held when they were handed
        // over, to be made anew in place.
        std::vector<CItemPtr> spare;
    };

    // The item of a path from its lstat data, one of the spare items where
    // there is one (none given: a new one). A device's item stands apart;
    // every other entry's item shares its folder's path text (null: derived
    // from the path).
    static CItemPtr MakeItem(const std::string& path, const CItemFolderPtr& folder, const struct stat& st,
                             std::vector<CItemPtr>* spare);
    // Keeps the items that the handler did not keep for the next folders;
    // items is empty afterwards.
    static void Recycle(std::vector<CItemPtr>& items, std::vector<CItemPtr>& spare);

    void Worker();
    // Hands the folder's items over; subFolders gets the folders to walk
    // next (none when the walk stops).
    void WalkFolder(const Task& task, WalkBuffers& buffers);
    void Report(const std::string& path, const CZuError& e);
    void SetFirstError(const CZuError& e);
    void FolderDone(const boost::shared_ptr<Root>& root);

    CScannerCallbackPtr m_callback;
    CBagPtr m_bag;
    SBasicScannerStart m_start;
    std::vector<std::string> m_content;
    std::vector<boost::shared_ptr<Root> > m_roots;
    std::vector<std::thread> m_threads;

    // The folders kept open for their sub-folders (declared before the
    // queue, whose tasks hold them).
    std::atomic<int> m_heldFolders{0};

    // m_lock guards m_queue, m_busy, m_waiting, m_done and m_firstError.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    int m_busy = 0;
    int m_waiting = 0; // workers asleep on m_wake
    bool m_done = false;
    CZuError m_firstError;
    std::atomic<bool> m_stop{false};

    std::atomic<uint64_t> m_items{0};
    std::atomic<uint64_t> m_folders{0};
    std::atomic<uint64_t> m_errors{0};
};

CItemPtr CBasicScannerPrivate::MakeItem(const std::string& path, const CItemFolderPtr& folder, const struct stat& st,
                                        std::vector<CItemPtr>* spare)
{
    CItemPtr item;
    const bool isFolder = S_ISDIR(st.st_mode);
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        item.reset(new CRawDeviceItem(path, 0));
    } else {
        if (spare != nullptr && !spare->empty()) {
            item = std::move(spare->back());
            spare->pop_back();
            if (!item->Remake(path, folder, isFolder)) item.reset();
        }
        // One allocation for the item, its count and its bag.
        if (!item) item = boost::make_shared<CItem>(path, folder, isFolder);
        if (!isFolder) item->SetFileSize(static_cast<uint64_t>(st.st_size));
    }
    item->SetTimes(StampOf(st.st_mtim), StampOf(st.st_ctim), StampOf(st.st_atim));
    item->SetFileType(static_cast<uint32_t>(st.st_mode & S_IFMT));
    return item;
}

void CBasicScannerPrivate::Recycle(std::vector<CItemPtr>& items, std::vector<CItemPtr>& spare)
{
    for (CItemPtr& item : items) {
        if (spare.size() >= kSpareItems) break;
        // Held by this list alone: no one else can reach it any more (the
        // count is read with acquire order, after the last other owner let
        // go). Devices are items of their own class.
        if (item.use_count() != 1) continue;
        const CItem& it = *item;
        if (typeid(it) != typeid(CItem)) continue;
        spare.push_back(std::move(item));
    }
    items.clear();
}

void CBasicScannerPrivate::Report(const std::string& path, const CZuError& e)
{
    ++m_errors;
    KXLOG(-1, "Cannot scan [%s], error=%s", path.c_str(), e.AsString().c_str());
    if (m_callback) m_callback->OnScannerError(path, e);
}

void CBasicScannerPrivate::SetFirstError(const CZuError& e)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_firstError.IsError()) m_firstError = e;
    m_stop = true;
}

void CBasicScannerPrivate::FolderDone(const boost::shared_ptr<Root>& root)
{
    if (root->pending.fetch_sub(1) == 1 && root->handler) {
        CZuError e = root->handler->Complete();
        if (e.IsError()) SetFirstError(e.Push(FXLOC, "Complete failed, Content=[%s]", root->path.c_str()));
    }
}

void CBasicScannerPrivate::WalkFolder(const Task& task, WalkBuffers& buffers)
{
    std::vector<Task>& subFolders = buffers.subFolders;
    subFolders.clear();
    const std::string& folder = *task.path;
    // The folder is read with the worker's own buffer, not opendir's: a
    // buffer that large allocated and freed for every folder made the
    // allocator sort its free lists each time. Its entries are looked up
    // relative to it, one name each, not by their whole paths.
    const int openFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int dfd = task.parent ? ::openat(task.parent->fd, folder.c_str() + folder.rfind('/') + 1, openFlags)
                          : ::open(folder.c_str(), openFlags);
    if (dfd < 0) {
        Report(folder, FXErrorUtil::ErrorErrNo(FXLOC, errno, "opendir failed, Folder=[%s]", folder.c_str()));
        return;
    }
    std::vector<Entry>& files = buffers.files;
    std::vector<Entry>& folders = buffers.folders;
    std::vector<struct stat>& stats = buffers.stats;
    files.clear();
    folders.clear();
    std::vector<char>& block = buffers.dirents;
    std::vector<uint32_t>& lengths = buffers.lengths;
    lengths.clear();
    uint32_t count = 0; // entries whose status was read
    size_t used = 0;    // bytes of the block read
    // A read that fails partway reports the folder as unreadable, so that
    // what the previous job had in it is kept; the entries read before it
    // are handed over all the same. Every read goes on after the ones before
    // it, so each name stays where it was read, for the sort and the paths.
    for (;;) {
        if (block.size() < used + kReadAtLeast + kNameSlack)
            block.resize(std::max(2 * block.size(), kDirentsAtFirst + kNameSlack));
        int err = 0;
        ssize_t got = -1;
        if (!FXFaultInjection::ShouldFailFolderRead(folder, err)) {
            got = getdents64(dfd, block.data() + used, block.size() - used - kNameSlack);
            if (got < 0) err = errno;
        }
        if (got < 0) {
            Report(folder, FXErrorUtil::ErrorErrNo(FXLOC, err, "readdir failed, Folder=[%s]", folder.c_str()));
            break;
        }
        if (got == 0) break;
        const size_t end = used + static_cast<size_t>(got);
        for (size_t at = used; at < end;) {
            const struct dirent64* de = reinterpret_cast<const struct dirent64*>(block.data() + at);
            at += de->d_reclen;
            const char* n = de->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            // One more status only where no folder before had as many (the
            // list's capacity grows by doubling, its touched part no more).
            if (stats.size() <= count) stats.resize(count + 1);
            if (fstatat(dfd, n, &stats[count], AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                std::string full = folder == "/" ? "/" + std::string(n) : folder + "/" + n;
                Report(full, FXErrorUtil::ErrorErrNo(FXLOC, err, "lstat failed, Item=[%s]", full.c_str()));
                continue;
            }
            const size_t length = strlen(n);
            (S_ISDIR(stats[count].st_mode) ? folders : files)
                .push_back(MakeEntry(n, length, static_cast<uint32_t>(n - block.data()), count));
            lengths.push_back(static_cast<uint32_t>(length));
            ++count;
        }
        used = end;
    }
    // Only the small records are sorted: the status of an entry stays where
    // it was read. Names are unique within a folder, so the order is the one
    // a sort of the entries gives.
    const char* const text = block.data();
    const auto precedes = [text](const Entry& a, const Entry& b) { return Precedes(text, a, b); };
    std::sort(files.begin(), files.end(), precedes);
    std::sort(folders.begin(), folders.end(), precedes);

    // Files first, then the sub-folders' own items, in name order, so a
    // folder's item always precedes what lies below it. Every item keeps the
    // folder's one path text; each sub-folder's path becomes the one of the
    // items found in it.
    std::string& full = buffers.full;
    full.assign(folder);
    if (folder != "/") full += '/';
    const size_t prefix = full.size();
    std::vector<CItemPtr>& items = buffers.items;
    items.clear();
    items.reserve(files.size() + folders.size());
    for (const Entry& e : files) {
        full.resize(prefix);
        full.append(text + e.nameAt, lengths[e.index]);
        items.push_back(MakeItem(full, task.path, stats[e.index], &buffers.spare));
    }
    boost::shared_ptr<const FolderHandle> handle; // the folder kept open for its sub-folders
    if (!folders.empty()) {
        if (m_heldFolders.fetch_add(1) < kHeldFolders)
            handle = boost::make_shared<const FolderHandle>(dfd, &m_heldFolders);
        else
            m_heldFolders.fetch_sub(1);
    }
    for (const Entry& e : folders) {
        full.resize(prefix);
        full.append(text + e.nameAt, lengths[e.index]);
        items.push_back(MakeItem(full, task.path, stats[e.index], &buffers.spare));
        if (full.size() >= kOpenRelativeFrom && !handle) handle = boost::make_shared<const FolderHandle>(dfd, nullptr);
        subFolders.push_back(Task{task.root, boost::make_shared<const std::string>(full), handle});
    }
    if (!handle) ::close(dfd);
    if (block.size() > kKeepDirents) std::vector<char>().swap(block);
    if (m_stop || items.empty()) {
        subFolders.clear();
        Recycle(items, buffers.spare);
        return;
    }
    size_t handled = 0;
    CZuError err = task.root->handler->OnItems(items, handled);
    if (err.IsError()) {
        m_items += handled + 1;
        for (size_t i = 0; i <= handled && i < items.size(); ++i)
            if (items[i]->IsFolder()) ++m_folders;
        const std::string failed = handled < items.size() ? items[handled]->GetItemFullPath() : folder;
        SetFirstError(err.Push(FXLOC, "OnItem failed, Item=[%s]", failed.c_str()));
        subFolders.clear();
        Recycle(items, buffers.spare);
        return;
    }
    m_items += items.size();
    m_folders += subFolders.size();
    Recycle(items, buffers.spare); // the handler may keep an item; the rest are reused
}

void CBasicScannerPrivate::Worker()
{
    WalkBuffers buffers;
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        while (!m_done && !m_stop && m_queue.empty() && m_busy != 0) {
            ++m_waiting;
            m_wake.wait(g);
            --m_waiting;
        }
        if (m_done || m_stop || m_queue.empty()) {
            // Stopped, or nobody busy and nothing queued: the walk is over.
            m_done = true;
            m_wake.notify_all();
            return;
        }
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        g.unlock();
        buffers.subFolders.clear();
        if (m_callback && m_callback->IsAborted()) {
            SetFirstError(FXErrorUtil::ErrorWin32(FXLOC, 995, "Interrupted by Job Manager"));
        } else {
            WalkFolder(task, buffers);
        }
        std::vector<Task>& subFolders = buffers.subFolders;
        // Counted before this folder is done, so that its root is not
        // completed while folders below it are still to walk.
        task.root->pending += static_cast<int>(subFolders.size());
        FolderDone(task.root);
        g.lock();
        --m_busy;
        // Depth first: the sub-folders go to the front of the queue in order.
        for (auto it = subFolders.rbegin(); it != subFolders.rend(); ++it) m_queue.push_front(std::move(*it));
        // This worker takes the next folder itself: only the others are woken,
        // one for each further folder, and none when none sleeps.
        if (m_waiting > 0) {
            if (m_stop || (m_busy == 0 && m_queue.empty()))
                m_wake.notify_all();
            else
                for (size_t k = 1; k < subFolders.size() && static_cast<int>(k) <= m_waiting; ++k) m_wake.notify_one();
        }
    }
}

CBasicScanner::CBasicScanner(int flags, const std::string& name, const CScannerCallbackPtr& callback)
    : m_private(new CBasicScannerPrivate(flags, name, callback))
{
}

CBasicScanner::~CBasicScanner()
{
    if (m_private) {
        m_private->m_stop = true;
        // A destructor cannot report; the workers are joined either way.
        WaitForScanToComplete().IgnoreError();
    }
}

CZuError CBasicScanner::SetLogWriter(const CLogWriterInterfacePtr& writer)
{
    m_private->m_start.logWriterSet = writer != nullptr;
    return CZuError::Success();
}

CZuError CBasicScanner::SetConfigurationBag(const CBagPtr& bag)
{
    m_private->m_bag = bag;
    m_private->m_start.bag = bag;
    return CZuError::Success();
}

CZuError CBasicScanner::SetDiagnosticWriter(const CLineWriterPtr& writer)
{
    m_private->m_start.diagnosticWriterSet = writer != nullptr;
    return CZuError::Success();
}

CZuError CBasicScanner::AddLocalContentItem(const std::string& path)
{
    if (path.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Empty content path");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "lstat failed, Content=[%s]", path.c_str());
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    m_private->m_content.push_back(p);
    return CZuError::Success();
}

CZuError CBasicScanner::Start()
{
    CBasicScannerPrivate& p = *m_private;
    if (!p.m_callback) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No scanner callback");
    uint64_t workers = 1;
    // Absent or mistyped, the setting leaves the default of one worker.
    if (p.m_bag) p.m_bag->Read(SXScannerConfigurationBagId::idMaxWorkers, workers).IgnoreError();
    if (workers == 0) workers = 1;
    if (workers > 64) workers = 64;
    p.m_start.content = p.m_content;
    p.m_start.workers = p.m_content.empty() ? 0 : workers;
    {
        std::lock_guard<std::mutex> g(s_lastStartLock);
        s_lastStart = p.m_start;
    }
    if (p.m_content.empty()) return CZuError::Success();

    for (const std::string& path : p.m_content) {
        boost::shared_ptr<CBasicScannerPrivate::Root> root(new CBasicScannerPrivate::Root());
        root->path = path;
        CZuError e = p.m_callback->GetOutputHandler(path, root->handler);
        if (e.IsError()) return e.Push(FXLOC, "GetOutputHandler failed, Content=[%s]", path.c_str());
        if (!root->handler) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No output handler for [%s]", path.c_str());
        e = root->handler->Initialize();
        if (e.IsError()) return e.Push(FXLOC);
        // The content root's own item first.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            p.Report(path, FXErrorUtil::ErrorErrNo(FXLOC, errno, "lstat failed, Content=[%s]", path.c_str()));
            continue;
        }
        ++p.m_items;
        e = root->handler->OnItem(CBasicScannerPrivate::MakeItem(path, CItemFolderPtr(), st, nullptr));
        if (e.IsError()) return e.Push(FXLOC);
        p.m_roots.push_back(root);
        if (S_ISDIR(st.st_mode)) {
            ++p.m_folders;
            root->pending = 1;
            p.m_queue.push_back(CBasicScannerPrivate::Task{root, boost::make_shared<const std::string>(path), boost::shared_ptr<const FolderHandle>()});
        } else {
            e = root->handler->Complete();
            if (e.IsError()) return e.Push(FXLOC);
        }
    }
    for (uint64_t i = 0; i < workers; ++i) p.m_threads.emplace_back([&p] { p.Worker(); });
    return CZuError::Success();
}

CZuError CBasicScanner::WaitForScanToComplete()
{
    CBasicScannerPrivate& p = *m_private;
    for (std::thread& t : p.m_threads)
        if (t.joinable()) t.join();
    p.m_threads.clear();
    std::lock_guard<std::mutex> g(p.m_lock);
    return p.m_firstError;
}

uint64_t CBasicScanner::GetItemCount() const { return m_private->m_items.load(); }
uint64_t CBasicScanner::GetFolderCount() const { return m_private->m_folders.load(); }
uint64_t CBasicScanner::GetErrorCount() const { return m_private->m_errors.load(); }

SBasicScannerStart CBasicScanner::LastStart()
{
    std::lock_guard<std::mutex> g(s_lastStartLock);
    return s_lastStart;
}

void CBasicScanner::ForgetLastStart()
{
    std::lock_guard<std::mutex> g(s_lastStartLock);
    s_lastStart = SBasicScannerStart();
}
