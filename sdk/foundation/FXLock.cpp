#include "foundation/FXLock.h"

#include <boost/interprocess/sync/spin/mutex.hpp>

#include <new>
#include <sched.h>

// g++ says a ThreadSanitizer build by __SANITIZE_THREAD__, clang by
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define FXLOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FXLOCK_TSAN 1
#endif
#endif
#if defined(FXLOCK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace {
typedef boost::interprocess::ipcdetail::spin_mutex SpinMutex;

SpinMutex& Spin(unsigned char* storage) { return *std::launder(reinterpret_cast<SpinMutex*>(storage)); }

// Boost's spin mutex takes its word with inline assembly, which
// ThreadSanitizer cannot see; without these calls it would take the spin
// lock for no lock at all. They tell it of every take, failed try and release
// of the spin mutex (a recursive take does not touch the spin mutex and needs
// none). They compile to nothing in other builds.
#if defined(FXLOCK_TSAN)
void SpinCreated(void* spin) { __tsan_mutex_create(spin, 0); }
void SpinDestroyed(void* spin) { __tsan_mutex_destroy(spin, 0); }
void SpinBeforeLock(void* spin, bool tryOnly) { __tsan_mutex_pre_lock(spin, tryOnly ? __tsan_mutex_try_lock : 0); }
void SpinAfterLock(void* spin, bool tryOnly, bool taken)
{
    unsigned flags = tryOnly ? (taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed) : 0;
    __tsan_mutex_post_lock(spin, flags, 0);
}
void SpinBeforeUnlock(void* spin) { __tsan_mutex_pre_unlock(spin, 0); }
void SpinAfterUnlock(void* spin) { __tsan_mutex_post_unlock(spin, 0); }
#else
void SpinCreated(void*) {}
void SpinDestroyed(void*) {}
void SpinBeforeLock(void*, bool) {}
void SpinAfterLock(void*, bool, bool) {}
void SpinBeforeUnlock(void*) {}
void SpinAfterUnlock(void*) {}
#endif

bool TakeSpin(unsigned char* storage, bool tryOnly)
{
    SpinBeforeLock(storage, tryOnly);
    bool taken = true;
    if (tryOnly)
        taken = Spin(storage).try_lock();
    else
        Spin(storage).lock();
    SpinAfterLock(storage, tryOnly, taken);
    return taken;
}

void ReleaseSpin(unsigned char* storage)
{
    SpinBeforeUnlock(storage);
    Spin(storage).unlock();
    SpinAfterUnlock(storage);
}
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
    SpinCreated(m_spin);
}

FXCriticalSection::~FXCriticalSection()
{
    SpinDestroyed(m_spin);
    Spin(m_spin).~SpinMutex();
}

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
    if (!TakeSpin(m_spin, true)) return false;
    m_holder.store(pthread_self(), std::memory_order_relaxed);
    m_recursion = 1;
    SetLockOwner();
    return true;
}

void FXCriticalSection::Lock()
{
    bool taken = false;
    if (TakeAgainIfHeld(&taken)) return;
    TakeSpin(m_spin, false);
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
        ReleaseSpin(m_spin);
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
