/*
 * Tests whether a folder exists and reads whole files into memory, sizing the buffer from fstat on
 * the open descriptor.
 */
#include "foundation/FXFolder.h"
#include "foundation/ZuFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

bool FXFolder::DoesFolderExist(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as one.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CZuError CZuFile::ReadWholeFile(const std::string& path, auto_ptr_array<char>& buffer, uint64_t& size)
{
    // Cleared first, so every early return leaves an empty result.
    size = 0;
    buffer.reset(nullptr);
    auto_handle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open [%s]", path.c_str());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot read [%s]", path.c_str());
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length == 0) return CZuError::Success();
    char* bytes = new (std::nothrow) char[length];
    if (bytes == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14, "No memory to read [%s]", path.c_str());
    buffer.reset(bytes);
    uint64_t done = 0;
    while (done < length) {
        // One read may deliver fewer bytes than asked for, hence the loop; bytes appended after
        // fstat are not read.
        const ssize_t n = ::read(fd.get(), bytes + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because releasing the buffer may change errno.
            const int err = errno;
            buffer.reset(nullptr);
            return FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot read [%s]", path.c_str());
        }
        if (n == 0) break; // the file shrank meanwhile: what was there
        done += static_cast<uint64_t>(n);
    }
    // Set only once reading has ended, to the bytes really read.
    size = done;
    return CZuError::Success();
}
