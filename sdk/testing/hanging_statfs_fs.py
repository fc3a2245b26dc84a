#!/usr/bin/python3
# A FUSE file system whose statfs never answers: a `df` of its mount point
# blocks in the kernel once this daemon has taken the request, and SIGKILL
# does not end it until the daemon goes (the connection is then aborted).
# Usage: hanging_statfs_fs.py <mount folder>; runs in the foreground until
# killed. Needs the Debian package python3-fusepy (module "fusepy"), run with
# the system's Python.
import errno
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class HangingStatfs(Operations):
    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."]

    def statfs(self, path):
        while True:
            time.sleep(3600)


if __name__ == "__main__":
    FUSE(HangingStatfs(), sys.argv[1], foreground=True, nothreads=False)
