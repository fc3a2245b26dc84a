// The result-file merge driven as a state machine: three writers (threads
// of a process that has ended) append lines to their parts between runs of
// finalize and during them (at a logged step of the run), and a run may
// have one system call failed through the seam or be killed at a logged
// step; the input ends with a retry and a clean run. The first byte chooses
// the append flag and whether the file system has locks (without, every run
// runs in a child of its own whose flock and fcntl locks are refused); then
// two bytes an operation.
//
// A model counts every line: after each run that answers true no line is
// in the result twice or torn, every line written before the run began that
// no earlier true run delivered is in the result or still in its writer's
// part (and with the append flag every line an earlier run delivered is
// still there, after the result's first line), and so after a run killed
// once its marker was gone, whose merge had ended; the clean run at the end
// answers true, every line is then delivered, and the folder holds nothing
// but the result.
#include "FuzzSupport.h"

#include "foundation/SystemCall.h"
#include "platform/Unix/ResultFile.h"
#include "platform/Unix/ResultFilePrivate.h"
#include "testing/FileLockFault.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <map>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int kWriters = 3;
const size_t kMostOperations = 24;
const int kMostRuns = 10;

// At the nth log line: the action, or the end of the process (a kill).
class CStepLogWriter : public CLogWriterInterface {
public:
    CStepLogWriter(int nth, std::function<void()> action) : m_left(nth), m_action(std::move(action)) {}
    int GetDebugLevel() const override { return 7; }
    unsigned GetDebugMask() const override { return 0xFFFFFFFFu; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string&) override
    {
        if (m_left > 0 && --m_left == 0) m_action();
    }

private:
    int m_left;
    std::function<void()> m_action;
};

// libFuzzer's timer interrupts the wait.
int WaitFor(pid_t pid)
{
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    FUZZ_CHECK(got == pid);
    return status;
}

// Drawn anew for each input, so that no process holds the id again yet.
pid_t EndedPid()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    FUZZ_CHECK(pid > 0);
    (void)WaitFor(pid);
    return pid;
}

// Set by a run's child once its writer appended at the step: the parent
// then knows that line was written.
volatile int* AppendedInChild()
{
    static volatile int* flag = [] {
        void* shared = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        FUZZ_CHECK(shared != MAP_FAILED);
        return static_cast<volatile int*>(shared);
    }();
    return flag;
}

struct SRun {
    ESystemCall call = ESystemCall::Fsync;
    bool fault = false;
    bool kill = false;
    int nth = 0; // of the call's kind, or of the log line for a kill
    int writerAt = 0; // the log line at which a writer appends (0: none)
    int writer = 0;
};

class CModel {
public:
    CModel(const std::string& folder, bool append, bool locks)
        : m_folder(folder), m_result(folder + "/out"), m_append(append), m_locks(locks)
    {
        fuzzsupport::WriteBytes(m_result, reinterpret_cast<const uint8_t*>("OLD\n"), 4);
        const pid_t ended = EndedPid();
        for (int w = 0; w < kWriters; ++w)
            m_parts.push_back(m_result + "." + std::to_string(ended) + "-" + std::to_string(w + 1));
    }

    // One whole line, one write: a part never holds a torn one.
    std::string NextLine(int writer) const
    {
        return "w" + std::to_string(writer) + " " + std::to_string(m_next) + std::string(static_cast<size_t>(m_next % 7), '.');
    }

    void Append(int writer)
    {
        const std::string line = NextLine(writer);
        ++m_next;
        const std::string text = line + "\n";
        const int fd = ::open(m_parts[static_cast<size_t>(writer)].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
        ::close(fd);
        m_written.insert(line);
    }

    // One run as the plan describes it; true when it answered true.
    bool Run(const SRun& plan)
    {

        const std::set<std::string> before = m_written;
        bool answered = false;
        if (m_locks && !plan.kill) {
            answered = RunHere(plan);
        } else {
            *AppendedInChild() = 0;
            const pid_t pid = fork();
            FUZZ_CHECK(pid >= 0);
            if (pid == 0) {
                alarm(20);
                if (!m_locks && !zutest::RefuseFileLocks()) _exit(3);
                _exit(RunHere(plan) ? 0 : 1);
            }
            const int status = WaitFor(pid);
            FUZZ_CHECK((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && plan.kill) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) <= 1));
            answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            // Killed once its marker was gone, the run had ended its merge:
            // what it merged is delivered, as a run that answered would
            // have it (a next run without the append flag starts anew).
            if (WIFSIGNALED(status) && !MarkerLeft()) Check(before);
            if (*AppendedInChild() != 0) {
                m_written.insert(NextLine(plan.writer));
                ++m_next;
            }
        }
        if (answered) Check(before);
        return answered;
    }

    bool MarkerLeft() const
    {
        DIR* dir = opendir(m_folder.c_str());
        FUZZ_CHECK(dir != nullptr);
        bool left = false;
        while (const struct dirent* entry = readdir(dir)) left = left || ResultFilePrivate::IsMarkerName(entry->d_name, "out");
        closedir(dir);
        return left;
    }

    // The end: every line delivered, nothing beside the result.
    void CheckEnd() const
    {
        for (const std::string& line : m_written) FUZZ_CHECK(m_delivered.count(line) == 1);
        DIR* dir = opendir(m_folder.c_str());
        FUZZ_CHECK(dir != nullptr);
        while (const struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            FUZZ_CHECK(name == "." || name == ".." || name == "out");
        }
        closedir(dir);
    }

