// A least-recently-used cache of values read on demand, bounded by a number
// of entries and by an optional further test (the flat-file index bounds its
// folder maps by their total number of items that way).
//
// The cache knows nothing of what it holds: the owner gives it a loader for
// missing keys and, optionally, callbacks told of every value entering and
// leaving by eviction, and an over-limit test of the number of entries.
//
// Capacity is tested before a new entry is added, so after an insertion the
// cache holds up to capacity + 1 entries.
//
// No lock: the owner holds its own around every call. The loader runs inside
// Get, on the caller's thread, under the caller's lock.
#pragma once

#include "foundation/ZuError.h"

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

template <typename K, typename V>
class FSLRUCache {
public:
    typedef std::function<CZuError(const K&, V&)> Loader;
    typedef std::function<void(const V&)> ValueCallback;
    typedef std::function<bool(size_t)> OverLimitTest;

    FSLRUCache(size_t capacity, Loader loader, ValueCallback onInsert, ValueCallback onEvict, OverLimitTest isOverLimit)
        : m_fnLoader(std::move(loader)),
          m_fnOnInsert(std::move(onInsert)),
          m_fnOnEvict(std::move(onEvict)),
          m_fnIsOverLimit(std::move(isOverLimit)),
          m_nCapacity(capacity)
    {
    }
    FSLRUCache(const FSLRUCache&) = delete;
    FSLRUCache& operator=(const FSLRUCache&) = delete;

    // A hit becomes the most recently used entry. A miss asks the loader; its
    // failure is returned and nothing is cached (value holds what the loader
    // left in it).
    CZuError Get(const K& key, V& value)
    {
        typename EntryMap::iterator it = m_mapEntries.find(key);
        if (it != m_mapEntries.end()) {
            m_listKeys.splice(m_listKeys.end(), m_listKeys, it->second.second);
            value = it->second.first;
            return CZuError::Success();
        }
        CZuError e = m_fnLoader(key, value);
        if (e.IsError()) return e.Push(FXLOC);
        insert(key, value);
        return CZuError::Success();
    }

    // Evicts while over the limits, then adds the entry as the most recent.
    // The key must not be cached yet.
    void insert(const K& key, V value)
    {
        EvictIfCapacityExceeded();
        if (m_fnOnInsert) m_fnOnInsert(value);
        typename KeyList::iterator position = m_listKeys.insert(m_listKeys.end(), key);
        m_mapEntries.emplace(key, std::make_pair(std::move(value), position));
    }

    // Drops the entry of the key, if cached, as an eviction would (the
    // on-evict callback is told). The owner calls it when the value is stale.
    void Remove(const K& key)
    {
        typename EntryMap::iterator it = m_mapEntries.find(key);
        if (it != m_mapEntries.end()) Erase(it);
    }

    // Drops every entry whose key the test accepts, as Remove does.
    void RemoveIf(const std::function<bool(const K&)>& test)
    {
        for (typename EntryMap::iterator it = m_mapEntries.begin(); it != m_mapEntries.end();) {
            typename EntryMap::iterator next = std::next(it);
            if (test(it->first)) Erase(it);
            it = next;
        }
    }

    // Every entry goes; no callback is told.
    void Clear()
    {
        m_mapEntries.clear();
        m_listKeys.clear();
    }

    void SetCapacity(size_t n)
    {
        m_nCapacity = n;
        EvictIfCapacityExceeded();
    }
    size_t GetCapacity() const { return m_nCapacity; }
    size_t size() const { return m_mapEntries.size(); }
    bool Contains(const K& key) const { return m_mapEntries.find(key) != m_mapEntries.end(); }

    bool EvictIfCapacityExceeded()
    {
        while (!m_mapEntries.empty() && HasCacheExceededCapacity()) evict();
        return true;
    }

    bool HasCacheExceededCapacity() const
    {
        if (m_mapEntries.size() > m_nCapacity) return true;
        if (m_fnIsOverLimit) return m_fnIsOverLimit(m_mapEntries.size());
        return false;
    }

    // Drops the least recently used entry. Only while the cache holds one.
    void evict()
    {
        typename EntryMap::iterator it = m_mapEntries.find(m_listKeys.front());
        Erase(it);
    }

private:
    typedef std::list<K> KeyList;
    typedef std::unordered_map<K, std::pair<V, typename KeyList::iterator>, std::hash<K>, std::equal_to<K>> EntryMap;

    void Erase(typename EntryMap::iterator it)
    {
        if (m_fnOnEvict) m_fnOnEvict(it->second.first);
        m_listKeys.erase(it->second.second);
        m_mapEntries.erase(it);
    }

    KeyList m_listKeys;
    EntryMap m_mapEntries;
    Loader m_fnLoader;
    ValueCallback m_fnOnInsert;
    ValueCallback m_fnOnEvict;
    OverLimitTest m_fnIsOverLimit;
    size_t m_nCapacity;
};
