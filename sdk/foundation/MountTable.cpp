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

// The kernel writes an overlay's layer options as seq_show_option does: a
// comma, blank, tab, newline and "\" in octal, nothing else escaped (a
// '"' or ":" stands raw). So a raw comma always parts two options, and a
// "\" that starts none of those five is no writing of the kernel's.
bool OptionValue(const std::string& written, std::string& value)
{
    static const struct {
        const char* escape;
        char byte;
    } kEscapes[] = {{"\\054", ','}, {"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};
    value.clear();
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\0') return false;
        if (written[i] != '\\') {
            value += written[i];
            continue;
        }
        const auto* found = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [&](const auto& e) { return written.compare(i, 4, e.escape) == 0; });
        if (found == std::end(kEscapes)) return false;
        value += found->byte;
        i += 3;
    }
    return true;
}

// One path of a layer option that overlayfs unescapes ("\x" is x), from
// at up to a ":" where colons part layers: "" where a "\" escapes nothing.
std::string Unescaped(const std::string& given, size_t& at, bool colons)
{
    std::string path;
    for (; at < given.size() && !(colons && given[at] == ':'); ++at) {
        if (given[at] == '\\' && ++at == given.size()) return std::string();
        path += given[at];
    }
    return path;
}

// A "lowerdir=" holds the string its mounter gave, as overlayfs splits it:
// layers parted by ":", each data-only layer after "::" (no ordinary one
// after them), a "\" escaping the byte after it.
std::string LowerLayers(const std::string& given, std::vector<std::string>& layers)
{
    bool data = false;
    for (size_t at = 0;;) {
        const std::string path = Unescaped(given, at, true);
        if (path.empty()) return "an empty layer or a lone \"\\\" in [lowerdir=" + given + "]";
        layers.push_back(path);
        if (at == given.size()) return std::string();
        if (++at < given.size() && given[at] == ':') {
            ++at;
            data = true;
        } else if (data) {
            return "an ordinary layer after a data layer in [lowerdir=" + given + "]";
        }
    }
}

// The layers of an overlay's options, or why they are not read: anything
// the kernel does not write (a key twice, both forms of lower layers, an
// upper layer without its work folder) is refused, as a guess would judge
// paths the overlay may not use.
std::string OverlayLayersOf(const std::string& options, std::vector<std::string>& layers)
{
    std::vector<std::pair<std::string, std::string>> named; // key, value decoded
    for (size_t at = 0; at <= options.size();) {
        size_t end = options.find(',', at);
        if (end == std::string::npos) end = options.size();
        const std::string option = options.substr(at, end - at);
        at = end + 1;
        const size_t equals = option.find('=');
        const std::string key = option.substr(0, equals);
        if (equals == std::string::npos ||
            (key != "lowerdir" && key != "lowerdir+" && key != "datadir+" && key != "upperdir" && key != "workdir"))
            continue;
        std::string value;
        if (!OptionValue(option.substr(equals + 1), value)) return "[" + option + "] is not as the kernel writes it";
        named.emplace_back(key, value);
    }
    auto count = [&named](const char* key) {
        return std::count_if(named.begin(), named.end(), [key](const auto& n) { return n.first == key; });
    };
    const auto legacy = count("lowerdir"), added = count("lowerdir+"), upper = count("upperdir"),
               work = count("workdir");
    if (legacy + added == 0) return "no lower layer is named";
    if (legacy > 1 || (legacy == 1 && added + count("datadir+") > 0))
        return "lower layers are named twice over";
    if (upper > 1 || work > 1 || upper != work) return "an upper layer and its work folder are not named once each";
    bool data = false;
    for (const auto& n : named) {
        if (n.first == "lowerdir") {
            const std::string why = LowerLayers(n.second, layers);
            if (!why.empty()) return why;
            continue;
        }
        // The added layers' paths are taken as given; the upper ones are
        // unescaped as a legacy lower layer is.
        const bool given = n.first == "lowerdir+" || n.first == "datadir+";
        if (n.first == "datadir+") data = true;
        if (n.first == "lowerdir+" && data) return "an ordinary layer after a data layer";
        size_t at = 0;
        const std::string path = given ? n.second : Unescaped(n.second, at, false);
        if (path.empty()) return "an empty path or a lone \"\\\" in [" + n.first + "=" + n.second + "]";
        layers.push_back(path);
    }
    return std::string();
}

// A path's names, repeated slashes and "." dropped, as the kernel resolves
// it ("/mnt//x/" is "/mnt/x").
std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> names;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(at, end - at);
        if (!name.empty() && name != ".") names.push_back(name);
        at = end + 1;
    }
    return names;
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

std::vector<std::string> OverlayLayers(const std::string& options, std::string* why)
{
    std::vector<std::string> layers;
    std::string reason = OverlayLayersOf(options, layers);
    if (!reason.empty()) layers.clear();
    if (why != nullptr) *why = std::move(reason);
    return layers;
}

bool ServedAt(const std::string& listed, const std::string& point)
{
    const std::vector<std::string> names = Components(listed), at = Components(point);
    size_t last = names.size();
    while (last > 0 && names[last - 1] != "..") --last;
    // Where a ".." or the cwd of mount(8) decides the start, only what
    // follows it is known.
    const bool anywhere = last > 0 || listed.empty() || listed[0] != '/';
    if (!anywhere) return names == at;
    const size_t tail = names.size() - last;
    return tail <= at.size() && std::equal(names.begin() + static_cast<std::ptrdiff_t>(last), names.end(),
                                           at.end() - static_cast<std::ptrdiff_t>(tail));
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
