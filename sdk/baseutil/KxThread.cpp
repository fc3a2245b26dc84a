/*
 * Wraps one joinable pthread per object, from createThread to joinThread or the destructor.
 * Process-wide counters number the start attempts, and FailStarts uses those numbers to make
 * chosen starts fail.
 */
#include "baseutil/KxThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::atomic<int> KxThread::s_attempts{0};
std::atomic<int> KxThread::s_started{0};
std::atomic<int> KxThread::s_faultFirst{0};
std::atomic<int> KxThread::s_faultCount{0};

KxThread::KxThread() : m_thread(), m_bRunning(false) {}

KxThread::~KxThread()
{
    // Waits until the entry function returns, however long that takes.
    if (m_bRunning) pthread_join(m_thread, nullptr);
}

void KxThread::SetError(const char* call, int error)
{
    char text[256];
    snprintf(text, sizeof(text), "%s failed, errno=%d (%s)", call, error, strerror(error));
    m_lastError = text;
}

int KxThread::createThread(ThreadEntry entry, void* argument)
{
    if (m_bRunning) {
        SetError("pthread_create", EBUSY);
        return EBUSY;
    }
    int attempt = ++s_attempts;
    int first = s_faultFirst.load();
    int count = s_faultCount.load();
    // After 5 attempts FailStarts(2, 3) sets first to 7, so attempts 7, 8 and 9 fail with EAGAIN
    // and 10 goes through. A negative count has no end.
    if (first > 0 && attempt >= first && (count < 0 || attempt < first + count)) {
        SetError("pthread_create", EAGAIN);
        return EAGAIN;
    }
    int error = pthread_create(&m_thread, nullptr, entry, argument);
    if (error != 0) {
        SetError("pthread_create", error);
        return error;
    }
    m_bRunning = true;
    m_lastError.clear();
    ++s_started;
    return 0;
}

int KxThread::joinThread(void** result)
{
    if (!m_bRunning) {
        SetError("pthread_join", ESRCH);
        return ESRCH;
    }
    void* value = nullptr;
    int error = pthread_join(m_thread, &value);
    if (error != 0) {
        SetError("pthread_join", error);
        return error;
    }
    // Cleared only by a join: a thread whose entry has returned still blocks a new createThread
    // until then.
    m_bRunning = false;
    if (result != nullptr) *result = value;
    return 0;
}

void KxThread::FailStarts(int nth, int count)
{
    // Stored before s_faultFirst, which createThread reads first, so a start that sees the new
    // first also sees this count.
    s_faultCount = count;
    s_faultFirst = nth > 0 ? s_attempts.load() + nth : 0;
}
