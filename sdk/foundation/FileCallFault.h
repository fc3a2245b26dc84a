// Faults that tests inject into the Windows-style file calls of FXFile
// (KXCreateFile, KXWriteFile, KXReadFile), so that every failure of a reader
// or writer built on them can be reached. Library code never asks for them:
// the calls themselves do.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum class EFileCall {
    Create,     // KXCreateFile fails with the errno
    Write,      // KXWriteFile fails with the errno, nothing written
    ShortWrite, // KXWriteFile writes half the bytes (rounded down) and succeeds
    Read,       // KXReadFile fails with the errno, nothing read
};

class FXFileCallFault {
public:
    // The nth call (1: the next) of the kind on a file whose path contains
    // pathPart (empty: any) fails as the kind says, once. Several faults may
    // be armed at a time; the err of a short write is not used.
    static void Fail(EFileCall call, int64_t nth, int err, const std::string& pathPart = std::string());
    // True (and err set) when this call on the file at path is to fail.
    // When nothing is armed the answer is one relaxed load.
    static bool ShouldFail(EFileCall call, const std::string& path, int& err)
    {
        if (!s_armed.load(std::memory_order_relaxed)) return false;
        return Take(call, path, err);
    }
    static bool Armed() { return s_armed.load(std::memory_order_relaxed); }
    static void Reset();

private:
    static bool Take(EFileCall call, const std::string& path, int& err);
    static std::atomic<bool> s_armed;
};
