// The platform's thread: one POSIX thread that runs an entry function with
// one argument and hands back what the entry returned.
//
// Stand-in: a pthread with the default attributes. Tests make chosen starts
// fail (zutest::CScopedThreadStartFault, sdk/testing/ThreadStartFault.h): the
// nth start from the time the fault is armed, and count starts from there
// (-1: every later one), fail with EAGAIN as an exhausted system would.
#pragma once

#include <atomic>
#include <pthread.h>
#include <string>

class KxThread {
public:
    typedef void* (*ThreadEntry)(void*);

    KxThread();
    // Joins a thread that was started and not joined: the entry may still
    // use what it was given, so it must end before its owner goes.
    ~KxThread();
    KxThread(const KxThread&) = delete;
    KxThread& operator=(const KxThread&) = delete;

    // 0 when the thread started, else the error number (last error set).
    int createThread(ThreadEntry entry, void* argument);
    // Waits for the thread and stores the entry's result; 0 on success, else
    // the error number (last error set), also for a thread never started.
    int joinThread(void** result);
    // The last error text, or null when there is none.
    const char* getLastError() const { return m_lastError.empty() ? nullptr : m_lastError.c_str(); }

    // The fault of the test hook: starts number nth, nth + 1, ... (count of
    // them, -1 for all) counted from this call fail. nth 0 disarms it.
    static void FailStarts(int nth, int count);
    // Starts asked for and started since the process began.
    static int StartAttempts() { return s_attempts.load(); }
    static int StartsSucceeded() { return s_started.load(); }

private:
    void SetError(const char* call, int error);

    pthread_t m_thread;
    bool m_bRunning; // started and not yet joined
    std::string m_lastError;

    static std::atomic<int> s_attempts;
    static std::atomic<int> s_started;
    static std::atomic<int> s_faultFirst; // attempt number of the first failing start, 0 none
    static std::atomic<int> s_faultCount;
};