private:
    bool RunHere(const SRun& plan)
    {
        const CLogWriterInterfacePtr quiet = g_ptrLogWriter;
        if (plan.kill)
            g_ptrLogWriter = boost::make_shared<CStepLogWriter>(plan.nth, [] { raise(SIGKILL); });
        else if (plan.writerAt > 0)
            g_ptrLogWriter = boost::make_shared<CStepLogWriter>(plan.writerAt, [this, &plan] {
                Append(plan.writer);
                *AppendedInChild() = 1;
            });
        if (plan.fault) FXSystemCallFault::Fail(plan.call, plan.nth, EIO);
        ResultFile file(m_result.c_str(), m_append);
        const bool answered = file.finalize();
        FXSystemCallFault::Reset();
        g_ptrLogWriter = quiet;
        return answered;
    }

    void Check(const std::set<std::string>& before)
    {
        std::istringstream in(fuzzsupport::ReadBytes(m_result));
        std::map<std::string, int> counts;
        bool first = true;
        for (std::string line; std::getline(in, line); first = false) {
            // The result's first line, kept with the append flag (and
            // without it while no part was merged).
            if (line == "OLD") {
                FUZZ_CHECK(first);
                continue;
            }
            FUZZ_CHECK(!first || !m_append);
            FUZZ_CHECK(m_written.count(line) == 1); // no torn line, none made up
            FUZZ_CHECK(++counts[line] == 1); // none twice
        }
        std::string inParts;
        for (const std::string& part : m_parts) inParts += fuzzsupport::ReadBytes(part);
        for (const std::string& line : before) {
            if (counts.count(line) != 0) continue;
            if (m_append) FUZZ_CHECK(m_delivered.count(line) == 0); // delivered once, kept
            if (m_delivered.count(line) == 0) FUZZ_CHECK(inParts.find(line + "\n") != std::string::npos);
        }
        for (const auto& entry : counts) m_delivered.insert(entry.first);
    }

    const std::string m_folder;
    const std::string m_result;
    const bool m_append;
    const bool m_locks;
    std::vector<std::string> m_parts;
    std::set<std::string> m_written;
    std::set<std::string> m_delivered;
    int m_next = 0;
};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

const ESystemCall kCalls[] = {ESystemCall::Fsync, ESystemCall::Ftruncate, ESystemCall::Unlink, ESystemCall::Rename};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::WorkDir(); // the quiet log
    if (size < 1) return 0;
    std::string folder = fuzzsupport::WorkFile("merge-XXXXXX");
    FUZZ_CHECK(mkdtemp(&folder[0]) != nullptr);
    {
        CModel model(folder, (data[0] & 1) != 0, (data[0] & 2) == 0);
        int runs = 0;
        for (size_t at = 1; at + 1 < size && (at - 1) / 2 < kMostOperations; at += 2) {
            const uint8_t op = data[at] % 4, arg = data[at + 1];
            if (op == 0) {
                model.Append(arg % kWriters);
                continue;
            }
            if (runs++ == kMostRuns) break;
            SRun plan;
            // 1: a failed call or a kill; 2: a writer appending at a step;
            // 3: both.
            if (op != 2) {
                const int kind = (arg >> 4) % 5;
                plan.kill = kind == 4;
                plan.fault = !plan.kill;
                if (plan.fault) plan.call = kCalls[kind];
                plan.nth = plan.kill ? (arg & 15) * 3 + 1 : (arg & 15) + 1;
            }
            if (op != 1) {
                plan.writer = arg % kWriters;
                plan.writerAt = op == 2 ? arg / kWriters % 48 + 1 : plan.nth * 2;
            }
            (void)model.Run(plan);
        }
        (void)model.Run(SRun()); // the retry
        FUZZ_CHECK(model.Run(SRun()));
        model.CheckEnd();
    }
    FUZZ_CHECK(nftw(folder.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS) == 0);
    return 0;
}
