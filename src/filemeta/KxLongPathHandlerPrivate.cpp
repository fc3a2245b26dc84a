#include "filemeta/KxLongPathHandlerPrivate.h"

#include "filemeta/DescriptorBudget.h"
#include "filemeta/RestoreJob.h"
#include "filemeta/RestoreJobPrivate.h"
#include "filemeta/RestoreWalk.h"

#include "foundation/UtfPath.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Moves on when the handler ends: a folder a thread kept from before is
// given up at its next read call.
std::atomic<unsigned> g_era{0};

// Whom a thread's read calls act for, as the kernel judges a folder's
// search right by ids: the file-system user and group (the effective ones,
// unless setfsuid or setfsgid set others) and the supplementary groups. A
// process that acts for a user under their effective user (seteuid,
// setegid, setgroups) changes them between two calls. Each read costs a
// system call (for root, the user alone: see KeepForCaller); the
// capabilities (a root thread that gives up the override of permission
// bits) are not read, which would cost one more.
struct SCaller {
    uid_t user = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    std::vector<gid_t> groups; // the first count of them
    size_t count = kUnknown;

    static constexpr size_t kUnknown = static_cast<size_t>(-1);

    // Given no valid id, setfsuid and setfsgid change nothing and answer
    // the present one.
    static uid_t FileSystemUser() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
    // The rest, for the file-system user fsUser.
    void Read(uid_t fsUser)
    {
        user = fsUser;
        group = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
        if (groups.empty()) groups.resize(16);
        for (;;) {
            const int n = getgroups(static_cast<int>(groups.size()), groups.data());
            if (n >= 0) {
                count = static_cast<size_t>(n);
                return;
            }
            const int needed = errno == EINVAL ? getgroups(0, nullptr) : -1;
            if (needed < 0) {
                count = kUnknown; // serves no call
                return;
            }
            groups.resize(static_cast<size_t>(needed) + 1);
        }
    }
    bool Same(const SCaller& other) const
    {
        return count != kUnknown && other.count == count && other.user == user && other.group == group &&
               std::equal(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(count), other.groups.begin());
    }
};

// The folders one thread's read calls stand in, each below the one before,
// for the caller they were reached for; closed when the thread ends. They
// count in the restore's budget of kept descriptors (CDescriptorBudget):
// where it has no room left, the thread keeps only the folder its call acts
// in, as a step in flight would.
class CThreadFolders {
public:
    struct SKept {
        std::string dir;
        int fd;
        bool counted;
    };

    ~CThreadFolders() { Clear(); }
    void Clear()
    {
        while (!m_kept.empty()) PopBack();
    }
    void PopBack()
    {
        Close(m_kept.back());
        m_kept.pop_back();
    }
    void Push(std::string dir, int fd)
    {
        if (m_kept.size() == CReadFolder::kKept) {
            Close(m_kept.front());
            m_kept.erase(m_kept.begin());
        }
        const bool counted = CDescriptorBudget::Take();
        if (!counted) Clear();
        m_kept.push_back(SKept{std::move(dir), fd, counted});
    }

    // Gives up the folders kept when the calling thread acts for another
    // caller than the one they were reached for: a folder opened for root
    // lets whoever holds it reach what lies behind a folder another user
    // may not search.
    void KeepForCaller()
    {
        const uid_t user = SCaller::FileSystemUser();
        // Root's override of permission bits searches every folder whatever
        // its groups: one call.
        if (user == 0 && m_for.user == 0 && m_for.count != SCaller::kUnknown) return;
        m_asked.Read(user);
        if (m_asked.Same(m_for)) return;
        Clear();
        std::swap(m_for, m_asked);
    }

    std::vector<SKept> m_kept;
    unsigned m_era = 0;

private:
    SCaller m_for, m_asked;

    static void Close(const SKept& kept)
    {
        close(kept.fd);
        if (kept.counted) CDescriptorBudget::Give();
    }
};

thread_local CThreadFolders t_folders;

// Whether dir is folder or lies below it ("" holds every path).
bool AtOrBelow(const std::string& folder, const std::string& dir)
{
    return folder.empty() || dir == folder || RestoreWalk::IsBelow(folder, dir);
}

