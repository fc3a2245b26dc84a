// The sweeps of what a stopped process left: the access-time fold's database
// copy temporaries, the restore's temporaries and the folder-time mark's
// temporaries are taken only once their process is gone. Another process
// that lives holds its temporary through every sweep, whatever its shape;
// one that ended loses it at the same sweep, so the sweep is shown to run.
#include "ATimeTesting.h"

#include "filemeta/ATimePreserver.h"
#include "filemeta/RestoreDataStep.h"
#include "filemeta/RestoreTimestampHandler.h"
#include "foundation/ProcessState.h"
#include "testing/JobResultsTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum class EShape {
    kRunning,     // one thread, waiting
    kLeaderEnded, // main ended with pthread_exit; another thread waits
};

int g_gate = -1; // the child's end of its gate

void* WaitAtGate(void*)
{
    char c;
    while (read(g_gate, &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

// The first field after the command name of /proc/<pid>/stat, and the
// thread count of /proc/<pid>/status.
char StateOf(pid_t pid)
{
    std::string fields;
    if (!FXProcessState::StatFields(zutest::ReadFile("/proc/" + std::to_string(pid) + "/stat").c_str(), fields) ||
        fields.empty())
        return '?';
    return fields[0];
}

int ThreadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
    return 0;
}

// A child process that lives until this object goes: it waits for its gate
// to close, then exits.
class CLiveChild {
public:
    explicit CLiveChild(EShape shape)
    {
        int gate[2];
        if (pipe(gate) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(gate[1]);
            g_gate = gate[0];
            if (shape == EShape::kLeaderEnded) {
                pthread_t waiter;
                if (pthread_create(&waiter, nullptr, WaitAtGate, nullptr) != 0) _exit(2);
                // The main thread ends as pthread_exit ends it, without
                // unwinding through the test's frames.
                syscall(SYS_exit, 0);
            }
            WaitAtGate(nullptr);
        }
        close(gate[0]);
        m_gate = gate[1];
        if (m_pid < 0 || shape == EShape::kRunning) return;
        // The shape is there once the leader shows as a zombie while its
        // other thread still runs.
        for (int i = 0; i < 20000 && StateOf(m_pid) != 'Z'; ++i) usleep(1000);
    }
    ~CLiveChild()
    {
        if (m_gate >= 0) close(m_gate);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    CLiveChild(const CLiveChild&) = delete;
    CLiveChild& operator=(const CLiveChild&) = delete;

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_gate = -1;
};

// The id of a child that ended and was reaped, with the start time it had.
struct SGone {
    pid_t pid;
    uint64_t start;
};

SGone GoneChild()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    const uint64_t start = FXProcessState::StartTime(pid);
    waitpid(pid, nullptr, 0);
    return {pid, start};
}

bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Each sweep over a temporary of the live process and one of the gone one:
// whether each is still there afterwards.
struct SSurvivors {
    bool live;
    bool gone;
};

SSurvivors SweepAccessTimeCopies(pid_t live, const SGone& gone)
{
    attest::CJobResults jr;
    zutest::CCaptureLog quiet(-1);
    jr.WriteMeta("FSMetaFiles/G_seed", "1\t10\n");
    {
        CATimePreserver seed; // makes the volume's current database
        EXPECT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
    }
    const std::string stem = jr.CurrentDB("G") + "/KxScanDB.sqlite.tmp.";
    const std::string ofLive = stem + std::to_string(live), ofGone = stem + std::to_string(gone.pid);
    zutest::WriteFile(ofLive, "db");
    zutest::WriteFile(ofGone, "db");
    CATimePreserver preserver;
    EXPECT_FALSE(preserver.FindAndApplyCTimeMetaFiles().IsError());
    return {Exists(ofLive), Exists(ofGone)};
}

// The restore's temporaries: a file as the data step makes it, or a link
// as symlink_long makes it before it has its owner and name.
SSurvivors SweepRestoreTemporariesOf(pid_t live, const SGone& gone, bool links)
{
    zutest::CTempDir dir;
    zutest::CCaptureLog quiet(-1);
    auto make = [&](pid_t pid, uint64_t start) {
        const std::string path = dir.File(RestoreDataStep::TemporaryNameOf(pid, start, 0x0123456789abcdefull));
        if (links) {
            EXPECT_EQ(0, symlink("/etc", path.c_str())) << path;
            return path;
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_LE(0, fd) << path;
        EXPECT_EQ(0, fchmod(fd, RestoreDataStep::kMadeMode)); // as the data step makes it
        close(fd);
        return path;
    };
    const std::string ofLive = make(live, FXProcessState::StartTime(live)), ofGone = make(gone.pid, gone.start);
    const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_LE(0, folder);
    RestoreDataStep::SweepStaleTemporaries(folder);
    close(folder);
    return {Exists(ofLive), Exists(ofGone)};
}

SSurvivors SweepRestoreTemporaries(pid_t live, const SGone& gone)
{
    return SweepRestoreTemporariesOf(live, gone, false);
}

SSurvivors SweepRestoreLinks(pid_t live, const SGone& gone) { return SweepRestoreTemporariesOf(live, gone, true); }

SSurvivors SweepFolderTimeMarks(pid_t live, const SGone& gone)
{
    zutest::CScopedJobResults results;
    zutest::CTempDir data;
    zutest::CCaptureLog quiet(-1);
    const std::string dir = data.File("job"), folder = data.File("a");
    EXPECT_EQ(0, mkdir(dir.c_str(), 0755));
    EXPECT_EQ(0, mkdir(folder.c_str(), 0755));
    results.Directory(dir);
    CTimestampDataPtr record(new CTimestampData());
    record->SetFileName(folder);
    record->SetModifiedTime(CTimeStamp::FromUnixTime(1500000000));
    record->SetAccessTime(CTimeStamp::FromUnixTime(1));
    {
        CRestoreTimestampHandler handler(1, 77, nullptr, nullptr);
        EXPECT_FALSE(handler.Add(record, 1).IsError());
    }
    const std::string stem = dir + "/restore_foldertimestamp_1.out.merge.tmp.";
    const std::string ofLive = stem + std::to_string(live) + ".1", ofGone = stem + std::to_string(gone.pid) + ".1";
    zutest::WriteFile(ofLive, "merged 0 1");
    zutest::WriteFile(ofGone, "merged 0 1");
    CRestoreTimestampHandler handler(1, 77, nullptr, nullptr);
    EXPECT_FALSE(handler.Apply(1).IsError());
    return {Exists(ofLive), Exists(ofGone)};
}

void ExpectEverySweepKeepsTheLiveProcesssTemporary(EShape shape)
{
    CLiveChild child(shape);
    ASSERT_GT(child.Pid(), 0);
    if (shape == EShape::kLeaderEnded) {
        ASSERT_EQ('Z', StateOf(child.Pid())) << "the main thread did not end";
        ASSERT_EQ(2, ThreadsOf(child.Pid()));
    }
    const SGone gone = GoneChild();
    const struct {
        const char* name;
        SSurvivors (*sweep)(pid_t, const SGone&);
    } sweeps[] = {
        {"the access-time fold's database copies", SweepAccessTimeCopies},
        {"the restore's temporaries", SweepRestoreTemporaries},
        {"the restore's links not yet named", SweepRestoreLinks},
        {"the folder-time mark's temporaries", SweepFolderTimeMarks},
    };
    for (const auto& sweep : sweeps) {
        SCOPED_TRACE(sweep.name);
        const SSurvivors left = sweep.sweep(child.Pid(), gone);
        EXPECT_TRUE(left.live) << "a live process's temporary was swept";
        EXPECT_FALSE(left.gone) << "the sweep did not run";
    }
}

} // namespace

TEST(LiveTemporaries, AnotherProcessThatRunsKeepsItsTemporaries)
{
    ExpectEverySweepKeepsTheLiveProcesssTemporary(EShape::kRunning);
}

// A daemon whose main returned through pthread_exit while its workers run:
// its leader shows as a zombie, yet the process writes on.
TEST(LiveTemporaries, AProcessWhoseMainThreadEndedKeepsItsTemporaries)
{
    ExpectEverySweepKeepsTheLiveProcesssTemporary(EShape::kLeaderEnded);
}
