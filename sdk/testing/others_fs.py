#!/usr/bin/python3
# A FUSE file system another local user mounts where a restore writes: its
# daemon answers as it likes, and here every item says it is root's
# (root:root) with one name, whatever was asked. It holds what is written
# in memory, and shows at its top a link "cfg" of root's leading to the
# target given (as a link of root's in a folder of root's would).
# Usage: others_fs.py <mount folder> <target of cfg>; runs in the foreground
# until unmounted or killed, mounted with allow_other (through fusermount3,
# which needs user_allow_other in /etc/fuse.conf for a user but root).
# Needs the Debian package python3-fusepy (module "fusepy"), run with the
# system's Python.
import errno
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class Node:
    def __init__(self, mode, data=b""):
        self.mode = mode
        self.data = data
        self.children = {} if stat.S_ISDIR(mode) else None
        now = time.time()
        self.times = (now, now)


class OthersFs(Operations):
    def __init__(self, target):
        self.root = Node(stat.S_IFDIR | 0o755)
        self.root.children["cfg"] = Node(stat.S_IFLNK | 0o777, target.encode())

    def _find(self, path):
        node = self.root
        for part in [p for p in path.split("/") if p]:
            if node.children is None or part not in node.children:
                raise FuseOSError(errno.ENOENT)
            node = node.children[part]
        return node

    def _parent(self, path):
        folder, _, name = path.rstrip("/").rpartition("/")
        node = self._find(folder or "/")
        if node.children is None:
            raise FuseOSError(errno.ENOTDIR)
        return node, name

    def getattr(self, path, fh=None):
        node = self._find(path)
        return dict(st_mode=node.mode, st_nlink=1, st_uid=0, st_gid=0, st_size=len(node.data),
                    st_atime=node.times[0], st_mtime=node.times[1], st_ctime=node.times[1])

    def readdir(self, path, fh):
        return [".", ".."] + list(self._find(path).children)

    def readlink(self, path):
        return self._find(path).data.decode()

    def _make(self, path, node):
        folder, name = self._parent(path)
        if name in folder.children:
            raise FuseOSError(errno.EEXIST)
        folder.children[name] = node

    def mkdir(self, path, mode):
        self._make(path, Node(stat.S_IFDIR | (mode & 0o7777)))

    def create(self, path, mode, fi=None):
        self._make(path, Node(stat.S_IFREG | (mode & 0o7777)))
        return 0

    def symlink(self, target, source):
        self._make(target, Node(stat.S_IFLNK | 0o777, source.encode()))

    def open(self, path, flags):
        self._find(path)
        return 0

    def read(self, path, size, offset, fh):
        return self._find(path).data[offset:offset + size]

    def write(self, path, data, offset, fh):
        node = self._find(path)
        node.data = node.data[:offset].ljust(offset, b"\0") + data + node.data[offset + len(data):]
        return len(data)

    def truncate(self, path, length, fh=None):
        node = self._find(path)
        node.data = node.data[:length].ljust(length, b"\0")

    def chmod(self, path, mode):
        node = self._find(path)
        node.mode = stat.S_IFMT(node.mode) | (mode & 0o7777)

    def chown(self, path, uid, gid):
        self._find(path)

    def utimens(self, path, times=None):
        self._find(path).times = times or (time.time(), time.time())

    def unlink(self, path):
        folder, name = self._parent(path)
        if name not in folder.children:
            raise FuseOSError(errno.ENOENT)
        del folder.children[name]

    def rmdir(self, path):
        node = self._find(path)
        if node.children:
            raise FuseOSError(errno.ENOTEMPTY)
        self.unlink(path)

    def rename(self, old, new):
        node = self._find(old)
        self.unlink(old)
        folder, name = self._parent(new)
        folder.children[name] = node

    def statfs(self, path):
        return dict(f_bsize=4096, f_frsize=4096, f_blocks=1024, f_bfree=512, f_bavail=512, f_namemax=255)


if __name__ == "__main__":
    FUSE(OthersFs(sys.argv[2]), sys.argv[1], foreground=True, nothreads=True, allow_other=True, nonempty=True)
