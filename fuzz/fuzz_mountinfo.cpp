// The mount table as /proc/self/mountinfo gives it, judged for each mount id
// that stands first on one of its lines (and for one that stands nowhere):
// every answer is 0 with no reason, or an errno with one, and the same when
// asked again. A FUSE file system that user 65534 mounted below any mount of
// the table is never answered 0, whatever the lines before it hold, nor
// when a quoted option before its mounter says another (the bytes of the
// input in the quotes), nor a mount that mount(8)'s record says it mounted
// for nobody, nor one that an fstab line lets users mount at its point. The
// input after a line "#utab" is that record, and after a line "#fstab" (in
// it) the fstab. The readers of the other records the judgement reads take
// each line too: an overlay's layers are what a model of the kernel's
// writing reads (none where it refuses), paths from the input written as
// the kernel writes them read back as they were, an fstab point is served
// where a model of mount(8)'s paths says (and at every spelling of the same
// folder), a device number of /sys reads back as it prints, and a device's
// name never leads out of /dev.
#include "FuzzSupport.h"

#include "foundation/MountInfo.h"
#include "foundation/MountTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const unsigned long long kTheirs = 4000000001ULL;

void CheckAnswer(const std::string& table, unsigned long long id, const std::string& utab, const std::string& fstab)
{
    std::string why;
    const int answer = FXMountInfo::JudgeMount(table, id, why, utab, fstab);
    FUZZ_CHECK(answer >= 0);
    FUZZ_CHECK((answer == 0) == why.empty());
    std::string again;
    FUZZ_CHECK(FXMountInfo::JudgeMount(table, id, again, utab, fstab) == answer);
    FUZZ_CHECK(again == why);
}

// Blanks, commas and newlines of the kernel's table are escaped or end a
// field: what is left of text may stand inside quotes of a super option.
std::string Quotable(const std::string& text)
{
    std::string out;
    for (char c : text.substr(0, 64))
        if (c != ' ' && c != '\n' && c != '"' && c != '\t' && c != '\\') out += c;
    return out;
}

// The model: the kernel prints an overlay's layer options with seq_show_option,
// which writes a comma, blank, tab, newline and "\" as \ooo and nothing
// else escaped; "lowerdir=" is its mounter's text, where "\" escapes the
// byte after it, ":" parts layers and "::" comes before each data-only
// layer; "lowerdir+=" and "datadir+=" are paths as given; "upperdir=" and
// "workdir=" are paths with the escapes of "\". Anything else: none.
const std::map<std::string, char> kPrinted = {
    {"\\054", ','}, {"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};

bool ModelValue(const std::string& text, std::string& value)
{
    value.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\') {
            auto found = kPrinted.find(text.substr(i, 4));
            if (found == kPrinted.end()) return false;
            value.push_back(found->second);
            i += 4;
        } else if (text[i] == '\0') {
            return false;
        } else {
            value.push_back(text[i++]);
        }
    }
    return true;
}

// A mounter's text as bytes, each marked as escaped by "\" or not.
bool ModelUnescape(const std::string& text, std::vector<std::pair<char, bool>>& bytes)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.emplace_back(text[i], false);
            continue;
        }
        if (i + 1 == text.size()) return false;
        bytes.emplace_back(text[++i], true);
    }
    return true;
}

bool ModelLegacy(const std::string& text, std::vector<std::string>& layers)
{
    std::vector<std::pair<char, bool>> bytes;
    if (!ModelUnescape(text, bytes)) return false;
    std::vector<std::string> pieces(1);
    for (const auto& b : bytes) {
        if (b.first == ':' && !b.second) pieces.emplace_back();
        else pieces.back() += b.first;
    }
    // "a::b::c": an empty piece stands before each data layer.
    bool data = false;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].empty()) {
            if (k == 0 || k + 1 == pieces.size() || pieces[k + 1].empty()) return false;
            data = true;
            continue;
        }
        if (data && !pieces[k - 1].empty()) return false;
        layers.push_back(pieces[k]);
    }
    return true;
}

