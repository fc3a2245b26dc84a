// A commit cut short by the death of its process leaves either the state
// before it or a complete commit file beside its directory-change copy, and
// the next commit finishes the work.
#include "CommitTesting.h"

#include "jobclient/JobManagerWorld.h"
#include "logging/LogWriter.h"
#include "testing/KillingLogWriter.h"

#include <boost/make_shared.hpp>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace committest;

namespace {

class CommitKillTest : public CommitTest {
protected:
    void SetUp() override
    {
        std::string map;
        for (int id = 1; id <= 3; ++id) {
            std::string lines;
            for (int i = 0; i < 1500; ++i) lines += "??? /data/c" + std::to_string(id) + "/file" + std::to_string(i) + "\n";
            Write("CollectInc" + std::to_string(id) + ".kxf", lines);
            m_expected += lines;
            map += std::to_string(id) + " 0\n";
        }
        Write("restartMapInc", map);
        CJobManagerWorld::Get().SetRestartString(kCommitJob, "-o 1|0");
    }

    // Runs a commit in a child that the given set-up prepares to die; the
    // child's wait status.
    template <typename Prepare>
    int CommitInChild(Prepare prepare)
    {
        pid_t pid = fork();
        if (pid == 0) {
            prepare();
            auto commit = Make();
            _exit(commit->CreateCommitFile().IsError() ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // Either no commit file, or a whole one beside its directory-change
    // copy; then the next commit (in this process) leaves the whole one.
    void CheckAndRecover()
    {
        if (Exists("Commit_J5_Collect.kxf")) {
            EXPECT_EQ(m_expected, Read("Commit_J5_Collect.kxf"));
            EXPECT_EQ("dirchange of job 5\n", Read("Commit_J5_DirChange.kxf"));
        }
        auto commit = Make();
        zutest::CCaptureLog quiet(-1);
        ASSERT_FALSE(commit->CreateCommitFile().IsError());
        EXPECT_EQ(m_expected, Read("Commit_J5_Collect.kxf"));
        EXPECT_EQ("dirchange of job 5\n", Read("Commit_J5_DirChange.kxf"));
        ::remove(F("Commit_J5_Collect.kxf").c_str());
        ::remove(F("Commit_J5_DirChange.kxf").c_str());
    }

    std::string m_expected;
};

} // namespace

TEST_F(CommitKillTest, KilledAtEveryLoggedStep)
{
    int killed = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        const int status = CommitInChild([nth] { g_ptrLogWriter = boost::make_shared<zutest::CKillingLogWriter>(nth); });
        if (WIFEXITED(status)) {
            EXPECT_EQ(0, WEXITSTATUS(status));
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;
        CheckAndRecover();
        ASSERT_LT(nth, 1000);
    }
    // Killed before, inside and after the writing of the commit file.
    EXPECT_GT(killed, 10);
    CheckAndRecover();
}

TEST_F(CommitKillTest, KilledWhileWritingTheCommitFile)
{
    // The file-size limit's signal ends the child in the middle of a write.
    for (rlim_t limit : {rlim_t(1), rlim_t(4096), rlim_t(40000), rlim_t(90000)}) {
        SCOPED_TRACE(limit);
        const int status = CommitInChild([limit] {
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit lim;
            getrlimit(RLIMIT_FSIZE, &lim);
            lim.rlim_cur = limit;
            setrlimit(RLIMIT_FSIZE, &lim);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_FALSE(Exists("Commit_J5_Collect.kxf"));
        CheckAndRecover();
    }
}