// The deepest folder that holds both a and b ("" for "/"), by their names.
std::string CommonFolder(const std::string& a, const std::string& b)
{
    if (AtOrBelow(a, b)) return a;
    if (AtOrBelow(b, a)) return b;
    const size_t n = static_cast<size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
                                         a.begin());
    const size_t cut = n == 0 ? std::string::npos : a.rfind('/', n - 1);
    return cut == std::string::npos ? std::string() : a.substr(0, cut);
}

bool ClimbsUp(const std::string& rest)
{
    for (size_t pos = 0; pos <= rest.size();) {
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        if (rest.compare(pos, end - pos, "..") == 0) return true;
        pos = end + 1;
    }
    return false;
}

// Walks from the deepest kept folder down to dir below it, in chunks as
// long as the system takes, keeping each folder reached. 0 when there;
// a positive errno for an answer the walk from the start would give too
// (a folder missing, or a file in the way); -1 for anything else (a link,
// a ".."), which only the walk from the start judges.
int Descend(CThreadFolders& folders, const std::string& dir)
{
    while (folders.m_kept.back().dir != dir) {
        const std::string rest = RestoreWalk::RestBelow(folders.m_kept.back().dir, dir);
        if (rest.empty() || ClimbsUp(rest)) return -1;
        std::string tried = rest;
        int fd = RestoreWalk::OpenBeneath(folders.m_kept.back().fd, tried);
        while (fd < 0 && errno == ENAMETOOLONG) {
            size_t slash = tried.rfind('/');
            if (slash == std::string::npos || slash == 0) return -1;
            tried.erase(slash);
            fd = RestoreWalk::OpenBeneath(folders.m_kept.back().fd, tried);
        }
        if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? errno : -1;
        folders.Push(dir.substr(0, dir.size() - rest.size() + tried.size()), fd);
    }
    return 0;
}

} // namespace

int CReadFolder::Reach(const std::string& dir, const std::string& path)
{
    CThreadFolders& folders = t_folders;
    const unsigned era = g_era.load(std::memory_order_acquire);
    if (folders.m_era != era) {
        folders.Clear();
        folders.m_era = era;
    }
    folders.KeepForCaller();
    if (!folders.m_kept.empty() && folders.m_kept.back().dir == dir) return folders.m_kept.back().fd;
    // A path below a job's destination is reached from the folder the job
    // holds, never from above it by name: the folders kept above it do not
    // serve there.
    std::shared_ptr<CRestoreJob> job = CRestoreJob::Current(dir);
    if (!job) return -1;
    const std::string floor = job->DestinationFd() >= 0 ? job->Destination() : std::string();
    auto serves = [&](const std::string& kept) { return AtOrBelow(kept, dir) && AtOrBelow(floor, kept); };
    size_t keep = folders.m_kept.size();
    while (keep > 0 && !serves(folders.m_kept[keep - 1].dir)) --keep;
    // Where none serves, the folder that holds both this one and the last
    // is reached first and kept, so that the thread's next folder beside
    // this one walks only from there.
    std::string from;
    if (keep == 0 && !folders.m_kept.empty()) {
        from = CommonFolder(folders.m_kept.back().dir, dir);
        if (!AtOrBelow(floor, from)) from = floor;
    }
    while (folders.m_kept.size() > keep) folders.PopBack();
    if (folders.m_kept.empty() && !from.empty() && from != dir) {
        const int fd = RestoreWalk::JobFolder(*job, from, CRestoreJob::EMissing::kLeave, nullptr, path,
                                              RestoreWalk::EOutside::kFromRoot);
        if (fd >= 0) folders.Push(from, fd);
    }
    if (!folders.m_kept.empty()) {
        const int result = Descend(folders, dir);
        if (result == 0) return folders.m_kept.back().fd;
        if (result > 0) {
            errno = result;
            return -1;
        }
    }
    folders.Clear();
    const int fd = RestoreWalk::JobFolder(*job, dir, CRestoreJob::EMissing::kLeave, nullptr, path,
                                          RestoreWalk::EOutside::kFromRoot);
    if (fd < 0) return -1;
    folders.Push(dir, fd);
    return fd;
}

void CReadFolder::ForgetAll()
{
    g_era.fetch_add(1, std::memory_order_acq_rel);
    t_folders.Clear();
}
