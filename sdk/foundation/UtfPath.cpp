/*
 * Hands each path call straight to the libc function of the same name, so results and errno are
 * those of the underlying call. The wrappers do not go through utfToMbe, so a conversion added
 * there would not reach them.
 */
#include "foundation/UtfPath.h"

#include <fcntl.h>
#include <unistd.h>

std::string utfToMbe(const std::string& utf) { return utf; }

int stat_utf(const char* path, struct stat* status) { return ::stat(path, status); }
int lstat_utf(const char* path, struct stat* status) { return ::lstat(path, status); }
int open_utf(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int creat_utf(const char* path, mode_t mode) { return ::creat(path, mode); }
int truncate_utf(const char* path, off_t length) { return ::truncate(path, length); }
FILE* fopen_utf(const char* path, const char* mode) { return ::fopen(path, mode); }
int chmod_utf(const char* path, mode_t mode) { return ::chmod(path, mode); }
int chown_utf(const char* path, uid_t uid, gid_t gid) { return ::chown(path, uid, gid); }
int lchown_utf(const char* path, uid_t uid, gid_t gid) { return ::lchown(path, uid, gid); }
int utime_utf(const char* path, const struct utimbuf* times) { return ::utime(path, times); }
// As with readlink itself, no terminating NUL is written: the caller must go by the returned
// length, and a result equal to size may be a target that was cut short.
ssize_t readlink_utf(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int statfs_utf(const char* path, struct statfs* status) { return ::statfs(path, status); }
DIR* opendir_utf(const char* path) { return ::opendir(path); }
int chdir_utf(const char* path) { return ::chdir(path); }
int mkdir_utf(const char* path, mode_t mode) { return ::mkdir(path, mode); }
