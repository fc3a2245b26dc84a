#include "filemeta/KxLongPathHandlerPrivate.h"

#include "filemeta/DescriptorBudget.h"
#include "filemeta/RestoreJob.h"
#include "filemeta/RestoreJobPrivate.h"
#include "filemeta/RestoreWalk.h"

#include "foundation/UtfPath.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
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
// search right: by the override of permission bits (CAP_DAC_READ_SEARCH or
// CAP_DAC_OVERRIDE in the effective set), which searches every folder
// whatever the ids, else by ids: the file-system user and group (the
// effective ones, unless setfsuid or setfsgid set others) and the
// supplementary groups. A process that acts for a user under their
// effective user (seteuid, setegid, setgroups), or a root thread that gives
// up the override (capset), changes them between two calls.
struct SCaller {
    bool override = false;
    uid_t user = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    std::vector<gid_t> groups; // the first count of them
    size_t count = kUnknown;

    static constexpr size_t kUnknown = static_cast<size_t>(-1);

    // Whether the calling thread holds the override; a look that fails
    // answers no, so that its ids are asked. permitsNone: whether it is
    // permitted no capability at all (it can then never take one on).
    static bool HoldsOverride(bool& permitsNone)
    {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2] = {};
        permitsNone = false;
        if (syscall(SYS_capget, &header, data) != 0) return false;
        permitsNone = data[0].permitted == 0 && data[1].permitted == 0;
        return (data[0].effective & ((1u << CAP_DAC_READ_SEARCH) | (1u << CAP_DAC_OVERRIDE))) != 0;
    }
    // Whether a thread with no capability permitted and these ids can
    // change none of them: its real, effective and saved user are one, and
    // so are its groups, and the file-system ones are the effective ones
    // (each set-id call may only pick one of those, setgroups needs a
    // capability, and a new one comes only with a new program).
    bool Fixed() const
    {
        uid_t real, effective, saved;
        gid_t realGroup, effectiveGroup, savedGroup;
        return count != kUnknown && getresuid(&real, &effective, &saved) == 0 &&
               getresgid(&realGroup, &effectiveGroup, &savedGroup) == 0 && real == effective &&
               saved == effective && user == effective && realGroup == effectiveGroup &&
               savedGroup == effectiveGroup && group == effectiveGroup;
    }
    // The one that holds the override.
    void SetOverride()
    {
        override = true;
        count = kUnknown;
    }
    // The calling thread's ids, where it lacks the override. Given no valid
    // id, setfsuid and setfsgid change nothing and answer the present one.
    void Read()
    {
        override = false;
        user = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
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
    // Whether other, a caller without the override, is this one.
    bool Same(const SCaller& other) const
    {
        return !override && count != kUnknown && other.count == count && other.user == user && other.group == group &&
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
    // may not search. A caller with the override could reach every one of
    // them itself (one call), and the folders it reaches next then serve no
    // caller without it.
    // A thread that can change none of it is asked once.
    void KeepForCaller()
    {
        if (m_fixed) return;
        bool permitsNone = false;
        if (SCaller::HoldsOverride(permitsNone)) {
            m_for.SetOverride();
            return;
        }
        m_asked.Read();
        if (!m_for.Same(m_asked)) {
            Clear();
            std::swap(m_for, m_asked);
            m_judged = false;
        }
        // Once per caller: a thread that is not fixed under the same ids
        // would otherwise pay two more calls on every one.
        if (permitsNone && !m_judged) {
            m_judged = true;
            m_fixed = m_for.Fixed();
        }
    }

    std::vector<SKept> m_kept;
    unsigned m_era = 0;

private:
    SCaller m_for, m_asked;
    bool m_fixed = false; // the thread's caller cannot change
    bool m_judged = false; // whether m_fixed was asked for m_for, permitted no capability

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
