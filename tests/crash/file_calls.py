"""The traced calls as operations on a model of the folders a run changed: their files as inodes
and the names in each folder, taken from the disk before the runs began. Operations on other
files are left out; sends, receives and the end of a run are kept as events among them."""

import os

from trace_calls import descriptor, iov_bytes, string_arg

O_CREAT, O_TRUNC, O_APPEND, O_EXCL = 0o100, 0o1000, 0o2000, 0o200
AT_FDCWD = -100


class Op:
    """A change to the model: kind 'data' (inode, offset, bytes), 'size' (inode, length),
    'link' (folder, name, inode[, True for a folder]), 'unlink' (folder, name), 'rename' (folder, name, folder, name),
    or 'sync' (inode)."""

    def __init__(self, index, kind, call, *args):
        self.index, self.kind, self.call, self.args = index, kind, call, args

    def owner(self):
        """The inode whose sync makes this durable."""
        if self.kind in ("data", "size", "sync"):
            return self.args[0]
        return self.args[2] if self.kind == "rename" else self.args[0]

    def __repr__(self):
        shown = [a if not isinstance(a, (bytes, bytearray)) else "%d bytes" % len(a) for a in self.args]
        return "#%d %s%s" % (self.index, self.kind, tuple(shown))


class Event:
    """Something a run did besides changing a file: 'send'/'receive' on a connection, or 'exit'."""

    def __init__(self, index, kind, call, **details):
        self.index, self.kind, self.call, self.details = index, kind, call, details


