// What the commit tests share: a job-results folder with the committed job's
// work files, and the restart table as ParseRestartString logs it.
#pragma once

#include "jobstate/ScanCommitJobs.h"
#include "testing/JobManagerTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace committest {

const LONGLONG kRunningJob = 9;
const LONGLONG kCommitJob = 5;

class CommitTest : public ::testing::Test {
protected:
    // The committed job's directory change, under both methods' names.
    CommitTest();
    zutest::CTempDir m_dir;
    zutest::CScopedJobManager m_jobManager;
    std::string J() const { return m_dir.Path(); }
    std::string F(const std::string& name) const { return m_dir.File(name); }
    void Write(const std::string& name, const std::string& content) const { zutest::WriteFile(F(name), content); }
    std::string Read(const std::string& name) const { return zutest::ReadFile(F(name)); }
    bool Exists(const std::string& name) const;

    // A committed incremental job (type 2) under the given method, its
    // directory change "DC5.kxf" in the folder.
    std::unique_ptr<ScanCommitJobs> Make(EDirChangeMethod method = EDirChangeMethod::DIRCHANGE_METHOD_FILE,
                                         long jobType = 2, bool carryForward = false, LONGLONG carryForwardJobId = 0,
                                         LONGLONG synthFullJobId = 0) const;
    // The restart table after the restart-offset files and the restart
    // string: "id=offset" joined by blanks, from ParseRestartString's lines.
    std::string RestartTable(ScanCommitJobs& commit, const std::string& restartString, CZuError& result);
};

} // namespace committest
