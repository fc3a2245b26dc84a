#include "platform/Unix/ResultFilePrivate.h"

#include "foundation/FXString.h"
#include "foundation/ZuLibrary.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class CWriterRegistry {
public:
    static CWriterRegistry& Instance()
    {
        // Never destroyed: threads may still end, and leave, while the
        // process runs its exit handlers.
        static CWriterRegistry* s_registry = new CWriterRegistry();
        return *s_registry;
    }

    void Enter(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.insert(id);
    }
    void Leave(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.erase(id);
    }
    bool Holds(uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads.count(id) != 0;
    }

private:
    CWriterRegistry() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    // The lock is held across fork, so the child never inherits it held by a
    // thread that does not exist there; the child keeps only the forking
    // thread, the one thread it has.
    static void BeforeFork() { Instance().m_lock.lock(); }
    static void AfterForkInParent() { Instance().m_lock.unlock(); }
    static void AfterForkInChild()
    {
        CWriterRegistry& registry = Instance();
        const uint64_t self = ResultFileWriterRegistry::CallingThreadId();
        const bool entered = registry.m_threads.count(self) != 0;
        registry.m_threads.clear();
        if (entered) registry.m_threads.insert(self);
        registry.m_lock.unlock();
    }

    std::mutex m_lock;
    std::set<uint64_t> m_threads;
};

// Runs when its thread ends (pthread_exit, a return from the thread's
// function, or exit on the main thread) and takes the thread out again.
struct SThreadExitHook {
    bool entered = false;
    uint64_t id = 0;
    ~SThreadExitHook()
    {
        if (entered) CWriterRegistry::Instance().Leave(id);
    }
};
thread_local SThreadExitHook t_exitHook;

} // namespace

void ResultFileWriterRegistry::EnterCallingThread()
{
    if (t_exitHook.entered) return;
    t_exitHook.id = CallingThreadId();
    CWriterRegistry::Instance().Enter(t_exitHook.id);
    t_exitHook.entered = true;
}

bool ResultFileWriterRegistry::HoldsThread(uint64_t threadId) { return CWriterRegistry::Instance().Holds(threadId); }

uint64_t ResultFileWriterRegistry::CallingThreadId() { return static_cast<uint64_t>(pthread_self()); }

bool ResultFilePrivate::ParseDecimal(const std::string& text, uint64_t maximum, uint64_t& value)
{
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (maximum - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool ResultFilePrivate::ReadPartName(const std::string& entryName, SResultFilePartWriter& writer)
{
    std::vector<std::string> pieces;
    Tokenize(CZuPath::GetExt(entryName), pieces, "-");
    if (pieces.size() < 2) return false;
    writer = SResultFilePartWriter();
    writer.pidPiece = pieces[0];
    writer.threadPiece = pieces[1];
    uint64_t pid = 0;
    uint64_t thread = 0;
    writer.known = ParseDecimal(pieces[0], INT32_MAX, pid) && pid >= 1 && ParseDecimal(pieces[1], UINT64_MAX, thread);
    if (writer.known) {
        writer.pid = static_cast<pid_t>(pid);
        writer.threadId = thread;
    }
    return true;
}

bool ResultFilePrivate::ProcessStillRuns(pid_t pid)
{
    if (pid == getpid()) return false;
    if (kill(pid, 0) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD) return false;
    return true;
}

bool ResultFilePrivate::ThreadStillRuns(uint64_t threadId)
{
    if (threadId == ResultFileWriterRegistry::CallingThreadId()) return false;
    return ResultFileWriterRegistry::HoldsThread(threadId);
}
