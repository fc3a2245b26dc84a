// What tests use to drive the GUID stand-in: every call is recorded with its
// arguments, and a path can be made to yield no identifier. Guarded by one
// lock; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SXGuidCall {
    bool version = false; // GetVersionGuid, else GetObjectGuid
    std::string path;
    std::string applicationGuid;
    int64_t modificationTime = 0;
    int64_t changeTime = 0;
    uint64_t size = 0;
    uint64_t versionFlags = 0;
    bool ignoreCase = false;
    char delimiter = 0;
    uint64_t versionExtra = 0;
};

class CGuidStandIn {
public:
    // Calls for this path (object or version) leave their output as it was,
    // as a platform function that fails without touching it would.
    static void FailFor(const std::string& path);
    static std::vector<SXGuidCall> Calls();
    // Forgets the recorded calls and the failing paths.
    static void Reset();

    // The identifier text the stand-in makes from a key: a name-based UUID
    // (Boost's SHA-1 name generator) in upper-case 8-4-4-4-12 form, the same
    // key always giving the same text.
    static std::string MakeGuidText(const std::string& key);
};
