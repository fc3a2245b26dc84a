// The records that say what is mounted where, as their writers write them:
// the kernel's table (/proc/self/mountinfo), mount(8)'s record of the mounts
// it made for users (/run/mount/utab) and the administrator's table of what
// may be mounted (/etc/fstab). Only their formats: what a mount is believed
// is FXMountInfo's. Every function may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace FXMountTable {

// One line of the kernel's table: "ID PARENT MAJ:MIN ROOT POINT OPTIONS
// [OPTIONAL...] - TYPE SOURCE SUPER", its escaped fields decoded.
struct SMount {
    unsigned long long id = 0, parent = 0;
    unsigned major = 0, minor = 0; // of the file system's device (0:N for none)
    std::string point;             // decoded
    std::string type;              // e.g. "fuse.python3"
    std::string source;            // decoded, "" kept ("/dev/loop0")
    std::string options;           // the file system's own, as written ("rw,user_id=0,group_id=0")
};

// One line of mount(8)'s record of a mount it made for a user: the mount's
// id where it wrote one, its point and the user it stands for.
struct SRecorded {
    std::string id, target, user;
};

// One line of /etc/fstab: "SPEC POINT TYPE OPTIONS [DUMP [PASS]]", its
// fields decoded.
struct SListed {
    std::string spec, point, type, options;
};

// The octal escapes the kernel (and mount(8), in its records) writes for
// a blank, tab, newline and "\".
std::string Decoded(const std::string& field);
// The lines of the kernel's table in its order; a line that is none is
// left out.
std::vector<SMount> Parsed(const std::string& table);
// The records of mount(8) that name a user and a target.
std::vector<SRecorded> ParsedUtab(const std::string& text);
// The lines of an fstab text; comments, blank lines and lines of fewer than
// four fields are left out.
std::vector<SListed> ParsedFstab(const std::string& text);
// The layers an overlay's options name, as paths, in their order, read as
// the kernel writes them: "lowerdir=" the string its mounter gave (":"
// parts layers, "::" data-only ones, "\" escapes the byte after it),
// "lowerdir+=" and "datadir+=" one path each as given, "upperdir=" and
// "workdir=" one path each with its "\" escapes, every value with the
// octal escapes of a comma, blank, tab, newline and "\" on top. None
// (and why, where asked) where the options are not as the kernel writes
// them: a guess would judge paths the overlay may not use.
std::vector<std::string> OverlayLayers(const std::string& options, std::string* why = nullptr);
// Whether mount(8) may serve an fstab line whose point is listed at point
// (of the kernel's table): repeated and trailing slashes and "." name the
// same folder, and where a ".." or a relative path leaves the start to
// symbolic links or the caller's working folder, any point that ends in
// what follows it.
bool ServedAt(const std::string& listed, const std::string& point);
// A device number as /sys writes it ("MAJOR:MINOR\n"): false for anything
// else.
bool ParsedDeviceNumber(const std::string& text, unsigned& major, unsigned& minor);
// The "DEVNAME=" of a device's uevent text in /sys: "" when it has none, or
// one that would lead out of /dev.
std::string DeviceName(const std::string& uevent);
// The options of a super block (or an fstab line), split at the commas
// outside double quotes: a security module quotes a context that holds
// commas (context="a:b:c:s0,user_id=0"), and what is inside is no option.
std::vector<std::string> SuperOptions(const std::string& options);

// The file fd reads, up to most bytes and one more (so that the caller
// tells a file that holds more): false with errno when a read fails.
bool ReadWhole(int fd, std::string& text, size_t most = static_cast<size_t>(-1) - 1);
// At most most bytes of the file at path: 0, ENOENT (or ENOTDIR) when it is
// not there, EFBIG when it holds more, or the errno of the failure.
int ReadBounded(const std::string& path, size_t most, std::string& text);
// The kernel's table of this process's mounts, whole: 0 or an errno value.
int ReadTable(std::string& text);

} // namespace FXMountTable
