// The Windows-style file calls of FXFile on POSIX descriptors.
#include "foundation/FXPath.h"
#include "foundation/FileCallFault.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The file a descriptor is open on, for error texts and for the faults that
// tests arm by path.
std::string PathOfHandle(int fd)
{
    // On Linux this entry is a symbolic link to whatever the descriptor is open on.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0) return "fd " + std::to_string(fd);
    // readlink writes no terminating null, so the string is built from the returned length.
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

// Translates the Windows access and disposition values into open flags. The handle is replaced
// only once open has succeeded; on an error it keeps what it held. Share mode, security and
// attributes have no effect.
CZuError FXFile::KXCreateFile(auto_handle& handle, const std::string& path, uint32_t access, uint32_t /*share*/,
                              void* /*security*/, uint32_t disposition, uint32_t /*attributes*/)
{
    // Keeps the descriptor from being inherited by a program started through exec.
    int flags = O_CLOEXEC;
    bool reading = (access & KX_GENERIC_READ) != 0, writing = (access & KX_GENERIC_WRITE) != 0;
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    // O_EXCL makes open fail when the file already exists, which sets this case apart from
    // KX_OPEN_ALWAYS.
    case KX_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case KX_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case KX_OPEN_EXISTING: break;
    case KX_OPEN_ALWAYS: flags |= O_CREAT; break;
    case KX_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "invalid creation disposition %u, file=[%s]", disposition,
                                       path.c_str());
    }
    // POSIX leaves O_TRUNC on a read-only open undefined, so KX_CREATE_ALWAYS and
    // KX_TRUNCATE_EXISTING are refused without write access.
    if ((flags & O_TRUNC) != 0 && !writing)
        return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "truncation needs write access, file=[%s]", path.c_str());
    int err = 0;
    // Asked before open, so an armed fault neither creates nor truncates the file.
    if (FXFileCallFault::ShouldFail(EFileCall::Create, path, err))
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "open failed, file=[%s]", path.c_str());
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "open failed, file=[%s]", path.c_str());
    handle.reset(fd);
    return CZuError::Success();
}

// Repeats write until the whole length is out, since one call may accept only part of it. After an
// error, written still holds the bytes that went out before it.
CZuError FXFile::KXWriteFile(const auto_handle& handle, const void* buffer, uint32_t length, uint32_t& written)
{
    written = 0;
    int err = 0;
    // Finding the path costs a readlink, so it is done only while a fault is armed.
    if (FXFileCallFault::Armed()) {
        std::string path = PathOfHandle(handle.get());
        if (FXFileCallFault::ShouldFail(EFileCall::Write, path, err))
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "write failed, file=[%s]", path.c_str());
        // The call still returns success: a 9-byte request writes 4 and reports 4, so a caller
        // must compare written with the length it asked for.
        if (FXFileCallFault::ShouldFail(EFileCall::ShortWrite, path, err)) length /= 2;
    }
    const char* p = static_cast<const char*>(buffer);
    while (written < length) {
        ssize_t n = ::write(handle.get(), p + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "write failed, file=[%s]", PathOfHandle(handle.get()).c_str());
        // A write of 0 bytes would otherwise keep this loop running without end.
        if (n == 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "write made no progress, file=[%s]",
                                           PathOfHandle(handle.get()).c_str());
        written += static_cast<uint32_t>(n);
    }
    return CZuError::Success();
}

// Fills the buffer as far as the file allows. Success with read below length means the end of the
// file was reached, and read is 0 when there was nothing left.
CZuError FXFile::KXReadFile(const auto_handle& handle, void* buffer, uint32_t length, uint32_t& read)
{
    read = 0;
    if (!handle.is_valid()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "KXReadFile: no open file");
    int err = 0;
    if (FXFileCallFault::Armed()) {
        std::string path = PathOfHandle(handle.get());
        if (FXFileCallFault::ShouldFail(EFileCall::Read, path, err))
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "read failed, file=[%s]", path.c_str());
    }
    char* p = static_cast<char*>(buffer);
    while (read < length) {
        ssize_t n = ::read(handle.get(), p + read, length - read);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return FXErrorUtil::ErrorErrNo(FXLOC, errno, "read failed, file=[%s]", PathOfHandle(handle.get()).c_str());
        if (n == 0) break;
        read += static_cast<uint32_t>(n);
    }
    return CZuError::Success();
}

CZuError FXFile::KXFlushFileBuffers(const auto_handle& handle)
{
    if (::fsync(handle.get()) != 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "fsync failed, file=[%s]", PathOfHandle(handle.get()).c_str());
    return CZuError::Success();
}
