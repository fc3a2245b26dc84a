#include "foundation/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int FXRegularFile::Open(const std::string& path, int flags, mode_t mode, struct stat& status)
{
    std::memset(&status, 0, sizeof status);
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat found;
    int err = 0;
    if (::fstat(fd, &found) != 0) {
        err = errno;
    } else if (!S_ISREG(found.st_mode)) {
        status = found;
        err = EINVAL;
    } else {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err == 0) {
        status = found;
        return fd;
    }
    ::close(fd);
    errno = err;
    return -1;
}