std::vector<std::string> ModelLayers(const std::string& options)
{
    std::vector<std::string> layers;
    std::string shape; // L lowerdir, + lowerdir+, D datadir+, U upperdir, W workdir
    std::stringstream in(options);
    std::string token;
    while (std::getline(in, token, ',')) {
        const size_t equals = token.find('=');
        if (equals == std::string::npos) continue;
        static const std::map<std::string, char> kKeys = {
            {"lowerdir", 'L'}, {"lowerdir+", '+'}, {"datadir+", 'D'}, {"upperdir", 'U'}, {"workdir", 'W'}};
        const auto key = kKeys.find(token.substr(0, equals));
        if (key == kKeys.end()) continue;
        std::string value;
        if (!ModelValue(token.substr(equals + 1), value)) return {};
        shape += key->second;
        if (key->second == 'L') {
            if (!ModelLegacy(value, layers)) return {};
        } else if (key->second == 'U' || key->second == 'W') {
            std::vector<std::pair<char, bool>> bytes;
            if (!ModelUnescape(value, bytes) || bytes.empty()) return {};
            std::string path;
            for (const auto& b : bytes) path += b.first;
            layers.push_back(path);
        } else {
            if (value.empty()) return {};
            layers.push_back(value);
        }
    }
    std::string lower;
    for (char c : shape)
        if (c != 'U' && c != 'W') lower += c;
    const size_t uppers = std::count(shape.begin(), shape.end(), 'U');
    // "L", or "+" then "D" as often as they like.
    const size_t plus = lower.find_first_not_of('+');
    const bool added = !lower.empty() && plus != 0 &&
                       (plus == std::string::npos || lower.find_first_not_of('D', plus) == std::string::npos);
    if ((lower != "L" && !added) || uppers > 1 || uppers != size_t(std::count(shape.begin(), shape.end(), 'W')))
        return {};
    return layers;
}

// A path as the kernel prints it in a value: seq_show_option's escapes.
std::string Printed(const std::string& given)
{
    std::string out;
    for (char c : given) {
        const auto found = std::find_if(kPrinted.begin(), kPrinted.end(), [c](const auto& e) { return e.second == c; });
        out += found != kPrinted.end() ? found->first : std::string(1, c);
    }
    return out;
}

// A path as its mounter gives it where "\" escapes: "\" and, where asked,
// ":" and "," (one text of mount(2) parts options at a raw ","; fsconfig
// takes it raw).
std::string Given(const std::string& path, bool colons, bool commas)
{
    std::string out;
    for (char c : path) {
        if (c == '\\' || (colons && c == ':') || (commas && c == ',')) out += '\\';
        out += c;
    }
    return out;
}

// The model of mount(8)'s points: a line's point names the folder of its
// names without "" and "."; after a ".." (or in a relative point) only the
// names that follow are known, and the folder is any that ends in them.
bool ModelServed(const std::string& listed, const std::string& point)
{
    auto names = [](std::string path) {
        std::vector<std::string> out;
        std::stringstream in(path);
        std::string name;
        while (std::getline(in, name, '/'))
            if (name != "" && name != ".") out.push_back(name);
        return out;
    };
    std::vector<std::string> l = names(listed);
    const std::vector<std::string> p = names(point);
    const auto up = std::find(l.rbegin(), l.rend(), "..");
    if (up == l.rend() && !listed.empty() && listed[0] == '/') return l == p;
    l.erase(l.begin(), up.base());
    if (l.size() > p.size()) return false;
    for (size_t k = 0; k < l.size(); ++k)
        if (l[l.size() - 1 - k] != p[p.size() - 1 - k]) return false;
    return true;
}

void CheckLayers(const std::string& line)
{
    const std::vector<std::string> layers = FXMountTable::OverlayLayers(line);
    FUZZ_CHECK(layers == ModelLayers(line));
    for (const std::string& layer : layers) FUZZ_CHECK(!layer.empty());

    // Paths from the line's bytes, written as the kernel prints each form.
    std::vector<std::string> paths;
    std::stringstream in(line);
    std::string path;
    while (paths.size() < 5 && std::getline(in, path, '|'))
        if (!path.empty() && path.find('\0') == std::string::npos) paths.push_back(path);
    if (paths.size() < 2) return;
    const bool commas = line.size() % 2 == 0;
    const size_t lowers = paths.size() == 2 ? 1 : paths.size() - 2;
    const std::string& up = paths[paths.size() - 2];
    const std::string& work = paths.back();
    const std::string upper =
        ",upperdir=" + Printed(Given(up, commas, false)) + ",workdir=" + Printed(Given(work, false, commas));
    std::vector<std::string> expected(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(lowers));
    expected.push_back(up);
    expected.push_back(work);
    // With data true, the last lower layer is a data-only one.
    for (bool data : {false, true}) {
        if (data && lowers < 2) break;
        std::string legacy, added;
        for (size_t k = 0; k < lowers; ++k) {
            const bool last = data && k + 1 == lowers;
            legacy += (k == 0 ? "" : last ? "::" : ":") + Printed(Given(paths[k], true, commas));
            added += (last ? ",datadir+=" : ",lowerdir+=") + Printed(paths[k]);
        }
        FUZZ_CHECK(FXMountTable::OverlayLayers("rw,lowerdir=" + legacy + upper + ",uuid=on") == expected);
        FUZZ_CHECK(FXMountTable::OverlayLayers("rw" + added + upper) == expected);
    }
}

