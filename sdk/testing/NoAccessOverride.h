// Takes the file-permission override (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
// from the calling thread's effective set for a scope, so that a test running
// as root meets permission bits as any user does: a folder of mode 000 then
// really fails to open with EACCES. Threads started meanwhile inherit it; the
// destructor gives it back to the calling thread. A thread without the
// override is left as it is.
#pragma once

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class CScopedNoAccessOverride {
public:
    CScopedNoAccessOverride() : m_active(false)
    {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, m_old) != 0) return;
        struct __user_cap_data_struct lowered[2];
        memcpy(lowered, m_old, sizeof(lowered));
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        m_active = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~CScopedNoAccessOverride()
    {
        if (!m_active) return;
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capset, &header, m_old) != 0) {
            // Nothing to report to: the thread keeps the lowered set.
        }
    }
    CScopedNoAccessOverride(const CScopedNoAccessOverride&) = delete;
    CScopedNoAccessOverride& operator=(const CScopedNoAccessOverride&) = delete;

private:
    struct __user_cap_data_struct m_old[2];
    bool m_active;
};
