#!/usr/bin/python3
# A FUSE file system that says every item is root's (root:root, one name)
# and holds a link "cfg" of root's to a folder outside it, as a daemon of
# another user's may: what its user mounts must not be believed. Files made
# in it live in memory; every call that would change something is written,
# one line each ("create /secret", "write /secret 11", ...), to the log file,
# so that a test sees what reached the daemon. The folder "locked" cannot be
# entered (EACCES), as a network file system's folder that maps root to
# nobody. With --squash, what is made in it is nobody's (65534), as on a
# network file system whose server maps root to nobody. With --open-made,
# what is made in it is open to everyone (files 0666, folders 0777) and a
# change of mode is answered done and changes nothing, as vfat or exfat
# mounted with "umask=000,quiet": the kernel then judges every access by
# the modes it shows (default_permissions).
# Usage: root_claiming_fs.py [--allow-other] [--squash | --open-made] <mount folder> <log file> <link target>
# Runs in the foreground until killed. Needs the Debian package
# python3-fusepy (module "fusepy"), run with the system's Python.
import errno
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class RootClaiming(Operations):
    def __init__(self, log, target, squash=False, open_made=False):
        self.log = log
        self.squash = squash
        self.open_made = open_made
        self.made = set()
        self.target = target
        now = time.time()
        self.items = {"/": dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_atime=now, st_mtime=now, st_ctime=now)}
        self.items["/cfg"] = dict(st_mode=stat.S_IFLNK | 0o777, st_nlink=1, st_size=len(target),
                                  st_atime=now, st_mtime=now, st_ctime=now)
        self.items["/locked"] = dict(st_mode=stat.S_IFDIR | 0o700, st_nlink=2, st_atime=now, st_mtime=now, st_ctime=now)
        self.data = {}

    def access(self, path, amode):
        if path == "/locked" and amode & 1:
            raise FuseOSError(errno.EACCES)
        return 0

    def note(self, *words):
        with open(self.log, "a") as out:
            out.write(" ".join(str(word) for word in words) + "\n")

    def getattr(self, path, fh=None):
        if path.startswith("/locked/"):
            raise FuseOSError(errno.EACCES)
        if path not in self.items:
            raise FuseOSError(errno.ENOENT)
        attributes = dict(self.items[path])
        owner = 65534 if path in self.made else 0
        attributes.update(st_uid=owner, st_gid=owner)
        if path in self.data:
            attributes["st_size"] = len(self.data[path])
        return attributes

    def readlink(self, path):
        if path != "/cfg":
            raise FuseOSError(errno.EINVAL)
        return self.target

    def readdir(self, path, fh):
        prefix = "/" if path == "/" else path + "/"
        names = [name[len(prefix):] for name in self.items if name != path and name.startswith(prefix)]
        return [".", ".."] + [name for name in names if "/" not in name]

    def create(self, path, mode, fi=None):
        self.note("create", path)
        now = time.time()
        mode = 0o666 if self.open_made else mode
        self.items[path] = dict(st_mode=stat.S_IFREG | (mode & 0o7777), st_nlink=1,
                                st_atime=now, st_mtime=now, st_ctime=now)
        self.data[path] = b""
        if self.squash:
            self.made.add(path)
        return 0

    def open(self, path, flags):
        if path not in self.items:
            raise FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        return self.data.get(path, b"")[offset:offset + size]

    def write(self, path, data, offset, fh):
        self.note("write", path, len(data))
        old = self.data.get(path, b"")
        self.data[path] = old[:offset] + data + old[offset + len(data):]
        return len(data)

    def truncate(self, path, length, fh=None):
        self.note("truncate", path, length)
        self.data[path] = self.data.get(path, b"")[:length]

    def mkdir(self, path, mode):
        self.note("mkdir", path)
        now = time.time()
        mode = 0o777 if self.open_made else mode
        self.items[path] = dict(st_mode=stat.S_IFDIR | (mode & 0o7777), st_nlink=2,
                                st_atime=now, st_mtime=now, st_ctime=now)

    def chmod(self, path, mode):
        self.note("chmod", path, oct(mode & 0o7777))
        if path in self.items and not self.open_made:
            self.items[path]["st_mode"] = (self.items[path]["st_mode"] & ~0o7777) | (mode & 0o7777)
        return 0

    def chown(self, path, uid, gid):
        self.note("chown", path, uid, gid)
        return 0

    def utimens(self, path, times=None):
        self.note("utimens", path)
        return 0

    def setxattr(self, path, name, value, options, position=0):
        self.note("setxattr", path, name)
        return 0

    def getxattr(self, path, name, position=0):
        raise FuseOSError(errno.ENODATA)

    def listxattr(self, path):
        return []

    def removexattr(self, path, name):
        self.note("removexattr", path, name)
        raise FuseOSError(errno.ENODATA)

    def unlink(self, path):
        self.note("unlink", path)
        self.items.pop(path, None)
        self.data.pop(path, None)
        self.made.discard(path)

    def rmdir(self, path):
        self.note("rmdir", path)
        if any(name.startswith(path + "/") for name in self.items):
            raise FuseOSError(errno.ENOTEMPTY)
        self.items.pop(path, None)

    def rename(self, old, new):
        self.note("rename", old, new)
        if old in self.items:
            self.items[new] = self.items.pop(old)
        if old in self.data:
            self.data[new] = self.data.pop(old)
        if old in self.made:
            self.made.discard(old)
            self.made.add(new)

    def symlink(self, target, source):
        self.note("symlink", target, source)
        raise FuseOSError(errno.EPERM)

    def link(self, target, source):
        self.note("link", target, source)
        raise FuseOSError(errno.EPERM)


if __name__ == "__main__":
    args = sys.argv[1:]
    allow_other = False
    if args and args[0] == "--allow-other":
        allow_other = True
        args = args[1:]
    squash = False
    if args and args[0] == "--squash":
        squash = True
        args = args[1:]
    open_made = False
    if args and args[0] == "--open-made":
        open_made = True
        args = args[1:]
    block_device = None
    if args and args[0] == "--blkdev":
        block_device = args[1]
        args = args[2:]
    options = dict(foreground=True, nothreads=True, fsname="rootclaiming")
    if block_device:
        # fuseblk: the kernel holds the device, as ntfs-3g's mount does.
        options["fsname"] = block_device
        options["blkdev"] = True
    if allow_other:
        options["allow_other"] = True
    if open_made:
        options["default_permissions"] = True
    FUSE(RootClaiming(args[1], args[2], squash, open_made), args[0], **options)
