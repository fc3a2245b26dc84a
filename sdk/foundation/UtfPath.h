// The platform's UTF-8 forms of the path calls. Paths reach this library in
// UTF-8; the platform converts them to the local multibyte encoding before a
// system call. On this stand-in both encodings are the same bytes, so every
// call passes the path through unchanged (sdk/README.md).
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The path in the local multibyte encoding.
std::string utfToMbe(const std::string& utf);

int stat_utf(const char* path, struct stat* status);
int lstat_utf(const char* path, struct stat* status);
int open_utf(const char* path, int flags, mode_t mode = 0);
