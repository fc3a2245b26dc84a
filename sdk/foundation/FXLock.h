// In-process locks: FXMutex (recursive POSIX mutex) and FXCriticalSection
// (recursive spin lock), both FXLockableResource; auto_lock holds either for a
// scope. A timed TryLock of these two makes one attempt and never waits.
// FXNamedMutex (FXNamedMutex.h) is the third, system-wide, resource.
//
// A release by a thread that does not hold the lock (an unmatched Unlock, or
// the release of a guard whose Lock could not take the lock) changes nothing:
// neither the count, the owner nor the lock of the thread that holds it.
#pragma once

#include "foundation/TimeStamp.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// The low 32 bits of pthread_self(), in the style of the Windows call.
unsigned int GetCurrentThreadId();

class FXLockableResource {
public:
    FXLockableResource() : m_owner(0) {}
    virtual ~FXLockableResource() {}
    virtual bool TryLock() = 0;
    // Abstract, with a body that derived classes call for their own timed try:
    // one untimed TryLock(); the time-out is not used.
    virtual bool TryLock(CTimeInterval timeout) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // The thread that last took the lock (0: none recorded). Safe to read from
    // any thread.
    unsigned int GetOwnerThreadId() const { return m_owner.load(std::memory_order_relaxed); }
    void SetLockOwner() { m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed); }
    void ClearLockOwner() { m_owner.store(0, std::memory_order_relaxed); }

protected:
    bool TryLockOnce(CTimeInterval timeout) { return FXLockableResource::TryLock(timeout); }

private:
    // Written by the holder, read by threads that do not hold the lock.
    std::atomic<unsigned int> m_owner;
};

inline bool FXLockableResource::TryLock(CTimeInterval) { return TryLock(); }

// A recursive POSIX mutex. m_count is the number of takes through this object
// not yet released; only the holder changes it, other threads may read it.
class FXMutex : public FXLockableResource {
public:
    FXMutex();
    // Releases every level still held by the calling thread.
    ~FXMutex() override;
    FXMutex(const FXMutex&) = delete;
    FXMutex& operator=(const FXMutex&) = delete;

    bool TryLock() override;
    bool TryLock(CTimeInterval timeout) override { return FXLockableResource::TryLock(timeout); }
    void Lock() override;
    void Unlock() override;
    virtual void Init();

    int GetLockCount() const { return m_count.load(std::memory_order_relaxed); }

private:
    // One release if the calling thread holds the mutex; false otherwise.
    bool ReleaseIfHeld();

    pthread_mutex_t m_mutex;
    std::atomic<int> m_count;
};

// A recursive spin lock that needs no system object: Boost's spin mutex (a
// waiting thread spins, then yields, as Boost's spin-wait does) with a holder
// and a recursion count of its own. The owner id is cleared at every release,
// also one that leaves an outer level held. m_holder is written by the holder
// only; m_recursion is touched only by the holder.
class FXCriticalSection : public FXLockableResource {
public:
    FXCriticalSection();
    ~FXCriticalSection() override;
    FXCriticalSection(const FXCriticalSection&) = delete;
    FXCriticalSection& operator=(const FXCriticalSection&) = delete;

    bool TryLock() override;
    bool TryLock(CTimeInterval timeout) override { return FXLockableResource::TryLock(timeout); }
    // When the recursion count would overflow, returns without the lock.
    void Lock() override;
    void Unlock() override;

private:
    bool TakeAgainIfHeld(bool* taken);

    // Room for Boost's spin mutex (one 32-bit word), made in place by the
    // constructor, so that Boost.Interprocess stays out of this header.
    alignas(8) unsigned char m_spin[8];
    std::atomic<pthread_t> m_holder; // 0: none
    uint32_t m_recursion;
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
