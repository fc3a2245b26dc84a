// The administrator's setting "sVouchedMounts", asked about one mount: the
// input is the setting, a line of the mount's point and a line of its device
// ("MAJOR:MINOR"; anything else is 0:0). The answer is a model's: an item
// (parted at ",", blanks and tabs around it dropped) names the device after
// its last "=" exactly as the numbers print, and before it an absolute point
// with no ".." whose names, "" and "." left out, are the mount point's.
// Blanks and empty items added around the items change nothing, and an
// item made of the point and the device vouches for it however its slashes
// are spelt, and never for another device.
#include "FuzzSupport.h"

#include "foundation/MountInfo.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    std::string name;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            name += path[i];
            continue;
        }
        if (!name.empty() && name != ".") names.push_back(name);
        name.clear();
    }
    return names;
}

std::string Printed(unsigned major, unsigned minor)
{
    char text[32];
    snprintf(text, sizeof text, "%u:%u", major, minor);
    return text;
}

bool ModelVouches(const std::string& setting, const std::string& point, unsigned major, unsigned minor)
{
    std::stringstream in(setting);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        item = item.substr(first, last - first + 1);
        const size_t equals = item.rfind('=');
        if (equals == std::string::npos || item.substr(equals + 1) != Printed(major, minor)) continue;
        const std::string named = item.substr(0, equals);
        if (named.empty() || named[0] != '/') continue;
        const std::vector<std::string> names = Names(named);
        bool up = false;
        for (const std::string& name : names) up = up || name == "..";
        if (!up && names == Names(point)) return true;
    }
    return false;
}

// Decimal numbers that fit, or 0:0.
void ParseDevice(const std::string& text, unsigned& major, unsigned& minor)
{
    major = minor = 0;
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon > 9 ||
        text.size() - colon - 1 > 9)
        return;
    unsigned long long high = 0, low = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        if (text[i] < '0' || text[i] > '9') return;
        unsigned long long& part = i < colon ? high : low;
        part = part * 10 + static_cast<unsigned>(text[i] - '0');
    }
    major = static_cast<unsigned>(high);
    minor = static_cast<unsigned>(low);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzzsupport::WorkDir(); // the quiet log
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    const std::string setting = input.substr(0, first);
    std::string point, device;
    if (first != std::string::npos) {
        const size_t second = input.find('\n', first + 1);
        point = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) device = input.substr(second + 1);
    }
    unsigned major = 0, minor = 0;
    ParseDevice(device, major, minor);

    const bool vouched = FXMountInfo::Vouches(setting, point, major, minor);
    FUZZ_CHECK(vouched == ModelVouches(setting, point, major, minor));
    FUZZ_CHECK(FXMountInfo::Vouches(" ,\t," + setting + " , ,", point, major, minor) == vouched);

    // The point's own item, where trimming and parting leave it whole.
    if (point.empty() || point[0] != '/' || point.find(',') != std::string::npos || point.back() == ' ' ||
        point.back() == '\t')
        return 0;
    bool up = false;
    for (const std::string& name : Names(point)) up = up || name == "..";
    const std::string own = Printed(major, minor);
    std::string spelt;
    for (char c : point) spelt += c == '/' ? std::string("//./") : std::string(1, c);
    for (const std::string& named : {point, spelt + "/", spelt + "/."}) {
        FUZZ_CHECK(FXMountInfo::Vouches(setting + "," + named + "=" + own, point, major, minor) == (vouched || !up));
        FUZZ_CHECK(!FXMountInfo::Vouches(named + "=" + own, point, major, minor ^ 1U));
        FUZZ_CHECK(!FXMountInfo::Vouches(named + "=" + own + "0", point, major, minor));
        FUZZ_CHECK(!FXMountInfo::Vouches(named + "/..=" + own, point, major, minor));
    }
    return 0;
}
