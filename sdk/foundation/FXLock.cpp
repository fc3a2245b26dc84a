#include "foundation/FXLock.h"

#include <boost/interprocess/sync/spin/mutex.hpp>

#include <new>
#include <sched.h>

namespace {
typedef boost::interprocess::ipcdetail::spin_mutex SpinMutex;

SpinMutex& Spin(unsigned char* storage) { return *std::launder(reinterpret_cast<SpinMutex*>(storage)); }

// Boost's spin mutex takes and releases with inline assembly, which the
// thread sanitizer cannot see: it is told of each take and release, so that
// what the lock guards is not reported as raced.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void SpinTaken(unsigned char* storage) { __tsan_acquire(storage); }
void SpinReleasing(unsigned char* storage) { __tsan_release(storage); }
#else
void SpinTaken(unsigned char*) {}
void SpinReleasing(unsigned char*) {}
#endif
} // namespace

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
    while (m_count.load() > 0 && ReleaseIfHeld()) {
    }
    // Still locked only when another thread holds it; glibc then refuses.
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

bool FXMutex::ReleaseIfHeld()
{
    // The mutex is recursive: a try succeeds only for its holder, or when no
    // one holds it. A count above 0 then says the caller already held it.
    if (pthread_mutex_trylock(&m_mutex) != 0) return false;
    if (m_count.load() <= 0) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    if (m_count.fetch_sub(1) - 1 <= 0) ClearLockOwner();
    pthread_mutex_unlock(&m_mutex); // the probe
    pthread_mutex_unlock(&m_mutex); // the release
    return true;
}

void FXMutex::Unlock() { ReleaseIfHeld(); }

FXCriticalSection::FXCriticalSection() : m_holder(pthread_t()), m_recursion(0)
{
    static_assert(sizeof(SpinMutex) <= sizeof(m_spin) && alignof(SpinMutex) <= 8, "room for the spin mutex");
    new (m_spin) SpinMutex();
}

FXCriticalSection::~FXCriticalSection() { Spin(m_spin).~SpinMutex(); }

bool FXCriticalSection::TakeAgainIfHeld(bool* taken)
{
    // Only this thread can have stored its own id, so a relaxed read is enough
    // to tell whether it is the holder.
    if (!pthread_equal(m_holder.load(std::memory_order_relaxed), pthread_self())) return false;
    if (m_recursion == UINT32_MAX) {
        *taken = false; // the recursion count would overflow
        return true;
    }
    ++m_recursion;
    SetLockOwner();
    *taken = true;
    return true;
}

bool FXCriticalSection::TryLock()
{
    bool taken = false;
    if (TakeAgainIfHeld(&taken)) return taken;
    if (!Spin(m_spin).try_lock()) return false;
    SpinTaken(m_spin);
    m_holder.store(pthread_self(), std::memory_order_relaxed);
    m_recursion = 1;
    SetLockOwner();
    return true;
}

void FXCriticalSection::Lock()
{
    bool taken = false;
    if (TakeAgainIfHeld(&taken)) return;
    Spin(m_spin).lock();
    SpinTaken(m_spin);
    m_holder.store(pthread_self(), std::memory_order_relaxed);
    m_recursion = 1;
    SetLockOwner();
}

void FXCriticalSection::Unlock()
{
    if (!pthread_equal(m_holder.load(std::memory_order_relaxed), pthread_self())) return; // not ours
    ClearLockOwner();
    if (--m_recursion == 0) {
        m_holder.store(pthread_t(), std::memory_order_relaxed);
        SpinReleasing(m_spin);
        Spin(m_spin).unlock();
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
