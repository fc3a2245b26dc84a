// A child process of the platform: the id of the child it started and whether
// the child is started silently.
#pragma once

class KxProcess {
public:
    KxProcess() : m_childPid(-1), m_silent(false) {}

    int GetChildPid() const { return m_childPid; }
    void SetSilence(bool silent) { m_silent = silent; }
    bool IsSilent() const { return m_silent; }

protected:
    int m_childPid; // -1 until a child is started
    bool m_silent;
};
