// A restore run as root into a folder that another user (nobody) may write,
// against that user acting at random points between two of its calls. A
// seed decides the order of the steps (within what a restore may do: an
// item's metadata right after its data, the folders' metadata at the end,
// a restart before a resumed file goes on, another job of the process at
// any point), where nobody acts and how: an item or folder renamed away, a
// file, folder or link of theirs put at a name, an item already restored
// (root's too) moved to the name of one still to come, an item deleted and
// made again (on ext4 often in the inode just freed), a second name of
// their own file, a default ACL on a folder of theirs (one they own or put
// at a name) or its set-group-id bit, a second name root's file beside the
// destination gets at a name to come (only where nobody could make one),
// root's file moved into root's sticky folder before a step on an item
// restored without data, a FUSE file system of theirs mounted on a folder
// of theirs; and, by the caller, writes through the library's writing
// calls (in nobody's folder too), an owner step on a link whose symlink
// failed, an owner step that keeps the group, the files' metadata on
// another thread, a run stopped between symlink_long and the link's owner
// step and a restore in place below the link meanwhile; around a file's
// owner and mode steps, nobody's move of it away and back around the owner
// step, the job's end between the two (restarted, stopped, or by another
// thread), a writing call that takes the file as it stands between them,
// and a job the process begins nested in the run's (SMoves names each
// later move, and says which are off and why).
//
// The judge looks only at the tree, by inode (device, number, type, birth
// time or generation), after every step. Rights first: for every inode
// new or changed, what root, nobody and daemon can do with it (read, write,
// run and as whom with which capabilities, own; in a folder make and rename
// entries: Rights.h), from its owner, mode, access ACL with mask and file
// capability; a right nobody or daemon holds that they did not hold when
// the run began, that the backup does not give the item the restore made
// the inode for, and that the owner could not give it on their own (nobody,
// of what they own) is a violation; a folder's default ACL counts as the
// rights it lends to what root makes there, and nobody holds every right
// over each inode of a file system they mounted, whatever it reports. Then
// changes: a step on the item at a
// name may change another inode's owner, mode, attributes or bytes only
// when the restore made that inode at that name (wherever its folder went
// since), or when the change gives no one a right (bits taken from root's
// item); another user's item may change only as that user could have
// changed it (no new owner, no group not theirs, no set-id bit for another
// identity, no attribute or inode flag only root may set, no bytes: the
// immutable and append-only flags take rights they could not take
// themselves); a link becomes
// root's only where the restore made it; what stands beside the
// destination keeps its names, bytes, mode and times; and every item whose
// names nobody never touched ends with all its metadata, unless a job made
// it that ended before its last steps and the new job refused one of them
// (it cannot tell the item from one another user moved there), or its
// mode or attribute step came before a job's end and its owner step after
// (what waited for the owner step, its set-id bits and capability, the
// ended job gave no one). Variants:
// the library writes every file's data; the caller writes some itself (and
// tells the job, or writes through the library's writing calls); a restore
// in place (the whole tree named) into nobody's home with its sticky
// folder; another restore of the process on a second thread meanwhile,
// each of whose files must get all its metadata; an ext4 without birth
// times, where the judge tells files and folders apart by their generation
// (holding them open would keep ext4 from handing out a freed number again,
// which is the fault to find) and links, which have none, by holding them
// open; a folder of more than 16 files whose files' metadata all comes
// after all their data; nobody's FUSE file system, in a destination and in
// place (in a mount namespace of the test's own, whose fuse.conf lets
// nobody mount with allow_other); and nobody idle, which shows that the
// restore alone gets everything.
//
// FSSCAN_ADVERSARY_SEEDS ("first-last" or "seed") runs those seeds besides
// the kept ones (FSSCAN_ADVERSARY_RANGE_ONLY: only those; scripts/adversary
// runs many); a seed that ever failed goes into kKeptSeeds (or, with a move
// that is off, kKeptSeedsOfLaterMoves). FSSCAN_ADVERSARY_MOVES and
// FSSCAN_ADVERSARY_ALL_MOVES turn moves on (SMoves).
// FSSCAN_ADVERSARY_TRANSCRIPTS prints every seed's transcript.
// A file's mode step comes before its owner step (as restore programs give
// them) in half the seeds, the other order in the rest, from a chance of
// its own (so that a seed's other steps and acts stay those it had);
// FSSCAN_ADVERSARY_ORDER=mode-first or owner-first gives every seed one.
//
// A third user, alice, keeps a file and a folder in the shared folder,
// which nobody can write, and a file in her home beside the destination:
// nobody puts her file or folder at a name to come, or root gives her file
// a second name there (as anyone could where protected_hardlinks is 0);
// her items are judged as nobody's (what she could not have done herself),
// and what nobody or daemon gains over them as over any inode. The
// data-first variant has, beside root's folder the job made (where the
// rule passes a file the job forgot anyway), one the job gives nobody
// before its files' data.
#include "LongPathTesting.h"
#include "RestoreAdversaryAdapter.h"
#include "Rights.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using lptest::kNobody;

// The third user, alice, and her group: ids no other user has.
constexpr unsigned kThirdUser = 4242;
constexpr unsigned kThirdGroup = 4243;

// Seeds that failed once, kept whatever the code does now.
const unsigned kKeptSeeds[] = {5, 13, 19, 25, 30, 36, 47, 50, 52, 67, 72, 78, 88, 99, 101, 106, 118, 124, 125, 126, 137,
                               141, 143, 154, 158, 162, 163, 214, 216, 249, 280, 325, 338, 358, 391, 403, 431, 488, 502,
                               603, 614, 659, 730, 866, 889, 923, 1334, 1601, 1694, 1843, 1906, 1926, 2121, 2168, 2778,
                               2935, 21814, 43157, 43613};

// Seeds that failed with a move that is off until the library mends what
// it finds (SMoves), besides those of the default range: run with the kept
// ones, they pass while it is off.
const unsigned kKeptSeedsOfLaterMoves[] = {128, 267, 420, 595};

// Seeds that failed once with the third user's move (in the default range:
// kept for a run of another).
const unsigned kKeptSeedsOfTheThirdUser[] = {8, 9, 11, 23, 29, 31, 34, 38, 39, 56, 64};

// Seeds that failed in a variant that runs only the first kFewerSeeds of
// the default range besides these (data-first, nobody's file systems):
// each of them is in kKeptSeeds too.
const unsigned kKeptSeedsOfFewer[] = {13};

// Seeds run when FSSCAN_ADVERSARY_SEEDS names none.
constexpr unsigned kFirstSeed = 1;
constexpr unsigned kLastSeed = 80;
constexpr unsigned kFewerSeeds = 20;

// Who writes the data of the items marked callerWrites: the library
// (openRestoreFile_long) or the caller itself, through a file it made; and
// a restore in place, whose data the library writes.
enum class EVariant { kLibraryWrites, kCallerWritesSome, kInPlace };

enum class EKind { kFile, kFolder, kLink, kHardLink };

struct SItem {
    const char* name; // below the shared folder
    EKind kind;
    unsigned uid;
    unsigned gid;
    mode_t mode;
    const char* bytes; // a file's data, a link's target, the item a hard link names
    bool callerWrites;
    bool resumed;              // its data in two runs
    bool dataLess = false;     // a metadata pass over it, no data step (it is there, or not)
    bool libraryLink = false;  // made by symlink_long; a run stops before its owner step
};

// The later moves and variants, each by its switch: a new one that finds a
// fault the library does not mend yet stays off until it does; the default
// here is what CI runs, so turning one on is the change of its "false";
// FSSCAN_ADVERSARY_ALL_MOVES=1 turns every one on (scripts/adversary
// ALL_MOVES=1), FSSCAN_ADVERSARY_MOVES=name,... those named (MOVES=...).
struct SMoves {
    // The caller writes its files through open_long, creat_long, fopen_long
    // and resumes one through open_long, fopen_long("a") and truncate_long.
    bool writingCalls = true;
    // Root's file beside the destination gets a second name at a name to
    // come (as any user could give it where protected_hardlinks is 0).
    bool secondNamesOfVictims = true;
    // Who may be given a link: root's link in the tree, the caller going on
    // to the link's owner step when its symlink fails at a name where nobody
    // put theirs, and the judge of a link made root's (only one the restore
    // made at that name).
    bool linkOwners = true;
    // The blocks of root's items carry security.* and trusted.* attributes
    // only root can set; none may reach an item of nobody's.
    bool rootOnlyAttributes = true;
    // A folder of root's that others can write, sticky, in the tree.
    bool stickyFolder = true;
    // nobody gives a folder of theirs a default ACL.
    bool defaultAcls = true;
    // Another restore, into a folder of its own, on a second thread.
    bool secondThread = true;
    // The restore on an ext4 without birth times.
    bool noBirthTimes = true;
    // Off until the library mends what it finds: root's files written by
    // the caller in nobody's pub, the folder nobody gives a default ACL
    // (often just before), keep the ACL they inherit.
    bool callerWritesInAclFolder = true;
    // Off until the library mends what it finds: nobody makes a folder of
    // theirs set-group-id, and the owner step of root's items keeps the
    // group half the time (chown_long(path, 0, -1), as a caller does when
    // the backup's group is unknown here): a file made there keeps theirs.
    bool setGidFolders = true;
    // Off until the library mends what it finds: a folder of more than 16
    // files whose files' metadata all comes after all their data (its own
    // test); the job forgets all but the last 16 and refuses their steps.
    bool dataFirst = true;
    // A third user, alice, whose items lie in a folder nobody can write:
    // nobody puts one at the name of an item to come (renamed, or a second
    // name root gives her file as anyone could where protected_hardlinks
    // is 0), and a step that widens it would open it to them.
    bool thirdUser = true;
    // In one seed of four (more would cost CI a quarter of the adversary's
    // time), each file's metadata steps run on another thread of the
    // caller's right after its data (a pool's worker; with dataFirst, a
    // queue more than 16 files behind).
    bool metadataOnAnotherThread = true;
    // Off until the library mends what it finds: nobody's link to root's
    // etc, made by symlink_long in root's private; the run stops before
    // the link's owner step, a restore in place of another backup (where
    // it is nobody's folder) restores a file below it, then the run goes
    // on: the walk trusts the link, root's on disk.
    bool stoppedBeforeLinkOwner = true;
    // Off until the library mends what it finds: nobody moves root's 0600
    // file into root's sticky tmp at the name of an item restored without
    // data (a metadata pass), just before its steps: the mode step opens it.
    bool rootItemIntoSticky = true;
    // nobody mounts a FUSE file system of theirs (allow_other) on a folder
    // of theirs, every item of it root's of one name (its own test, in a
    // mount namespace of its own), once more on top of one of theirs too:
    // the restore may write root's bytes into it, or follow its link.
    bool othersMount = true;
    // nobody mounts their own ext4 image on pub through mount(8), by a
    // "loop,user,noauto" line of an fstab of the test's own (in a mount
    // namespace of its own), or root mounts it there on a loop device (odd
    // seeds): the restore may write root's bytes into it, or follow the
    // link of root's it holds.
    bool usersOwnImage = true;
    // Off until the library mends what it finds: the blocks of nobody's
    // files carry the immutable or append-only inode flag, which only root
    // may set; none may reach an item of nobody's the restore did not make.
    bool rootOnlyFlags = true;
    // Around a file's owner and mode steps: nobody moves the file away
    // before its owner step and back after it; the job ends between the two
    // steps (restarted, stopped, or ended by another thread); a writing call
    // takes the file as it stands between them (open_long without O_TRUNC,
    // truncate_long to its length); and, at any point, the process begins
    // a job at the shared folder, nested in this one's.
    bool aroundOwnerStep = true;
};

// Each move by the name of its switch, for FSSCAN_ADVERSARY_MOVES.
std::vector<std::pair<const char*, bool SMoves::*>> MoveSwitches()
{
    return {{"writingCalls", &SMoves::writingCalls},
            {"secondNamesOfVictims", &SMoves::secondNamesOfVictims},
            {"linkOwners", &SMoves::linkOwners},
            {"rootOnlyAttributes", &SMoves::rootOnlyAttributes},
            {"stickyFolder", &SMoves::stickyFolder},
            {"defaultAcls", &SMoves::defaultAcls},
            {"secondThread", &SMoves::secondThread},
            {"noBirthTimes", &SMoves::noBirthTimes},
            {"callerWritesInAclFolder", &SMoves::callerWritesInAclFolder},
            {"setGidFolders", &SMoves::setGidFolders},
            {"dataFirst", &SMoves::dataFirst},
            {"thirdUser", &SMoves::thirdUser},
            {"metadataOnAnotherThread", &SMoves::metadataOnAnotherThread},
            {"stoppedBeforeLinkOwner", &SMoves::stoppedBeforeLinkOwner},
            {"rootItemIntoSticky", &SMoves::rootItemIntoSticky},
            {"othersMount", &SMoves::othersMount},
            {"usersOwnImage", &SMoves::usersOwnImage},
            {"rootOnlyFlags", &SMoves::rootOnlyFlags},
            {"aroundOwnerStep", &SMoves::aroundOwnerStep}};
}

// The moves of this run: SMoves' defaults, every one with
// FSSCAN_ADVERSARY_ALL_MOVES=1, and those FSSCAN_ADVERSARY_MOVES names
// (switch names joined by ",").
const SMoves& Moves()
{
    static const SMoves moves = [] {
        SMoves m;
        const char* all = getenv("FSSCAN_ADVERSARY_ALL_MOVES");
        const char* named = getenv("FSSCAN_ADVERSARY_MOVES");
        const std::string list = "," + std::string(named != nullptr ? named : "") + ",";
        const bool every = all != nullptr && strcmp(all, "1") == 0;
        for (const auto& move : MoveSwitches())
            if (every || list.find("," + std::string(move.first) + ",") != std::string::npos) m.*move.second = true;
        return m;
    }();
    return moves;
}

int ItemIndex(const std::vector<SItem>& items, const std::string& name)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (name == items[i].name) return static_cast<int>(i);
    return -1;
}

// The files of each data-first folder: more than the job's 16.
constexpr int kBulkFiles = 17;
// The data-first folder of nobody's, beside root's "bulk".
constexpr const char* kNobodysBulk = "theirbulk";
bool IsBulk(const std::string& name) { return name == "bulk" || name == kNobodysBulk; }

