// Windows-style integer names that the platform's interfaces use.
#pragma once

#include <cstdint>

typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint32_t DWORD;
typedef unsigned int UINT;

// Access, share and creation values of FXFile::KXCreateFile.
enum : DWORD { GENERIC_READ = 0x80000000u, GENERIC_WRITE = 0x40000000u };
enum : DWORD { FILE_SHARE_READ = 0x1u, FILE_SHARE_WRITE = 0x2u, FILE_SHARE_DELETE = 0x4u };
enum : DWORD { CREATE_NEW = 1u, CREATE_ALWAYS = 2u, OPEN_EXISTING = 3u, OPEN_ALWAYS = 4u, TRUNCATE_EXISTING = 5u };
