// The platform's bounded string copy, as its safe-string header gives it.
#pragma once

#include <cstring>

// HRESULT-style results of StringCbCopyA.
constexpr int kStrSafeInvalidParameter = static_cast<int>(0x80070057u);
constexpr int kStrSafeInsufficientBuffer = static_cast<int>(0x8007007Au);

// Copies at most size - 1 bytes of the source and always a NUL after them:
// 0 when the whole source fitted, kStrSafeInsufficientBuffer when it was cut.
// A size of 0 or above 0x7FFFFFFF leaves the buffer untouched and gives
// kStrSafeInvalidParameter.
inline int StringCbCopyA(char* destination, unsigned long size, const char* source)
{
    if (size == 0 || size > 0x7FFFFFFFul) return kStrSafeInvalidParameter;
    const size_t length = strlen(source);
    if (length < size) {
        memcpy(destination, source, length + 1);
        return 0;
    }
    memcpy(destination, source, size - 1);
    destination[size - 1] = '\0';
    return kStrSafeInsufficientBuffer;
}
