#include "guid/GuidApi.h"
#include "guid/GuidStandIn.h"

#include "foundation/FXString.h"

#include <cctype>
#include <mutex>
#include <set>

namespace {
std::mutex s_lock;                 // guards s_calls and s_failing
std::vector<SXGuidCall> s_calls;
std::set<std::string> s_failing;

uint64_t Fnv1a(const std::string& text, uint64_t seed)
{
    uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Records the call; false when the path is set to fail.
bool Record(const SXGuidCall& call)
{
    std::lock_guard<std::mutex> guard(s_lock);
    s_calls.push_back(call);
    return s_failing.count(call.path) == 0;
}

std::string CaseKey(const std::string& path, bool ignoreCase)
{
    std::string key = path;
    if (ignoreCase)
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}
} // namespace

std::string CGuidStandIn::MakeGuidText(const std::string& key)
{
    uint64_t a = Fnv1a(key, 0xcbf29ce484222325ULL);
    uint64_t b = Fnv1a(key, 0x84222325cbf29ce4ULL);
    return FXString::Format("%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                            static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                            static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
}

void CGuidStandIn::FailFor(const std::string& path)
{
    std::lock_guard<std::mutex> guard(s_lock);
    s_failing.insert(path);
}

std::vector<SXGuidCall> CGuidStandIn::Calls()
{
    std::lock_guard<std::mutex> guard(s_lock);
    return s_calls;
}

void CGuidStandIn::Reset()
{
    std::lock_guard<std::mutex> guard(s_lock);
    s_calls.clear();
    s_failing.clear();
}

void GetObjectGuid(const std::string& path, bool ignoreCase, char delimiter, std::string* guid)
{
    SXGuidCall call;
    call.path = path;
    call.ignoreCase = ignoreCase;
    call.delimiter = delimiter;
    if (!Record(call) || guid == nullptr) return;
    *guid = CGuidStandIn::MakeGuidText("object|" + CaseKey(path, ignoreCase));
}

void GetVersionGuid(const std::string& path, const std::string& applicationGuid, int64_t modificationTime,
                    int64_t changeTime, uint64_t size, uint64_t versionFlags, bool ignoreCase, char delimiter,
                    std::string* guid, uint64_t versionExtra)
{
    SXGuidCall call;
    call.version = true;
    call.path = path;
    call.applicationGuid = applicationGuid;
    call.modificationTime = modificationTime;
    call.changeTime = changeTime;
    call.size = size;
    call.versionFlags = versionFlags;
    call.ignoreCase = ignoreCase;
    call.delimiter = delimiter;
    call.versionExtra = versionExtra;
    if (!Record(call) || guid == nullptr) return;
    *guid = CGuidStandIn::MakeGuidText(FXString::Format(
        "version|%s|%s|%lld|%lld|%llu|%llu|%llu", CaseKey(path, ignoreCase).c_str(), applicationGuid.c_str(),
        static_cast<long long>(modificationTime), static_cast<long long>(changeTime),
        static_cast<unsigned long long>(size), static_cast<unsigned long long>(versionFlags),
        static_cast<unsigned long long>(versionExtra)));
}
