// The descriptor walks of a restore job's steps: from the job's held
// destination with no link below it, or from "/" by the rule of
// FXTrustedPath; and the test of a place no other user could have changed.
#pragma once

#include "filemeta/RestoreJob.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

namespace RestoreWalk {

using EMissing = CRestoreJob::EMissing;

// dir lies below ancestor, at a "/" boundary.
bool IsBelow(const std::string& ancestor, const std::string& dir);
// The rest of dir below ancestor, without the "/" that joins them.
std::string RestBelow(const std::string& ancestor, const std::string& dir);
// The destination as compared with paths: absolute, no trailing "/"; "/"
// becomes the empty text, below which every absolute path lies. False for
// an empty or relative one.
bool NormalDestination(const std::string& given, std::string& out);
// The path without one trailing "/".
std::string WithoutTrailingSlash(const std::string& path);
// Closes fd without losing the errno of what failed before.
void CloseKeepingErrno(int fd);
// The name /proc gives the open descriptor fd ("/proc/self/fd/N"): a link of
// the kernel's own to the very file fd holds, for the calls that take only a
// path.
std::string DescriptorName(int fd);
// The file fd holds opened again with flags (as open takes them) through
// that link, walked from a descriptor of the process's own /proc folder of
// descriptors kept for it (opened again in a forked child, where it would be
// the parent's), which spares the walk of /proc down to it. May run on any
// thread. -1 with errno.
int Reopen(int fd, int flags);

// A descriptor of the folder rest (relative) below the folder at, reached
// without following any link, without leaving at and in at's own mount (a
// copy of at for ""); -1 when the kernel cannot walk it so (a link, a
// missing folder, another mount on the way, no openat2).
int OpenBeneath(int at, const std::string& rest);

// A job of destination begins: a refusal of a file system is said in full
// once a job (its reason, the way out), then in one short line for each
// item refused; the same item refused by its next steps is not said again.
// A job of the destination that began last goes on.
void JobBegins(const std::string& destination);

// The entry name of the folder held by folder, opened with flags as openat
// opens it, but never on a file system FXMountInfo::CheckMounter does not
// believe (EPERM, logged naming path: a FUSE file system another user
// mounted, one whose bytes another user could have written): the walks make
// nothing in it, follow no link on it and believe no owner it reports. -1 with errno; *refused (when given) tells
// such a refusal from the open's own failure.
int OpenEntry(int folder, const char* name, int flags, const std::string& path, bool* refused = nullptr);

// Walks from the folder at (whose path is from) down to dir, one component
// at a time, making what is missing with kMake (each folder made recorded
// in created and, when job is given, in the job), never following a link and
// refusing a "..", entering no FUSE file system another user mounted
// (OpenEntry). A new O_PATH descriptor of dir, or -1 with errno (ELOOP
// where a link stands in the way, logged with shownDestination; EPERM for
// such a mount).
int WalkDown(int at, const std::string& from, const std::string& dir, EMissing missing,
             std::map<std::string, bool>* created, const std::string& shownDestination, CRestoreJob* job);
// The folder at dir reached from "/" by the rule of FXTrustedPath, no link
// of job's own followed (CRestoreJob::IsJobsLink), what is missing made with
// kMake below the deepest folder there. -1 with errno, logged as what (e.g.
// "The restore path") named path cannot be reached.
int ReachByRule(const std::string& dir, EMissing missing, std::map<std::string, bool>* created, CRestoreJob* job,
                const char* what, const std::string& path);
// Whether a step may reach a folder outside its job's destination (from
// "/" by the rule), or not (a destination was named for the step).
enum class EOutside { kFromRoot, kRefused };
// The folder at dir for a step of job: from its destination, no link below
// it, where dir lies there; else from "/" by the rule, or refused (EINVAL)
// with EOutside::kRefused. -1 with errno, logged.
int JobFolder(CRestoreJob& job, const std::string& dir, EMissing missing, std::map<std::string, bool>* created,
              const std::string& path, EOutside outside);
// The folder at path (absolute: dir, as JobFolder takes it, and the last
// name, as the system takes it) opened with flags (O_DIRECTORY among them)
// where the kernel walks to it from "/" in one call with no link on the way,
// and no FUSE file system another user mounted holds it or lies above it;
// else -1, for the walk to its folder (ItemFolder, OpenEntry), which says
// why. Answers as that walk would, for an item whose folder the job walks
// to from "/".
// With identity given, the folder's identity and status too (as
// CRestoreJob::Identify reads them), from the one look that tells its mount;
// *identified says whether they were read so.
int OpenFolderFromRoot(const std::string& path, int flags, FXFileIdentity* identity = nullptr,
                       struct stat* status = nullptr, bool* identified = nullptr);
// The folder that holds path's item (absolute, no trailing "/") and the
// item's name in it: for the destination itself, its held descriptor and
// "."; for the item of the job's last data step, the folder it kept. -1
// with errno.
// With borrowed, the calling thread's own kept folder is given as it is
// (*borrowed true: the job's, not to be closed, valid until the thread's
// next data step).
int ItemFolder(CRestoreJob& job, const std::string& path, std::string& name, bool* borrowed = nullptr);

// Whether an item of status in the folder held by folder lies where no
// other user could have put or moved it: each folder from there up to the
// job's destination or to "/" is root's or the effective user's and
// writable by no one else, or sticky and holding a child of root's or the
// effective user's (with stickyTrusted; else the item's own folder must be
// writable by no one else). A folder found so is remembered by the job.
// With ownersFolders, a folder of the item's owner counts as theirs (and
// their folder in a sticky one as theirs): the owner is no other user, and
// no one else can move an item into or out of it. Such a folder is not
// remembered (it is no root's item's).
enum class ESticky { kTrusted, kRefused };
bool LiesWhereNoOtherUserCouldMoveIt(CRestoreJob& job, int folder, const struct stat& status, ESticky sticky,
                                     bool ownersFolders = false);

// Whether no other user can change the names that lead from the job's
// destination (or "/") to the folder held by folder: it is the destination,
// or it lies where no other user could have moved it. identity and status:
// the folder's, as the caller read them.
bool WayClosedToOthers(CRestoreJob& job, int folder, const FXFileIdentity& identity, const struct stat& status);

// Root or the effective user: who a restore running as root acts as.
bool IsServiceUser(uid_t uid);

} // namespace RestoreWalk
