// A child process of the platform: the id of the child it started and whether
// the child is started silently; and the platform's runner of one command.
#pragma once

#include <string>

class KxProcess {
public:
    KxProcess() : m_childPid(-1), m_silent(false) {}

    int GetChildPid() const { return m_childPid; }
    void SetSilence(bool silent) { m_silent = silent; }
    bool IsSilent() const { return m_silent; }

    // Runs a command line and waits for it: the words at blanks are the
    // program and its arguments, started directly (no shell, so no quoting,
    // expansion or redirection), the program looked up in PATH unless it
    // holds a "/". Standard output and standard error are captured. Returns
    // the exit status (0 success); 127 when the program cannot be started
    // (with the reason in the error output), 128 + n for a child killed by
    // signal n, -1 when no child could be made. The timeout and flag are
    // accepted and not used.
    static int system(const std::string& command, std::string& output, std::string& errorOutput, int timeout,
                      bool flag);
    // The file that runs in place of a program's path: the path itself
    // unless tests put another in its place (zutest::CScopedProgram).
    static std::string ProgramPath(const std::string& program);
    static void SetProgramPath(const std::string& program, const std::string& replacement);
    static void ClearProgramPath(const std::string& program);

protected:
    int m_childPid; // -1 until a child is started
    bool m_silent;
};
