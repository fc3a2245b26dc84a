// Opening a work file at a name that others may have planted something at.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class FXRegularFile {
public:
    // Opens the path (flags, and mode where they create) without following a
    // link at its name and without waiting on a FIFO or device there, and
    // keeps it only when it is a regular file; the descriptor then blocks
    // again. The descriptor, or -1 with errno: EINVAL and status.st_mode of
    // what stands there when it is no regular file (st_mode 0 otherwise).
    static int Open(const std::string& path, int flags, mode_t mode, struct stat& status);
};
