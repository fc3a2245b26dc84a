#include "foundation/MountTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const kTable = "/proc/self/mountinfo";

// The kernel writes one blank between fields, so an empty field (a source
// named "") is two blanks: it is kept, or the fields after it would move.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t pos = 0; pos <= line.size();) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

// An fstab's fields stand apart by any run of blanks and tabs.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    for (size_t pos = 0; pos < line.size();) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > pos) words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

template <typename FLine>
void EachLine(const std::string& text, const FLine& take)
{
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        take(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

} // namespace

namespace FXMountTable {

std::string Decoded(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<SMount> Parsed(const std::string& table)
{
    std::vector<SMount> mounts;
    EachLine(table, [&mounts](const std::string& line) {
        const std::vector<std::string> fields = Fields(line);
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (fields.size() < 6 || dash + 1 >= fields.size()) return;
        SMount mount;
        char* rest = nullptr;
        mount.id = strtoull(fields[0].c_str(), &rest, 10);
        if (*rest != '\0') return;
        mount.parent = strtoull(fields[1].c_str(), &rest, 10);
        unsigned major = 0, minor = 0;
        if (sscanf(fields[2].c_str(), "%u:%u", &major, &minor) == 2) {
            mount.major = major;
            mount.minor = minor;
        }
        mount.point = Decoded(fields[4]);
        mount.type = fields[dash + 1];
        if (dash + 2 < fields.size()) mount.source = Decoded(fields[dash + 2]);
        if (dash + 3 < fields.size()) mount.options = fields[dash + 3];
        mounts.push_back(std::move(mount));
    });
    return mounts;
}

// "ID=.. SRC=.. TARGET=.. ROOT=.. OPTS=..", escaped as the kernel's table
// is; the user it mounted for stands as "user=NAME" among OPTS (or as a
// field USER=).
std::vector<SRecorded> ParsedUtab(const std::string& text)
{
    std::vector<SRecorded> records;
    EachLine(text, [&records](const std::string& line) {
        SRecorded record;
        for (const std::string& field : Fields(line)) {
            const size_t equals = field.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = field.substr(0, equals), value = Decoded(field.substr(equals + 1));
            if (key == "ID") record.id = value;
            if (key == "TARGET") record.target = value;
            if (key == "USER") record.user = value;
            if (key == "OPTS")
                for (const std::string& option : SuperOptions(value))
                    if (option.compare(0, 5, "user=") == 0 && record.user.empty()) record.user = option.substr(5);
        }
        if (!record.user.empty() && !record.target.empty()) records.push_back(std::move(record));
    });
    return records;
}

std::vector<SListed> ParsedFstab(const std::string& text)
{
    std::vector<SListed> listed;
    EachLine(text, [&listed](const std::string& line) {
        const std::vector<std::string> words = Words(line);
        if (words.size() < 4 || words[0][0] == '#') return;
        listed.push_back({Decoded(words[0]), Decoded(words[1]), Decoded(words[2]), Decoded(words[3])});
    });
    return listed;
}

std::vector<std::string> SuperOptions(const std::string& options)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : options) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

std::vector<std::string> OverlayLayers(const std::string& options)
{
    std::vector<std::string> layers;
    for (const std::string& option : SuperOptions(options)) {
        const size_t equals = option.find('=');
        const std::string key = option.substr(0, equals);
        if (equals == std::string::npos || (key != "lowerdir" && key != "lowerdir+" && key != "datadir+" &&
                                             key != "upperdir" && key != "workdir"))
            continue;
        std::string layer;
        const std::string value = option.substr(equals + 1);
        for (size_t i = 0; i <= value.size(); ++i) {
            if (i + 1 < value.size() && value[i] == '\\' && value[i + 1] == ':') {
                layer += ':';
                ++i;
            } else if (i == value.size() || value[i] == ':') {
                if (!layer.empty()) layers.push_back(Decoded(layer));
                layer.clear();
            } else {
                layer += value[i];
            }
        }
    }
    return layers;
}

bool ParsedDeviceNumber(const std::string& text, unsigned& major, unsigned& minor)
{
    const size_t colon = text.find(':');
    const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    auto number = [&text](size_t from, size_t to, unsigned long most, unsigned& value) {
        if (from >= to || to - from > 7) return false;
        unsigned long v = 0;
        for (size_t i = from; i < to; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + static_cast<unsigned long>(text[i] - '0');
        }
        if (v > most) return false;
        value = static_cast<unsigned>(v);
        return true;
    };
    unsigned high = 0, low = 0;
    if (colon == std::string::npos || colon > end || !number(0, colon, 0xfff, high) ||
        !number(colon + 1, end, 0xfffff, low))
        return false;
    major = high;
    minor = low;
    return true;
}

std::string DeviceName(const std::string& uevent)
{
    size_t at = 0;
    while (at < uevent.size() && uevent.compare(at, 8, "DEVNAME=") != 0) {
        at = uevent.find('\n', at);
        if (at == std::string::npos) return std::string();
        ++at;
    }
    if (at >= uevent.size()) return std::string();
    const size_t end = uevent.find('\n', at);
    const std::string name = uevent.substr(at + 8, end == std::string::npos ? end : end - at - 8);
    // A name is a path below /dev: "mapper/x" is, "../x" is not.
    if (name.empty() || name[0] == '/' || ("/" + name + "/").find("/../") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::string();
    return name;
}

bool ReadWhole(int fd, std::string& text, size_t most)
{
    text.clear();
    char buffer[65536];
    while (text.size() <= most) {
        const size_t want = std::min(sizeof buffer, most + 1 - text.size());
        ssize_t got = read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

int ReadBounded(const std::string& path, size_t most, std::string& text)
{
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOTDIR ? ENOENT : errno;
    const bool read = ReadWhole(fd, text, most);
    const int error = read ? 0 : errno;
    close(fd);
    if (error != 0) return error;
    if (text.size() > most) return EFBIG;
    return 0;
}

int ReadTable(std::string& text)
{
    const int table = open(kTable, O_RDONLY | O_CLOEXEC);
    if (table < 0) return errno;
    const bool read = ReadWhole(table, text);
    const int error = read ? 0 : errno;
    close(table);
    return error;
}

} // namespace FXMountTable
