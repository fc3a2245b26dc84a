// The platform's UTF-8 forms of the path calls. Paths reach this library in
// UTF-8; the platform converts them to the local multibyte encoding before a
// system call. On this stand-in both encodings are the same bytes, so every
// call passes the path through unchanged (sdk/README.md).
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <utime.h>

// The path in the local multibyte encoding.
std::string utfToMbe(const std::string& utf);

int stat_utf(const char* path, struct stat* status);
int lstat_utf(const char* path, struct stat* status);
int open_utf(const char* path, int flags, mode_t mode = 0);
int creat_utf(const char* path, mode_t mode);
int truncate_utf(const char* path, off_t length);
FILE* fopen_utf(const char* path, const char* mode);
int chmod_utf(const char* path, mode_t mode);
int chown_utf(const char* path, uid_t uid, gid_t gid);
int lchown_utf(const char* path, uid_t uid, gid_t gid);
int utime_utf(const char* path, const struct utimbuf* times);
ssize_t readlink_utf(const char* path, char* buffer, size_t size);
int statfs_utf(const char* path, struct statfs* status);
DIR* opendir_utf(const char* path);
int chdir_utf(const char* path);
int mkdir_utf(const char* path, mode_t mode);

// The same calls as the platform's file-system class has them.
class TempFsUTF {
public:
    static int utime_utf(const char* path, const struct utimbuf* times) { return ::utime_utf(path, times); }
};
