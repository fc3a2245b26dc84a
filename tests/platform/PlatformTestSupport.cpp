/*
 * Lets a test start this same program again, as a child in a role or as one test inside a private
 * mount namespace, and prepares what such tests work against. The process environment carries
 * state to the children: a lock folder and an inside marker are set there to be inherited and
 * taken back afterwards. The share-browse home deals with its plug-in through text files in one
 * folder.
 */
#include "PlatformTestSupport.h"

#include "baseutil/KxProcess.h"
#include "config/PlatformInfo.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platformtest {

std::string SelfPath()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the count it returns.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> ChildArgv(const std::string& role, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {SelfPath(), "--platform-child", role};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

int RunChild(const std::string& role, const std::vector<std::string>& args, std::string& output)
{
    std::string errorOutput;
    int status = KxProcess::system(ChildArgv(role, args), output, errorOutput);
    // On success output holds standard output alone and can be compared exactly; error text joins
    // it just for a non-zero status.
    if (status != 0) output += "\n[stderr] " + errorOutput;
    return status;
}

CScopedLockDir::CScopedLockDir()
{
    const char* old = getenv("ZUSDK_LOCK_DIR");
    // An unset variable and one set to an empty string both leave m_old empty; the flag tells them
    // apart for the destructor.
    m_hadOld = old != nullptr;
    m_old = old != nullptr ? old : "";
    setenv("ZUSDK_LOCK_DIR", m_dir.Path().c_str(), 1);
}

CScopedLockDir::~CScopedLockDir()
{
    // This runs before m_dir is destroyed, so the variable stops naming the folder first.
    if (m_hadOld)
        setenv("ZUSDK_LOCK_DIR", m_old.c_str(), 1);
    else
        unsetenv("ZUSDK_LOCK_DIR");
}

namespace {
const char* const kInsideVariable = "FSSCAN_INSIDE_MOUNT_NAMESPACE";
}

std::string AgentSetting(const std::string& name)
{
    std::string value = "<absent>";
    KXPlatformInfo::getString("FileSystemAgent", name, &value);
    return value;
}

std::string ProcessStartTime(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // The command name may itself hold spaces and parentheses, so fields are counted from the last
    // closing one.
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) return std::string();
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    // The first field after the name is number 3, so twenty reads end on number 22.
    for (int i = 3; i <= 22; ++i) fields >> field;
    return field;
}

ENamespaceRun MountNamespaceRun(std::string& reason)
{
    // The marker is inherited by the inner run and ends the recursion: without it that run would
    // start yet another.
    if (getenv(kInsideVariable) != nullptr) return INSIDE;
    std::string output, errorOutput;
    // Trying the namespace with a plain "true" first keeps a machine that cannot make one apart
    // from a test that fails inside it.
    int probe = KxProcess::system({"unshare", "-m", "--propagation", "private", "true"}, output, errorOutput);
    if (probe != 0) {
        reason = std::string(zutest::kSkipNeedsMountNamespaces) + "no private mount namespace can be made here (unshare -m): " + errorOutput;
        return CANNOT;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    setenv(kInsideVariable, "1", 1);
    int status = KxProcess::system({"unshare", "-m", "--propagation", "private", SelfPath(), filter}, output,
                                   errorOutput);
    unsetenv(kInsideVariable);
    EXPECT_EQ(0, status) << output << errorOutput;
    // The status alone is not enough: gtest also exits 0 when the filter matches no test or the
    // test is skipped.
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output << errorOutput;
    return RAN_OUTSIDE;
}

SCleanupEntryPoints LookUpCleanupEntryPoints(const std::string& library)
{
    SCleanupEntryPoints points;
    // The library is loaded already when the test program links it; the
    // loader then hands out the same one.
    void* handle = dlopen(library.c_str(), RTLD_NOW);
    EXPECT_NE(nullptr, handle) << library << ": " << dlerror();
    // EXPECT_NE records the failure but does not leave the function, so a null handle needs its
    // own return, with all three pointers null.
    if (handle == nullptr) return points;
    points.onTimer = reinterpret_cast<int (*)()>(dlsym(handle, "UnmountShares_OnTimer"));
    points.cleanupAutoMount = reinterpret_cast<bool (*)()>(dlsym(handle, "CleanupAutoMountShares"));
    points.cleanupNative = reinterpret_cast<bool (*)()>(dlsym(handle, "CleanupNativeMountShares"));
    EXPECT_TRUE(points.onTimer != nullptr && points.cleanupAutoMount != nullptr && points.cleanupNative != nullptr);
    return points;
}

CShareBrowseHome::CShareBrowseHome()
{
    SInstallationInstance instance;
    instance.name = "Instance001";
    instance.baseHomeDirectory = m_home.Path();
    m_installation.World().DefineInstance(instance);
    const std::string target = m_home.File("libKxNASShareBrowse.so");
    zutest::WriteFile(target, zutest::ReadFile(std::string(FSSCAN_TEST_MODULES_DIR) + "/libKxNASShareBrowse.so"));
}

void CShareBrowseHome::Shares(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    zutest::WriteFile(m_home.File("shares.txt"), text);
}

void CShareBrowseHome::FailListings(int code) { zutest::WriteFile(m_home.File("fail.txt"), std::to_string(code)); }

std::vector<std::string> CShareBrowseHome::Listings() const
{
    // With no calls.txt yet the stream fails to open, the loop ends at once and the list is empty.
    std::ifstream in(m_home.File("calls.txt"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

} // namespace platformtest
