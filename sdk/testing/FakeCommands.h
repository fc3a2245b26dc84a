// Puts the fake commands (testing/fakebin/fakecommand linked as mount,
// umount, df, ccontrol, csession and sudo) first on PATH for a scope, with a
// state folder of their own and a mount table that the fake mount and umount
// keep and that KxMntTab reads meanwhile. Tests script answers per command
// and call, and read back what each call was given; a child process started
// meanwhile inherits the scope (PATH and the state folder are in the
// environment). See the script for what each fake does by default.
#pragma once

#include "config/KxMntTab.h"
#include "testing/TestSupport.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zutest {

struct SFakeAnswer {
    std::optional<int> status;       // else the command's default
    std::optional<std::string> out;  // written to standard output
    std::optional<std::string> err;  // written to standard error
    double pauseSeconds = 0;         // before it answers
    double backgroundSeconds = 0;    // a child left behind that holds the outputs open
};

struct SFakeCall {
    std::vector<std::string> argv;   // without the command's own name
    std::string input;               // what csession read
    std::string descriptors;         // "ls -l /proc/<pid>/fd" as the call started
    std::map<std::string, std::string> environment; // as the call started
    double start = 0, end = 0;       // seconds since the epoch; end 0 while it runs
    // mount: the folder its target led to when it acted (a target named
    // /proc/<pid>/fd/<n> is the folder that descriptor holds, as the kernel
    // takes it); "" when it had no target.
    std::string mountedOn;
};

class CScopedFakeCommands {
public:
    CScopedFakeCommands();
    ~CScopedFakeCommands();
    CScopedFakeCommands(const CScopedFakeCommands&) = delete;
    CScopedFakeCommands& operator=(const CScopedFakeCommands&) = delete;

    // The answer of call nth (from 1) of the command, or of every call
    // without one of its own (nth 0).
    void Script(const std::string& command, int nth, const SFakeAnswer& answer);
    // Shell commands that call nth (from 1) of the command, or every call
    // (nth 0), runs after its pause and before it acts: what another process
    // does between a caller's checks and the command.
    void Hook(const std::string& command, int nth, const std::string& script);
    // The calls of the command so far, in order.
    std::vector<SFakeCall> Calls(const std::string& command) const;

    void WriteTable(const std::vector<KxMntTab::Entry>& entries);
    std::vector<KxMntTab::Entry> Table() const;
    const std::string& TablePath() const { return m_table; }
    const std::string& BinDir() const { return m_bin; }
    const std::string& StateDir() const { return m_state; }

    static const std::vector<std::string>& Commands();

private:
    CTempDir m_dir;
    std::string m_bin, m_state, m_table;
    std::string m_oldTableFile;
    // The environment as the scope found it (an outer scope's, perhaps).
    std::vector<std::pair<std::string, std::optional<std::string>>> m_oldEnvironment;
};

} // namespace zutest
