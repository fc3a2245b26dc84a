// The access-time databases across processes, with real child processes:
// two apply runs of one volume exclude each other on the volume's named
// mutex, and an evaluator process reads the current database while another
// process folds new records into it and replaces it.
#include "ATimeTesting.h"

#include "filemeta/ATimePreserver.h"
#include "foundation/FXPath.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using attest::CJobResults;
using attest::Records;

namespace {

// Runs the body in a child process; its answer is the child's exit code.
pid_t StartChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int WaitChild(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void AppendLine(const std::string& path, const std::string& line)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // the trace then lacks the line, and the test fails on it
    }
    close(fd);
}

// An apply run that writes when it has listed the files and when it starts
// and ends the join of a group: the join happens under the volume's mutex.
class CTracingPreserver : public CATimePreserver {
public:
    CTracingPreserver(const std::string& trace, const std::string& tag) : m_trace(trace), m_tag(tag) {}

    void SplitFilesByGUID(std::vector<std::string> files,
                          std::map<std::string, std::vector<std::string> >& byGuid) override
    {
        CATimePreserver::SplitFilesByGUID(files, byGuid);
        AppendLine(m_trace, "listed " + m_tag);
    }
    CZuError AppendAndSortMetaFiles(std::string guid, std::vector<std::string> files) override
    {
        AppendLine(m_trace, "begin " + m_tag);
        // Long enough for the other run to come in, were it not excluded.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        CZuError e = CATimePreserver::AppendAndSortMetaFiles(guid, files);
        AppendLine(m_trace, "end " + m_tag);
        return e;
    }

private:
    std::string m_trace;
    std::string m_tag;
};

bool WaitForLines(const std::string& path, size_t count)
{
    for (int i = 0; i < 1000; ++i) {
        if (FXPath::DoesPathExist(path) && zutest::ReadLines(path).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(ATimeTwoProcess, TwoApplyProcessesOfOneVolumeExcludeEachOther)
{
    CJobResults jr;
    const std::string a = jr.WriteMeta("FSMetaFiles/G_1", "1\t5\n");
    const std::string b = jr.WriteMeta("x/FSMetaFiles/G_2", "2\t6\n");
    const std::string trace = jr.File("trace");

    // Both children list the files while the test holds the mutex, so both
    // then contend for it over the same files.
    KxNamedMutex held("G");
    ASSERT_TRUE(held.lock());
    pid_t first = StartChild([&] {
        CTracingPreserver p(trace, "A");
        return p.FindAndApplyCTimeMetaFiles().IsError() ? 1 : 0;
    });
    pid_t second = StartChild([&] {
        CTracingPreserver p(trace, "B");
        return p.FindAndApplyCTimeMetaFiles().IsError() ? 1 : 0;
    });
    const bool listed = WaitForLines(trace, 2);
    ASSERT_TRUE(held.unlock());
    EXPECT_EQ(0, WaitChild(first));
    EXPECT_EQ(0, WaitChild(second));
    ASSERT_TRUE(listed);

    const std::vector<std::string> lines = zutest::ReadLines(trace);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("listed", lines[0].substr(0, 6));
    EXPECT_EQ("listed", lines[1].substr(0, 6));
    const std::string one = lines[2].substr(6), other = lines[4].substr(6);
    EXPECT_NE(one, other);
    EXPECT_EQ((std::vector<std::string>{"begin " + one, "end " + one, "begin " + other, "end " + other}),
              std::vector<std::string>(lines.begin() + 2, lines.end()));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 5}, {2, 6}}), Records(jr.CurrentDB("G"), {1, 2}));
    EXPECT_FALSE(FXPath::DoesPathExist(a));
    EXPECT_FALSE(FXPath::DoesPathExist(b));
}

TEST(ATimeTwoProcess, AnEvaluatorReadsTheCurrentDatabaseWhileAnotherProcessAppliesIt)
{
    CJobResults jr;
    const std::string guid = attest::VolumeGuid("/vol");
    const int rounds = 12;
    jr.WriteMeta("FSMetaFiles/" + guid + "_0", "1\t1\n");
    {
        CATimePreserver seed;
        ASSERT_FALSE(seed.FindAndApplyCTimeMetaFiles().IsError());
    }
    const std::string stop = jr.File("stop");

    // The evaluator asks about the file whose ctime the last round records:
    // selected until that round lands, then never again.
    pid_t evaluator = StartChild([&] {
        zutest::CCaptureLog log(0);
        bool leftOut = false;
        int reads = 0;
        for (;;) {
            const bool last = FXPath::DoesPathExist(stop);
            CATimePreserver ev;
            if (ev.OpenSourceVolumeCTimeDB("/vol").IsError()) return 2;
            const bool selected = ev.IsSelected(attest::Item(1, rounds));
            if (ev.CloseSourceVolumeCTimeDB("/vol").IsError()) return 2;
            if (leftOut && selected) return 3; // the database went back in time
            leftOut = leftOut || !selected;
            ++reads;
            if (last) break;
        }
        for (const zutest::LoggedLine& line : log.Writer().Lines())
            if (line.level < 0) return 4;
        return leftOut && reads > 0 ? 0 : 5;
    });

    bool applied = true;
    for (int round = 2; round <= rounds && applied; ++round) {
        std::string text = "1\t" + std::to_string(round) + "\n";
        for (int key = 100; key < 2100; ++key) text += std::to_string(key) + "\t" + std::to_string(round) + "\n";
        jr.WriteMeta("FSMetaFiles/" + guid + "_" + std::to_string(round), text);
        CATimePreserver apply;
        const CZuError e = apply.FindAndApplyCTimeMetaFiles();
        EXPECT_FALSE(e.IsError()) << e.AsString();
        applied = !e.IsError();
    }
    zutest::WriteFile(stop, ""); // whatever happened: the evaluator must end
    EXPECT_EQ(0, WaitChild(evaluator));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, rounds}, {2099, rounds}}), Records(jr.CurrentDB(guid), {1, 2099}));
}
