#include "foundation/FXLock.h"

#include <sched.h>

unsigned int GetCurrentThreadId()
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self())));
}

FXMutex::FXMutex() : m_count(0) { Init(); }

void FXMutex::Init()
{
    ClearLockOwner();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

FXMutex::~FXMutex()
{
    while (m_count.load() > 0) Unlock();
    pthread_mutex_destroy(&m_mutex);
}

void FXMutex::Lock()
{
    if (pthread_mutex_lock(&m_mutex) == 0) {
        m_count.fetch_add(1);
        SetLockOwner();
    }
}

bool FXMutex::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0) return false;
    m_count.fetch_add(1);
    SetLockOwner();
    return true;
}

void FXMutex::Unlock()
{
    // A release without a matching take (a Lock that failed) must not unlock a
    // mutex this thread does not hold: only unlock while the count is positive.
    int count = m_count.load();
    if (count <= 0) return;
    if (m_count.fetch_sub(1) - 1 <= 0) ClearLockOwner();
    pthread_mutex_unlock(&m_mutex);
}

FXCriticalSection::FXCriticalSection() : m_locked(false), m_holder(pthread_t()), m_recursion(0) {}

FXCriticalSection::~FXCriticalSection() {}

bool FXCriticalSection::TryLock()
{
    pthread_t self = pthread_self();
    if (m_locked.load(std::memory_order_acquire) && pthread_equal(m_holder.load(std::memory_order_relaxed), self)) {
        if (m_recursion == 0xFFFFFFFFu) return false; // recursion count would overflow
        ++m_recursion;
        SetLockOwner();
        return true;
    }
    bool expected = false;
    if (!m_locked.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    m_holder.store(self, std::memory_order_relaxed);
    m_recursion = 1;
    SetLockOwner();
    return true;
}

void FXCriticalSection::Lock()
{
    pthread_t self = pthread_self();
    if (m_locked.load(std::memory_order_acquire) && pthread_equal(m_holder.load(std::memory_order_relaxed), self)) {
        if (m_recursion == 0xFFFFFFFFu) return;
        ++m_recursion;
        SetLockOwner();
        return;
    }
    unsigned spins = 0;
    for (;;) {
        bool expected = false;
        if (!m_locked.load(std::memory_order_relaxed) &&
            m_locked.compare_exchange_weak(expected, true, std::memory_order_acquire))
            break;
        if (++spins > 64) {
            sched_yield();
            spins = 0;
        }
    }
    m_holder.store(self, std::memory_order_relaxed);
    m_recursion = 1;
    SetLockOwner();
}

void FXCriticalSection::Unlock()
{
    ClearLockOwner();
    // Only the holder may release; a stray release is ignored.
    if (!m_locked.load(std::memory_order_acquire) || !pthread_equal(m_holder.load(std::memory_order_relaxed), pthread_self()))
        return;
    if (--m_recursion == 0) {
        m_holder.store(pthread_t(), std::memory_order_relaxed);
        m_locked.store(false, std::memory_order_release);
    }
}

KxCriticalSectionH::KxCriticalSectionH()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

KxCriticalSectionH::~KxCriticalSectionH() { pthread_mutex_destroy(&m_mutex); }

int KxCriticalSectionH::enter(bool wait)
{
    return wait ? pthread_mutex_lock(&m_mutex) : pthread_mutex_trylock(&m_mutex);
}

void KxCriticalSectionH::leave() { pthread_mutex_unlock(&m_mutex); }