class Folders:
    def __init__(self, roots):
        self.roots = [os.path.realpath(r) for r in roots]
        self.dirs = {}  # inode -> {name: inode}
        self.files = {}  # inode -> bytearray
        self.root_inode = {}
        self.next_inode = 1
        for root in self.roots:
            self.root_inode[root] = self._snapshot(root)
        self.initial_dirs = {d: dict(e) for d, e in self.dirs.items()}
        self.initial_files = {f: bytes(b) for f, b in self.files.items()}
        self.items = []  # Ops and Events in order
        self.fds = {}  # (pid, fd) -> [inode, offset]
        self.cwd = {}
        self.program = {}

    def _new(self, is_dir):
        inode = self.next_inode
        self.next_inode += 1
        if is_dir:
            self.dirs[inode] = {}
        else:
            self.files[inode] = bytearray()
        return inode

    def _snapshot(self, path):
        if os.path.isdir(path):
            inode = self._new(True)
            for name in sorted(os.listdir(path)):
                self.dirs[inode][name] = self._snapshot(os.path.join(path, name))
            return inode
        inode = self._new(False)
        with open(path, "rb") as f:
            self.files[inode] = bytearray(f.read())
        return inode

    # -- paths ------------------------------------------------------------------------------
    def split(self, path):
        """(folder inode, name) of a path inside a root, else None."""
        path = os.path.normpath(path)
        for root in self.roots:
            if path == root or not path.startswith(root + "/"):
                continue
            parts = path[len(root) + 1:].split("/")
            folder = self.root_inode[root]
            for part in parts[:-1]:
                folder = self.dirs.get(folder, {}).get(part)
                if folder is None or folder not in self.dirs:
                    return None
            return folder, parts[-1]
        return None

    def lookup(self, path):
        path = os.path.normpath(path)
        for root in self.roots:
            if path == root:
                return self.root_inode[root]
        where = self.split(path)
        return None if where is None else self.dirs[where[0]].get(where[1])

    def absolute(self, call, dirfd_arg, path_arg):
        path = string_arg(path_arg).decode("utf-8", "surrogateescape")
        if path.startswith("/"):
            return path
        base = None
        if dirfd_arg is not None:
            number, decorated, _ = descriptor(dirfd_arg)
            base = decorated
            if number == AT_FDCWD and decorated:
                self.cwd[call.pid] = decorated
        if base is None:
            base = self.cwd.get(call.pid, os.getcwd())
        return os.path.join(base, path)

    def file_of(self, call, arg):
        """The inode a descriptor argument names, when it is one of the roots' files."""
        number, path, _ = descriptor(arg)
        held = self.fds.get((call.pid, number))
        if path is not None:
            inode = self.lookup(path)
            if inode is not None:
                if held is None or held[0] != inode:
                    held = self.fds[(call.pid, number)] = [inode, 0]
                return held
        return held

    # -- the calls --------------------------------------------------------------------------
    def _add(self, kind, call, *args):
        op = Op(len(self.items), kind, call, *args)
        self.items.append(op)
        self._apply_live(op)
        return op

    def _apply_live(self, op):
        apply(op, self.dirs, self.files)

    def feed(self, call):
        name = call.name
        if name == "execve" and call.ok():
            self.program[call.pid] = os.path.basename(string_arg(call.args[0]).decode("utf-8", "replace"))
            return
        if name == "exit_group":
            self.items.append(Event(len(self.items), "exit", call, program=self.program.get(call.pid, "")))
            return
        if name in ("chdir",) and call.ok():
            self.cwd[call.pid] = self.absolute(call, None, call.args[0])
            return
        if name in ("open", "openat", "creat") and call.ok():
            self._open(call)
            return
        if name == "close":
            number, _, _ = descriptor(call.args[0])
            self.fds.pop((call.pid, number), None)
            return
        if name in ("write", "pwrite64", "writev", "pwritev", "pwritev2", "sendto", "sendmsg") and call.ok():
            self._write(call)
            return
        if name in ("read", "recvfrom", "recvmsg", "readv") and call.ok():
            self._read(call)
            return
        if not call.ok():
            return
        if name == "lseek":
            held = self.file_of(call, call.args[0])
            if held is not None:
                held[1] = call.value()
        elif name in ("ftruncate", "truncate"):
            if name == "ftruncate":
                held = self.file_of(call, call.args[0])
                inode = held[0] if held else None
            else:
                inode = self.lookup(self.absolute(call, None, call.args[0]))
            if inode is not None:
                self._add("size", call, inode, int(call.args[1], 0))
        elif name in ("fsync", "fdatasync", "sync_file_range"):
            number, path, _ = descriptor(call.args[0])
            inode = self.lookup(path) if path else None
            if inode is None:
                held = self.fds.get((call.pid, number))
                inode = held[0] if held else None
            if inode is not None and name != "sync_file_range":
                self._add("sync", call, inode)
        elif name in ("sync", "syncfs"):
            for inode in list(self.files) + list(self.dirs):
                self._add("sync", call, inode)
        elif name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                old, new = self.absolute(call, None, call.args[0]), self.absolute(call, None, call.args[1])
            else:
                old = self.absolute(call, call.args[0], call.args[1])
                new = self.absolute(call, call.args[2], call.args[3])
            a, b = self.split(old), self.split(new)
            if a and b:
                self._add("rename", call, a[0], a[1], b[0], b[1])
            elif b:  # moved in from outside the roots: as if made there
                inode = self._new(False)
                self._add("link", call, b[0], b[1], inode)
            elif a:
                self._add("unlink", call, a[0], a[1])
        elif name in ("unlink", "unlinkat", "rmdir"):
            path = self.absolute(call, None, call.args[0]) if name != "unlinkat" else \
                self.absolute(call, call.args[0], call.args[1])
            where = self.split(path)
            if where:
                self._add("unlink", call, where[0], where[1])
        elif name in ("mkdir", "mkdirat"):
            path = self.absolute(call, None, call.args[0]) if name == "mkdir" else \
                self.absolute(call, call.args[0], call.args[1])
            where = self.split(path)
            if where and where[1] not in self.dirs[where[0]]:
                self._add("link", call, where[0], where[1], self._new(True), True)
        elif name in ("link", "linkat"):
            if name == "link":
                old, new = self.absolute(call, None, call.args[0]), self.absolute(call, None, call.args[1])
            else:
                old = self.absolute(call, call.args[0], call.args[1])
                new = self.absolute(call, call.args[2], call.args[3])
            inode, b = self.lookup(old), self.split(new)
            if inode is not None and b:
                self._add("link", call, b[0], b[1], inode)

    def _open(self, call):
        if call.name == "openat":
            dirfd, path_arg, flags = call.args[0], call.args[1], int(call.args[2], 0)
        elif call.name == "open":
            dirfd, path_arg, flags = None, call.args[0], int(call.args[1], 0)
        else:
            dirfd, path_arg, flags = None, call.args[0], O_CREAT | O_TRUNC | 1
        path = call.result_path() or self.absolute(call, dirfd, path_arg)
        where = self.split(path)
        if where is None:
            if self.lookup(path) is not None:  # a root itself, to be synced
                self.fds[(call.pid, call.value())] = [self.lookup(path), 0]
            return
        folder, name = where
        inode = self.dirs[folder].get(name)
        if inode is None:
            if not flags & O_CREAT:
                return
            inode = self._new(False)
            self._add("link", call, folder, name, inode)
        elif flags & O_TRUNC and inode in self.files and self.files[inode]:
            self._add("size", call, inode, 0)
        self.fds[(call.pid, call.value())] = [inode, 0, bool(flags & O_APPEND)]

    def _write(self, call):
        number, path, decoration = descriptor(call.args[0])
        count = call.value()
        if call.name in ("writev", "pwritev", "pwritev2", "sendmsg"):
            data = iov_bytes(call.args[1])[:count]
        else:
            data = (string_arg(call.args[1]) or b"")[:count]
        if decoration.startswith(("TCP", "socket:")):
            self.items.append(Event(len(self.items), "send", call, connection=(call.pid, decoration), data=data,
                                    program=self.program.get(call.pid, "")))
            return
        held = self.file_of(call, call.args[0])
        if held is None or held[0] not in self.files:
            return
        inode = held[0]
        if call.name in ("pwrite64", "pwritev", "pwritev2"):
            offset = int(call.args[3], 0)
        else:
            if len(held) > 2 and held[2]:
                held[1] = len(self.files[inode])
            offset = held[1]
            held[1] = offset + len(data)
        self._add("data", call, inode, offset, data)

    def _read(self, call):
        _, _, decoration = descriptor(call.args[0])
        count = call.value()
        if not decoration.startswith(("TCP", "socket:")):
            held = self.file_of(call, call.args[0])
            if held is not None and call.name in ("read", "readv"):
                held[1] += count  # a read moves the offset the next write() starts at
            elif held is None and decoration.startswith("/dev/") and count > 0:
                # Input from a device (the line a capture reads): what came before it was promised.
                self.items.append(Event(len(self.items), "input", call, program=self.program.get(call.pid, "")))
            return
        data = (iov_bytes(call.args[1]) if call.name in ("readv", "recvmsg") else string_arg(call.args[1]) or b"")[:count]
        self.items.append(Event(len(self.items), "receive", call, connection=(call.pid, decoration), data=data,
                                program=self.program.get(call.pid, "")))


def apply(op, dirs, files, torn=False):
    if op.kind == "data":
        inode, offset, data = op.args
        if inode not in files:
            return
        if torn:
            data = data[: len(data) // 2]
        body = files[inode]
        if len(body) < offset:
            body.extend(b"\0" * (offset - len(body)))
        body[offset:offset + len(data)] = data
    elif op.kind == "size":
        inode, length = op.args
        if inode not in files:
            return
        body = files[inode]
        if len(body) > length:
            del body[length:]
        else:
            body.extend(b"\0" * (length - len(body)))
    elif op.kind == "link":
        folder, name, inode = op.args[:3]
        if folder in dirs:
            dirs[folder][name] = inode
            if inode not in files and inode not in dirs:
                if len(op.args) > 3:
                    dirs[inode] = {}
                else:
                    files[inode] = bytearray()
    elif op.kind == "unlink":
        folder, name = op.args
        if folder in dirs:
            dirs[folder].pop(name, None)
    elif op.kind == "rename":
        a, an, b, bn = op.args
        if a in dirs and b in dirs and an in dirs[a]:
            dirs[b][bn] = dirs[a].pop(an)
