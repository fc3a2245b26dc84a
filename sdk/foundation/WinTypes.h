// Windows-style integer names that the platform's interfaces use.
#pragma once

#include <cstdint>

typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint32_t DWORD;
typedef unsigned int UINT;

