// What the platform tests share: child processes of the test program itself
// (a role run before the tests would start, see ChildProcesses.cpp), a lock
// folder of the test's own for the named mutexes, and the mount-namespace
// runner of the tests that mount for real.
#pragma once

#include "testing/FakeCommands.h"
#include "testing/InstallationTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platformtest {

// The test program's own path.
std::string SelfPath();

// A text setting of section "FileSystemAgent", "<absent>" when it has none.
std::string AgentSetting(const std::string& name);
// When a process started (field 22 of /proc/<pid>/stat), "" when unreadable.
std::string ProcessStartTime(int pid);

// Runs the test program as a child in the given role with its arguments;
// the child's status, its standard output in output.
int RunChild(const std::string& role, const std::vector<std::string>& args, std::string& output);
// The argument vector of such a child, to start it without waiting.
std::vector<std::string> ChildArgv(const std::string& role, const std::vector<std::string>& args);

// Named mutexes of this process and of its children use a folder of the
// scope's own (ZUSDK_LOCK_DIR).
class CScopedLockDir {
public:
    CScopedLockDir();
    ~CScopedLockDir();
    const std::string& Path() const { return m_dir.Path(); }

private:
    zutest::CTempDir m_dir;
    bool m_hadOld;
    std::string m_old;
};

// The fake commands with a lock folder of their own and the machine's own
// mount table out of reach.
struct SFakeWorld {
    CScopedLockDir locks;
    zutest::CScopedFakeCommands fake;
};

// Tests that mount for real run inside a private mount namespace: outside
// one, the test runs itself again under "unshare -m --propagation private"
// and reports that run; where no namespace can be made it is skipped. Inside,
// it answers INSIDE and the test goes on.
enum ENamespaceRun { INSIDE, RAN_OUTSIDE, CANNOT };
ENamespaceRun MountNamespaceRun(std::string& reason);

// The leftover-mount cleanups of a library, found by name with dlsym as the
// client services find them (null where one is missing, with a failure).
struct SCleanupEntryPoints {
    int (*onTimer)() = nullptr;
    bool (*cleanupAutoMount)() = nullptr;
    bool (*cleanupNative)() = nullptr;
};
SCleanupEntryPoints LookUpCleanupEntryPoints(const std::string& library);

// An installation of one instance ("Instance001") whose base home holds the
// test share-browse plug-in (modules/KxNASShareBrowse), answering the
// shares given as "host|share name|volume path|type" lines. Each object has
// a home of its own, so a plug-in file is never rewritten once loaded.
class CShareBrowseHome {
public:
    CShareBrowseHome();
    void Shares(const std::vector<std::string>& lines);
    // Every listing fails with the Win32 code from now on.
    void FailListings(int code);
    // The listings asked for so far, as "clientId|listKind|host|user|password".
    std::vector<std::string> Listings() const;
    const std::string& Path() const { return m_home.Path(); }
    CInstallationWorld& World() { return m_installation.World(); }

private:
    zutest::CScopedInstallation m_installation;
    zutest::CTempDir m_home;
};

} // namespace platformtest

#define PLATFORM_RUN_IN_MOUNT_NAMESPACE()                                                                \
    do {                                                                                                 \
        std::string why_;                                                                                \
        ::platformtest::ENamespaceRun run_ = ::platformtest::MountNamespaceRun(why_);                    \
        if (run_ == ::platformtest::CANNOT) GTEST_SKIP() << why_;                                        \
        if (run_ == ::platformtest::RAN_OUTSIDE) return;                                                 \
    } while (0)
