// The items of one folder as one backing file holds them, and the key under
// which the folder item cache keeps such a map.
#pragma once

#include "foundation/FVBase.h"
#include "foundation/FXString.h"
#include "pathcache/PathCacheCommon.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

// Item name (decoded, without its folder) to the item's record, in byte
// order. The record may be null: the line carried no fields or the file has
// no parser.
typedef std::map<std::string, FVBasePtr, __less_fscase_cmp> FlatFileItemMap;
typedef boost::shared_ptr<FlatFileItemMap> FlatFileItemMapPtr;

// Which backing file a cached map was read from.
enum DirChangeSourceEnum : int32_t {
    DIRCHANGE_SOURCE_CURRENT = 0,
    DIRCHANGE_SOURCE_PREVIOUS = 1,
};

// The folder exactly as the caller asked for it: "/a/b" and "/a/b/" are two
// keys (read from the same blocks).
struct _DirChangeCacheKey {
    _DirChangeCacheKey(const std::string& path, DirChangeSourceEnum source) : m_strPath(path), m_eSource(source) {}
    _DirChangeCacheKey(const _DirChangeCacheKey& other) = default;
    _DirChangeCacheKey(_DirChangeCacheKey&& other) = default;
    _DirChangeCacheKey& operator=(const _DirChangeCacheKey& other) = default;

    std::string m_strPath;
    DirChangeSourceEnum m_eSource;
};
typedef _DirChangeCacheKey DirChangeCacheKey;

// seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2), in 64 bits.
inline void hash_combine(uint64_t& seed, DirChangeSourceEnum value)
{
    seed ^= static_cast<uint64_t>(static_cast<int64_t>(value)) + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
}

namespace std {
template <>
struct equal_to<_DirChangeCacheKey> {
    bool operator()(const _DirChangeCacheKey& a, const _DirChangeCacheKey& b) const
    {
        return a.m_eSource == b.m_eSource && FXString::MatchesFSCase(a.m_strPath, b.m_strPath);
    }
};

template <>
struct hash<_DirChangeCacheKey> {
    size_t operator()(const _DirChangeCacheKey& key) const
    {
        uint64_t seed = __hash_fscase()(key.m_strPath);
        hash_combine(seed, key.m_eSource);
        return static_cast<size_t>(seed);
    }
};
} // namespace std
