#!/usr/bin/python3
# A FUSE file system whose statfs never answers: a `df` of its mount point
# blocks in the kernel once this daemon has taken the request, and SIGKILL
# does not end it until the daemon goes (the connection is then aborted).
# Usage: hanging_statfs_fs.py [--answering] <mount folder>; runs in the
# foreground until killed. With --answering, statfs answers: the file system
# stops answering only when the daemon is stopped (SIGSTOP), and then a call
# waits for a daemon that has not taken it, so SIGKILL ends the caller. Needs the Debian package python3-fusepy (module "fusepy"), run with
# the system's Python.
import errno
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


ANSWERING = False


class HangingStatfs(Operations):
    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."]

    def statfs(self, path):
        if ANSWERING:
            return dict(f_bsize=4096, f_frsize=4096, f_blocks=16, f_bfree=8, f_bavail=8)
        while True:
            time.sleep(3600)


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--answering":
        ANSWERING = True
        args = args[1:]
    FUSE(HangingStatfs(), args[0], foreground=True, nothreads=False)