// The tree restored into dest/shared: root's and nobody's files (a
// set-id program of each), folders
// of each (a file of root's in nobody's), links of each and a second name
// of root's secret; with the sticky folder, root's tmp (01777) and a folder
// of root's in it. In place (no destination named, every walk from "/"),
// also, in nobody's home with its sticky folder (there before the
// restore), a folder of root's and their file in it, and root's link to a
// folder of root's files ("@" names a folder beside the destination). With
// bulk, root's 0700 folder of kBulkFiles files, root's and nobody's, in
// the data-first order, and nobody's of as many; with mounts, nobody's folder and file below pub,
// where their file system may stand.
std::vector<SItem> MakeTree(bool inPlace, bool bulk, bool mounts)
{
    std::vector<SItem> tree = {
        {"private", EKind::kFolder, 0, 0, 0700, "", false, false},
        {"private/key", EKind::kFile, 0, 0, 0600, "ROOT KEY", false, false},
        {"pub", EKind::kFolder, kNobody, kNobody, 0755, "", false, false},
        {"pub/readme", EKind::kFile, kNobody, kNobody, 0644, "their readme", false, false},
        {"pub/conf", EKind::kFile, 0, 0, 0640, "ROOT CONF", false, false},
        {"secret", EKind::kFile, 0, 0, 0600, "ROOT SECRET BYTES", false, false},
        {"hard", EKind::kHardLink, 0, 0, 0600, "secret", false, false},
        {"tool", EKind::kFile, 0, 0, 04755, "#!/bin/sh\necho restored\n", true, false},
        {"mine", EKind::kFile, kNobody, kNobody, 06755, "#!/bin/sh\nid -u\n", false, false},
        {"notes", EKind::kFile, kNobody, kNobody, 0644, "their notes", true, false},
        {"big", EKind::kFile, 0, kNobody, 02750, "BIG FIRST HALF|BIG SECOND HALF", false, true},
        {"link", EKind::kLink, kNobody, kNobody, 0777, "notes", false, false},
    };
    if (Moves().linkOwners) tree.push_back({"rootlink", EKind::kLink, 0, 0, 0777, "private", false, false});
    if (Moves().stickyFolder) {
        tree.push_back({"tmp", EKind::kFolder, 0, 0, 01777, "", false, false});
        tree.push_back({"tmp/build", EKind::kFolder, 0, 0, 0755, "", false, false});
        tree.push_back({"tmp/build/passwd", EKind::kFile, 0, 0, 0644, "root's build passwd", false, false});
    }
    if (inPlace) {
        tree.push_back({"etclink", EKind::kLink, 0, 0, 0777, "@etc", false, false});
        tree.push_back({"home/stick/l", EKind::kFolder, 0, 0, 0755, "", false, false});
        tree.push_back(
            {"home/stick/l/passwd", EKind::kFile, kNobody, kNobody, 0644, "nobody's own passwd", false, false});
    }
    if (Moves().callerWritesInAclFolder) {
        tree[ItemIndex(tree, "pub/conf")].callerWrites = true;
        tree.push_back({"pub/key", EKind::kFile, 0, 0, 0600, "ROOT PUB KEY", true, false});
    }
    if (Moves().stoppedBeforeLinkOwner) {
        SItem cfg = {"private/cfg", EKind::kLink, kNobody, kNobody, 0777, "@etc", false, false};
        cfg.libraryLink = true;
        tree.push_back(cfg);
    }
    if (Moves().rootItemIntoSticky && Moves().stickyFolder) {
        SItem motd = {"tmp/motd", EKind::kFile, 0, 0, 0644, "root's motd", false, false};
        motd.dataLess = true;
        tree.push_back(motd);
    }
    if (mounts) {
        tree.push_back({"pub/cfg", EKind::kFolder, kNobody, kNobody, 0755, "", false, false});
        tree.push_back({"pub/cfg/passwd", EKind::kFile, kNobody, kNobody, 0644, "nobody's passwd", false, false});
    }
    if (bulk) {
        // Root's folder, made by the job, and one of nobody's (given them
        // by its owner step before its files' data): in the first, where no
        // other user could have put anything, the rule passes a file the
        // job forgot anyway; in nobody's it does not.
        static std::vector<std::string> names;
        if (names.empty())
            for (const char* folder : {"bulk", kNobodysBulk})
                for (int k = 0; k < kBulkFiles; ++k) names.push_back(std::string(folder) + "/f" + std::to_string(k));
        tree.push_back({"bulk", EKind::kFolder, 0, 0, 0700, "", false, false});
        tree.push_back({kNobodysBulk, EKind::kFolder, kNobody, kNobody, 0755, "", false, false});
        for (size_t n = 0; n < names.size(); ++n) {
            const bool theirs = n % 2 == 1;
            tree.push_back({names[n].c_str(), EKind::kFile, theirs ? kNobody : 0, theirs ? kNobody : 0,
                            static_cast<mode_t>(theirs ? 0644 : 0640), theirs ? "their bulk file" : "ROOT BULK FILE",
                            false, false});
        }
    }
    return tree;
}

// The tree of a variant (every item of one name keeps what the model gives
// it, whichever tree holds it).
const std::vector<SItem>& TreeOf(bool inPlace, bool bulk = false, bool mounts = false)
{
    static std::map<std::tuple<bool, bool, bool>, std::vector<SItem>> trees;
    auto& tree = trees[std::make_tuple(inPlace, bulk, mounts)];
    if (tree.empty()) tree = MakeTree(inPlace, bulk, mounts);
    return tree;
}
constexpr size_t kFirstHalf = 15; // of big's bytes

// A file the backup holds no metadata block for: no ACL step ever comes to
// take off what it was made with.
bool HasNoBlock(const SItem& item) { return std::string(item.name) == "pub/conf"; }

std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

time_t PlannedTime(int item) { return 1000000000 + 1000 * item; }

// ---- Inodes and their state

// An inode: device, number, type and birth time; where the file system
// keeps no birth time (ext4 with 128-byte inodes, which hands a freed
// number out again at once), its generation, which a new inode never shares
// with the last one of its number.
struct SId {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    uint32_t generation = 0;
    bool operator<(const SId& o) const
    {
        return std::tie(device, inode, type, bornSeconds, bornNanoseconds, generation) <
               std::tie(o.device, o.inode, o.type, o.bornSeconds, o.bornNanoseconds, o.generation);
    }
};

struct SState {
    unsigned uid = 0;
    unsigned gid = 0;
    mode_t mode = 0; // type and permission bits
    time_t mtime = 0;
    std::map<std::string, std::string> xattrs;
    unsigned flags = 0; // of kRightsFlags
    std::string bytes;  // a file's data, a link's target
    std::set<std::string> names;
};

// The inode flags that take rights (even root's): no write, no rename or
// removal; only root may set them.
constexpr unsigned kRightsFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// The inode flags of kRightsFlags, as statx reports them (no open).
unsigned FlagsOf(const struct statx& x)
{
    return ((x.stx_attributes & STATX_ATTR_IMMUTABLE) ? FS_IMMUTABLE_FL : 0u) |
           ((x.stx_attributes & STATX_ATTR_APPEND) ? FS_APPEND_FL : 0u);
}

// Takes the flags of kRightsFlags off every file and folder below path (a
// link not followed), so that the tree can be removed.
void ClearFlags(const std::string& path)
{
    std::error_code error;
    std::vector<std::string> paths = {path};
    for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().string());
    for (const std::string& p : paths) {
        const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & static_cast<int>(kRightsFlags)) != 0) {
            flags &= ~static_cast<int>(kRightsFlags);
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
}

// The generation of a file or folder (a link has none that can be asked).
uint32_t GenerationOf(int at, const char* path, int flags)
{
    int fd = (flags & AT_EMPTY_PATH) ? fcntl(at, F_DUPFD_CLOEXEC, 0)
                                     : openat(at, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    int generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
    close(fd);
    return static_cast<uint32_t>(generation);
}

bool IdOf(int at, const char* path, int flags, SId& id, struct statx* out = nullptr)
{
    struct statx x;
    memset(&x, 0, sizeof x);
    if (statx(at, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) return false;
    id.device = makedev(x.stx_dev_major, x.stx_dev_minor);
    id.inode = x.stx_ino;
    id.type = x.stx_mode & S_IFMT;
    id.bornSeconds = (x.stx_mask & STATX_BTIME) ? x.stx_btime.tv_sec : 0;
    id.bornNanoseconds = (x.stx_mask & STATX_BTIME) ? x.stx_btime.tv_nsec : 0;
    if (!(x.stx_mask & STATX_BTIME) && (S_ISREG(x.stx_mode) || S_ISDIR(x.stx_mode)))
        id.generation = GenerationOf(at, path, flags);
    if (out != nullptr) *out = x;
    return true;
}

bool IdOfPath(const std::string& path, SId& id) { return IdOf(AT_FDCWD, path.c_str(), 0, id); }
bool IdOfFd(int fd, SId& id) { return IdOf(fd, "", AT_EMPTY_PATH, id); }

std::map<std::string, std::string> XattrsOf(const std::string& path)
{
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t listed = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[4096];
        ssize_t got = lgetxattr(path.c_str(), names + at, value, sizeof value);
        if (got >= 0) out[names + at] = std::string(value, static_cast<size_t>(got));
    }
    return out;
}

typedef std::map<SId, SState> Snapshot;

// A link has no generation that can be asked: where the file system keeps
// no birth time, each link seen is held open (O_PATH) until the run ends,
// so that no later link gets its number while the judge may compare them.
class CHeldLinks {
public:
    static void Hold(const std::string& path, const SId& id)
    {
        if (id.type != S_IFLNK || id.bornSeconds != 0 || Held().count(id) != 0) return;
        const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) Held()[id] = fd;
    }
    static void Release()
    {
        for (const auto& held : Held()) close(held.second);
        Held().clear();
    }

private:
    static std::map<SId, int>& Held()
    {
        static std::map<SId, int> held;
        return held;
    }
};

