// What the result-file tests share: parts written and named as writers make
// them, the process id of a writer that has ended, forked children with a
// time bound (for opens that would block for ever), and a shared folder
// (mode 1777) in which the unprivileged user "nobody" plants files and links.
#pragma once

#include "logging/LogWriter.h"
#include "platform/Unix/ResultFile.h"
#include "testing/KillingLogWriter.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace resultfiletest {

bool Exists(const std::string& path);
struct stat StatOf(const std::string& path);

// "<result>.<pid>-<thread>", as a writer names its part.
std::string PartOf(const std::string& result, pid_t pid, unsigned long long thread);

// Writes the text into the calling thread's part and closes it.
bool WritePart(ResultFile& file, const std::string& text);

// The names in the folder that begin with the prefix, sorted ("." and ".."
// left out).
std::vector<std::string> NamesIn(const std::string& folder, const std::string& prefix = std::string());
// The names beside the result that its merges keep for themselves (its
// markers, their temporaries and the claims of runs where there are no
// locks, "<result>.merging..."), sorted.
std::vector<std::string> MergeFilesOf(const std::string& result);
// The path of the one marker beside the result, "" when there is none (a
// test failure when there are more); claims (of either form) are no
// markers.
std::string MarkerOf(const std::string& result);
// "<ino> <generation> <size> <ctime seconds>.<nanoseconds>" of the file at
// the path, as a marker records a merged part.
std::string IdentityText(const std::string& path);

size_t LinesWith(const zutest::CCapturingLogWriter& log, const std::string& fragment);

// A log writer that calls the action once, at the nth log line (from 1)
// that holds the fragment ("" any line): a test's hook into a step of a
// merge that logs it.
class CActAtLine : public CLogWriterInterface {
public:
    CActAtLine(std::string fragment, std::function<void()> action, int nth = 1)
        : m_fragment(std::move(fragment)), m_action(std::move(action)), m_left(nth)
    {
    }
    int GetDebugLevel() const override { return 7; }
    unsigned GetDebugMask() const override { return 0xFFFFFFFFu; }

protected:
    void WriteLogLine(int, const char*, unsigned, const std::string& text) override
    {
        if (m_left <= 0 || text.find(m_fragment) == std::string::npos || --m_left > 0) return;
        m_action();
    }

private:
    std::string m_fragment;
    std::function<void()> m_action;
    int m_left;
};

// The id of a process that has ended and was reaped: a writer that is gone.
pid_t EndedPid();

// Runs body in a forked child, which ends by SIGALRM after boundSeconds. The
// child's answer: what body returned (empty when all held), or why the child
// ended otherwise.
std::string InChild(const std::function<std::string()>& body, unsigned boundSeconds = 30);

// The ids of "nobody" and "nogroup"; false when the system has no such user.
bool NobodyIds(uid_t& uid, gid_t& gid);
// In a child: drops every privilege and becomes nobody; false on a failure.
bool BecomeNobody();
// Runs body as nobody in a child of its own (see InChild).
std::string AsNobody(const std::function<std::string()>& body, unsigned boundSeconds = 30);

// The kill tests kill at logged steps with zutest::CKillingLogWriter
// (testing/KillingLogWriter.h).
using zutest::CKillingLogWriter;

// A folder of mode 1777 owned by nobody (so that neither the sticky bit nor
// the kernel's protection of links and files in such folders stands between
// nobody and the caller), inside a folder others may pass through. Tests
// using it skip when they do not run as root or when there is no nobody.
class CSharedFolder {
public:
    CSharedFolder();
    // Empty when the folder was made, else why not (the reason to skip).
    const std::string& Missing() const { return m_missing; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    zutest::CTempDir m_base;
    std::string m_path;
    std::string m_missing;
};

#define RESULTFILE_SHARED_FOLDER_OR_SKIP(folder)                                                                   \
    do {                                                                                                       \
        if (!(folder).Missing().empty()) GTEST_SKIP() << (folder).Missing();                                   \
    } while (0)

} // namespace resultfiletest
