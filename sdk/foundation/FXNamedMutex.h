// A lockable resource over the platform's system-wide named mutex. The owner
// id is set after the named mutex is taken and cleared before its last level
// is released; the class adds no lock of its own.
#pragma once

#include "baseutil/KxNamedMutex.h"
#include "foundation/FXLock.h"

#include <string>

class FXNamedMutex : public FXLockableResource {
public:
    explicit FXNamedMutex(const std::string& name) : m_mutex(name) {}
    // Destroys the named mutex (which releases what the thread still holds),
    // then the base.
    ~FXNamedMutex() override {}
    FXNamedMutex(const FXNamedMutex&) = delete;
    FXNamedMutex& operator=(const FXNamedMutex&) = delete;

    // Waits at most 1 millisecond.
    bool TryLock() override { return Took(m_mutex.lock(1)); }
    // Waits at most the time-out (whole milliseconds).
    bool TryLock(CTimeInterval timeout) override { return Took(m_mutex.lock(timeout.AsMilliseconds())); }
    void Lock() override { Took(m_mutex.lock()); }
    void Unlock() override
    {
        if (m_mutex.getLockCnt() == 1 && GetOwnerThreadId() == GetCurrentThreadId()) ClearLockOwner();
        m_mutex.unlock();
    }

    const KxNamedMutex& GetNamedMutex() const { return m_mutex; }

private:
    bool Took(bool taken)
    {
        if (taken) SetLockOwner();
        return taken;
    }

    KxNamedMutex m_mutex;
};
