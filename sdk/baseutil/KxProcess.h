// A child process of the platform: the id of the child it started and whether
// the child is started silently; and the platform's runners of one command.
//
// Every runner starts the program directly from an argument vector (no
// shell: no quoting, expansion or redirection can change what a value
// means), looked up in PATH unless it holds a "/", with /dev/null as its
// standard input unless a text is given, and with no descriptor of this
// process open in it but its standard streams. A status is the exit status
// (0 success), 128 + n for a child killed by signal n, 127 when the program
// cannot be started (the reason in the error output).
#pragma once

#include <string>
#include <vector>

class KxProcess {
public:
    KxProcess() : m_childPid(-1), m_silent(false), m_reaped(false) {}

    int GetChildPid() const { return m_childPid; }
    void SetSilence(bool silent) { m_silent = silent; }
    bool IsSilent() const { return m_silent; }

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
    // the end of its input. The outputs are replaced, not appended to.
    static int system(const std::vector<std::string>& argv, std::string& output, std::string& errorOutput,
                      const std::string* standardInput = nullptr);

    // The command as a reader of a log would type it into a shell: each
    // argument that holds anything but [A-Za-z0-9_@%+=:,./-] single-quoted.
    static std::string DisplayForm(const std::vector<std::string>& argv);
    static std::string QuoteArgument(const std::string& argument);

    // Starts argv[0] (the vector ends with a null entry) without waiting;
    // true with GetChildPid set, else false with the reason. A silent child's
    // standard output and error go to /dev/null, else they are this
    // process's. The flags are accepted and not used.
    bool StartProcess(const char* const* argv, std::string& errorText, int flags);
    // Waits at most the given seconds for the started child: true when it
    // ended (it is reaped; the exit code as the runners' status); false with
    // "timedout" while it still runs, or with another text when there is no
    // child to wait for.
    bool WaitForProcessToEnd(int& exitCode, std::string& text, int seconds);

    // The file that runs in place of a program's path: the path itself
    // unless tests put another in its place (zutest::CScopedProgram).
    static std::string ProgramPath(const std::string& program);
    static void SetProgramPath(const std::string& program, const std::string& replacement);
    static void ClearProgramPath(const std::string& program);

protected:
    int m_childPid; // -1 until a child is started
    bool m_silent;
    bool m_reaped; // the started child was waited for: its id may belong to another process now
};
