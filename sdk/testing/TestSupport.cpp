/*
 * Gives tests their means to observe and isolate code: log lines and events are recorded in memory
 * by objects that scope classes install globally, files live in a temporary folder removed with
 * its owner, and helpers run a body on a chosen stack size or start another program. The recorders
 * take their lock for every read and write and hand out copies, so threads may log or send while a
 * test looks. The scope objects undo their installation when destroyed, so they must outlive the
 * code under observation.
 */
#include "testing/TestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <pthread.h>
#include <stdexcept>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zutest {

std::vector<LoggedLine> CCapturingLogWriter::Lines() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

std::vector<std::string> CCapturingLogWriter::Texts() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    for (const LoggedLine& l : m_lines) out.push_back(l.text);
    return out;
}

// An empty fragment is found in every text, so it answers whether anything was logged at all.
bool CCapturingLogWriter::Contains(const std::string& fragment) const
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const LoggedLine& l : m_lines)
        if (l.text.find(fragment) != std::string::npos) return true;
    return false;
}

void CCapturingLogWriter::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
}

void CCapturingLogWriter::WriteLogLine(int level, const char* function, unsigned line, const std::string& text)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(LoggedLine{level, function, line, text});
}

// Members are initialised in the order the class declares them, so m_writer must be declared
// before m_previous: the exchange installs the new writer and yields the old one in a single step.
CCaptureLog::CCaptureLog(int level, unsigned mask)
    : m_writer(new CCapturingLogWriter(level, mask)), m_previous(g_ptrLogWriter.Exchange(m_writer))
{
}

// Puts back the writer found at construction, so nested captures must end in the reverse order of
// their making.
CCaptureLog::~CCaptureLog() { g_ptrLogWriter = m_previous; }

// The event is flattened into plain values before the lock is taken, which keeps the locked part
// to the append. Success is returned every time, so the sending code goes on as if the event was
// delivered.
CZuError CRecordingEventSender::SendEvent(const CZuError& event, int flags)
{
    RecordedEvent r;
    r.id = static_cast<uint32_t>(event.GetNumber());
    r.flags = flags;
    r.message = event.GetMessage();
    for (size_t i = 0; i < event.GetArgumentCount(); ++i) r.insertions.push_back(event.GetArgumentText(i));
    std::lock_guard<std::mutex> g(m_lock);
    m_events.push_back(r);
    return CZuError::Success();
}

std::vector<RecordedEvent> CRecordingEventSender::Events() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
}

CRecordEvents::CRecordEvents() : m_sender(new CRecordingEventSender()) { ISendEventInterface::SetInstance(m_sender); }

CRecordEvents::~CRecordEvents() { ISendEventInterface::SetInstance(ISendEventInterfacePtr()); }

CTempDir::CTempDir()
{
    // A TMPDIR that is set but empty counts as unset; otherwise the folder would land in the root.
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/fsscan-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    m_path = buf.data();
}

namespace {
// remove() deletes files and empty folders alike. Its nonzero result on failure ends the walk
// there.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
// Adds owner access and keeps the other permission bits: 0555 becomes 0755. Returning 0 even when
// chmod fails lets the walk go on to the remaining folders.
int MakeFolderWritable(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}
} // namespace

CTempDir::~CTempDir()
{
    // Tests may leave read-only folders behind; make them writable first
    // (parents before children, so that each can be entered).
    nftw(m_path.c_str(), MakeFolderWritable, 16, FTW_PHYS);
    // FTW_DEPTH visits the contents before their folder, which must be empty to be removed;
    // FTW_PHYS removes a symbolic link itself and leaves its target alone.
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> out;
    std::string content = ReadFile(path);
    size_t start = 0;
    // Line ends separate without adding a last empty line: "a\nb" and "a\nb\n" both give two
    // lines, "a\n\nb" gives three, and an empty file gives none.
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(content.substr(start));
            break;
        }
        out.push_back(content.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::string FixturePath(const std::string& name)
{
#ifdef FSSCAN_FIXTURES_DIR
    return std::string(FSSCAN_FIXTURES_DIR) + "/" + name;
#else
    return "tests/fixtures/" + name;
#endif
}

namespace {
void* RunBody(void* argument)
{
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
}
} // namespace

// Blocks until body has finished, which is why the thread may use the caller's body through a
// plain pointer. stackBytes must be at least PTHREAD_STACK_MIN.
void RunOnStack(size_t stackBytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, RunBody, const_cast<std::function<void()>*>(&body));
    // Done before the result is checked, so the attributes are released on the throwing path too.
    pthread_attr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
}

// With started null, waits and returns the exit code, or -1 when the program could not be started
// or was ended by a signal. Otherwise returns 0 once it is started, and the caller must wait for
// the process. argv needs at least the program name.
int RunProgram(const std::vector<std::string>& argv, pid_t* started)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing but the three standard streams: a server that held a test
    // harness's pipe (a death test's status pipe) would keep it from ending.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Only a program that is waited for has its output discarded; a started one keeps the caller's
    // standard output and error.
    if (started == nullptr) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return -1;
    if (started != nullptr) {
        *started = pid;
        return 0;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zutest
