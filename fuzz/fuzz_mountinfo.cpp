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
// each line too: an overlay's layers read back the paths they were written
// from, a device number of /sys reads back as it prints, and a device's name
// never leads out of /dev.
#include "FuzzSupport.h"

#include "foundation/MountInfo.h"
#include "foundation/MountTable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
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

// A layer's path as the kernel writes it among an overlay's options.
std::string EscapedLayer(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || c == ',' || c == ':') {
            char escape[5];
            snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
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
    std::vector<std::string> paths;
    std::string written;
    for (const std::string& layer : FXMountTable::OverlayLayers(line)) {
        FUZZ_CHECK(!layer.empty());
        if (layer.find('"') != std::string::npos) continue;
        paths.push_back(layer);
        written += (written.empty() ? "" : ":") + EscapedLayer(layer);
    }
    if (!paths.empty()) FUZZ_CHECK(FXMountTable::OverlayLayers("rw,lowerdir=" + written + ",xino=off") == paths);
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
        const std::string lines = fstab + "\nt\t/their\\040media tmpfs noauto,users 0 0\n";
        FUZZ_CHECK(FXMountInfo::JudgeMount(listed, kTheirs, why, utab, lines) != 0);
    }
    return 0;
}
