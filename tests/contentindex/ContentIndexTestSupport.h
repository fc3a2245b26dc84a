// What the content-index tests share: the loopback server, a base home folder
// holding the helper library, and the worlds of the central server, the job
// manager, the installation and the settings, each empty at the start.
#pragma once

#include "testing/InstallationTesting.h"
#include "testing/JobManagerTesting.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace citest {

// Process-wide state that is never reset (the quit check's count, the
// restore layout) is tested in a process of its own: gtest runs this program
// again for just that test. The body returns what went wrong, "" when all held.
// That process sets the fixture up again and ends with _exit, which runs no
// destructor: the folders it makes are made in one of this process's,
// removed with it.
inline void InOwnProcess(const std::function<std::string()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zutest::CTempDir childs;
    const char* tmp = getenv("TMPDIR");
    const bool hadTmp = tmp != nullptr;
    const std::string savedTmp = hadTmp ? tmp : "";
    setenv("TMPDIR", childs.Path().c_str(), 1);
    EXPECT_EXIT(
        {
            std::string failure = body();
            fprintf(stderr, "%s", failure.c_str());
            fflush(stderr);
            _exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (hadTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
}

// Collects the mismatches of a body run in its own process.
class CMismatches {
public:
    template <typename A, typename B> void Equal(const char* what, const A& expected, const B& actual)
    {
        if (!(expected == actual)) m_text += std::string(what) + ": mismatch\n";
    }
    void True(const char* what, bool condition)
    {
        if (!condition) m_text += std::string(what) + ": false\n";
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

class CContentIndexFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = m_server.Start(UseHttps());
        ASSERT_EQ("", why);
        InstallHelper(zutest::HttpGetPluginPath());
    }

    virtual bool UseHttps() const { return false; }

    // Puts a plug-in in the base home folder as libhttpget.so.
    void InstallHelper(const std::string& plugin)
    {
        std::filesystem::copy_file(plugin, m_home.File("libhttpget.so"), std::filesystem::copy_options::overwrite_existing);
        SInstallationInstance instance;
        instance.name = "Instance001";
        instance.baseHomeDirectory = m_home.Path();
        m_installation.World().DefineInstance(instance);
    }

    zutest::CScopedInstallation m_installation;
    zutest::CScopedSettings m_settings;
    zutest::CScopedCentralServer m_central;
    zutest::CScopedJobManager m_jobs;
    zutest::CTempDir m_home;
    zutest::CLoopbackHttpServer m_server;
};

} // namespace citest
