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

    unsigned int GetValue() const { return m_flags; }

    // Names of the set bits joined by "|", leftover bits in hexadecimal, "0"
    // for none (for logs and dumps).
    static std::string AsString(unsigned int value);
    static std::wstring AsWstring(unsigned int value);

private:
    unsigned int m_flags;
};
