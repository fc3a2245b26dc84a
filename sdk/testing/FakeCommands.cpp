/*
 * Puts a folder of links named like system commands in front of PATH, all leading to one fake
 * program, and exchanges files with it through a state folder. Script and Hook write under script/
 * what is prepared for a call, and Calls reads what is recorded under calls/. The mount table is a
 * file whose path goes into the environment and to KxMntTab alike. These settings hold for the
 * whole process until the destructor restores them, so nested scopes must end in reverse order.
 */
#include "testing/FakeCommands.h"

#include "foundation/FXString.h"
#include "testing/ScopedMountTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zutest {

namespace {

// When the file cannot be opened, text keeps its value, so the caller's default stands.
bool ReadIfThere(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::string SecondsText(double seconds) { return FXString::Format("%.3f", seconds); }

} // namespace

// A command not named here gets no link and is found on the rest of PATH as usual.
const std::vector<std::string>& CScopedFakeCommands::Commands()
{
    static const std::vector<std::string> commands = {"mount", "umount", "df", "ccontrol", "csession", "sudo"};
    return commands;
}

// The old table file is fetched in the initializer list, before the body sets the new one, so that
// the destructor can put it back.
CScopedFakeCommands::CScopedFakeCommands()
    : m_bin(m_dir.File("bin")), m_state(m_dir.File("state")), m_table(m_dir.File("mounts")),
      m_oldTableFile(KxMntTab::GetTableFile())
{
    ::mkdir(m_bin.c_str(), 0755);
    ::mkdir(m_state.c_str(), 0755);
    ::mkdir((m_state + "/script").c_str(), 0755);
    for (const std::string& command : Commands()) {
        // With a link missing, a test could run the machine's real mount or sudo, so the process
        // stops instead.
        if (::symlink(FSSCAN_FAKE_COMMAND, (m_bin + "/" + command).c_str()) != 0) abort();
    }
    WriteFile(m_table, "");
    // PATH must stay first, because element 0 is read as the old PATH below. An unset variable is
    // kept as nullopt, apart from one set to an empty text, so that the destructor can unset it
    // again.
    for (const char* name : {"PATH", "FSSCAN_FAKE_STATE", "FSSCAN_FAKE_MNTTAB"}) {
        const char* value = getenv(name);
        m_oldEnvironment.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    const std::optional<std::string>& path = m_oldEnvironment[0].second;
    // With no old PATH the colon is left out too, since an empty part of PATH means the current
    // folder.
    setenv("PATH", (m_bin + (path ? ":" + *path : std::string())).c_str(), 1);
    setenv("FSSCAN_FAKE_STATE", m_state.c_str(), 1);
    setenv("FSSCAN_FAKE_MNTTAB", m_table.c_str(), 1);
    KxMntTab::SetTableFile(m_table);
}

CScopedFakeCommands::~CScopedFakeCommands()
{
    KxMntTab::SetTableFile(m_oldTableFile);
    for (const auto& variable : m_oldEnvironment) {
        if (variable.second)
            setenv(variable.first.c_str(), variable.second->c_str(), 1);
        else
            unsetenv(variable.first.c_str());
    }
}

void CScopedFakeCommands::Script(const std::string& command, int nth, const SFakeAnswer& answer)
{
    // For mount, nth 2 gives script/mount.2.status and nth 0 gives script/mount.status.
    std::string base = m_state + "/script/" + command + (nth > 0 ? "." + std::to_string(nth) : std::string()) + ".";
    // A field that is not given writes no file, so the files of an earlier answer must go first or
    // they would stay in force. A hook is not among them and remains.
    for (const char* field : {"status", "out", "err", "pause", "background"}) ::unlink((base + field).c_str());
    if (answer.status) WriteFile(base + "status", std::to_string(*answer.status));
    if (answer.out) WriteFile(base + "out", *answer.out);
    if (answer.err) WriteFile(base + "err", *answer.err);
    // Unlike the optional fields, which are written even when 0 or empty, a time is written only
    // when above zero.
    if (answer.pauseSeconds > 0) WriteFile(base + "pause", SecondsText(answer.pauseSeconds));
    if (answer.backgroundSeconds > 0) WriteFile(base + "background", SecondsText(answer.backgroundSeconds));
}

void CScopedFakeCommands::Hook(const std::string& command, int nth, const std::string& script)
{
    WriteFile(m_state + "/script/" + command + (nth > 0 ? "." + std::to_string(nth) : std::string()) + ".hook", script);
}

std::vector<SFakeCall> CScopedFakeCommands::Calls(const std::string& command) const
{
    std::vector<SFakeCall> calls;
    // Calls are numbered from 1, and the first number without an argv file ends the list.
    for (int n = 1;; ++n) {
        std::string base = m_state + "/calls/" + command + "." + std::to_string(n) + ".";
        std::string argv;
        if (!ReadIfThere(base + "argv", argv)) break;
        SFakeCall call;
        size_t start = 0;
        // Each argument ends with a zero byte, so empty ones are kept: "mount", "" and "-a" come
        // back as three. Bytes after the last zero are left out.
        for (size_t end; (end = argv.find('\0', start)) != std::string::npos; start = end + 1)
            call.argv.push_back(argv.substr(start, end - start));
        ReadIfThere(base + "stdin", call.input);
        ReadIfThere(base + "fds", call.descriptors);
        if (ReadIfThere(base + "target", call.mountedOn) && !call.mountedOn.empty() && call.mountedOn.back() == '\n')
            call.mountedOn.pop_back();
        std::string environment;
        ReadIfThere(base + "env", environment);
        for (size_t from = 0, end; (end = environment.find('\0', from)) != std::string::npos; from = end + 1) {
            const std::string entry = environment.substr(from, end - from);
            // Split at the first "=", so A=b=c gives A the value b=c; an entry without one is
            // skipped.
            size_t eq = entry.find('=');
            if (eq != std::string::npos) call.environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        std::string time;
        // Without its file, a time keeps the value SFakeCall starts with.
        if (ReadIfThere(base + "start", time)) call.start = strtod(time.c_str(), nullptr);
        if (ReadIfThere(base + "end", time)) call.end = strtod(time.c_str(), nullptr);
        calls.push_back(call);
    }
    return calls;
}

void CScopedFakeCommands::WriteTable(const std::vector<KxMntTab::Entry>& entries)
{
    std::string text;
    // Blanks separate the fields of a line, so each text goes through Escape first. The two zeros
    // fill the dump and pass columns of the mount table format.
    for (const KxMntTab::Entry& e : entries)
        text += CScopedMountTable::Escape(e.m_device) + " " + CScopedMountTable::Escape(e.m_dir) + " " +
                CScopedMountTable::Escape(e.m_type) + " " + CScopedMountTable::Escape(e.m_options) + " 0 0\n";
    WriteFile(m_table, text);
}

// Reads the file through KxMntTab, so changes made to it after WriteTable show up as well.
std::vector<KxMntTab::Entry> CScopedFakeCommands::Table() const
{
    std::vector<KxMntTab::Entry> entries;
    KxMntTab::getAll(entries).IgnoreError(); // the scope's own table, always readable
    return entries;
}

} // namespace zutest
