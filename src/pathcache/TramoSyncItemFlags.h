// The state word of an endpoint-sync item. The library sets and tests none of
// its bits; it offers the type and its display names to client processes.
#pragma once

#include "foundation/DisplayTable.h"

#include <string>

class BTramoSyncItemFlags : public CDisplayBitsBase {
public:
    enum STATE_FLAGS : unsigned int {
        NEW = 0x1,
        REPLACED = 0x2,
        CONTENT_BACKUP = 0x10,
        RENAMED = 0x100,
        MOVED = 0x200,
        UNDER_NEW_FOLDER = 0x400,
        DELETED = 0x1000,
        FOUND = 0x80000000u,
    };

    BTramoSyncItemFlags() : m_flags(0) {}
    BTramoSyncItemFlags(STATE_FLAGS flags) : m_flags(flags) {}
    BTramoSyncItemFlags(unsigned int flags) : m_flags(flags) {}
    virtual ~BTramoSyncItemFlags();

    // Every named bit; Set, Clear and the tests mask their argument with it.
    static const unsigned int STATE_FLAGS_MASK =
        NEW | REPLACED | CONTENT_BACKUP | RENAMED | MOVED | UNDER_NEW_FOLDER | DELETED | FOUND;

    unsigned int GetValue() const { return m_flags; }
    void Set(unsigned int flags) { m_flags |= flags & STATE_FLAGS_MASK; }
    void Clear(unsigned int flags) { m_flags &= ~(flags & STATE_FLAGS_MASK); }
    // All of the given bits set / none of them set.
    bool IsSet(unsigned int flags) const { return (m_flags & (flags & STATE_FLAGS_MASK)) == (flags & STATE_FLAGS_MASK); }
    bool IsClear(unsigned int flags) const { return (m_flags & (flags & STATE_FLAGS_MASK)) == 0; }

    // Names of the set bits joined by "|", leftover bits in hexadecimal, "0"
    // for none (for logs and dumps).
    static std::string AsString(unsigned int value);
    static std::wstring AsWstring(unsigned int value);

private:
    unsigned int m_flags;
};
