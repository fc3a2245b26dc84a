// In-process locks: FXMutex (recursive POSIX mutex) and FXCriticalSection
// (recursive spin lock), both FXLockableResource; auto_lock holds either for a
// scope. A timed TryLock makes one attempt and never waits.
#pragma once

#include "foundation/TimeStamp.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

unsigned int GetCurrentThreadId();

class FXLockableResource {
public:
    FXLockableResource() : m_owner(0) {}
    virtual ~FXLockableResource() {}
    virtual bool TryLock() = 0;
    virtual bool TryLock(CTimeInterval timeout) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    unsigned int GetOwnerThreadId() const { return m_owner.load(std::memory_order_relaxed); }

protected:
    void SetLockOwner() { m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed); }
    void ClearLockOwner() { m_owner.store(0, std::memory_order_relaxed); }
    // The base's timed try: one untimed attempt; the time-out is not used.
    bool TryLockOnce(CTimeInterval) { return TryLock(); }

private:
    // Read by threads that do not hold the lock, so atomic.
    std::atomic<unsigned int> m_owner;
};

class FXMutex : public FXLockableResource {
public:
    FXMutex();
    ~FXMutex() override;
    FXMutex(const FXMutex&) = delete;
    FXMutex& operator=(const FXMutex&) = delete;

    bool TryLock() override;
    bool TryLock(CTimeInterval timeout) override { return TryLockOnce(timeout); }
    void Lock() override;
    void Unlock() override;
    virtual void Init();

    int GetLockCount() const { return m_count.load(std::memory_order_relaxed); }

private:
    pthread_mutex_t m_mutex;
    std::atomic<int> m_count;
};

// A recursive spin lock that needs no system object: a waiting thread spins,
// then yields.
class FXCriticalSection : public FXLockableResource {
public:
    FXCriticalSection();
    ~FXCriticalSection() override;
    FXCriticalSection(const FXCriticalSection&) = delete;
    FXCriticalSection& operator=(const FXCriticalSection&) = delete;

    bool TryLock() override;
    bool TryLock(CTimeInterval timeout) override { return TryLockOnce(timeout); }
    void Lock() override;
    void Unlock() override;

private:
    std::atomic<bool> m_locked;
    std::atomic<pthread_t> m_holder;
    unsigned int m_recursion; // touched only by the holder
};

class auto_lock {
public:
    explicit auto_lock(FXLockableResource* resource, bool lockNow = true) : m_resource(resource), m_held(false)
    {
        if (lockNow) Lock();
    }
    explicit auto_lock(FXLockableResource& resource, bool lockNow = true) : auto_lock(&resource, lockNow) {}
    ~auto_lock() { Unlock(); }
    auto_lock(const auto_lock&) = delete;
    auto_lock& operator=(const auto_lock&) = delete;

    void Lock()
    {
        if (m_resource != nullptr && !m_held) {
            m_resource->Lock();
            m_held = true;
        }
    }
    void Unlock()
    {
        if (m_resource != nullptr && m_held) {
            m_resource->Unlock();
            m_held = false;
        }
    }

private:
    FXLockableResource* m_resource;
    bool m_held;
};

// The platform's lock behind KxCriticalSection.
class KxCriticalSectionH {
public:
    KxCriticalSectionH();
    ~KxCriticalSectionH();
    int enter(bool wait);
    void leave();

private:
    pthread_mutex_t m_mutex;
};

class KxCriticalSection {
public:
    KxCriticalSection() : m_lock(new KxCriticalSectionH()) {}
    ~KxCriticalSection()
    {
        delete m_lock;
        m_lock = nullptr;
    }
    KxCriticalSection(const KxCriticalSection&) = delete;
    KxCriticalSection& operator=(const KxCriticalSection&) = delete;
    int enter(bool wait) { return m_lock->enter(wait); }
    void leave() { m_lock->leave(); }

private:
    KxCriticalSectionH* m_lock;
};

class KxCriticalSectionLock {
public:
    explicit KxCriticalSectionLock(KxCriticalSection* cs) : m_cs(cs)
    {
        if (m_cs != nullptr) m_cs->enter(true);
    }
    ~KxCriticalSectionLock()
    {
        if (m_cs != nullptr) m_cs->leave();
    }
    KxCriticalSectionLock(const KxCriticalSectionLock&) = delete;
    KxCriticalSectionLock& operator=(const KxCriticalSectionLock&) = delete;

private:
    KxCriticalSection* m_cs;
};
