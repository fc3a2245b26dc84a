// Helpers shared by the collect-set tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace collectset_test {

// Runs a test from inside a folder, so that relative names (a fixture's
// paths, the bare names that renumbering leaves) resolve there.
class CScopedWorkingDirectory {
public:
    explicit CScopedWorkingDirectory(const std::string& dir)
    {
        char buf[4096];
        m_previous = getcwd(buf, sizeof(buf)) != nullptr ? buf : "/";
        EXPECT_EQ(0, chdir(dir.c_str()));
    }
    ~CScopedWorkingDirectory() { (void)chdir(m_previous.c_str()); }
    CScopedWorkingDirectory(const CScopedWorkingDirectory&) = delete;
    CScopedWorkingDirectory& operator=(const CScopedWorkingDirectory&) = delete;

private:
    std::string m_previous;
};

} // namespace collectset_test
