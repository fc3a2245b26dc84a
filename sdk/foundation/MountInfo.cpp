#include "foundation/MountInfo.h"

#include "foundation/TrustedPath.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Linux 6.8: a mount id never handed out again (older headers lack it).
constexpr unsigned kStatxMntIdUnique = 0x00004000U;
const char* const kTable = "/proc/self/mountinfo";
// The mount id is the kernel's own: no file system is asked (a FUSE daemon
// that stopped answering would hold the walk).
constexpr int kStatxFlags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;

// One entry of the table: the fields the judgement reads.
struct SMount {
    unsigned long long parent = 0;
    std::string point;   // decoded
    std::string type;    // e.g. "fuse.python3"
    std::string options; // the file system's own ("rw,user_id=0,group_id=0")
};

// The octal escapes the kernel writes for a blank, tab, newline and "\".
std::string Decoded(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t pos = 0; pos < line.size();) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        if (end > pos) fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

// "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER"
std::unordered_map<unsigned long long, SMount> Parsed(const std::string& table)
{
    std::unordered_map<unsigned long long, SMount> mounts;
    for (size_t pos = 0; pos < table.size();) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        const std::vector<std::string> fields = Fields(table.substr(pos, end - pos));
        pos = end + 1;
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (fields.size() < 6 || dash + 1 >= fields.size()) continue;
        SMount mount;
        char* rest = nullptr;
        const unsigned long long id = strtoull(fields[0].c_str(), &rest, 10);
        if (*rest != '\0') continue;
        mount.parent = strtoull(fields[1].c_str(), &rest, 10);
        mount.point = Decoded(fields[4]);
        mount.type = fields[dash + 1];
        if (dash + 3 < fields.size()) mount.options = fields[dash + 3];
        mounts[id] = std::move(mount);
    }
    return mounts;
}

bool IsFuse(const std::string& type) { return type.compare(0, 4, "fuse") == 0; }

// The "user_id=" of a FUSE mount's options: false when it has none.
bool MountingUser(const std::string& options, unsigned long long& user)
{
    const std::string key = "user_id=";
    for (size_t pos = 0; pos < options.size();) {
        size_t end = options.find(',', pos);
        if (end == std::string::npos) end = options.size();
        if (options.compare(pos, key.size(), key) == 0) {
            const std::string value = options.substr(pos + key.size(), end - pos - key.size());
            char* rest = nullptr;
            user = strtoull(value.c_str(), &rest, 10);
            return !value.empty() && *rest == '\0';
        }
        pos = end + 1;
    }
    return false;
}

int Judge(const std::unordered_map<unsigned long long, SMount>& mounts, unsigned long long id, std::string& why)
{
    auto found = mounts.find(id);
    if (found == mounts.end()) {
        why = "its file system (mount " + std::to_string(id) + ") is not mounted here any more";
        return EPERM;
    }
    // A chain longer than the table is a loop of a broken table.
    for (size_t depth = 0; found != mounts.end() && depth <= mounts.size(); ++depth) {
        const SMount& mount = found->second;
        if (IsFuse(mount.type)) {
            unsigned long long user = 0;
            const std::string shown = "[" + mount.point + "] is a file system (" + mount.type + ") ";
            if (!MountingUser(mount.options, user)) {
                why = shown + "whose mounter its mount table entry does not name";
                return EPERM;
            }
            if (user > 0xffffffffULL || !FXTrustedPath::IsTrustedUser(static_cast<unsigned>(user))) {
                why = shown + "that user " + std::to_string(user) +
                      " mounted, whose daemon answers for everything in it";
                return EPERM;
            }
        }
        if (mount.parent == found->first) break;
        found = mounts.find(mount.parent);
    }
    return 0;
}

