// A GPFS library for tests: dlopen'ed where the setting "sGpfsBin" points
// (its "lib/libgpfs.so"). It serves a file that has a side file beside it:
//   <path>.gpfsacl   the ACL's bytes after the 8-byte header; the buffer
//                    must hold 8 + that many bytes (ENOSPC with the needed
//                    length in the buffer's length word otherwise);
//   <path>.gpfsgrow  every call needs 100 bytes more than it was given;
//   <path>.gpfserr   the errno (decimal) that every call fails with.
// Any other path is not a GPFS file (EINVAL). gpfs_putacl writes the bytes
// that the buffer's length word counts to <path>.gpfsput. Like a file system
// call, both resolve their path (links and /proc/self/fd/N included) and
// name the side files after the file it reaches.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool Read(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The errno of a scripted failure, or 0.
int ScriptedError(const char* path)
{
    std::string text;
    if (!Read(std::string(path) + ".gpfserr", text)) return 0;
    return atoi(text.c_str());
}

} // namespace

extern "C" int gpfs_getacl(const char* given, int, void* acl)
{
    char resolved[4096];
    const char* path = realpath(given, resolved) != nullptr ? resolved : given;
    if (int error = ScriptedError(path)) {
        errno = error;
        return -1;
    }
    uint32_t length = 0;
    memcpy(&length, acl, 4);
    std::string dummy;
    if (Read(std::string(path) + ".gpfsgrow", dummy)) {
        uint32_t needed = length + 100;
        memcpy(acl, &needed, 4);
        errno = ENOSPC;
        return -1;
    }
    std::string body;
    if (!Read(std::string(path) + ".gpfsacl", body)) {
        errno = EINVAL;
        return -1;
    }
    uint32_t needed = static_cast<uint32_t>(8 + body.size());
    if (length < needed) {
        memcpy(acl, &needed, 4);
        errno = ENOSPC;
        return -1;
    }
    memcpy(static_cast<char*>(acl) + 8, body.data(), body.size());
    return 0;
}

extern "C" int gpfs_putacl(const char* given, int, void* acl)
{
    char resolved[4096];
    if (realpath(given, resolved) == nullptr) return -1;
    const char* path = resolved;
    if (int error = ScriptedError(path)) {
        errno = error;
        return -1;
    }
    uint32_t length = 0;
    memcpy(&length, acl, 4);
    std::ofstream out(std::string(path) + ".gpfsput", std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(acl), length);
    return out ? 0 : (errno = EIO, -1);
}
