// The volume mapper: translates paths between a backup's source volumes (the
// host side) and the local paths under which a proxy reaches the same data,
// from a map of source prefixes to local prefixes. Unlike the proxy mapper
// (content/ContentMapper.h) it never reads a subclient's content. When the
// source root is mapped and "FileSystemAgent"/nEnableRootVolumeMapperMounts
// is set, the machine's mount points are added as identity mappings, so that
// paths on other mounted file systems stay as they are.
//
// Keys are kept in descending byte order, so the first key a path begins with
// is the most specific one; each direction remembers the last key it used and
// tries it first while the source keys do not nest.
//
// Threads: none of its own. Conversions move the remembered keys, so one
// mapper must not convert on two threads at once, and SetSourceToLocalMap
// must not overlap a conversion.
#pragma once

#include "pathcache/ContentMapperAPI.h"
#include "foundation/ZuError.h"

#include <list>
#include <map>
#include <string>

// True when a sorts after b in byte order: the order of the mapper's keys.
bool keySortCompare(const std::string& a, const std::string& b);

class CContentMapper : public ContentMapperAPI {
public:
    typedef std::map<std::string, std::string> Map;
    typedef std::list<std::string> KeyList;

    CContentMapper();
    ~CContentMapper() override;

    // Does nothing: this mapper is given its map.
    bool initialize(const char* applicationId) override;
    // -1 (buffer untouched) when the result does not fit with its NUL.
    int MakeProxyPathFromHostPath(const char* sourcePath, char* buffer, int size) override;
    int MakeHostPathFromProxyPath(const char* localPath, char* buffer, int size) override;
    // Always 0; a path no key matches comes back unchanged, a translated one
    // without a trailing "/".
    int MakeProxyPathFromHostPath(const std::string& sourcePath, std::string& result) override;
    int MakeHostPathFromProxyPath(const std::string& localPath, std::string& result) override;
    // Replaces both maps; pairs with an empty side are logged and dropped.
    void SetSourceToLocalMap(const Map& sourceToLocal) override;
    const Map& GetSourceToLocalMap() const override;
    virtual void SetProxyToHostMap(const std::list<std::string>& entries);
    virtual CZuError GetHostPathsForDirChange(std::list<std::string>& paths);
    virtual CZuError GetHostPathList(std::list<std::string>& paths);
    virtual CZuError GetProxyPathList(std::list<std::string>& paths);

    // For tests and diagnostics.
    const KeyList& GetSourceKeys() const { return m_sourceKeys; }
    const KeyList& GetLocalKeys() const { return m_localKeys; }
    bool IsCacheEnabled() const { return m_cacheEnabled; }

private:
    KeyList::iterator getKeyToConvertPath(const std::string& path, KeyList& keys, KeyList::iterator cached);
    int Convert(const std::string& path, std::string& result, KeyList& keys, KeyList::iterator& cache,
                const Map& map, bool keepWhenAlreadyLocal);
    void AddMountDirectories();

    Map m_sourceToLocalMap;
    Map m_localToSourceMap;
    KeyList m_sourceKeys;
    KeyList m_localKeys;
    KeyList::iterator m_sourceKeyCache;
    KeyList::iterator m_localKeyCache;
    bool m_cacheEnabled;
};