bool ReadWhole(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// The mount id of fd that mountinfo shows: statx, else /proc/self/fdinfo.
int MountId(int fd, unsigned long long& id)
{
    struct statx status;
    if (statx(fd, "", kStatxFlags, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0) {
        id = status.stx_mnt_id;
        return 0;
    }
    const std::string name = "/proc/self/fdinfo/" + std::to_string(fd);
    int info = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0) return errno;
    std::string text;
    const bool read = ReadWhole(info, text);
    close(info);
    const size_t at = text.find("mnt_id:");
    if (!read || at == std::string::npos) return EINVAL;
    id = strtoull(text.c_str() + at + 7, nullptr, 10);
    return 0;
}

// The answers known, by key: a unique mount id (kept for the process's
// life), or a mount id (kept while the table is unchanged).
struct SKnown {
    std::mutex lock;
    std::unordered_map<unsigned long long, std::string> byUnique; // guarded by lock; "" = trusted
    std::unordered_map<unsigned long long, std::string> byId;     // guarded by lock
    int table = -1;                                               // guarded by lock: the table polled for changes
    pid_t tableOf = 0;                                            // guarded by lock: the process that opened it
};

SKnown& Known()
{
    static SKnown* known = new SKnown; // never destroyed: used until the process ends
    return *known;
}

// Whether the kernel gives unique mount ids: unknown (-1), yes (1), no (0).
std::atomic<int> g_unique{-1};

// A map that grows past this is emptied: mounts come and go for the life
// of a service.
constexpr size_t kMostKept = 4096;

// Whether the table changed since its last poll (a poll reports it once),
// or cannot be watched: the answers by mount id are then forgotten.
// Called with known.lock held.
void ForgetIfTableChanged(SKnown& known)
{
    if (known.table >= 0 && known.tableOf != getpid()) {
        close(known.table);
        known.table = -1;
    }
    if (known.table < 0) {
        known.byId.clear();
        known.table = open(kTable, O_RDONLY | O_CLOEXEC);
        known.tableOf = getpid();
        if (known.table < 0) return;
    }
    struct pollfd watch = {known.table, POLLPRI, 0};
    if (poll(&watch, 1, 0) != 0) known.byId.clear();
}

int Decide(unsigned long long id, std::string& why)
{
    int table = open(kTable, O_RDONLY | O_CLOEXEC);
    std::string text;
    if (table < 0 || !ReadWhole(table, text)) {
        const int error = errno;
        if (table >= 0) close(table);
        why = std::string("the mount table [") + kTable + "] cannot be read: " + strerror(error);
        return error;
    }
    close(table);
    return Judge(Parsed(text), id, why);
}

} // namespace

namespace FXMountInfo {

int JudgeMount(const std::string& table, unsigned long long mountId, std::string& why)
{
    return Judge(Parsed(table), mountId, why);
}

int CheckMounter(int fd, std::string& why)
{
    SKnown& known = Known();
    if (g_unique.load(std::memory_order_relaxed) != 0) {
        // A FUSE daemon may refuse root even a status (no allow_other): the
        // mount id is then read from /proc, which asks no file system.
        struct statx status;
        const bool answered = statx(fd, "", kStatxFlags, kStatxMntIdUnique, &status) == 0;
        if (answered && (status.stx_mask & kStatxMntIdUnique) != 0) {
            g_unique.store(1, std::memory_order_relaxed);
            const unsigned long long unique = status.stx_mnt_id;
            {
                std::lock_guard<std::mutex> hold(known.lock);
                auto found = known.byUnique.find(unique);
                if (found != known.byUnique.end()) {
                    why = found->second;
                    return why.empty() ? 0 : EPERM;
                }
            }
            // The descriptor holds its mount: its id stays its own while
            // the table is read.
            unsigned long long id = 0;
            int error = MountId(fd, id);
            if (error != 0) {
                why = std::string("its mount cannot be told: ") + strerror(error);
                return error;
            }
            error = Decide(id, why);
            if (error != 0 && error != EPERM) return error;
            std::lock_guard<std::mutex> hold(known.lock);
            if (known.byUnique.size() >= kMostKept) known.byUnique.clear();
            known.byUnique[unique] = error == 0 ? std::string() : why;
            if (error == 0) why.clear();
            return error;
        }
        if (answered) g_unique.store(0, std::memory_order_relaxed);
    }
    unsigned long long id = 0;
    int error = MountId(fd, id);
    if (error != 0) {
        why = std::string("its mount cannot be told: ") + strerror(error);
        return error;
    }
    {
        std::lock_guard<std::mutex> hold(known.lock);
        ForgetIfTableChanged(known);
        auto found = known.byId.find(id);
        if (found != known.byId.end()) {
            why = found->second;
            return why.empty() ? 0 : EPERM;
        }
    }
    // The poll came before this read: a change after it is reported by the
    // next poll, which forgets what this read found.
    error = Decide(id, why);
    if (error != 0 && error != EPERM) return error;
    std::lock_guard<std::mutex> hold(known.lock);
    if (known.table >= 0) {
        if (known.byId.size() >= kMostKept) known.byId.clear();
        known.byId[id] = error == 0 ? std::string() : why;
    }
    if (error == 0) why.clear();
    return error;
}

} // namespace FXMountInfo
