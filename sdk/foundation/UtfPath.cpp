#include "foundation/UtfPath.h"

#include <fcntl.h>

std::string utfToMbe(const std::string& utf) { return utf; }

int stat_utf(const char* path, struct stat* status) { return ::stat(path, status); }

int lstat_utf(const char* path, struct stat* status) { return ::lstat(path, status); }

int open_utf(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
