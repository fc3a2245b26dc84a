// What tests use to drive the platform stand-in: a log writer that keeps its
// lines, an event sender that records events, scoped settings, a line writer
// into memory and a temporary folder that removes itself.
#pragma once

#include "config/PlatformInfo.h"
#include "events/SendEvent.h"
#include "logging/LogWriter.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zutest {

// The first words of a skip's reason when the test skips for want of
// something that a machine may offer: scripts/skip-report fails the run on
// such a skip where the machine offers it (CI runs as root, with mount
// namespaces, loop devices and /dev/fuse). A skip for something truly
// missing (a tool, a file system) has no tag and stays a skip.
constexpr const char* kSkipNeedsRoot = "needs root: ";
constexpr const char* kSkipNeedsMountNamespaces = "needs mount namespaces: ";
constexpr const char* kSkipNeedsLoopDevices = "needs loop devices: ";
constexpr const char* kSkipNeedsFuse = "needs /dev/fuse: ";

struct LoggedLine {
    int level;
    std::string function;
    unsigned line;
    std::string text;
};

// Installed as g_ptrLogWriter for the scope of a CCaptureLog.
class CCapturingLogWriter : public CLogWriterInterface {
public:
    CCapturingLogWriter(int level, unsigned mask) : m_level(level), m_mask(mask) {}
    int GetDebugLevel() const override { return m_level; }
    unsigned GetDebugMask() const override { return m_mask; }
    void SetLevel(int level) { m_level = level; }
    void SetMask(unsigned mask) { m_mask = mask; }
    std::vector<LoggedLine> Lines() const;
    std::vector<std::string> Texts() const;
    // Whether any line's text contains the fragment.
    bool Contains(const std::string& fragment) const;
    void Clear();

protected:
    void WriteLogLine(int level, const char* function, unsigned line, const std::string& text) override;

private:
    int m_level;
    unsigned m_mask;
    mutable std::mutex m_lock;
    std::vector<LoggedLine> m_lines;
};

class CCaptureLog {
public:
    explicit CCaptureLog(int level = 0, unsigned mask = 0xFFFFFFFFu);
    ~CCaptureLog();
    CCapturingLogWriter& Writer() { return *m_writer; }

private:
    boost::shared_ptr<CCapturingLogWriter> m_writer;
    CLogWriterInterfacePtr m_previous;
};

struct RecordedEvent {
    uint32_t id;
    std::vector<std::string> insertions;
    int flags = 0;
    std::string message; // the event's own text (a minor event's "JobId=<id>")
};

class CRecordingEventSender : public ISendEventInterface {
public:
    CZuError SendEvent(const CZuError& event, int flags) override;
    std::vector<RecordedEvent> Events() const;

private:
    mutable std::mutex m_lock;
    std::vector<RecordedEvent> m_events;
};

// Installs a recording sender for its scope.
class CRecordEvents {
public:
    CRecordEvents();
    ~CRecordEvents();
    std::vector<RecordedEvent> Events() const { return m_sender->Events(); }

private:
    boost::shared_ptr<CRecordingEventSender> m_sender;
};

// Sets values in the settings store and clears the whole store at the end.
class CScopedSettings {
public:
    CScopedSettings() {}
    ~CScopedSettings() { CSettingsStore::Clear(); }
    CScopedSettings& Set(const std::string& section, const std::string& name, const std::string& value)
    {
        CSettingsStore::Set(section, name, value);
        return *this;
    }
};

class CStringLineWriter : public CLineWriter {
public:
    std::vector<std::string> lines;

protected:
    CZuError WriteText(const std::string& line) override
    {
        lines.push_back(line);
        return CZuError::Success();
    }
};

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::string> ReadLines(const std::string& path);
// The folder of the shared fixtures (tests/fixtures).
std::string FixturePath(const std::string& name);

// Runs body on a thread of its own with a stack of stackBytes and waits for
// it: what a scan thread with a small stack would do with the same input.
void RunOnStack(size_t stackBytes, const std::function<void()>& body);

// Runs a program with its arguments, each one argument as given (no
// shell), standard input from /dev/null and no descriptor above 2. With
// started, the program's process id goes there and it runs on (its output
// to the test's); else its output is dropped and its exit status answered.
// -1 when it could not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv, pid_t* started = nullptr);

} // namespace zutest
