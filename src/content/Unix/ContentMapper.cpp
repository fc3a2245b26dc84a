/*
 * Translates paths between a source tree and the local place where it is found, by swapping the
 * longest matching prefix. SetSourceToLocalMap builds two maps and two key lists, one per
 * direction, and must run before conversions have an effect. Both directions go through Convert,
 * which looks up the key, remembers it for the next call and leaves a path without a matching key
 * unchanged. Keys end in "/" and are sorted so that a nested key comes before its parent; the
 * lookup depends on both.
 */
#include "content/Unix/ContentMapper.h"

#include "config/KxMntTab.h"
#include "config/PlatformInfo.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/StrSafe.h"
#include "logging/LogWriter.h"

#include <cstring>
#include <vector>

namespace {

std::string WithTrailingDelimiter(const std::string& path)
{
    // An empty path would become "/", the root, so callers deal with empty input first.
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

int CopyToBuffer(int result, const std::string& text, char* buffer, int size)
{
    // The size includes the closing zero: a text of 7 characters needs 8 bytes. Testing for size
    // <= 0 first keeps a negative size from turning into a huge one in the cast.
    if (result != 0 || size <= 0 || buffer == nullptr || text.size() >= static_cast<size_t>(size)) return -1;
    return StringCbCopyA(buffer, static_cast<unsigned long>(size), text.c_str()) == 0 ? 0 : -1;
}

} // namespace

bool keySortCompare(const std::string& a, const std::string& b)
{
    // Descending order puts a longer key ahead of its own prefix, "/data/sub/" before "/data/", so
    // the first match in a scan is the most specific one.
    return strcmp(a.c_str(), b.c_str()) > 0;
}

CContentMapper::CContentMapper()
    : m_sourceKeyCache(m_sourceKeys.end()), m_localKeyCache(m_localKeys.end()), m_cacheEnabled(true)
{
}

CContentMapper::~CContentMapper() {}

bool CContentMapper::initialize(const char*)
{
    return true;
}

void CContentMapper::SetSourceToLocalMap(const Map& sourceToLocal)
{
    m_sourceToLocalMap.clear();
    m_localToSourceMap.clear();
    m_sourceKeys.clear();
    m_localKeys.clear();
    // Clearing the lists invalidated iterators to their elements, so the remembered keys must be
    // reset too.
    m_sourceKeyCache = m_sourceKeys.end();
    m_localKeyCache = m_localKeys.end();

    bool rootMapped = false;
    KXLOG(3, "Input Map:");
    for (const auto& pair : sourceToLocal) {
        KXLOG(3, " [%s] => [%s]", pair.first.c_str(), pair.second.c_str());
        if (pair.first.empty() || pair.second.empty()) {
            KXLOG(-1, "MAP [%s]=>[%s] has empty element. Ignoring", pair.first.c_str(), pair.second.c_str());
            continue;
        }
        const std::string source = WithTrailingDelimiter(pair.first);
        const std::string local = WithTrailingDelimiter(pair.second);
        if (source == "/") rootMapped = true;
        // Keys are added even when repeated, while a map keeps one entry per key with the last
        // value. The size comparison below finds duplicates that way, including "/a" and "/a/",
        // which are the same key here.
        m_sourceKeys.push_back(source);
        m_localKeys.push_back(local);
        m_sourceToLocalMap[source] = local;
        m_localToSourceMap[local] = source;
    }

    // A mapped "/" matches absolute paths everywhere, mounted directories included; the added
    // entries map those to themselves. This must come before the sort, which the lookup relies on.
    if (rootMapped) AddMountDirectories();

    if (m_sourceKeys.size() > m_sourceToLocalMap.size()) KXLOG(-1, "The source path has duplicate elements");
    if (m_localKeys.size() > m_localToSourceMap.size()) KXLOG(-1, "The local path has duplicate elements");

    // std::list::sort is stable.
    m_sourceKeys.sort(keySortCompare);
    m_localKeys.sort(keySortCompare);
    m_sourceKeyCache = m_sourceKeys.begin();
    m_localKeyCache = m_localKeys.begin();

    KXLOG(3, "Source KEYs:");
    const std::string* previous = nullptr;
    for (const std::string& key : m_sourceKeys) {
        KXLOG(3, " [%s]", key.c_str());
        // In descending order a parent directly follows one of its nested keys, so comparing
        // neighbours is enough. With "/data/" remembered, "/data/sub/x" would match it and miss
        // the better key "/data/sub/", hence no cache for nested keys.
        if (m_cacheEnabled && previous != nullptr && FXPath::IsAncestorOf(key, *previous, false)) {
            m_cacheEnabled = false;
            KXLOG(0, "ContentMapper cache is disabled because there are nested mountpoints in source volume list");
        }
        previous = &key;
    }
    KXLOG(3, "Local KEYs:");
    for (const std::string& key : m_localKeys) KXLOG(3, " [%s]", key.c_str());
    KXLOG(0, "ContentMapper cache: %s", m_cacheEnabled ? "Enabled" : "Disabled");
}

void CContentMapper::AddMountDirectories()
{
    uint64_t enabled = 0;
    if (KXPlatformInfo::getNumber("FileSystemAgent", "nEnableRootVolumeMapperMounts", &enabled) == 0) enabled = 0;
    if (enabled == 0) {
        KXLOG(2, "nEnableRootVolumeMapperMounts: Local mount table IS NOT added to the mapper");
        return;
    }
    KXLOG(2, "nEnableRootVolumeMapperMounts: Local mount table IS added to the mapper");
    std::vector<KxMntTab::Entry> entries;
    CZuError e = KxMntTab::getAll(entries);
    // Without the mount table the mapping goes on with the given pairs alone.
    if (e.IsError()) {
        KXLOG(-1, "KxMntTab::getAll failed. %s", e.AsString().c_str());
        return;
    }
    for (const KxMntTab::Entry& entry : entries) {
        if (entry.m_dir.empty()) continue;
        // Stored with a closing "/" like every other key, so that a mount of
        // "/home" keeps "/homeother" out of its identity mapping.
        const std::string dir = WithTrailingDelimiter(entry.m_dir);
        // A pair given by the caller wins over the identity entry, and a directory mounted twice
        // is added once.
        if (m_sourceToLocalMap.count(dir) != 0) continue;
        m_sourceToLocalMap[dir] = dir;
        m_localToSourceMap[dir] = dir;
        m_sourceKeys.push_back(dir);
        m_localKeys.push_back(dir);
        KXLOG(3, " [%s] <=> [%s]", dir.c_str(), dir.c_str());
    }
}

const CContentMapper::Map& CContentMapper::GetSourceToLocalMap() const
{
    return m_sourceToLocalMap;
}

CContentMapper::KeyList::iterator CContentMapper::getKeyToConvertPath(const std::string& path, KeyList& keys,
                                                                      KeyList::iterator cached)
{
    if (m_cacheEnabled && cached != keys.end() && FXString::MatchLeft(path, *cached)) return cached;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (FXString::MatchLeft(path, *it)) return it;
    return keys.end();
}

int CContentMapper::Convert(const std::string& path, std::string& result, KeyList& keys, KeyList::iterator& cache,
                            const Map& map, bool keepWhenAlreadyLocal)
{
    if (path.empty()) {
        result.clear();
        return 0;
    }
    const std::string p = WithTrailingDelimiter(path);
    // The closing "/" lets "/data" itself match the key "/data/" and keeps "/database" from
    // matching it.
    auto key = getKeyToConvertPath(p, keys, cache);
    if (key == keys.end()) {
        result = path;
        return 0;
    }
    cache = key;
    auto found = map.find(*key);
    const std::string other = found != map.end() ? found->second : *key;
    // With "/" mapped to "/mnt/snap/", the path "/mnt/snap/etc" also matches "/"; without this
    // test it would become "/mnt/snap/mnt/snap/etc".
    if (keepWhenAlreadyLocal && FXString::MatchLeft(p, other)) {
        result = path;
        return 0;
    }
    // With "/data/" mapped to "/mnt/snap/", "/data/a" gives "/mnt/snap/" plus "a/", and
    // "/mnt/snap/a" once the last "/" is dropped.
    result = other + p.substr(key->size());
    result.pop_back(); // the "/" that closed the normalised path
    return 0;
}

int CContentMapper::MakeProxyPathFromHostPath(const std::string& sourcePath, std::string& result)
{
    return Convert(sourcePath, result, m_sourceKeys, m_sourceKeyCache, m_sourceToLocalMap, true);
}

int CContentMapper::MakeHostPathFromProxyPath(const std::string& localPath, std::string& result)
{
    // The already-converted test is off in this direction: with "/" as the source, it would match
    // every absolute path and return it unchanged.
    return Convert(localPath, result, m_localKeys, m_localKeyCache, m_localToSourceMap, false);
}

int CContentMapper::MakeProxyPathFromHostPath(const char* sourcePath, char* buffer, int size)
{
    std::string result;
    // A null path is treated as empty and gives an empty result; -1 comes back when the result
    // does not fit the buffer.
    const int r = MakeProxyPathFromHostPath(std::string(sourcePath != nullptr ? sourcePath : ""), result);
    return CopyToBuffer(r, result, buffer, size);
}

int CContentMapper::MakeHostPathFromProxyPath(const char* localPath, char* buffer, int size)
{
    std::string result;
    const int r = MakeHostPathFromProxyPath(std::string(localPath != nullptr ? localPath : ""), result);
    return CopyToBuffer(r, result, buffer, size);
}

void CContentMapper::SetProxyToHostMap(const std::list<std::string>&) {}

CZuError CContentMapper::GetHostPathsForDirChange(std::list<std::string>&)
{
    // The caller's list stays as it was passed in.
    return CZuError::Success();
}

CZuError CContentMapper::GetHostPathList(std::list<std::string>&)
{
    return CZuError::Success();
}

CZuError CContentMapper::GetProxyPathList(std::list<std::string>&)
{
    return CZuError::Success();
}
