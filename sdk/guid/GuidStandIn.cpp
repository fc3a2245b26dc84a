/*
 * Makes repeatable identifiers for paths and file versions, and keeps a log of the requests. Both
 * GUID functions fill in an SXGuidCall, pass it to Record, and on success hash a text key built
 * from their arguments into a UUID. The log and the set of failing paths are shared by the whole
 * process under one lock, so a test calls Reset to start from a clean state.
 */
#include "guid/GuidApi.h"
#include "guid/GuidStandIn.h"

#include "foundation/FXString.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cctype>
#include <mutex>
#include <set>

namespace {
std::mutex s_lock;                 // guards s_calls and s_failing
std::vector<SXGuidCall> s_calls;
std::set<std::string> s_failing;

// Records the call; false when the path is set to fail.
bool Record(const SXGuidCall& call)
{
    // One lock covers both the logging and the check, so a concurrent Reset or FailFor falls
    // wholly before or after this call. The path is compared as given, with its case, even for a
    // call that ignores case.
    std::lock_guard<std::mutex> guard(s_lock);
    s_calls.push_back(call);
    return s_failing.count(call.path) == 0;
}

// Folds a path byte by byte when case is ignored, so "/A/b" and "/a/B" give the same key. The cast
// to unsigned char is needed because tolower is undefined for negative char values.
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
    // A name-based (SHA-1) UUID in a namespace of the stand-in's own, so the
    // same key gives the same identifier in every process and on every run.
    static const boost::uuids::uuid s_namespace =
        boost::uuids::string_generator()("6f1c4e2a-9b3d-4c8e-a5f7-2d0b8e6c1a94");
    // The UUID depends only on the namespace and the key's bytes. Changing the namespace above, or
    // the layout of a key, changes the identifiers made from then on.
    const boost::uuids::uuid id = boost::uuids::name_generator_sha1(s_namespace)(key.data(), key.size());
    std::string text = boost::uuids::to_string(id);
    // Boost prints the hexadecimal digits in lower case.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

void CGuidStandIn::FailFor(const std::string& path)
{
    std::lock_guard<std::mutex> guard(s_lock);
    // Stays in force for later calls until Reset.
    s_failing.insert(path);
}

std::vector<SXGuidCall> CGuidStandIn::Calls()
{
    std::lock_guard<std::mutex> guard(s_lock);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording.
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
    // The call is recorded even when guid is null. The "object|" prefix keeps this key apart from
    // a version key of the same path; the delimiter is recorded but does not enter the key.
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
    // The key joins path, application, both times, size, flags and the extra number with "|", so a
    // change in one of these numbers gives another identifier. As for objects, the delimiter is
    // only recorded.
    if (!Record(call) || guid == nullptr) return;
    *guid = CGuidStandIn::MakeGuidText(FXString::Format(
        "version|%s|%s|%lld|%lld|%llu|%llu|%llu", CaseKey(path, ignoreCase).c_str(), applicationGuid.c_str(),
        static_cast<long long>(modificationTime), static_cast<long long>(changeTime),
        static_cast<unsigned long long>(size), static_cast<unsigned long long>(versionFlags),
        static_cast<unsigned long long>(versionExtra)));
}