void CheckPoints(const std::string& line)
{
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    const std::string listed = line.substr(0, tab), point = line.substr(tab + 1);
    FUZZ_CHECK(FXMountTable::ServedAt(listed, point) == ModelServed(listed, point));
    // Every spelling of a folder serves it: doubled slashes, "." names and
    // a trailing "/".
    if (!listed.empty() && listed[0] == '/' && listed.find("..") == std::string::npos) {
        std::string spelt;
        for (char c : listed) spelt += c == '/' ? std::string("//./") : std::string(1, c);
        FUZZ_CHECK(FXMountTable::ServedAt(spelt + "/", listed));
        FUZZ_CHECK(FXMountTable::ServedAt(listed, spelt + "/."));
    }
}

void CheckOtherRecords(const std::string& line)
{
    unsigned major = 0, minor = 0;
    if (FXMountTable::ParsedDeviceNumber(line, major, minor)) {
        unsigned again = 0, againMinor = 0;
        FUZZ_CHECK(FXMountTable::ParsedDeviceNumber(std::to_string(major) + ":" + std::to_string(minor) + "\n", again,
                                                    againMinor));
        FUZZ_CHECK(again == major && againMinor == minor && major <= 0xfff && minor <= 0xfffff);
    }
    const std::string name = FXMountTable::DeviceName(line);
    if (!name.empty()) {
        FUZZ_CHECK(name[0] != '/' && ("/" + name + "/").find("/../") == std::string::npos);
        FUZZ_CHECK(line.find("DEVNAME=" + name) != std::string::npos);
    }
    CheckLayers(line);
    CheckPoints(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzzsupport::WorkDir(); // the quiet log
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n#utab\n");
    const std::string table = input.substr(0, split);
    std::string utab = split == std::string::npos ? std::string() : input.substr(split + 7);
    const size_t listed = utab.find("\n#fstab\n");
    const std::string fstab = listed == std::string::npos ? std::string() : utab.substr(listed + 8);
    if (listed != std::string::npos) utab.resize(listed);
    for (size_t at = 0; at <= input.size();) {
        size_t eol = input.find('\n', at);
        if (eol == std::string::npos) eol = input.size();
        CheckOtherRecords(input.substr(at, eol - at));
        at = eol + 1;
    }
    std::set<unsigned long long> ids;
    for (size_t at = 0; at < table.size() && ids.size() < 64;) {
        char* end = nullptr;
        const unsigned long long id = std::strtoull(table.c_str() + at, &end, 10);
        if (end != table.c_str() + at) ids.insert(id);
        const size_t eol = table.find('\n', at);
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    ids.insert(kTheirs - 1);
    for (unsigned long long id : ids) {
        CheckAnswer(table, id, utab, fstab);
        if (id == kTheirs || table.find(std::to_string(kTheirs)) != std::string::npos) continue;
        // Another user's FUSE mount below this one.
        std::string theirs = table;
        if (!theirs.empty() && theirs.back() != '\n') theirs += '\n';
        theirs += std::to_string(kTheirs) + " " + std::to_string(id) +
                  " 0:99 / /their rw - fuse.theirs theirs rw,user_id=65534,group_id=65534\n";
        std::string why;
        FUZZ_CHECK(FXMountInfo::JudgeMount(theirs, kTheirs, why, utab) != 0);
        // Their mounter after a quoted context that names root's.
        std::string quoted = table;
        if (!quoted.empty() && quoted.back() != '\n') quoted += '\n';
        quoted += std::to_string(kTheirs) + " " + std::to_string(id) +
                  " 0:99 / /their rw - fuse.theirs theirs rw,context=\"" + Quotable(input) +
                  ",user_id=0\",user_id=65534\n";
        FUZZ_CHECK(FXMountInfo::JudgeMount(quoted, kTheirs, why, utab) != 0);
        // An image of theirs that mount(8) mounted for them.
        std::string image = table;
        if (!image.empty() && image.back() != '\n') image += '\n';
        image += std::to_string(kTheirs) + " " + std::to_string(id) + " 7:9 / /their\\040image rw - ext4 /dev/loop9 rw\n";
        const std::string record = utab + "\nSRC=/dev/loop9 TARGET=/their\\040image ROOT=/ OPTS=user=nobody\n";
        FUZZ_CHECK(FXMountInfo::JudgeMount(image, kTheirs, why, record) != 0);
        // A tmpfs at a point the fstab lets users mount at, however the
        // lines before it read.
        std::string listed = table;
        if (!listed.empty() && listed.back() != '\n') listed += '\n';
        listed += std::to_string(kTheirs) + " " + std::to_string(id) + " 0:98 / /their\\040media rw - tmpfs t rw\n";
        // Written any way mount(8) serves at the same folder.
        static const char* const kSpelt[] = {"/their\\040media", "//their\\040media/", "/./their\\040media//"};
        const std::string lines = fstab + "\nt\t" + kSpelt[id % 3] + " tmpfs noauto,users 0 0\n";
        FUZZ_CHECK(FXMountInfo::JudgeMount(listed, kTheirs, why, utab, lines) != 0);
    }
    return 0;
}
