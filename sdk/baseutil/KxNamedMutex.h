// The platform's system-wide named mutex: every holder of the same name, in
// this process or another one, is excluded until the holder releases it or
// the holding object is destroyed. Recursive for the thread that holds it.
//
// Stand-in: an exclusive flock() on a lock file named after the mutex, taken
// under an in-process recursive mutex, so that threads sharing one object
// exclude each other too. Two objects of the same name exclude each other even
// on one thread: a thread that takes the name twice must use one object.
//
// The lock files live in "Locks" under the installation's base folder
// (ZUSDK_BASE_DIR, else "/opt/zusdk/Base"), a folder this process's user
// creates 0700 and must own, that no other user may write: were it shared
// (as /tmp is), any local user could create and hold the file and so stop
// every mount of the service. ZUSDK_LOCK_DIR or SetLockDirectory name another
// folder, for tests. Wherever it lies, a lock file that is not a regular file
// of this process's user (a planted link, another user's file) is refused:
// the mutex cannot be taken, and getOpenError() says why.
#pragma once

#include <atomic>
#include <pthread.h>
#include <string>

class KxNamedMutex {
public:
    explicit KxNamedMutex(const std::string& name);
    ~KxNamedMutex(); // releases every level the calling thread still holds
    KxNamedMutex(const KxNamedMutex&) = delete;
    KxNamedMutex& operator=(const KxNamedMutex&) = delete;

    // Waits without a time limit; false only when the lock file cannot be used.
    // Callers that must end (every outside wait of the service) pass a time.
    bool lock();
    // Waits at most the given milliseconds (0: one attempt; negative: no
    // limit); true when the lock was taken.
    bool lock(long long waitMilliseconds);
    // Releases one level taken by the calling thread; false when it holds none.
    bool unlock();

    // Levels held through this object (written by the holder, read by anyone).
    int getLockCnt() const { return m_lockCnt.load(std::memory_order_relaxed); }
    const std::string& getName() const { return m_name; }
    // The file behind the name; empty names and names with "/" or other bytes
    // outside [A-Za-z0-9._-] are escaped, so a name never leaves the folder.
    const std::string& getLockFilePath() const { return m_path; }

    // Why the lock file cannot be used; empty when it can.
    const std::string& getOpenError() const { return m_openError; }

    // Tests point the lock files at a folder of their own; "" restores the default.
    static void SetLockDirectory(const std::string& folder);
    static std::string LockFilePathFor(const std::string& name);
    // The folder of the lock files when neither a test nor ZUSDK_LOCK_DIR names one.
    static std::string DefaultLockDirectory();

private:
    bool TakeFileLock(bool wait, long long deadlineMicros);
    void OpenLockFile();

    std::string m_name;
    std::string m_path;
    int m_fd; // -1 when the lock file could not be opened
    std::string m_openError;
    pthread_mutex_t m_threadLock;
    std::atomic<int> m_lockCnt;
};