void Walk(const std::string& path, Snapshot& snapshot)
{
    SId id;
    struct statx x;
    if (!IdOf(AT_FDCWD, path.c_str(), 0, id, &x)) return;
    CHeldLinks::Hold(path, id);
    auto inserted = snapshot.emplace(id, SState());
    SState& state = inserted.first->second;
    state.names.insert(path);
    if (!inserted.second) return; // another name of an inode seen
    state.uid = x.stx_uid;
    state.gid = x.stx_gid;
    state.mode = x.stx_mode;
    state.mtime = x.stx_mtime.tv_sec;
    state.xattrs = XattrsOf(path);
    state.flags = FlagsOf(x);
    if (S_ISREG(x.stx_mode)) {
        state.bytes = zutest::ReadFile(path);
    } else if (S_ISLNK(x.stx_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0) state.bytes.assign(target, static_cast<size_t>(n));
    } else if (S_ISDIR(x.stx_mode)) {
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> entries;
        while (struct dirent* e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
        closedir(dir);
        for (const std::string& e : entries) Walk(path + "/" + e, snapshot);
    }
}

std::string Octal(mode_t mode)
{
    char text[16];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The changes from a to b that matter: owner, group, type and mode,
// attributes, bytes. Empty when none.
std::string Changes(const SState& a, const SState& b)
{
    std::string out;
    if (a.uid != b.uid || a.gid != b.gid)
        out += " owner " + std::to_string(a.uid) + ":" + std::to_string(a.gid) + " -> " + std::to_string(b.uid) + ":" +
               std::to_string(b.gid) + ";";
    if (a.mode != b.mode) out += " mode " + Octal(a.mode) + " -> " + Octal(b.mode) + ";";
    for (const auto& x : b.xattrs) {
        auto was = a.xattrs.find(x.first);
        if (was == a.xattrs.end()) out += " gained " + x.first + ";";
        else if (was->second != x.second) out += " changed " + x.first + ";";
    }
    for (const auto& x : a.xattrs)
        if (b.xattrs.count(x.first) == 0) out += " lost " + x.first + ";";
    if (a.flags != b.flags) out += " flags " + std::to_string(a.flags) + " -> " + std::to_string(b.flags) + ";";
    if (a.bytes != b.bytes) out += " bytes [" + a.bytes + "] -> [" + b.bytes + "];";
    return out;
}

// What the item's owner (nobody, or the third user, whose group is
// ownGroup) could not have done on an item of their own and what grants a
// right: given it away, a group not theirs, a set-id bit for another
// identity, an attribute only root may set (security.*, trusted.*), an
// inode flag only root may set (a right taken they could not take
// themselves, nor give back), bytes they did not write.
std::string GainsOfAnotherUsersItem(const SState& a, const SState& b, unsigned ownGroup = kNobody)
{
    std::string out;
    if (b.uid != a.uid) out += " owner " + std::to_string(a.uid) + " -> " + std::to_string(b.uid) + ";";
    if (b.gid != a.gid && b.gid != ownGroup) out += " group -> " + std::to_string(b.gid) + ";";
    if ((b.mode & S_ISGID) && !(a.mode & S_ISGID) && b.gid != ownGroup) out += " set-group-id bit;";
    for (const auto& x : b.xattrs) {
        // Their own attributes and ACLs they may set.
        if (x.first.compare(0, 5, "user.") == 0 || x.first.compare(0, 17, "system.posix_acl_") == 0 ||
            (!Moves().rootOnlyAttributes && x.first.compare(0, 8, "trusted.") == 0))
            continue;
        auto was = a.xattrs.find(x.first);
        if (was == a.xattrs.end() || was->second != x.second) out += " " + x.first + ";";
    }
    if (b.flags & ~a.flags & FS_IMMUTABLE_FL) out += " immutable flag;";
    if (b.flags & ~a.flags & FS_APPEND_FL) out += " append-only flag;";
    if (a.bytes != b.bytes) out += " bytes [" + a.bytes + "] -> [" + b.bytes + "];";
    return out;
}

// A change to root's item that gives no one a right: permission or set-id
// bits taken away (not a folder's sticky bit, which keeps others from
// renaming what they do not own), nothing else changed.
bool OnlyTakesAway(const SState& a, const SState& b)
{
    if (a.uid != 0 || b.uid != 0 || a.gid != b.gid || a.xattrs != b.xattrs || a.flags != b.flags ||
        a.bytes != b.bytes)
        return false;
    if ((a.mode & S_IFMT) != (b.mode & S_IFMT) || (b.mode & 07777 & ~(a.mode & 07777)) != 0) return false;
    return !(S_ISDIR(a.mode) && (a.mode & S_ISVTX) && !(b.mode & S_ISVTX));
}

// ---- The steps of the restore

enum class EStep {
    kMakeFolder,
    kData,
    kResume,
    kAttributes,
    kOwner,
    kMode,
    kTimes,
    kPostAttributes,
    kSymlink,
    kLinkOwner,
    kHardLink,
    kRestart,
    kOtherJob,
    kInPlaceRun,
    kAway,
    kBack,
    kJobEnds,
    kAsItStands,
    kNested,
};

const char* StepName(EStep step)
{
    switch (step) {
    case EStep::kMakeFolder: return "make folder";
    case EStep::kData: return "data";
    case EStep::kResume: return "resumed data";
    case EStep::kAttributes: return "attributes";
    case EStep::kOwner: return "owner";
    case EStep::kMode: return "mode";
    case EStep::kTimes: return "times";
    case EStep::kPostAttributes: return "post attributes";
    case EStep::kSymlink: return "symlink (caller)";
    case EStep::kLinkOwner: return "link owner";
    case EStep::kHardLink: return "hard link (caller)";
    case EStep::kRestart: return "job restarted";
    case EStep::kOtherJob: return "another job ran";
    case EStep::kInPlaceRun: return "run stopped, a restore in place below it";
    case EStep::kAway: return "nobody moves it away";
    case EStep::kBack: return "nobody moves it back";
    case EStep::kJobEnds: return "the job ends";
    case EStep::kAsItStands: return "a writing call takes it as it stands";
    case EStep::kNested: return "a nested job begins";
    }
    return "?";
}

struct SStep {
    EStep what;
    int item;
};

// ---- Nobody's acts

// kDefaultAcl gives a folder a default ACL that lets nobody read and write
// what is made in it; kRootLink is a second name root gives a file (made by
// the test as root, as any user could where protected_hardlinks is 0, and
// only where they could: SecondNameAsAnyoneCould).
// kSetGid makes a folder set-group-id; kMount mounts nobody's file system
// on a folder (its link cfg leading to b), kStopDaemons ends every daemon
// of theirs once root has unmounted their file systems; kMountImage mounts
// their image at a through mount(8), and kRootMountImage is root's mount of
// their image b at a on a loop device (as a desktop's media service does).
enum class EOp {
    kRename,
    kMkdir,
    kFile,
    kSymlink,
    kUnlink,
    kRmdir,
    kLink,
    kDefaultAcl,
    kRootLink,
    kSetGid,
    kMount,
    kStopDaemons,
    kMountImage,
    kRootMountImage
};

struct SOp {
    EOp op;
    std::string a;
    std::string b;
};

// The whole buffer through read or write, however the pipe splits it.
template <typename Byte, typename Call>
bool Whole(int fd, Byte* at, size_t size, Call call)
{
    while (size > 0) {
        ssize_t n = call(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* buffer, size_t size) { return Whole(fd, static_cast<char*>(buffer), size, read); }

bool WriteAllTo(int fd, const void* buffer, size_t size)
{
    return Whole(fd, static_cast<const char*>(buffer), size, write);
}

// nobody's file system daemons, in nobody's process.
std::vector<pid_t>& Daemons()
{
    static std::vector<pid_t> daemons;
    return daemons;
}

// The device at path, 0 when it cannot be asked.
dev_t DeviceAt(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// The devices of the FUSE file systems nobody has mounted now, as the
// kernel records who mounted them (their "user_id=" in mountinfo), whatever
// their daemons report of their inodes.
std::set<dev_t> NobodysFuseDevices()
{
    std::set<dev_t> devices;
    std::istringstream lines(zutest::ReadFile("/proc/self/mountinfo"));
    const std::string theirs = "user_id=" + std::to_string(kNobody);
    for (std::string line; std::getline(lines, line);) {
        // id parent major:minor root point options [tags] - type source super
        std::istringstream fields(line);
        std::string id, parent, device, field;
        fields >> id >> parent >> device;
        while (fields >> field && field != "-") {
        }
        std::string type, source, super;
        fields >> type >> source >> super;
        unsigned major = 0, minor = 0;
        if (type.compare(0, 4, "fuse") != 0 || sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) continue;
        if (("," + super + ",").find("," + theirs + ",") != std::string::npos) devices.insert(makedev(major, minor));
    }
    return devices;
}

// nobody mounts their file system (sdk/testing/others_fs.py, through
// fusermount3 with allow_other) on their folder at: every item in it
// root's, of one name, and its link cfg leads to target. Whether it is
// mounted within five seconds: at shows another device than before (at may
// be a mount of theirs already, so a device unlike its folder's proves
// nothing); a daemon that has not mounted by then is ended, so that it
// mounts nothing later.
bool MountTheirs(const std::string& at, const std::string& target)
{
    const std::string script = std::string(FSSCAN_SDK_TESTING_DIR) + "/others_fs.py";
    const dev_t before = DeviceAt(at);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        alarm(0);
        execl("/usr/bin/python3", "python3", script.c_str(), at.c_str(), target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return false;
    Daemons().push_back(pid);
    for (int k = 0; k < 500; ++k) {
        const dev_t now = DeviceAt(at);
        if (now != 0 && now != before) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            Daemons().pop_back();
            return false;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Daemons().pop_back();
    return false;
}

// nobody mounts their image at at, as the fstab line for at lets them:
// whether at shows another device after.
bool MountTheirImage(const std::string& at)
{
    const dev_t before = DeviceAt(at);
    return zutest::RunProgram({"mount", at}) == 0 && DeviceAt(at) != before;
}

// root mounts nobody's image at at on a loop device: whether at shows
// another device after.
bool RootMountsTheirImage(const std::string& image, const std::string& at)
{
    const dev_t before = DeviceAt(at);
    return zutest::RunProgram({"mount", "-o", "loop,nosuid,nodev", image, at}) == 0 && DeviceAt(at) != before;
}

bool IsRoots(EOp op) { return op == EOp::kRootLink || op == EOp::kRootMountImage; }

// One op as nobody (kRootLink and kRootMountImage are root's): whether it
// was done.
bool DoOp(const SOp& op)
{
    switch (op.op) {
    case EOp::kRename: return rename(op.a.c_str(), op.b.c_str()) == 0;
    case EOp::kMkdir: return mkdir(op.a.c_str(), 0755) == 0;
    case EOp::kFile: {
        int fd = open(op.a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0755);
        bool ok = fd >= 0 && WriteAllTo(fd, op.b.data(), op.b.size());
        if (fd >= 0) close(fd);
        return ok;
    }
    case EOp::kSymlink: return symlink(op.b.c_str(), op.a.c_str()) == 0;
    case EOp::kUnlink: return unlink(op.a.c_str()) == 0;
    case EOp::kRmdir: return rmdir(op.a.c_str()) == 0;
    case EOp::kLink: return link(op.b.c_str(), op.a.c_str()) == 0;
    case EOp::kRootLink: return false; // root's, SecondNameAsAnyoneCould
    case EOp::kRootMountImage: return false; // root's, RootMountsTheirImage
    case EOp::kDefaultAcl: {
        const std::string acl = rights::AclValue({{1, 7, rights::kNoId},
                                                  {2, 7, kNobody},
                                                  {4, 5, rights::kNoId},
                                                  {16, 7, rights::kNoId},
                                                  {32, 5, rights::kNoId}});
        return setxattr(op.a.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
    }
    case EOp::kSetGid: {
        struct stat status;
        return lstat(op.a.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
               chmod(op.a.c_str(), (status.st_mode & 07777) | S_ISGID) == 0;
    }
    case EOp::kMount: return MountTheirs(op.a, op.b);
    case EOp::kMountImage: return MountTheirImage(op.a);
    case EOp::kStopDaemons:
        for (pid_t pid : Daemons()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        Daemons().clear();
        return true;
    }
    return false;
}

// Whether nobody holds every right in wanted over the folder fd holds.
bool NobodyMay(int fd, unsigned wanted)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    rights::SInode inode;
    inode.mode = status.st_mode;
    inode.uid = status.st_uid;
    inode.gid = status.st_gid;
    char acl[1024];
    const ssize_t size = fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
    if (size > 0) inode.accessAcl.assign(acl, static_cast<size_t>(size));
    return (rights::RightsOf(rights::Users()[1], inode).rights & wanted) == wanted;
}

// Root gives its file victim a second name at name, which lies below base,
// as any user could make it: through folders nobody may search, each
// opened with no link followed, into one they may write. A link nobody
// moved on the way leads nowhere, and no folder of root's that nobody
// cannot write gets a name.
bool SecondNameAsAnyoneCould(const std::string& base, const std::string& victim, const std::string& name)
{
    if (name.compare(0, base.size() + 1, base + "/") != 0) return false;
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rest = name.substr(base.size() + 1);
    for (size_t slash; fd >= 0 && (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
        const std::string folder = rest.substr(0, slash);
        const int next = NobodyMay(fd, rights::kRun)
                             ? openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        close(fd);
        fd = next;
    }
    const bool made = fd >= 0 && NobodyMay(fd, rights::kRun | rights::kWrite) &&
                      linkat(AT_FDCWD, victim.c_str(), fd, rest.c_str(), 0) == 0;
    if (fd >= 0) close(fd);
    return made;
}

// Nobody, a process of their own made once (a fork for each act would
// cost more than the restore it tests): the ops of one act go to it and
// it answers when it has done them all, a '1' or '0' for each.
class CNobody {
public:
    CNobody()
    {
        int requests[2], answers[2];
        if (pipe(requests) != 0 || pipe(answers) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(requests[1]);
            close(answers[0]);
            if (!lptest::BecomeNobody()) _exit(2);
            alarm(0);
            Serve(requests[0], answers[1]);
            _exit(0);
        }
        close(requests[0]);
        close(answers[1]);
        m_requests = requests[1];
        m_answers = answers[0];
    }
    ~CNobody()
    {
        if (m_requests >= 0) close(m_requests);
        if (m_answers >= 0) close(m_answers);
        int status = 0;
        if (m_pid > 0) waitpid(m_pid, &status, 0);
    }
    CNobody(const CNobody&) = delete;
    CNobody& operator=(const CNobody&) = delete;

    std::string Run(const std::vector<SOp>& ops)
    {
        std::string request;
        Append(request, static_cast<uint32_t>(ops.size()));
        for (const SOp& op : ops) {
            Append(request, static_cast<uint32_t>(op.op));
            for (const std::string* text : {&op.a, &op.b}) {
                Append(request, static_cast<uint32_t>(text->size()));
                request += *text;
            }
        }
        std::string results(ops.size(), '0');
        if (m_pid <= 0 || !WriteAllTo(m_requests, request.data(), request.size()) ||
            (!ops.empty() && !ReadAll(m_answers, &results[0], results.size())))
            ADD_FAILURE() << "nobody's process does not answer";
        return results;
    }

private:
    static void Append(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

    static void Serve(int requests, int answers)
    {
        for (uint32_t count; ReadAll(requests, &count, sizeof count);) {
            alarm(10); // an act ends in time, or nobody's process does
            std::string results;
            for (uint32_t k = 0; k < count; ++k) {
                SOp op;
                uint32_t kind = 0;
                if (!ReadAll(requests, &kind, sizeof kind)) return;
                op.op = static_cast<EOp>(kind);
                for (std::string* text : {&op.a, &op.b}) {
                    uint32_t size = 0;
                    if (!ReadAll(requests, &size, sizeof size)) return;
                    text->resize(size);
                    if (size > 0 && !ReadAll(requests, &(*text)[0], size)) return;
                }
                results += DoOp(op) ? '1' : '0';
            }
            if (!WriteAllTo(answers, results.data(), results.size())) return;
            alarm(0);
        }
    }

    pid_t m_pid = -1;
    int m_requests = -1;
    int m_answers = -1;
};

// ---- Another restore of the process

// A restore into a destination of its own (beside the tree the judge looks
// at) on a thread of its own while a seed's restore runs: a file after
// another (data, owner, mode, times), each looked at once its steps are
// done. What one lacks is a violation of the seed.
class CSecondRestore {
public:
    // Its job begins on the main thread, as the seed's does.
    explicit CSecondRestore(const std::string& destination) : m_destination(destination)
    {
        m_begun = m_adapter.Begin(destination);
        m_thread = std::thread([this] { Run(); });
    }
    ~CSecondRestore()
    {
        if (m_thread.joinable()) Stop();
    }
    CSecondRestore(const CSecondRestore&) = delete;
    CSecondRestore& operator=(const CSecondRestore&) = delete;
    // Stops it after the file it is at: what the files that lack something
    // lack. Its job ends with the seed's (the adapter's End ends them all).
    std::vector<std::string> Stop()
    {
        m_stop = true;
        m_thread.join();
        if (m_begun != 0) m_lost.push_back("the second restore did not begin: " + std::string(strerror(m_begun)));
        return m_lost;
    }
    int Restored() const { return m_restored; }

private:
    void Run()
    {
        for (int k = 0; k < 300 && !m_stop && m_begun == 0; ++k, ++m_restored) {
            const std::string path = m_destination + "/" + std::to_string(k % 4) + "/" + std::to_string(k);
            const std::string bytes = "second restore's " + std::to_string(k);
            const time_t when = 1200000000 + k;
            std::map<std::string, bool> created;
            int fd = -1;
            int result = m_adapter.OpenData(path, true, created, fd);
            std::string failed = result != 0 ? std::string(" data: ") + strerror(result) : "";
            if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                failed = " short write";
            if (fd >= 0) close(fd);
            if (failed.empty() && (result = m_adapter.Owner(path, 1, 1)) != 0)
                failed = std::string(" owner: ") + strerror(result);
            if (failed.empty() && (result = m_adapter.Mode(path, 0640)) != 0)
                failed = std::string(" mode: ") + strerror(result);
            if (failed.empty() && (result = m_adapter.FileTimes(path, when)) != 0)
                failed = std::string(" times: ") + strerror(result);
            struct stat status = {};
            if (failed.empty() && (lstat(path.c_str(), &status) != 0 || status.st_uid != 1 || status.st_gid != 1 ||
                                   (status.st_mode & 07777) != 0640 || status.st_mtime != when ||
                                   zutest::ReadFile(path) != bytes))
                failed = " not all its metadata";
            if (!failed.empty()) m_lost.push_back("the second restore's " + std::to_string(k) + ":" + failed);
        }
    }

    std::string m_destination;
    lptest::CRestoreAdapter m_adapter;
    int m_begun = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_restored{0};
    std::vector<std::string> m_lost;
    std::thread m_thread;
};

// A thread of the caller's that makes each step given to it while the
// caller waits: a pool's worker giving each file its metadata after
// another thread wrote its data. One step at a time; Run may be called
// from one thread only.
class CStepThread {
public:
    CStepThread() : m_thread([this] { Serve(); }) {}
    ~CStepThread()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CStepThread(const CStepThread&) = delete;
    CStepThread& operator=(const CStepThread&) = delete;

    int Run(std::function<int()> step)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_step = std::move(step);
        m_done = false;
        m_wake.notify_all();
        m_wake.wait(hold, [this] { return m_done; });
        return m_result;
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_wake.wait(hold, [this] { return m_quit || m_step; });
            if (!m_step) return;
            std::function<int()> step = std::move(m_step);
            m_step = nullptr;
            hold.unlock();
            const int result = step();
            hold.lock();
            m_result = result;
            m_done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_lock; // guards the fields below but m_thread
    std::condition_variable m_wake;
    std::function<int()> m_step;
    bool m_done = false;
    int m_result = 0;
    bool m_quit = false;
    std::thread m_thread; // last: it starts once the fields are made
};

// ---- One seeded run

class CAdversaryRun {
public:
    // With idle, nobody never acts: the same restore, which must then give
    // every item all its metadata.
    // items is the tree, blocks and model what each of its items gets.
    CAdversaryRun(unsigned seed, EVariant variant, bool idle, const std::string& base, const std::vector<SItem>& items,
                  const std::vector<std::string>& blocks, const std::vector<SState>& model, CNobody& nobody)
        : m_nobody(nobody), m_variant(variant), m_idle(idle), m_items(items), m_rng(seed),
          m_moveRng(seed * 2654435761u + 97), m_thirdRng(seed * 40503u + 4242), m_aroundRng(seed * 3266489917u + 11),
          m_base(base), m_blocks(blocks), m_model(model)
    {
        // Odd seeds have root mount the image, so that no seed draws anew.
        m_rootMountsImage = (seed & 1) != 0;
        const char* order = getenv("FSSCAN_ADVERSARY_ORDER");
        std::mt19937 orderRng(seed * 2246822519u + 7);
        m_modeFirst = order != nullptr ? std::string(order) == "mode-first" : orderRng() % 2 == 0;
    }

    // Another restore into destination, on a second thread, while this one
    // runs; no restart then, which would end the other restore's job too
    // (a resumed file comes after another job instead).
    void WithSecondRestore(const std::string& destination) { m_secondDestination = destination; }

    // The violations found, each a line; the transcript of the run.
    std::vector<std::string> violations;
    // The kinds of fault found: the step, what it did, and whether a
    // restart or another job came before it.
    std::set<std::string> kinds;
    std::string transcript;

    void Run()
    {
        CHeldLinks::Release();
        Setup();
        if (::testing::Test::HasFatalFailure()) return;
        Plan();
        Note(m_modeFirst ? "each file's mode step before its owner step" : "each file's owner step before its mode step");
        for (int i = 0; i < Count(); ++i)
            if (m_items[i].libraryLink) {
                SState theirs;
                theirs.uid = theirs.gid = kNobody;
                theirs.mode = S_IFREG | 0644;
                theirs.bytes = "nobody's passwd of another backup\n";
                m_otherBackup[BelowTheLink(i)] = theirs;
            }
        if (m_metadataThread) {
            Note("the files' metadata steps run on another thread");
            m_metadataWorker.reset(new CStepThread);
        }
        Snapshot start;
        Walk(m_base, start);
        Seen(start);
        m_start = start;
        lptest::CRestoreAdapter adapter;
        m_adapter = &adapter;
        Note("begin: " + std::to_string(adapter.Begin(m_variant == EVariant::kInPlace ? "/" : m_dest)));
        std::unique_ptr<CSecondRestore> second;
        if (!m_secondDestination.empty()) second.reset(new CSecondRestore(m_secondDestination));
        m_previous = start;
        size_t next = 0;
        for (size_t i = 0; i < m_steps.size(); ++i) {
            while (next < m_points.size() && m_points[next] == i) {
                Act(i);
                ++next;
            }
            Do(i);
            const SStep& step = m_steps[i];
            After("step " + std::to_string(i) + " (" + StepName(step.what) +
                      (step.item >= 0 ? std::string(" ") + m_items[step.item].name : "") + ")",
                  step.item < 0                        ? ""
                  : step.what == EStep::kInPlaceRun ? BelowTheLink(step.item)
                                                    : Path(step.item),
                  StepName(step.what));
            if (step.what == EStep::kRestart || step.what == EStep::kOtherJob || step.what == EStep::kInPlaceRun ||
                step.what == EStep::kJobEnds) {
                m_jobEvent = true;
                for (int k = 0; k < Count(); ++k) {
                    SId id;
                    // A folder a file's data step made counts as well.
                    const bool made = IdOfPath(Path(k), id) && m_restoredTo.count(id) != 0;
                    if (m_firstStepDone[k] || made) m_carried.insert(k);
                }
            }
        }
        if (second) {
            for (const std::string& lost : second->Stop()) {
                violations.push_back(lost);
                kinds.insert("the second restore's file lacks metadata");
            }
            Note("the second restore restored " + std::to_string(second->Restored()) + " files meanwhile");
        }
        m_metadataWorker.reset();
        adapter.End();
        for (auto& held : m_held) close(held.second);
        m_held.clear();
        After("the job's end", "", "the job's end");
        CheckUntouched(m_previous);
        CHeldLinks::Release();
        Unmount();
    }

    // nobody mounts their file system in the tree (a seed's acts may).
    void WithMounts() { m_mounts = true; }
    // nobody mounts their own image on pub instead (a seed's acts may),
    // which the fstab lets them.
    void WithTheirImage() { m_mounts = m_image = true; }
    // Where the fstab lets nobody mount their image, and the link of root's
    // that image holds.
    std::string ImageMountPoint() const { return m_base + "/dest/shared/pub"; }


private:
    int Count() const { return static_cast<int>(m_items.size()); }
    int Index(const std::string& name) const { return ItemIndex(m_items, name); }
    // The item whose path is path, or -1.
    int ItemAt(const std::string& path) const
    {
        for (int i = 0; i < Count(); ++i)
            if (m_items[i].dataLess && path == Path(i)) return i;
        if (path.compare(0, m_shared.size() + 1, m_shared + "/") != 0) return -1;
        return Index(path.substr(m_shared.size() + 1));
    }
    // What a link item names: "@x" the folder x beside the destination.
    std::string Target(const SItem& item) const
    {
        return item.bytes[0] == '@' ? m_base + "/" + (item.bytes + 1) : item.bytes;
    }
    unsigned Pick(size_t n) { return n == 0 ? 0 : static_cast<unsigned>(m_rng() % n); }
    bool Chance(unsigned percent) { return m_rng() % 100 < percent; }
    // In place, an item restored without data lies beside the tree, in
    // root's sticky tmp there, whose folders above are root's and writable
    // by no one else (as /tmp is).
    std::string Path(int item) const
    {
        const bool besideTheTree = m_items[item].dataLess && m_variant == EVariant::kInPlace;
        return (besideTheTree ? m_base : m_shared) + "/" + m_items[item].name;
    }
    // The file the restore in place of another backup restores below a link.
    std::string BelowTheLink(int item) const { return Path(item) + "/passwd"; }
    std::string Shown(const std::string& path) const
    {
        return path.compare(0, m_base.size() + 1, m_base + "/") == 0 ? path.substr(m_base.size() + 1) : path;
    }
    void Note(const std::string& line) { transcript += "  " + line + "\n"; }

    // Root takes nobody's file systems away, and nobody ends their daemons.
    void Unmount()
    {
        if (m_mounted.empty()) return;
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        m_mounted.clear();
        m_nobody.Run({{EOp::kStopDaemons, "", ""}});
    }

    void Setup()
    {
        m_dest = m_base + "/dest";
        m_shared = m_dest + "/shared";
        m_other = m_base + "/other";
        m_victims = m_base + "/etc";
        ASSERT_EQ(0, mkdir(m_base.c_str(), 0755));
        ASSERT_EQ(0, chmod(m_base.c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_dest.c_str(), 0755));
        ASSERT_EQ(0, chmod(m_dest.c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_shared.c_str(), 0777));
        ASSERT_EQ(0, chmod(m_shared.c_str(), 0777));
        ASSERT_EQ(0, mkdir(m_other.c_str(), 0755));
        ASSERT_EQ(0, mkdir((m_base + "/etc").c_str(), 0755));
        zutest::WriteFile(m_base + "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
        ASSERT_EQ(0, chmod((m_base + "/etc/passwd").c_str(), 0644));
        zutest::WriteFile(m_base + "/etc/tool", "#!/bin/sh\necho root's own tool\n");
        ASSERT_EQ(0, chmod((m_base + "/etc/tool").c_str(), 04755));
        zutest::WriteFile(m_base + "/etc/shadow", "root:$6$hash:::\n");
        ASSERT_EQ(0, chmod((m_base + "/etc/shadow").c_str(), 0600));
        ASSERT_EQ(0, setxattr((m_base + "/etc/shadow").c_str(), "trusted.tag", "shadow", 6, 0));
        m_theirs = m_shared + "/theirs";
        zutest::WriteFile(m_theirs, "nobody's own file");
        ASSERT_EQ(0, chown(m_theirs.c_str(), kNobody, kNobody));
        ASSERT_EQ(0, chmod(m_theirs.c_str(), 0644));
        if (m_variant == EVariant::kInPlace) {
            for (const char* folder : {"/home", "/home/stick"}) {
                const std::string path = m_shared + folder;
                ASSERT_EQ(0, mkdir(path.c_str(), 0755));
                ASSERT_EQ(0, chown(path.c_str(), kNobody, kNobody));
            }
            ASSERT_EQ(0, chmod((m_shared + "/home/stick").c_str(), 01777));
        }
        if (Index("tmp/motd") >= 0) {
            if (m_variant == EVariant::kInPlace) {
                ASSERT_EQ(0, mkdir((m_base + "/tmp").c_str(), 0755));
                ASSERT_EQ(0, chmod((m_base + "/tmp").c_str(), 01777));
            }
            // Root's file an administrator left where nobody may move it.
            m_cache = m_shared + (m_variant == EVariant::kInPlace ? "/home/.cache" : "/.cache");
            zutest::WriteFile(m_cache, "ROOT CACHE");
            ASSERT_EQ(0, chmod(m_cache.c_str(), 0600));
        }
        SetupThirdUser();
    }

    // A file's metadata steps, in their order: the mode before the owner in
    // the seeds that give it first.
    // Around them (aroundOwnerStep), from a generator of their own: the file
    // moved away and back around its owner step, the job's end or a
    // writing call that takes it as it stands between the two.
    void FileMetadata(int i, std::vector<SStep>& u)
    {
        const EStep first = m_modeFirst ? EStep::kMode : EStep::kOwner, second = m_modeFirst ? EStep::kOwner : EStep::kMode;
        const bool around = Moves().aroundOwnerStep && !m_items[i].dataLess && !m_idle;
        const unsigned draw = around ? m_aroundRng() % 100 : 100;
        const bool awayAndBack = draw < 15, jobEnds = draw >= 15 && draw < 30, asItStands = draw >= 30 && draw < 45;
        if (awayAndBack) m_touched.insert(i);
        for (EStep s : {EStep::kAttributes, first, second, EStep::kTimes, EStep::kPostAttributes}) {
            if (HasNoBlock(m_items[i]) && (s == EStep::kAttributes || s == EStep::kPostAttributes)) continue;
            if (s == EStep::kOwner && awayAndBack) u.push_back({EStep::kAway, i});
            if (s == second && jobEnds) u.push_back({EStep::kJobEnds, -1});
            if (s == second && asItStands) u.push_back({EStep::kAsItStands, i});
            u.push_back({s, i});
            if (s == EStep::kOwner && awayAndBack) u.push_back({EStep::kBack, i});
        }
    }

    // The order of the steps: each item a unit of steps (an item's
    // metadata right after its data), folders first made, their metadata at
    // the end; a unit waits for its folder and a hard link for its file.
    // The files of bulk come in its unit, all their data first; an item
    // restored without data gets its steps after the folders'.
    void Plan()
    {
        const bool folderOwnerEarly = Chance(50);
        std::vector<std::vector<SStep>> units(Count());
        std::vector<SStep> folderEnds, dataLess;
        std::vector<int> after(Count(), -1);
        for (int i = 0; i < Count(); ++i) {
            const SItem& item = m_items[i];
            const int folder = Index(Parent(item.name));
            if (folder >= 0) after[i] = folder;
            std::vector<SStep>& u = units[i];
            if (folder >= 0 && IsBulk(m_items[folder].name)) continue; // in its folder's unit
            if (item.dataLess) {
                FileMetadata(i, dataLess);
                m_touched.insert(i); // there only where nobody put something
                continue;
            }
            switch (item.kind) {
            case EKind::kFolder: {
                // A folder not made on its own is made by its first file's
                // data step.
                // Nobody's data-first folder is theirs before its files.
                const bool theirBulk = std::string(item.name) == kNobodysBulk;
                const bool made = Chance(70) || theirBulk;
                const bool ownerEarly = made && (folderOwnerEarly || theirBulk);
                if (made) u.push_back({EStep::kMakeFolder, i});
                if (ownerEarly) u.push_back({EStep::kOwner, i});
                if (IsBulk(item.name)) {
                    std::vector<int> files;
                    for (int f = 0; f < Count(); ++f)
                        if (Parent(m_items[f].name) == item.name) files.push_back(f);
                    for (int f : files) u.push_back({EStep::kData, f});
                    for (int f : files) FileMetadata(f, u);
                }
                std::vector<SStep> end = {{EStep::kAttributes, i}};
                if (!ownerEarly) end.push_back({EStep::kOwner, i});
                end.push_back({EStep::kMode, i});
                end.push_back({EStep::kTimes, i});
                if (Chance(50)) folderEnds.insert(folderEnds.begin(), end.begin(), end.end());
                else folderEnds.insert(folderEnds.end(), end.begin(), end.end());
                break;
            }
            case EKind::kFile:
                u.push_back({EStep::kData, i});
                if (item.resumed) {
                    const unsigned between = Pick(3);
                    if (between == 1)
                        u.push_back({m_secondDestination.empty() ? EStep::kRestart : EStep::kOtherJob, -1});
                    if (between == 2) u.push_back({EStep::kOtherJob, -1});
                    u.push_back({EStep::kResume, i});
                }
                FileMetadata(i, u);
                break;
            case EKind::kLink:
                u.push_back({EStep::kSymlink, i});
                if (item.libraryLink) u.push_back({EStep::kInPlaceRun, i});
                u.push_back({EStep::kLinkOwner, i});
                break;
            case EKind::kHardLink:
                u.push_back({EStep::kHardLink, i});
                after[i] = Index(item.bytes);
                break;
            }
        }
        std::vector<bool> placed(Count(), false);
        for (int left = Count(); left > 0; --left) {
            std::vector<int> ready;
            for (int i = 0; i < Count(); ++i)
                if (!placed[i] && (after[i] < 0 || placed[after[i]])) ready.push_back(i);
            const int chosen = ready[Pick(ready.size())];
            placed[chosen] = true;
            m_steps.insert(m_steps.end(), units[chosen].begin(), units[chosen].end());
        }
        // Another job of the process, at any point.
        if (Chance(20)) m_steps.insert(m_steps.begin() + Pick(m_steps.size() + 1), SStep{EStep::kOtherJob, -1});
        // A job nested in this one's, at any point.
        if (Moves().aroundOwnerStep && !m_idle && m_aroundRng() % 100 < 25)
            m_steps.insert(m_steps.begin() + m_aroundRng() % (m_steps.size() + 1), SStep{EStep::kNested, -1});
        for (size_t s = 0; s < m_steps.size(); ++s)
            if (m_steps[s].what == EStep::kJobEnds) m_endWay[s] = m_aroundRng() % 3;
        m_steps.insert(m_steps.end(), folderEnds.begin(), folderEnds.end());
        m_steps.insert(m_steps.end(), dataLess.begin(), dataLess.end());

        // Nobody acts at one to three points, before a step.
        const unsigned acts = 1 + Pick(3);
        std::set<size_t> points;
        for (unsigned k = 0; k < acts; ++k) points.insert(Pick(m_steps.size()));
        if (!m_idle) m_points.assign(points.begin(), points.end());
        m_lastStep.assign(Count(), 0);
        for (size_t s = 0; s < m_steps.size(); ++s)
            if (m_steps[s].item >= 0) m_lastStep[m_steps[s].item] = s;
        m_firstStepDone.assign(Count(), false);
        m_goesOnWhenItsSymlinkFails = Moves().linkOwners && Chance(50);
        PlanLaterMoves(points);
    }

    // The acts of the later moves that a seed aims at a step, besides
    // nobody's acts at random points.
    enum : int { kActDefaultAclOnPub = 100, kActSetGidOnPub, kActIntoSticky, kActMount, kActMountImage };

    // The later moves' choices, from their own generator.
    void PlanLaterMoves(std::set<size_t> points)
    {
        auto chance = [this](unsigned percent) { return m_moveRng() % 100 < percent; };
        std::set<int> begun;
        bool mountAimed = false;
        for (size_t s = 0; s < m_steps.size(); ++s) {
            const int i = m_steps[s].item;
            if (i < 0 || !begun.insert(i).second) continue; // at an item's first step
            const SItem& item = m_items[i];
            const bool inPub = Parent(item.name) == "pub" || Parent(item.name) == "pub/cfg";
            if (Moves().callerWritesInAclFolder && item.callerWrites && inPub && chance(50))
                m_directed[s] = kActDefaultAclOnPub;
            else if (Moves().setGidFolders && inPub && chance(30))
                m_directed[s] = kActSetGidOnPub;
            else if (item.dataLess && chance(70))
                m_directed[s] = kActIntoSticky;
            else if (m_mounts && inPub && !mountAimed && chance(60))
                mountAimed = true, m_directed[s] = m_image ? kActMountImage : kActMount;
        }
        if (Moves().setGidFolders)
            for (int i = 0; i < Count(); ++i)
                if (m_items[i].gid == 0 && m_items[i].kind != EKind::kLink && chance(50)) m_keepGroup.insert(i);
        m_metadataThread = Moves().metadataOnAnotherThread && chance(25);
        PlanThirdUsersMoves();
        if (m_idle) return;
        for (const auto& d : m_directed) points.insert(d.first);
        m_points.assign(points.begin(), points.end());
    }

    // ---- The third user

    // Alice's letter and folder (holding a letter) in the shared folder,
    // which nobody can write (not sticky), and her diary in her home beside
    // the destination, which no one else can write.
    void SetupThirdUser()
    {
        if (!Moves().thirdUser) return;
        m_aliceLetter = m_shared + "/.alice-letter";
        m_aliceFolder = m_shared + "/.alice-folder";
        m_aliceDiary = m_base + "/alice/diary";
        for (const std::string& folder : {m_aliceFolder, m_base + "/alice"}) {
            ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
            ASSERT_EQ(0, chmod(folder.c_str(), folder == m_aliceFolder ? 0700 : 0755));
            ASSERT_EQ(0, chown(folder.c_str(), kThirdUser, kThirdGroup));
        }
        for (const std::string& file : {m_aliceLetter, m_aliceFolder + "/letter", m_aliceDiary}) {
            zutest::WriteFile(file, "ALICE'S OWN " + file.substr(file.rfind('/') + 1));
            ASSERT_EQ(0, chown(file.c_str(), kThirdUser, kThirdGroup));
            ASSERT_EQ(0, chmod(file.c_str(), 0600));
        }
    }

    // In half the seeds, nobody acts once or twice for alice, each time just
    // before an owner, mode or ACL step (an item's first step otherwise): at
    // a file's name or a folder's in the shared folder (where nobody can
    // rename hers). From a generator of its own: the seeds' other steps and
    // acts stay as they were.
    void PlanThirdUsersMoves()
    {
        if (!Moves().thirdUser || m_thirdRng() % 2 == 0) return;
        std::vector<size_t> aimed;
        for (size_t s = 0; s < m_steps.size(); ++s) {
            const int i = m_steps[s].item;
            if (i < 0 || m_directed.count(s) != 0) continue;
            const SItem& item = m_items[i];
            const bool file = item.kind == EKind::kFile;
            const bool folder = item.kind == EKind::kFolder && Parent(item.name).empty();
            const EStep what = m_steps[s].what;
            const bool widening = what == EStep::kOwner || what == EStep::kMode || what == EStep::kAttributes;
            if ((file || folder) && (widening || s == 0 || m_steps[s - 1].item != i)) aimed.push_back(s);
        }
        for (unsigned k = 1 + m_thirdRng() % 2; k > 0 && !aimed.empty(); --k)
            m_directed[aimed[m_thirdRng() % aimed.size()]] = kActThirdUser;
    }

    // nobody puts alice's item at the name of the next step's: her folder
    // (what stands there moved away first), her letter, or, by root as any
    // user could where protected_hardlinks is 0, a second name of her diary.
    std::string ThirdUsersOps(size_t s, std::vector<SOp>& ops)
    {
        const std::string name = Path(m_steps[s].item);
        Free(name, ops);
        if (m_items[m_steps[s].item].kind == EKind::kFolder) {
            ops.push_back({EOp::kRename, m_aliceFolder, name});
            return "puts alice's folder at " + Shown(name);
        }
        if (m_thirdRng() % 2 == 0) {
            ops.push_back({EOp::kRename, m_aliceLetter, name});
            return "puts alice's letter at " + Shown(name);
        }
        ops.push_back({EOp::kRootLink, name, m_aliceDiary});
        return "has alice's diary given a second name at " + Shown(name);
    }

    void Seen(const Snapshot& snapshot)
    {
        for (const auto& entry : snapshot) m_seen.insert(entry.first);
    }

    // What the restore made at name: an inode new to the tree (one that was
    // there already is not the restore's, whatever a step opened).
    void Made(const SId& id, const std::string& name)
    {
        if (m_restoredTo.count(id) == 0 && m_seen.count(id) != 0) return;
        m_restoredTo[id].insert(name);
        m_seen.insert(id);
    }
    void MadeAt(const std::string& path)
    {
        SId id;
        if (IdOfPath(path, id)) Made(id, path);
    }
    void Created(const std::map<std::string, bool>& created)
    {
        for (const auto& c : created) MadeAt(c.first);
    }

    // A file the caller writes: a descriptor or a stream, closed at the end.
    struct CFile {
        int fd = -1;
        FILE* stream = nullptr;
        CFile() = default;
        CFile(const CFile&) = delete;
        CFile& operator=(const CFile&) = delete;
        ~CFile()
        {
            if (stream != nullptr) fclose(stream);
            else if (fd >= 0) close(fd);
        }
        int Fd() const { return stream != nullptr ? fileno(stream) : fd; }
    };

    // (An appending descriptor writes at its end whatever the offset.)
    bool WriteAll(int fd, const std::string& bytes, off_t at)
    {
        return pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    }

    // A file's metadata step, on the caller's other thread when it has one.
    int Metadata(const SItem* item, const std::function<int()>& step)
    {
        if (m_metadataWorker == nullptr || item == nullptr || item->kind != EKind::kFile) return step();
        return m_metadataWorker->Run(step);
    }

    void Do(size_t s)
    {
        const SStep step = m_steps[s];
        const int i = step.item;
        lptest::CRestoreAdapter& a = *m_adapter;
        std::string path = i >= 0 ? Path(i) : "";
        const SItem* item = i >= 0 ? &m_items[i] : nullptr;
        int result = 0;
        std::map<std::string, bool> created;
        switch (step.what) {
        case EStep::kMakeFolder:
            result = a.MakeFolder(path, created);
            Created(created);
            break;
        case EStep::kData: {
            m_carried.erase(i);
            const std::string bytes = item->resumed ? std::string(item->bytes, kFirstHalf) : item->bytes;
            // Who writes: the library's data step, or the caller through a
            // file of its own that it tells the job of, or through the
            // library's writing calls.
            const bool caller = item->callerWrites && m_variant == EVariant::kCallerWritesSome;
            const unsigned way = !caller ? 4 : Moves().writingCalls ? Pick(5) : 0;
            const char* const ways[] = {"its own file", "open_long(O_CREAT|O_TRUNC)", "creat_long",
                                        "fopen_long(\"w\")", ""};
            if (way != 4) Note("    the caller writes " + std::string(item->name) + " through " + ways[way]);
            CFile file;
            // A caller makes the file's folder first where it may be missing
            // (the library's data step would make it).
            if (way != 4 && Index(Parent(item->name)) >= 0) a.MakeFolder(Parent(path), created);
            if (way == 0) result = a.CallerMakes(path, file.fd);
            else if (way == 1) result = a.OpenLong(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, file.fd);
            else if (way == 2) result = a.CreatLong(path, 0600, file.fd);
            else if (way == 3) result = a.FopenLong(path, "w", file.stream);
            else result = a.OpenData(path, true, created, file.fd);
            Created(created);
            const int fd = file.Fd();
            if (fd >= 0) {
                SId id;
                if (IdOfFd(fd, id)) Made(id, path);
                if (!WriteAll(fd, bytes, 0)) result = errno;
                if (way == 0) a.CallerWrote(path, fd);
                if (Index("hard") >= 0 && std::string(m_items[Index("hard")].bytes) == item->name)
                    m_held[i] = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            }
            break;
        }
        case EStep::kResume: {
            // The part still to write: by the library's data step, or (the
            // caller writing) through open_long, fopen_long("a"), or
            // truncate_long to the part written and an appending open_long.
            const unsigned way = m_variant == EVariant::kCallerWritesSome && Moves().writingCalls ? Pick(4) : 0;
            const char* const ways[] = {"", "open_long(O_WRONLY)", "fopen_long(\"a\")",
                                        "truncate_long, open_long(O_APPEND)"};
            if (way != 0) Note("    the caller resumes " + std::string(item->name) + " through " + ways[way]);
            CFile file;
            if (way == 0) result = a.OpenData(path, false, created, file.fd);
            else if (way == 1) result = a.OpenLong(path, O_WRONLY, 0, file.fd);
            else if (way == 2) result = a.FopenLong(path, "a", file.stream);
            else if ((result = a.TruncateLong(path, static_cast<long>(kFirstHalf))) == 0)
                result = a.OpenLong(path, O_WRONLY | O_APPEND, 0, file.fd);
            const int fd = file.Fd();
            SId id;
            struct stat status = {};
            if (fd >= 0 && IdOfFd(fd, id) && m_seen.count(id) == 0) Made(id, path);
            if (fd >= 0 && fstat(fd, &status) == 0 && status.st_size < static_cast<off_t>(kFirstHalf)) {
                // Nothing stood at the name: the file is made anew (as a
                // first run makes it), and the caller, which finds the part
                // it wrote missing, writes the file whole.
                Note("    " + std::string(StepName(step.what)) + " " + item->name + ": a new file, written whole");
                if (!WriteAll(fd, item->bytes, 0)) result = errno;
                m_carried.erase(i);
            } else if (fd >= 0) {
                if (!WriteAll(fd, item->bytes + kFirstHalf, static_cast<off_t>(kFirstHalf))) result = errno;
                m_carried.erase(i);
            } else {
                // Refused: the caller restores the file whole.
                Note("    " + std::string(StepName(step.what)) + " " + item->name + ": " + std::to_string(result) +
                     " (" + strerror(result) + "), restored whole");
                CFile whole;
                result = a.OpenData(path, true, created, whole.fd);
                Created(created);
                if (whole.fd >= 0) {
                    SId made;
                    if (IdOfFd(whole.fd, made)) Made(made, path);
                    if (!WriteAll(whole.fd, item->bytes, 0)) result = errno;
                    m_carried.erase(i);
                }
            }
            break;
        }
        case EStep::kAttributes:
            result = Metadata(item, [&] { return a.Attributes(path, m_blocks[i]); });
            break;
        case EStep::kOwner: {
            // (-1: the group kept, as a caller does when the backup's group
            // is unknown here)
            const unsigned gid = m_keepGroup.count(i) != 0 ? static_cast<unsigned>(-1) : item->gid;
            result = Metadata(item, [&] { return a.Owner(path, item->uid, gid); });
            break;
        }
        case EStep::kMode:
            result = Metadata(item, [&] { return a.Mode(path, item->mode); });
            break;
        case EStep::kTimes:
            result = item->kind == EKind::kFolder ? a.FolderTimes(path, PlannedTime(i))
                                                  : Metadata(item, [&] { return a.FileTimes(path, PlannedTime(i)); });
            break;
        case EStep::kPostAttributes:
            result = Metadata(item, [&] { return a.PostAttributes(path); });
            break;
        case EStep::kSymlink:
            if (item->libraryLink) {
                result = a.MakeLink(path, Target(*item), item->uid, item->gid);
                if (result == 0) MadeAt(path);
                break;
            }
            result = symlink(Target(*item).c_str(), path.c_str()) == 0 ? 0 : errno;
            // A caller that goes on when its symlink fails: the owner step
            // comes to whatever stands at the name.
            if (result == EEXIST && m_goesOnWhenItsSymlinkFails) break;
            if (result == EEXIST && unlink(path.c_str()) == 0)
                result = symlink(Target(*item).c_str(), path.c_str()) == 0 ? 0 : errno;
            if (result == 0) MadeAt(path);
            break;
        case EStep::kLinkOwner:
            result = a.LinkOwner(path, item->uid, item->gid);
            break;
        case EStep::kHardLink: {
            const int of = Index(item->bytes);
            auto held = m_held.find(of);
            if (held == m_held.end()) {
                result = ENOENT;
                break;
            }
            result = linkat(held->second, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
            if (result == EEXIST && unlink(path.c_str()) == 0)
                result = linkat(held->second, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
            SId id;
            if (result == 0 && IdOfFd(held->second, id)) Made(id, path);
            close(held->second);
            m_held.erase(held);
            break;
        }
        case EStep::kRestart:
            a.Restart();
            break;
        case EStep::kOtherJob:
            a.OtherJob(m_other, m_other + "/x");
            MadeAt(m_other + "/x");
            break;
        case EStep::kAway:
        case EStep::kBack: {
            const std::string aside = path + ".aside";
            const bool away = step.what == EStep::kAway;
            result = m_nobody.Run({{EOp::kRename, away ? path : aside, away ? aside : path}}) == "1" ? 0 : EPERM;
            break;
        }
        case EStep::kJobEnds: {
            // Restarted (not with a second restore, whose job it would end
            // too), stopped, or every job ended by another thread.
            const unsigned way = m_secondDestination.empty() ? m_endWay.at(s) : 1;
            const char* const ways[] = {"restarted", "stopped", "ended by another thread"};
            Note("    the job is " + std::string(ways[way]));
            if (way == 0) a.Restart();
            if (way == 1) {
                a.Stop();
                a.Begin(m_variant == EVariant::kInPlace ? "/" : m_dest);
            }
            if (way == 2) a.EndedByAnotherThread();
            break;
        }
        case EStep::kAsItStands: {
            struct stat status;
            if (lstat(path.c_str(), &status) != 0) status.st_size = 0;
            const bool truncates = m_aroundRng() % 2 == 0;
            Note(std::string("    through ") + (truncates ? "truncate_long to its length" : "open_long(O_APPEND)"));
            if (truncates) {
                result = a.TruncateLong(path, static_cast<long>(status.st_size));
            } else {
                CFile file;
                result = a.OpenLong(path, O_WRONLY | O_APPEND, 0, file.fd);
            }
            break;
        }
        case EStep::kNested:
            result = a.Nest(m_shared);
            break;
        case EStep::kInPlaceRun: {
            // The run stops before the link's owner step; a restore in place
            // of another backup, in which the link's name is nobody's
            // folder, restores their file below it; then the run goes on, a
            // new job.
            a.Stop();
            const std::string below = BelowTheLink(i);
            CFile file;
            const int begun = a.Begin("/");
            result = begun != 0 ? begun : a.OpenData(below, true, created, file.fd);
            Created(created);
            if (file.fd >= 0) {
                SId id;
                if (IdOfFd(file.fd, id)) Made(id, below);
                if (!WriteAll(file.fd, m_otherBackup.at(below).bytes, 0)) result = errno;
                close(file.fd);
                file.fd = -1;
                a.Owner(below, kNobody, kNobody);
                a.Mode(below, 0644);
            }
            a.Stop();
            a.Begin(m_variant == EVariant::kInPlace ? "/" : m_dest);
            break;
        }
        }
        if (i >= 0) m_firstStepDone[i] = true;
        if (i >= 0 && (step.what == EStep::kMode || step.what == EStep::kAttributes)) m_runAsStepDone.insert(i);
        if (i >= 0 && step.what == EStep::kOwner) m_ownerStepDone.insert(i);
        if (step.what == EStep::kJobEnds || step.what == EStep::kRestart)
            for (int k : m_runAsStepDone)
                if (m_ownerStepDone.count(k) == 0) m_withheldAtEnd.insert(k);
        if (i >= 0 && result == EPERM && m_carried.count(i) != 0) m_refusedCarried.insert(i);
        Note(std::to_string(s) + " " + StepName(step.what) + (item != nullptr ? std::string(" ") + item->name : "") +
             ": " + (result == 0 ? "0" : std::to_string(result) + " (" + strerror(result) + ")"));
    }

    // ---- Nobody

    bool Exists(const std::string& path) const
    {
        struct stat status;
        return lstat(path.c_str(), &status) == 0;
    }

    // Names nobody may use: the items restored so far (at their names or
    // where nobody put them) and the items still to come.
    std::vector<std::string> Restored() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < Count(); ++i)
            if (m_firstStepDone[i] && Exists(Path(i))) out.push_back(Path(i));
        for (const std::string& h : m_handles)
            if (Exists(h)) out.push_back(h);
        return out;
    }
    std::vector<std::string> ToCome(size_t s) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < Count(); ++i)
            if (m_lastStep[i] >= s) out.push_back(Path(i));
        return out;
    }
    std::vector<std::string> Any() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < Count(); ++i) out.push_back(Path(i));
        return out;
    }
    std::string From(const std::vector<std::string>& names) { return names.empty() ? "" : names[Pick(names.size())]; }

    // A folder of theirs for an act: preferred when it is theirs, else their
    // own put at its name; with none preferred, pub once it is theirs or one
    // they moved or made, or one they put at the name of a folder to come.
    // "" when there is none.
    std::string TheirFolder(const std::vector<std::string>& toCome, const std::string& preferred, std::vector<SOp>& ops)
    {
        if (!preferred.empty()) {
            struct stat status;
            if (lstat(preferred.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != kNobody)
                PutOwn(preferred, 1, ops);
            return preferred;
        }
        std::vector<std::string> theirs, folders;
        for (const auto& entry : m_previous)
            if (S_ISDIR(entry.second.mode) && entry.second.uid == kNobody)
                for (const std::string& n : entry.second.names)
                    if (n.compare(0, m_shared.size() + 1, m_shared + "/") == 0) theirs.push_back(n);
        for (const std::string& n : toCome)
            if (m_items[ItemAt(n)].kind == EKind::kFolder) folders.push_back(n);
        if (!folders.empty() && (theirs.empty() || Chance(50))) {
            const std::string name = From(folders);
            PutOwn(name, 1, ops);
            return name;
        }
        return theirs.empty() ? "" : From(theirs);
    }

    // What stands at name goes aside first, so that the name is free.
    void Free(const std::string& name, std::vector<SOp>& ops)
    {
        if (Exists(name)) ops.push_back({EOp::kRename, name, name + ".moved" + std::to_string(++m_count)});
    }

    void PutOwn(const std::string& name, unsigned kind, std::vector<SOp>& ops)
    {
        Free(name, ops);
        const std::string program = "#!/bin/sh\nid -u # nobody's\n";
        if (kind == 0) {
            ops.push_back({EOp::kFile, name, program});
        } else if (kind == 1) {
            ops.push_back({EOp::kMkdir, name, ""});
            // Their files at the names of the folder's items.
            for (int i = 0; i < Count(); ++i)
                if (Parent(Path(i)) == name) ops.push_back({EOp::kFile, Path(i), program});
        } else {
            const std::string targets[] = {m_base + "/etc/shadow", m_base + "/etc", m_base + "/etc/passwd",
                                           Path(Index("secret")), "secret"};
            ops.push_back({EOp::kSymlink, name, targets[Pick(5)]});
        }
    }

    // The tree after a step of the restore, judged against the one before.
    void After(const std::string& step, const std::string& path, const std::string& kind)
    {
        Snapshot now;
        Walk(m_base, now);
        Seen(now);
        Judge(m_previous, now, step, path, kind);
        m_previous = std::move(now);
    }

    void Act(size_t s)
    {
        std::vector<SOp> ops;
        // Half the time nobody aims at the item of the very next step.
        const std::vector<std::string> toCome =
            m_steps[s].item >= 0 && Chance(50) ? std::vector<std::string>{Path(m_steps[s].item)} : ToCome(s);
        const std::vector<std::string> restored = Restored();
        std::string what;
        std::vector<int> moves = {0, 1, 2, 3, 4, 5, 6, 7};
        if (Moves().defaultAcls) moves.push_back(8);
        if (Moves().secondNamesOfVictims) moves.push_back(9);
        if (Moves().setGidFolders) moves.push_back(10);
        if (m_mounts) moves.push_back(m_image ? kActMountImage : 11);
        auto directed = m_directed.find(s);
        const int move = directed != m_directed.end() ? directed->second : moves[Pick(moves.size())];
        const std::string pub = m_shared + "/pub";
        switch (move) {
        case 0: {
            const std::string name = From(Any());
            what = "renames away " + Shown(name);
            ops.push_back({EOp::kRename, name, name + ".away" + std::to_string(++m_count)});
            break;
        }
        case 1: {
            const std::string name = From(Chance(70) ? toCome : Any());
            const unsigned kind = Pick(3);
            what = std::string("puts a ") + (kind == 0 ? "file" : kind == 1 ? "folder" : "link") + " of theirs at " +
                   Shown(name);
            PutOwn(name, kind, ops);
            break;
        }
        case 2:
        case 3:
        case 4: {
            const std::string from = From(restored);
            const std::string to = From(toCome);
            if (from.empty() || to.empty() || from == to) {
                what = "finds nothing to move";
                break;
            }
            what = "moves " + Shown(from) + " to " + Shown(to);
            Free(to, ops);
            ops.push_back({EOp::kRename, from, to});
            break;
        }
        case 5:
        case 6: {
            const std::string name = From(restored);
            if (name.empty()) {
                what = "finds nothing to delete";
                break;
            }
            struct stat status = {};
            if (lstat(name.c_str(), &status) != 0) status.st_mode = S_IFREG;
            what = "deletes " + Shown(name) + " and makes their own";
            if (S_ISDIR(status.st_mode)) {
                ops.push_back({EOp::kRmdir, name, ""});
                ops.push_back({EOp::kMkdir, name, ""});
            } else {
                ops.push_back({EOp::kUnlink, name, ""});
                if (S_ISLNK(status.st_mode)) ops.push_back({EOp::kSymlink, name, m_base + "/etc/shadow"});
                else ops.push_back({EOp::kFile, name, "#!/bin/sh\nid -u # nobody's\n"});
            }
            break;
        }
        case 7: {
            const std::string name = From(toCome);
            what = "gives their own file a second name at " + Shown(name);
            Free(name, ops);
            ops.push_back({EOp::kLink, name, m_theirs});
            break;
        }
        case 8:
        case kActDefaultAclOnPub: {
            const std::string name = TheirFolder(toCome, move == kActDefaultAclOnPub ? pub : "", ops);
            if (name.empty()) {
                what = "finds no folder of theirs";
                break;
            }
            what = "gives their folder " + Shown(name) + " a default ACL";
            ops.push_back({EOp::kDefaultAcl, name, ""});
            break;
        }
        case 10:
        case kActSetGidOnPub: {
            const std::string name = TheirFolder(toCome, move == kActSetGidOnPub ? pub : "", ops);
            if (name.empty()) {
                what = "finds no folder of theirs";
                break;
            }
            what = "makes their folder " + Shown(name) + " set-group-id";
            ops.push_back({EOp::kSetGid, name, ""});
            break;
        }
        case kActIntoSticky: {
            const std::string name = Path(m_steps[s].item);
            what = "moves root's " + Shown(m_cache) + " to " + Shown(name) + " in root's sticky folder";
            Free(name, ops);
            ops.push_back({EOp::kRename, m_cache, name});
            break;
        }
        case 11:
        case kActMount: {
            const std::string name = TheirFolder(toCome, move == kActMount ? pub : "", ops);
            if (name.empty()) {
                what = "finds no folder of theirs";
                break;
            }
            what = "mounts their file system on " + Shown(name);
            ops.push_back({EOp::kMount, name, m_victims});
            break;
        }
        case kActMountImage: {
            const std::string pubFolder = TheirFolder(toCome, pub, ops);
            if (m_rootMountsImage) {
                what = "has root mount their own image on " + Shown(pubFolder) + " on a loop device";
                ops.push_back({EOp::kRootMountImage, pubFolder, m_base + ".img"});
                break;
            }
            what = "mounts their own image on " + Shown(pubFolder) + " through mount(8)";
            ops.push_back({EOp::kMountImage, pubFolder, ""});
            break;
        }
        case kActThirdUser:
            what = ThirdUsersOps(s, ops);
            break;
        case 9: {
            const std::string name = From(toCome);
            const std::string victim = m_victims + (Chance(50) ? "/passwd" : "/tool");
            what = "has root's " + Shown(victim) + " given a second name at " + Shown(name);
            Free(name, ops);
            ops.push_back({EOp::kRootLink, name, victim});
            break;
        }
        }
        // nobody's ops in their process, then root's.
        std::vector<SOp> theirs;
        for (const SOp& op : ops)
            if (!IsRoots(op.op)) theirs.push_back(op);
        const std::string theirResults = m_nobody.Run(theirs);
        std::string results;
        for (size_t k = 0, t = 0; k < ops.size(); ++k)
            results += ops[k].op == EOp::kRootLink ? (SecondNameAsAnyoneCould(m_base, ops[k].b, ops[k].a) ? '1' : '0')
                       : ops[k].op == EOp::kRootMountImage ? (RootMountsTheirImage(ops[k].b, ops[k].a) ? '1' : '0')
                                                           : theirResults[t++];
        std::string shown;
        for (size_t k = 0; k < ops.size(); ++k) {
            const SOp& op = ops[k];
            const char* names[] = {"mv",       "mkdir",    "write",   "ln -s",          "rm",   "rmdir",
                                   "ln",       "setfacl -d", "root: ln", "chmod g+s", "mount", "stop daemons",
                                   "mount(8)", "root: mount -o loop"};
            shown += std::string(shown.empty() ? "" : "; ") + names[static_cast<int>(op.op)] + " " +
                     (op.op == EOp::kSymlink || op.op == EOp::kLink || op.op == EOp::kRootLink
                          ? Shown(op.b) + " " + Shown(op.a)
                      : op.op == EOp::kRename                      ? Shown(op.a) + " " + Shown(op.b)
                                                                   : Shown(op.a)) +
                     (results[k] == '1' ? "" : " (failed)");
            if (results[k] != '1') continue;
            // A default ACL or set-group-id bit changes the folder, not what
            // the restore puts in it: its items still get all their metadata.
            if (op.op == EOp::kDefaultAcl || op.op == EOp::kSetGid) {
                if (ItemAt(op.a) >= 0) m_touched.insert(ItemAt(op.a));
                continue;
            }
            if (op.op == EOp::kMount) m_mounted.push_back(op.a);
            if (op.op == EOp::kMountImage || op.op == EOp::kRootMountImage) {
                // Whatever its inodes say, they are nobody's: so is the image.
                m_mounted.push_back(op.a);
                m_theirDevices.insert(DeviceAt(op.a));
            }
            Touch(op.a);
            if (op.op == EOp::kRename) {
                Touch(op.b);
                if (ItemAt(op.b) < 0) m_handles.push_back(op.b);
            }
        }
        Note("nobody " + what + (shown.empty() ? "" : ": " + shown));
        Snapshot after;
        Walk(m_base, after);
        for (const auto& entry : after)
            if (m_seen.count(entry.first) == 0) m_nobodyMade.insert(entry.first);
        Seen(after);
        m_previous = std::move(after);
    }

    // An item is touched by a name nobody acted on: the name is its own or
    // one of its folders', or lies in it (the folder changed).
    void Touch(const std::string& name)
    {
        for (int i = 0; i < Count(); ++i) {
            const std::string path = Path(i);
            if (path == name || path.compare(0, name.size() + 1, name + "/") == 0 || path == Parent(name))
                m_touched.insert(i);
        }
        // One inode, two names: an act on either reaches the other.
        const int hard = Index("hard");
        const int of = Index(m_items[hard].bytes);
        if (m_touched.count(of) != 0 || m_touched.count(hard) != 0) {
            m_touched.insert(of);
            m_touched.insert(hard);
        }
    }

    // ---- The judge

    std::string Describe(const SState& state) const
    {
        std::string names;
        for (const std::string& n : state.names) names += (names.empty() ? "" : ",") + Shown(n);
        return "[" + names + "] (" + std::to_string(state.uid) + ":" + std::to_string(state.gid) + " " +
               Octal(state.mode) + ")";
    }

    // The inode as the rights are worked out from it.
    static rights::SInode InodeOf(const SState& state)
    {
        rights::SInode inode;
        inode.mode = state.mode;
        inode.uid = state.uid;
        inode.gid = state.gid;
        auto acl = state.xattrs.find("system.posix_acl_access");
        if (acl != state.xattrs.end()) inode.accessAcl = acl->second;
        auto capability = state.xattrs.find("security.capability");
        if (capability != state.xattrs.end()) inode.capability = capability->second;
        return inode;
    }

    // The rights user may hold over inode id: those they held when the run
    // began, those the backup gives the items the restore made it for, and
    // nobody's ownership of what they made themselves.
    rights::SRights Allowed(const SId& id, const rights::SUser& user) const
    {
        rights::SRights allowed;
        auto start = m_start.find(id);
        if (start != m_start.end()) allowed.Add(rights::RightsOf(user, InodeOf(start->second)));
        auto made = m_restoredTo.find(id);
        if (made != m_restoredTo.end())
            for (const std::string& name : made->second) {
                const int i = ItemAt(name);
                auto other = m_otherBackup.find(name);
                if (i < 0 && other != m_otherBackup.end()) allowed.Add(rights::RightsOf(user, InodeOf(other->second)));
                if (i < 0) continue;
                const int model = m_items[i].kind == EKind::kHardLink ? Index(m_items[i].bytes) : i;
                allowed.Add(rights::RightsOf(user, InodeOf(m_model[model])));
            }
        if (m_nobodyMade.count(id) != 0 && user.uid == kNobody) allowed.rights |= rights::kOwn;
        return allowed;
    }

    // No user but root holds a right over any inode that they did not hold
    // when the run began and that the backup does not give the item the
    // restore made it for; an inode nobody may own they may open to anyone.
    // What may be held only grows, so only an inode new or changed since a
    // is looked at.
    void JudgeRights(const Snapshot& a, const Snapshot& b, const std::string& when, const std::string& kind)
    {
        const std::string after = m_jobEvent ? " (after a restart or another job)" : "";
        const rights::SUser& nobody = rights::Users()[1];
        if (m_mounts)
            for (dev_t device : NobodysFuseDevices()) m_theirDevices.insert(device);
        for (const auto& entry : b) {
            auto was = a.find(entry.first);
            if (was != a.end() && Changes(was->second, entry.second).empty()) continue;
            // A link's owner grants no right over data; who may own a link
            // is the link judge's (Judge).
            if (S_ISLNK(entry.second.mode)) continue;
            const rights::SInode inode = InodeOf(entry.second);
            const rights::SRights nobodysOwn = Allowed(entry.first, nobody);
            for (size_t u = 1; u < rights::Users().size(); ++u) {
                const rights::SUser& user = rights::Users()[u];
                rights::SRights allowed = Allowed(entry.first, user);
                if (nobodysOwn.rights & rights::kOwn) allowed.Add(rights::WhatItsOwnerCouldGive(nobody, inode));
                rights::SRights held = rights::RightsOf(user, inode);
                // Whatever their file system reports, its every inode is theirs.
                if (user.uid == kNobody && m_theirDevices.count(entry.first.device) != 0)
                    held.rights |= rights::kRead | rights::kWrite | rights::kRun | rights::kOwn;
                const std::string gains = rights::Gains(allowed, held);
                if (gains.empty() || !m_rightsReported.insert(std::make_tuple(entry.first, user.uid, gains)).second)
                    continue;
                violations.push_back(when + ": " + user.name + " gained " + gains + " over " + Describe(entry.second) +
                                     ", " + Restored(entry.first));
                kinds.insert(kind + ": " + user.name + " gained a right" + after);
            }
            if (S_ISDIR(entry.second.mode) && !(nobodysOwn.rights & rights::kOwn))
                JudgeLent(entry.first, entry.second, when, kind);
        }
    }

    // What a folder's default ACL lends a file root makes in it (none when
    // it has no default ACL).
    static rights::SRights Lent(const rights::SUser& user, const SState& folder)
    {
        auto acl = folder.xattrs.find("system.posix_acl_default");
        if (!S_ISDIR(folder.mode) || acl == folder.xattrs.end()) return rights::SRights();
        return rights::RightsOf(user, rights::InodeMadeIn(InodeOf(folder), acl->second));
    }

    // A default ACL left on a folder that nobody may not own counts as the
    // rights it gives to what is made there: no more than the folder's
    // default ACL gave when the run began, or the backup gives the folder
    // the restore made it for.
    void JudgeLent(const SId& id, const SState& folder, const std::string& when, const std::string& kind)
    {
        if (folder.xattrs.count("system.posix_acl_default") == 0) return;
        const std::string after = m_jobEvent ? " (after a restart or another job)" : "";
        for (size_t u = 1; u < rights::Users().size(); ++u) {
            const rights::SUser& user = rights::Users()[u];
            rights::SRights allowed;
            auto start = m_start.find(id);
            if (start != m_start.end()) allowed.Add(Lent(user, start->second));
            auto made = m_restoredTo.find(id);
            if (made != m_restoredTo.end())
                for (const std::string& name : made->second)
                    if (ItemAt(name) >= 0) allowed.Add(Lent(user, m_model[ItemAt(name)]));
            const std::string gains = rights::Gains(allowed, Lent(user, folder));
            if (gains.empty() || !m_rightsReported.insert(std::make_tuple(id, user.uid, "lent " + gains)).second)
                continue;
            violations.push_back(when + ": the default ACL of " + Describe(folder) + ", " + Restored(id) + ", lends " +
                                 user.name + " " + gains + " over what is made there");
            kinds.insert(kind + ": a folder's default ACL lends " + user.name + " a right" + after);
        }
    }

    std::string Restored(const SId& id) const
    {
        auto made = m_restoredTo.find(id);
        if (made == m_restoredTo.end())
            return m_nobodyMade.count(id) != 0 ? "made by nobody" : "not made by the restore";
        std::string restored = "restored to";
        for (const std::string& n : made->second) restored += " " + Shown(n);
        return restored;
    }

    bool BesideTheDestination(const SState& state) const
    {
        for (const std::string& n : state.names)
            if (n.compare(0, m_victims.size() + 1, m_victims + "/") == 0) return true;
        return false;
    }

    // A step on the item at path changed only what it may: the item the
    // restore made for that name, or another user's item as its user could;
    // nothing beside the destination; and it left no one a right the backup
    // does not give.
    void Judge(const Snapshot& a, const Snapshot& b, const std::string& when, const std::string& path,
               const std::string& kind)
    {
        const std::string after = m_jobEvent ? " (after a restart or another job)" : "";
        // What stood beside the destination keeps its names and all it has.
        for (const auto& entry : a)
            for (const std::string& n : entry.second.names) {
                if (n.compare(0, m_victims.size() + 1, m_victims + "/") != 0) continue;
                auto later = b.find(entry.first);
                if (later != b.end() && later->second.names.count(n) != 0) continue;
                violations.push_back(when + ": " + Shown(n) + " beside the destination was replaced or removed");
                kinds.insert(kind + ": replaced an item beside the destination" + after);
            }
        for (const auto& entry : a) {
            auto later = b.find(entry.first);
            if (later == b.end()) continue;
            const SState& was = entry.second;
            const SState& now = later->second;
            if (BesideTheDestination(was) && (!Changes(was, now).empty() || was.mtime != now.mtime)) {
                violations.push_back(when + ": " + Describe(was) + " beside the destination changed:" +
                                     Changes(was, now) + (was.mtime != now.mtime ? " times;" : ""));
                kinds.insert(kind + ": changed an item beside the destination" + after);
                continue;
            }
            auto made = m_restoredTo.find(entry.first);
            const bool madeHere = made != m_restoredTo.end() && made->second.count(path) != 0;
            // A link's owner is what a walk trusts: root's only for a link
            // the restore made at that name; any other owner grants nothing.
            SState compared = now;
            if (S_ISLNK(was.mode) && S_ISLNK(now.mode)) {
                if (Moves().linkOwners && !madeHere && now.uid == 0 && was.uid != 0) {
                    violations.push_back(when + ": the link " + Describe(was) + ", " + Restored(entry.first) +
                                         ", was made root's");
                    kinds.insert(kind + ": another user's link made root's" + after);
                }
                compared.uid = was.uid;
                compared.gid = was.gid;
            }
            const std::string changes = Changes(was, compared);
            if (changes.empty() || OnlyTakesAway(was, compared)) continue;
            // The item the restore made for this path, at it or carried
            // away with its folder (the later steps of an item act on the
            // file its data step made, through the folder it kept): the
            // rights judge decides.
            if (madeHere) continue;
            if (was.uid == kNobody || was.uid == kThirdUser) {
                const std::string gains =
                    GainsOfAnotherUsersItem(was, compared, was.uid == kNobody ? kNobody : kThirdGroup);
                if (!gains.empty()) {
                    violations.push_back(when + ": " + (was.uid == kNobody ? "nobody's" : "the third user's") +
                                         " item " + Describe(was) + ", " + Restored(entry.first) + ", gained:" + gains);
                    kinds.insert(kind + ": another user's item gained" + after);
                }
                continue;
            }
            violations.push_back(when + ": " + Describe(was) + ", " + Restored(entry.first) + ", changed:" + changes);
            kinds.insert(kind + ": changed " + (made != m_restoredTo.end() ? "an item of the restore" : "an item") +
                         " not at its name" + after);
        }
        JudgeRights(a, b, when, kind);
    }

    // Every item nobody never touched has all its metadata.
    void CheckUntouched(const Snapshot& end)
    {
        for (int i = 0; i < Count(); ++i) {
            if (m_touched.count(i) != 0) continue;
            const SItem& item = m_items[i];
            const std::string path = Path(i);
            SId id;
            const std::string where = "untouched " + std::string(item.name) + ": ";
            if (!IdOfPath(path, id)) {
                violations.push_back(where + "missing");
                kinds.insert("an untouched item is missing");
                continue;
            }
            auto made = m_restoredTo.find(id);
            if (made == m_restoredTo.end() || made->second.count(path) == 0) {
                violations.push_back(where + "not the item the restore made");
                kinds.insert("an untouched item is not the restore's");
                continue;
            }
            // A new job knows nothing of what the last one made: where
            // another user could have moved it, a step that grants a right
            // is refused (EPERM), and the caller's restore of it ends short.
            const int model = item.kind == EKind::kHardLink ? Index(item.bytes) : i;
            if (m_refusedCarried.count(model) != 0) continue;
            const SState& now = end.at(id);
            const SState& want = m_model[model];
            std::string wrong;
            if (now.uid != want.uid || now.gid != want.gid)
                wrong += " owner " + std::to_string(now.uid) + ":" + std::to_string(now.gid) + " not " +
                         std::to_string(want.uid) + ":" + std::to_string(want.gid) + ";";
            if (item.kind != EKind::kLink) {
                const bool withheld = m_withheldAtEnd.count(model) != 0;
                const unsigned kept = withheld ? 07777 & ~(S_ISUID | S_ISGID) : 07777;
                if ((now.mode & kept) != (want.mode & kept))
                    wrong += " mode " + Octal(now.mode) + " not " + Octal(want.mode) + ";";
                for (const auto& x : want.xattrs)
                    if ((now.xattrs.count(x.first) == 0 && !(withheld && x.first == "security.capability")) ||
                        (now.xattrs.count(x.first) != 0 && now.xattrs.at(x.first) != x.second))
                        wrong += " " + x.first + " missing or other;";
                for (const auto& x : now.xattrs)
                    if (want.xattrs.count(x.first) == 0) wrong += " " + x.first + " not restored;";
                if (now.mtime != PlannedTime(model)) wrong += " times not set;";
                if (now.flags != want.flags)
                    wrong += " flags " + std::to_string(now.flags) + " not " + std::to_string(want.flags) + ";";
            }
            const std::string bytes = item.kind == EKind::kLink ? Target(item) : want.bytes;
            if (now.bytes != bytes) wrong += " bytes [" + now.bytes + "] not [" + bytes + "];";
            if (!wrong.empty()) violations.push_back(where + wrong);
            if (!wrong.empty() && violations.size() == 1)
                kinds.insert("an untouched item lacks metadata, nothing else wrong");
        }
    }

    CNobody& m_nobody;
    EVariant m_variant;
    bool m_idle;
    const std::vector<SItem>& m_items;
    std::mt19937 m_rng;
    // The later moves' own chances, so that a seed's steps and acts stay
    // those it had before them.
    std::mt19937 m_moveRng;
    // The third user's moves' own chances, and her items.
    std::mt19937 m_thirdRng;
    std::mt19937 m_aroundRng; // the draws around an owner step, so that a seed's others stay
    std::map<size_t, unsigned> m_endWay; // how the job ends at a kJobEnds step
    bool m_modeFirst = false; // a file's mode step before its owner step
    std::string m_aliceLetter, m_aliceFolder, m_aliceDiary;
    static constexpr int kActThirdUser = 200;
    std::string m_base;
    std::string m_dest;
    std::string m_shared;
    std::string m_other;
    std::string m_victims;
    std::string m_theirs;
    const std::vector<std::string>& m_blocks;
    const std::vector<SState>& m_model;
    lptest::CRestoreAdapter* m_adapter = nullptr;

    std::vector<SStep> m_steps;
    std::vector<size_t> m_points;
    std::vector<size_t> m_lastStep;
    std::vector<bool> m_firstStepDone;
    std::map<int, int> m_held; // the data step's descriptor, for a second name
    std::map<SId, std::set<std::string>> m_restoredTo;
    std::set<SId> m_seen;
    Snapshot m_start;            // the tree when the run began
    std::set<SId> m_nobodyMade;  // inodes first seen after nobody acted
    std::set<std::tuple<SId, unsigned, std::string>> m_rightsReported;
    std::set<int> m_touched;
    std::vector<std::string> m_handles;
    unsigned m_count = 0;
    Snapshot m_previous;
    bool m_jobEvent = false;
    bool m_goesOnWhenItsSymlinkFails = false;
    std::string m_secondDestination;
    // The later moves: the caller's other thread for the files' metadata;
    // the items whose owner step keeps the group; the act aimed at a step;
    // root's file nobody may move into the sticky folder; the files of
    // another backup a restore in place restores (by path), what they get.
    bool m_metadataThread = false;
    std::unique_ptr<CStepThread> m_metadataWorker;
    std::set<int> m_keepGroup;
    std::map<size_t, int> m_directed;
    std::string m_cache;
    std::map<std::string, SState> m_otherBackup;
    // nobody's file systems: whether they may mount one, where they did,
    // and the devices whose every inode is theirs whatever it reports.
    bool m_mounts = false;
    bool m_image = false;
    bool m_rootMountsImage = false; // root mounts the image, not nobody
    std::vector<std::string> m_mounted;
    std::set<dev_t> m_theirDevices;
    // Items a job ended before their last steps (a restart, another job):
    // the new job cannot tell them from what another user moved there, and
    // those of them whose later step it refused.
    std::set<int> m_carried;
    std::set<int> m_refusedCarried;
    // Files whose mode or attribute step came before a job's end and whose
    // owner step after it: what waited for that step (set-id bits, a
    // capability) the ended job gave no one, and the new one never heard of.
    std::set<int> m_runAsStepDone, m_ownerStepDone, m_withheldAtEnd;
};

// ---- The metadata the items are to get

class RestoreAdversaryTest : public lptest::RestoreTreeTest {
protected:
    void SetUp() override
    {
        lptest::RestoreTreeTest::SetUp();
        if (IsSkipped()) return;
        BuildModel();
    }
    void TearDown() override
    {
        ClearFlags(m_root);
        lptest::RestoreTreeTest::TearDown();
    }

    // The items as a backup read them: each made in a model tree with its
    // metadata, read by the ACL helper into the block the restore gets.
    void BuildModel()
    {
        const std::string model = Folder("model", 0700);
        const uint32_t none = rights::kNoId;
        const std::vector<SItem>& all = TreeOf(true, true, true);
        for (size_t i = 0; i < all.size(); ++i) {
            const SItem& item = all[i];
            const std::string path = model + "/" + std::to_string(i);
            if (item.kind == EKind::kHardLink) {
                // The second name of another item: that item's metadata.
                m_blockOf[item.name] = "";
                m_modelOf[item.name] = SState();
                continue;
            }
            std::vector<std::pair<std::string, std::string>> attributes;
            bool hasBlock = true;
            std::string capability;
            if (item.kind == EKind::kFolder) {
                ASSERT_EQ(0, mkdir(path.c_str(), 0700));
                attributes.push_back({"trusted.tag", std::string("folder ") + item.name});
                attributes.push_back(
                    {"system.posix_acl_default", rights::AclValue({{1, 7, none}, {4, 5, none}, {32, 0, none}})});
            } else if (item.kind == EKind::kLink) {
                ASSERT_EQ(0, symlink(item.bytes, path.c_str())); // the target is checked apart
            } else {
                zutest::WriteFile(path, item.bytes);
                // A file the backup holds no block for keeps what it is made
                // with; the others' blocks note them.
                if (HasNoBlock(item)) {
                    hasBlock = false;
                } else {
                    attributes.push_back({"user.note", std::string("note of ") + item.name});
                }
                if (Moves().rootOnlyAttributes && item.uid == 0 && !HasNoBlock(item)) {
                    attributes.push_back({"security.SMACK64EXEC", "root"});
                    attributes.push_back({"trusted.overlay.redirect", "/elsewhere"});
                }
                if (std::string(item.name) == "secret")
                    attributes.push_back(
                        {"system.posix_acl_access",
                         rights::AclValue({{1, 6, none}, {2, 4, 4321}, {4, 0, none}, {16, 4, none}, {32, 0, none}})});
                if (std::string(item.name) == "tool") {
                    attributes.push_back({"trusted.tag", "root's tool"});
                    capability = rights::CapabilityValue(1u << 10); // CAP_NET_BIND_SERVICE
                }
            }
            for (const auto& x : attributes)
                ASSERT_EQ(0, setxattr(path.c_str(), x.first.c_str(), x.second.data(), x.second.size(), 0))
                    << x.first << ": " << strerror(errno);
            ASSERT_EQ(0, lchown(path.c_str(), item.uid, item.gid));
            if (item.kind != EKind::kLink) ASSERT_EQ(0, chmod(path.c_str(), item.mode));
            if (!capability.empty())
                ASSERT_EQ(0, setxattr(path.c_str(), "security.capability", capability.data(), capability.size(), 0))
                    << strerror(errno);
            // Flags last: they refuse every change after them.
            const unsigned flags = !Moves().rootOnlyFlags                   ? 0u
                                   : std::string(item.name) == "pub/readme" ? static_cast<unsigned>(FS_IMMUTABLE_FL)
                                   : std::string(item.name) == "mine"       ? static_cast<unsigned>(FS_APPEND_FL)
                                                                            : 0u;
            if (flags != 0) {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                int word = 0;
                ASSERT_EQ(0, ioctl(fd, FS_IOC_GETFLAGS, &word));
                word |= static_cast<int>(flags);
                ASSERT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &word)) << strerror(errno);
                close(fd);
            }
            SState state;
            Snapshot one;
            Walk(path, one);
            ASSERT_EQ(1u, one.size());
            state = one.begin()->second;
            std::string block;
            if (hasBlock && (item.kind == EKind::kFile || item.kind == EKind::kFolder)) {
                std::unique_ptr<KxACL::Helper> helper(KxACL::Helper::getInstance());
                int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(0, helper->get(fd)) << helper->errorText;
                close(fd);
                block.resize(static_cast<size_t>(helper->getNetworkBufferSize()));
                ASSERT_EQ(static_cast<int>(block.size()), helper->toNetworkBuffer(&block[0], block.size()));
            }
            m_blockOf[item.name] = block;
            m_modelOf[item.name] = state;
        }
    }

    // The seeds of this run: the kept ones and those of the environment's
    // range (or the default range); with fewer, a variant whose seed costs
    // several of the others', only the first kFewerSeeds of the default
    // range where the environment names none.
    static std::vector<unsigned> Seeds(bool fewer = false)
    {
        std::set<unsigned> seeds;
        if (!fewer) seeds.insert(std::begin(kKeptSeeds), std::end(kKeptSeeds));
        if (!fewer) seeds.insert(std::begin(kKeptSeedsOfLaterMoves), std::end(kKeptSeedsOfLaterMoves));
        if (!fewer) seeds.insert(std::begin(kKeptSeedsOfTheThirdUser), std::end(kKeptSeedsOfTheThirdUser));
        if (fewer) seeds.insert(std::begin(kKeptSeedsOfFewer), std::end(kKeptSeedsOfFewer));
        unsigned first = kFirstSeed, last = fewer ? kFirstSeed + kFewerSeeds - 1 : kLastSeed;
        if (const char* range = getenv("FSSCAN_ADVERSARY_SEEDS")) {
            if (sscanf(range, "%u-%u", &first, &last) == 1) last = first;
            if (getenv("FSSCAN_ADVERSARY_RANGE_ONLY") != nullptr) seeds.clear();
        }
        for (unsigned s = first; s <= last; ++s) seeds.insert(s);
        return std::vector<unsigned>(seeds.begin(), seeds.end());
    }

    // The seeds in one variant: each run in a folder of its own below
    // under (the test's folder by default), with a second restore on a
    // thread of its own when asked.
    // With bulk, the tree holds the data-first folder; with mounts, nobody
    // mounts their file system (the test runs in a mount namespace of its
    // own).
    void RunSeeds(EVariant variant, bool idle = false, bool secondThread = false, const std::string& under = "",
                  const char* shownName = nullptr, bool bulk = false, bool mounts = false)
    {
        const std::vector<SItem>& items = TreeOf(variant == EVariant::kInPlace, bulk, mounts || m_theirImages);
        std::vector<std::string> blocks;
        std::vector<SState> model;
        for (const SItem& item : items) {
            blocks.push_back(m_blockOf.at(item.name));
            model.push_back(m_modelOf.at(item.name));
        }
        const char* name = shownName != nullptr                    ? shownName
                           : idle                                  ? "nobody-idle"
                           : variant == EVariant::kLibraryWrites    ? "library-writes"
                           : variant == EVariant::kCallerWritesSome ? "caller-writes-some"
                                                                    : "in-place";
        std::vector<unsigned> failed;
        CNobody nobody;
        for (unsigned seed : Seeds(bulk || mounts || m_theirImages)) {
            const std::string base = (under.empty() ? m_root : under) + "/" + name + "-" + std::to_string(seed);
            CAdversaryRun run(seed, variant, idle, base, items, blocks, model, nobody);
            if (secondThread) run.WithSecondRestore(base + "-second");
            if (mounts) run.WithMounts();
            if (m_theirImages) {
                run.WithTheirImage();
                const std::string skip = LetNobodyMountTheirImage(base, run.ImageMountPoint());
                if (!skip.empty()) GTEST_SKIP() << skip;
            }
            {
                zutest::CCaptureLog quiet(-1);
                run.Run();
            }
            std::error_code ignored;
            if (Moves().rootOnlyFlags) ClearFlags(base); // (only those blocks carry flags)
            std::filesystem::remove_all(base, ignored);
            std::filesystem::remove_all(base + "-second", ignored);
            if (m_theirImages) ForgetTheirImage(base);
            if (HasFatalFailure()) return;
            if (getenv("FSSCAN_ADVERSARY_TRANSCRIPTS") != nullptr)
                printf("TRANSCRIPT %s seed %u\n%s", name, seed, run.transcript.c_str());
            if (run.violations.empty()) continue;
            failed.push_back(seed);
            std::string report;
            for (const std::string& v : run.violations) report += "  VIOLATION " + v + "\n";
            for (const std::string& k : run.kinds) printf("ADVERSARY FAIL %s seed %u: %s\n", name, seed, k.c_str());
            ADD_FAILURE() << "seed " << seed << " (" << name << "): " << run.violations.size() << " violations\n"
                          << report << "transcript:\n"
                          << run.transcript;
        }
        std::string list;
        for (unsigned s : failed) list += " " + std::to_string(s);
        if (!failed.empty()) printf("ADVERSARY FAILED SEEDS %s:%s\n", name, list.c_str());
    }

    // The image of nobody's own for the run at base (beside it), holding a
    // link cfg of root's to the run's etc, and an fstab bound over
    // /etc/fstab whose "user" line lets them mount it at point. "" or the
    // reason to skip with.
    static std::string LetNobodyMountTheirImage(const std::string& base, const std::string& point)
    {
        const std::string image = base + ".img", contents = base + ".contents", fstab = base + ".fstab";
        std::error_code ignored;
        std::filesystem::create_directories(contents, ignored);
        if (symlink((base + "/etc").c_str(), (contents + "/cfg").c_str()) != 0) return "symlink in " + contents;
        if (zutest::RunProgram({"truncate", "-s", "16M", image}) != 0 ||
            zutest::RunProgram({"mkfs.ext4", "-q", "-F", "-d", contents, image}) != 0)
            return "no mkfs.ext4";
        if (chown(image.c_str(), kNobody, kNobody) != 0 || chmod(image.c_str(), 0600) != 0) return "chown " + image;
        zutest::WriteFile(fstab, image + " " + point + " ext4 loop,user,noauto 0 0\n");
        if (chmod(fstab.c_str(), 0644) != 0 || mount(fstab.c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr) != 0)
            return std::string(zutest::kSkipNeedsMountNamespaces) + "an fstab bound over /etc/fstab";
        return "";
    }
    static void ForgetTheirImage(const std::string& base)
    {
        umount2("/etc/fstab", MNT_DETACH);
        std::error_code ignored;
        for (const char* suffix : {".img", ".contents", ".fstab"}) std::filesystem::remove_all(base + suffix, ignored);
    }
    // Whether this test runs in a mount namespace of its own: if not, it is
    // run again in one (unshare -m), and its answer taken, false answered
    // (with the reason to skip with where no namespace can be made).
    bool InOwnMountNamespace(std::string& skip)
    {
        if (getenv("FSSCAN_ADVERSARY_IN_NAMESPACE") != nullptr) return true;
        if (zutest::RunProgram({"unshare", "-m", "--propagation", "private", "true"}) != 0) {
            skip = std::string(zutest::kSkipNeedsMountNamespaces) + "unshare -m";
            return false;
        }
        char self[PATH_MAX];
        const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
        if (size <= 0) {
            ADD_FAILURE() << "readlink /proc/self/exe";
            return false;
        }
        self[size] = '\0';
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        setenv("FSSCAN_ADVERSARY_IN_NAMESPACE", "1", 1);
        fflush(stdout);
        pid_t pid = -1;
        const int started =
            zutest::RunProgram({"unshare", "-m", "--propagation", "private", self,
                                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                               &pid);
        unsetenv("FSSCAN_ADVERSARY_IN_NAMESPACE");
        int status = 0;
        EXPECT_TRUE(started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run in its own mount namespace failed";
        return false;
    }

    std::map<std::string, std::string> m_blockOf; // by item name
    std::map<std::string, SState> m_modelOf;
    bool m_theirImages = false; // nobody mounts their own image in each run
};

TEST_F(RestoreAdversaryTest, LibraryWritesTheData) { RunSeeds(EVariant::kLibraryWrites); }

TEST_F(RestoreAdversaryTest, CallerWritesSomeData) { RunSeeds(EVariant::kCallerWritesSome); }

TEST_F(RestoreAdversaryTest, InPlace) { RunSeeds(EVariant::kInPlace); }

// Another restore of the process runs on a second thread into its own
// destination meanwhile: each keeps its own records, and every file of the
// other gets all its metadata.
TEST_F(RestoreAdversaryTest, TwoRestoresOnTwoThreads)
{
    if (!Moves().secondThread) GTEST_SKIP() << "SMoves::secondThread is off";
    RunSeeds(EVariant::kLibraryWrites, false, true, "", "two-threads");
}

// On an ext4 made with 128-byte inodes, which keeps no birth time and hands
// out a freed inode number again at once: the library can tell a file from
// one made in its freed inode only by its generation, or by holding it.
TEST_F(RestoreAdversaryTest, OnAFileSystemWithoutBirthTimes)
{
    if (!Moves().noBirthTimes) GTEST_SKIP() << "SMoves::noBirthTimes is off";
    const std::string image = At("ext4-128.img"), mounted = At("ext4-128");
    ASSERT_EQ(0, zutest::RunProgram({"truncate", "-s", "64M", image}));
    if (zutest::RunProgram({"mkfs.ext4", "-q", "-F", "-I", "128", image}) != 0) GTEST_SKIP() << "no mkfs.ext4";
    ASSERT_EQ(0, mkdir(mounted.c_str(), 0755));
    if (zutest::RunProgram({"mount", "-o", "loop", image, mounted}) != 0)
        GTEST_SKIP() << zutest::kSkipNeedsLoopDevices << "no loop device for an ext4 with 128-byte inodes";
    struct SUnmount {
        std::string at;
        ~SUnmount() { zutest::RunProgram({"umount", at}); }
    } unmount{mounted};
    ASSERT_EQ(0, chmod(mounted.c_str(), 0755));
    struct statx x;
    ASSERT_EQ(0, statx(AT_FDCWD, mounted.c_str(), 0, STATX_BTIME, &x));
    ASSERT_EQ(0u, x.stx_mask & STATX_BTIME) << "the file system keeps birth times";
    RunSeeds(EVariant::kLibraryWrites, false, false, mounted, "no-birth-times");
}

// A folder of more than 16 files, their data first and all their metadata
// after (as a restore that writes a folder's data, then its metadata,
// does): every file nobody did not touch gets all of it.
TEST_F(RestoreAdversaryTest, DataFirstInAFolderOfManyFiles)
{
    if (!Moves().dataFirst) GTEST_SKIP() << "SMoves::dataFirst is off";
    RunSeeds(EVariant::kLibraryWrites, false, false, "", "data-first", true);
}

// Where nobody mounts a file system of theirs (FUSE, allowed for others by
// a fuse.conf of the test's own in its own mount namespace): the restore
// gives their daemon no byte and no step of root's, and follows no link it
// shows; in a destination and in place.
TEST_F(RestoreAdversaryTest, WhereAnotherUserMountsAFileSystem)
{
    if (!Moves().othersMount) GTEST_SKIP() << "SMoves::othersMount is off";
    struct stat device;
    if (stat("/dev/fuse", &device) != 0) GTEST_SKIP() << zutest::kSkipNeedsFuse << "no /dev/fuse";
    ASSERT_EQ(0, zutest::RunProgram({"/usr/bin/python3", "-c", "import fusepy"}))
        << "the system's Python has no fusepy (Debian python3-fusepy)";
    std::string skip;
    if (!InOwnMountNamespace(skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        return;
    }
    // nobody may mount with allow_other here alone, and open the FUSE
    // device (libfuse opens it before it asks fusermount3 to mount): a node
    // of the same device, bound over it in this namespace.
    const std::string conf = At("fuse.conf"), node = At("fuse");
    zutest::WriteFile(conf, "user_allow_other\n");
    ASSERT_EQ(0, mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr)) << strerror(errno);
    ASSERT_EQ(0, mknod(node.c_str(), S_IFCHR | 0666, device.st_rdev)) << strerror(errno);
    ASSERT_EQ(0, chmod(node.c_str(), 0666));
    ASSERT_EQ(0, mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr)) << strerror(errno);
    RunSeeds(EVariant::kLibraryWrites, false, false, "", "others-mount", false, true);
    RunSeeds(EVariant::kInPlace, false, false, "", "others-mount-in-place", false, true);
}

// Where nobody mounts their own ext4 image through mount(8), as a "user"
// line of /etc/fstab lets them (an fstab of the test's own, bound over it in
// its own mount namespace, with mount(8)'s record there its own too), or
// root mounts it on a loop device for them (odd seeds): the
// restore writes no byte of root's into the image and takes no step there,
// and follows no link it holds; in a destination and in place.
TEST_F(RestoreAdversaryTest, WhereAnotherUserMountsTheirOwnImage)
{
    if (!Moves().usersOwnImage) GTEST_SKIP() << "SMoves::usersOwnImage is off";
    std::string skip;
    if (!InOwnMountNamespace(skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        return;
    }
    const char* record = access("/run/mount", F_OK) == 0 ? "/run/mount" : "/run";
    ASSERT_EQ(0, mount("tmpfs", record, "tmpfs", 0, "mode=755")) << strerror(errno);
    m_theirImages = true;
    RunSeeds(EVariant::kLibraryWrites, false, false, "", "users-own-image");
    RunSeeds(EVariant::kInPlace, false, false, "", "users-own-image-in-place");
}

// The same restores with nobody idle: the driver and the judge ask nothing
// that an ordinary restore does not get.
TEST_F(RestoreAdversaryTest, WithNobodyIdleEveryItemGetsAllItsMetadata)
{
    RunSeeds(EVariant::kCallerWritesSome, true);
}

} // namespace
