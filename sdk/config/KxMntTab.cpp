/*
 * Reads the mount table character by character, cuts it into lines and fields, and turns each
 * usable line into an entry. The table path and the test fault are process-wide and share one
 * mutex, which is held only while they are set or copied, so the file itself is read unlocked.
 * Entries gather in a local list and reach the caller at the end: a real read error hands over
 * none, a set fault hands over the first ones along with its error.
 */
#include "config/KxMntTab.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

const char kMachineTable[] = "/proc/self/mounts";

std::mutex& TableFileLock()
{
    static std::mutex m;
    return m;
}
std::string& TableFileOverride()
{
    static std::string s;
    return s;
}
struct SReadFault {
    // Counts only while errnoCode is non-zero; with 0 there is no fault and this number is
    // ignored.
    size_t entries = 0;
    int errnoCode = 0;
};
SReadFault& ReadFault()
{
    static SReadFault f;
    return f;
}

// The kernel writes blanks, tabs, new lines and backslashes in a field as a
// backslash and three octal digits; anything else stands as it is.
std::string Unescape(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // A first digit of at most 3 keeps the value within one byte (\377 is 255). For
                // \040 the sum is 0, 4 * 8 and 0, so 32, a blank. Skipping three more characters,
                // plus the loop's own step, passes the whole escape.
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        // Unescapes only after the cut, so a decoded blank cannot split a field: "/mnt/my\040disk"
        // stays one field, "/mnt/my disk".
        fields.push_back(Unescape(line.substr(i, end - i)));
        i = end;
    }
    return fields;
}

} // namespace

void KxMntTab::SetTableFile(const std::string& path)
{
    std::lock_guard<std::mutex> g(TableFileLock());
    TableFileOverride() = path;
}

void KxMntTab::FailAfterEntries(size_t entries, int errnoCode)
{
    std::lock_guard<std::mutex> g(TableFileLock());
    ReadFault().entries = entries;
    ReadFault().errnoCode = errnoCode;
}

std::string KxMntTab::GetTableFile()
{
    std::lock_guard<std::mutex> g(TableFileLock());
    return TableFileOverride().empty() ? std::string(kMachineTable) : TableFileOverride();
}

CZuError KxMntTab::getAll(std::vector<Entry>& entries)
{
    entries.clear();
    const std::string path = GetTableFile();
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open the mount table [%s]", path.c_str());

    std::vector<Entry> read;
    std::string line;
    // An int, not a char, so that EOF stays distinct from a byte of value 255.
    int c;
    bool failed = false;
    for (;;) {
        c = fgetc(f);
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && ferror(f)) {
            failed = true;
            break;
        }
        // End of file comes through here as well as a new line, so a last line without a line end
        // still gives its entry.
        if (!line.empty() && line[0] != '#') {
            std::vector<std::string> fields = Fields(line);
            if (fields.size() >= 4) read.emplace_back(fields[0], fields[1], fields[2], fields[3]);
        }
        line.clear();
        if (c == EOF) break;
    }
    // Saved before fclose, which may change errno.
    const int readErrno = errno;
    fclose(f);
    if (failed)
        return FXErrorUtil::ErrorErrNo(FXLOC, readErrno != 0 ? readErrno : EIO, "Cannot read the mount table [%s]",
                                       path.c_str());
    SReadFault fault;
    {
        std::lock_guard<std::mutex> g(TableFileLock());
        fault = ReadFault();
    }
    if (fault.errnoCode != 0) {
        // With a limit of 2, a table of five entries is cut to two; a table of one keeps it. The
        // call fails in both cases.
        if (read.size() > fault.entries) read.resize(fault.entries);
        entries.swap(read);
        return FXErrorUtil::ErrorErrNo(FXLOC, fault.errnoCode, "Cannot read the mount table [%s]", path.c_str());
    }
    entries.swap(read);
    return CZuError::Success();
}
