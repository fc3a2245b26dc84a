// What the two path-tree templates share: the node flag word, the search
// result, the key order and hash of the file system's case rule, the update
// policy that keeps the first value, and the text of one dump line.
#pragma once

#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The flag word of a path-tree node; only bit 0 (content) is ever honoured.
class BPathCacheNodeFlags {
public:
    enum PATHCACHE_NODE_FLAGS : uint32_t {
        PATHCACHE_NODE_CONTENT = 1, // the node holds data
    };

    BPathCacheNodeFlags() : m_flags(0) {}

    void Set(PATHCACHE_NODE_FLAGS f, bool on)
    {
        uint32_t m = static_cast<uint32_t>(f) & 1u;
        m_flags &= ~m;
        if (on) m_flags |= m;
    }
    bool IsSet(PATHCACHE_NODE_FLAGS f) const { return (m_flags & f & 1u) == static_cast<uint32_t>(f); }
    bool IsClear(PATHCACHE_NODE_FLAGS f) const { return (m_flags & f & 1u) == 0; }
    uint32_t AsValue() const { return m_flags; }

private:
    uint32_t m_flags;
};

// What a search found: the path's own node, its parent, a higher ancestor
// (possibly the root), or nothing.
class EPathCacheResult {
public:
    enum ENUM {
        PATHCACHE_RESULT_NONE = 0,
        PATHCACHE_RESULT_SELF = 1,
        PATHCACHE_RESULT_PARENT = 2,
        PATHCACHE_RESULT_ANCESTOR = 3,
    };

    EPathCacheResult() : m_value(PATHCACHE_RESULT_NONE) {}
    EPathCacheResult(ENUM value) : m_value(value) {}
    operator ENUM() const { return static_cast<ENUM>(m_value); }
    EPathCacheResult& operator=(ENUM value)
    {
        m_value = value;
        return *this;
    }
    bool IsSelected(ENUM value) const { return m_value == static_cast<int32_t>(value); }

private:
    int32_t m_value;
};

// __less_fscase_cmp, the file-system case rule, is the foundation's (foundation/FXString.h).

// h = h * 5 + byte over the bytes up to the NUL, modulo 2^64.
inline uint64_t __stl_hash_string_fscase(const char* s)
{
    uint64_t h = 0;
    for (; *s != '\0'; ++s) h = h * 5 + static_cast<unsigned char>(*s);
    return h;
}

struct __hash_fscase {
    uint64_t operator()(const std::string& s) const { return __stl_hash_string_fscase(s.c_str()); }
};

// Update policy of Insert: the first value stored for a path stays.
template <typename _type>
struct LeaveDataAlone {
    static const _type& OnExists(const _type& stored, const _type& /*value*/) { return stored; }
};

// The common pattern of a per-node dump line, for the owners of dumped trees:
// a marker repeated depth times ("|==" for a node with content, "|--" for an
// intermediate node), then the name and, for a content node, the value text.
class SXPathCacheDump {
public:
    static std::string BranchPrefix(BPathCacheNodeFlags flags, int depth)
    {
        const char* marker = flags.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT) ? "|==" : "|--";
        std::string prefix;
        for (int i = 0; i < depth; ++i) prefix += marker;
        return prefix;
    }

    // "title: prefix name" for an intermediate node, "title: prefix name    value"
    // for a content node. False only for a null writer.
    static bool WriteNodeLine(const CLineWriterPtr& writer, const std::string& title, const std::string& name,
                              BPathCacheNodeFlags flags, int depth, const std::string& valueText)
    {
        if (!writer) return false;
        std::string prefix = BranchPrefix(flags, depth);
        if (flags.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT))
            // a diagnostic line: its sink is best effort
            writer->WriteLine("%s: %s %s    %s", title.c_str(), prefix.c_str(), name.c_str(), valueText.c_str()).IgnoreError();
        else
            // a diagnostic line: its sink is best effort
            writer->WriteLine("%s: %s %s", title.c_str(), prefix.c_str(), name.c_str()).IgnoreError();
        return true;
    }
};
