// A child process of the platform: the id of the child it started and whether
// the child is started silently; and the platform's runners of one command.
//
// Every runner starts the program directly from an argument vector (no
// shell: no quoting, expansion or redirection can change what a value
// means), looked up in PATH unless it holds a "/", with /dev/null as its
// standard input unless a text is given, and with no descriptor of this
// process open in it but its standard streams. A status is the exit status
// (0 success), 128 + n for a child killed by signal n, 127 when the program
// cannot be started (the reason in the error output), kStatusOutputLimit
// when it wrote more than a runner keeps (it was killed).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class KxProcess {
public:
    // What a runner keeps of each of the child's two output streams. A child
    // that writes more to either is killed (with its process group) and the
    // run fails: WaitForProcessToEnd answers false with a text that begins
    // with "output limit", system answers kStatusOutputLimit. The bytes kept
    // stay readable.
    static constexpr size_t kDefaultOutputLimit = 16u << 20; // 16 MiB
    static constexpr int kStatusOutputLimit = -2;

    KxProcess()
        : m_childPid(-1), m_silent(false), m_reaped(false), m_capture(false), m_hasInput(false),
          m_outputLimit(kDefaultOutputLimit), m_overLimit(false), m_inputWritten(0), m_pidFd(-1)
    {
        m_out[0] = m_out[1] = m_err[0] = m_err[1] = m_in[0] = m_in[1] = -1;
    }
    ~KxProcess();
    KxProcess(const KxProcess&) = delete;
    KxProcess& operator=(const KxProcess&) = delete;

    int GetChildPid() const { return m_childPid; }
    void SetSilence(bool silent) { m_silent = silent; }
    bool IsSilent() const { return m_silent; }

    // For the next StartProcess: keep what the child writes to its standard
    // output and error (read while WaitForProcessToEnd waits, bounded by the
    // output limit); give it a text as its standard input; set a variable in
    // its environment (the rest of the environment is this process's).
    void SetCaptureOutput(bool capture) { m_capture = capture; }
    void SetStandardInput(const std::string& text)
    {
        m_input = text;
        m_hasInput = true;
    }
    void SetEnvironment(const std::string& name, const std::string& value);
    void SetOutputLimit(size_t bytes) { m_outputLimit = bytes; }
    const std::string& GetOutput() const { return m_output; }
    const std::string& GetErrorOutput() const { return m_errorOutput; }
    bool OutputLimitExceeded() const { return m_overLimit; }

    // Runs a command line and waits for it: the words at blanks are the
    // program and its arguments (so no word can hold a blank). Kept for the
    // callers whose commands are constant texts; a command that carries an
    // outside value uses the argument-vector form below. -1 when no child
    // could be made. The timeout and flag are accepted and not used.
    static int system(const std::string& command, std::string& output, std::string& errorOutput, int timeout,
                      bool flag);

    // Runs argv[0] with the whole vector as its arguments and waits for it.
    // Standard output and standard error are read together (poll), so a
    // child that writes much to both never stalls; the call is done once the
    // child itself has ended and what it left in the pipes is read, even when
    // a process it left behind (a daemon of a mount helper) still holds them
    // open. With a standard-input text, the child reads that text and then
    // the end of its input. The outputs are replaced, not appended to. A
    // child that writes more than the output limit is killed:
    // kStatusOutputLimit, the reason as the first line of errorOutput.
    static int system(const std::vector<std::string>& argv, std::string& output, std::string& errorOutput,
                      const std::string* standardInput = nullptr);

    // The command as a reader of a log would type it into a shell: each
    // argument that holds anything but [A-Za-z0-9_@%+=:,./-] single-quoted.
    static std::string DisplayForm(const std::vector<std::string>& argv);
    static std::string QuoteArgument(const std::string& argument);

    // Starts argv[0] (the vector ends with a null entry) without waiting, as
    // the leader of a process group of its own; true with GetChildPid set,
    // else false with the reason. Unless its output is captured, a silent
    // child's standard output and error go to /dev/null, else they are this
    // process's. The flags are accepted and not used.
    bool StartProcess(const char* const* argv, std::string& errorText, int flags);
    bool StartProcess(const std::vector<std::string>& argv, std::string& errorText);
    // Waits at most the given seconds for the started child: true when it
    // ended (it is reaped; the exit code as the runners' status); false with
    // "timedout" while it still runs; false with a text beginning with
    // "output limit" once it wrote more than the limit (it was killed); false
    // with another text when there is no child to wait for.
    bool WaitForProcessToEnd(int& exitCode, std::string& text, int seconds);
    // Sends SIGKILL to the started child and its process group and reaps it
    // within the grace; true when it was reaped. A child that cannot die at
    // once (stuck in the kernel) is reaped later, by the next start of any
    // child of this process; this object has nothing left to wait for.
    bool KillChild(int graceMilliseconds);

    // Reaps the killed children that could not die at once and have ended
    // since (every start does it first).
    static void ReapLeftChildren();
    // Whether a child handed over to be reaped later is still unreaped.
    static bool IsLeftToReap(int pid);

    // The file that runs in place of a program's path: the path itself
    // unless tests put another in its place (zutest::CScopedProgram).
    static std::string ProgramPath(const std::string& program);
    static void SetProgramPath(const std::string& program, const std::string& replacement);
    static void ClearProgramPath(const std::string& program);

protected:
    int m_childPid; // -1 until a child is started
    bool m_silent;
    bool m_reaped; // the started child was waited for: its id may belong to another process now

private:
    void ClosePipes();
    bool ReadStreams(bool untilEmpty);
    bool Reaped(int& exitCode, bool block);

    bool m_capture;
    bool m_hasInput;
    std::string m_input;
    std::vector<std::pair<std::string, std::string>> m_environment;
    size_t m_outputLimit;
    bool m_overLimit;
    std::string m_output, m_errorOutput;
    size_t m_inputWritten;
    int m_out[2], m_err[2], m_in[2];
    int m_pidFd;
};
