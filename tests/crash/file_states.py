"""What a power cut could leave of the folders a run changed.

The traced calls become operations on a model of the folders (their files as inodes, the names
in each folder), taken from the disk before the runs began. An operation on a file's bytes is
durable once a later fsync/fdatasync of that file has returned; a name made, removed or renamed
once a later fsync of its folder has. A cut after any call keeps every durable operation and
any choice of the others (all of them for a few, else none, all, each in-order prefix, all but
one, and the newest write torn in half): the choices ALICE and CrashMonkey make.
"""

import hashlib
import itertools
import os

from trace_calls import descriptor, iov_bytes, string_arg

O_CREAT, O_TRUNC, O_APPEND, O_EXCL = 0o100, 0o1000, 0o2000, 0o200
AT_FDCWD = -100
MAX_SUBSETS = 5  # up to this many operations not yet durable, every subset of them
MAX_PREFIXES = 16
MAX_SINGLE_DROPS = 6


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


class CrashState:
    """One state a cut after `point` could leave: the operations kept (and the one torn)."""

    def __init__(self, point, kept, torn=None, label=""):
        self.point, self.kept, self.torn, self.label = point, kept, torn, label


class States:
    """Every crash state of a model's operations, built and written out on demand."""

    def __init__(self, folders):
        self.folders = folders
        self.ops = [i for i in folders.items if isinstance(i, Op)]
        # For each operation, the index of the sync that made it durable (None: never).
        self.durable_at = {}
        waiting = {}  # inode -> operations its next sync makes durable
        for op in self.ops:
            if op.kind == "sync":
                for index in waiting.pop(op.args[0], []):
                    self.durable_at[index] = op.index
            else:
                waiting.setdefault(op.owner(), []).append(op.index)

    def durable(self, op, point):
        at = self.durable_at.get(op.index)
        return at is not None and at <= point

    def strict(self, point):
        """What is sure to be on the disk after `point`: the durable operations alone."""
        kept = frozenset(op.index for op in self.ops if op.index <= point and op.kind != "sync" and self.durable(op, point))
        return CrashState(point, kept, None, "only what was durable")

    def whole(self, point):
        """Everything done by `point`, as a kill (not a cut) leaves it."""
        kept = frozenset(op.index for op in self.ops if op.index <= point and op.kind != "sync")
        return CrashState(point, kept, None, "all done")

    def at(self, point):
        """The states a cut right after item `point` could leave."""
        done = [op for op in self.ops if op.index <= point and op.kind != "sync"]
        kept = frozenset(op.index for op in done if self.durable(op, point))
        loose = [op.index for op in done if op.index not in kept]
        # A folder's changes reach the disk in the order they were made (the file systems in use
        # journal them in order); only the bytes of files are kept in any order.
        names = [i for i in loose if self.folders.items[i].kind in ("link", "unlink", "rename")]
        if names:
            data = frozenset(loose) - frozenset(names)
            step = max(1, len(names) // MAX_PREFIXES)
            prefixes = [frozenset(names[:n]) for n in sorted(set(range(0, len(names), step)))]
            states = [CrashState(point, kept | p | d, None, "%d of %d changes of names%s" % (
                len(p), len(names), ", the bytes written" if d else ""))
                for p in prefixes for d in (data, frozenset())]
            kept = kept | frozenset(names)
            loose = [i for i in loose if i in data]
        else:
            states = []
        choices = []
        if len(loose) <= MAX_SUBSETS:
            for n in range(len(loose) + 1):
                for subset in itertools.combinations(loose, n):
                    choices.append((frozenset(subset), "kept %d of %d not durable" % (n, len(loose))))
        else:
            # Many not durable (a group's writes before its one sync): the in-order prefixes at
            # most MAX_PREFIXES apart, and each of the newest and oldest dropped alone.
            step = max(1, len(loose) // MAX_PREFIXES)
            lengths = sorted(set(range(0, len(loose) + 1, step)) | {len(loose) - 1, len(loose)})
            for n in lengths:
                choices.append((frozenset(loose[:n]), "the first %d of %d not durable" % (n, len(loose))))
            for dropped in loose[:2] + loose[-MAX_SINGLE_DROPS:]:
                choices.append((frozenset(loose) - {dropped}, "all not durable but #%d" % dropped))
        states += [CrashState(point, kept | subset, None, label) for subset, label in choices]
        datas = [i for i in loose if self.folders.items[i].kind == "data" and len(self.folders.items[i].args[2]) > 1]
        if datas:
            newest = datas[-1]
            states.append(CrashState(point, kept | frozenset(loose) - {newest}, newest, "the newest write torn"))
            states.append(CrashState(point, kept, newest, "the newest write torn, nothing else not durable"))
        return states

    def build(self, state):
        dirs = {d: dict(e) for d, e in self.folders.initial_dirs.items()}
        files = {f: bytearray(b) for f, b in self.folders.initial_files.items()}
        for op in self.ops:
            if op.index > state.point:
                break
            if op.kind == "sync":
                continue
            if op.index in state.kept:
                apply(op, dirs, files)
            elif op.index == state.torn:
                apply(op, dirs, files, torn=True)
        return dirs, files

    def tree(self, state):
        """{root: {relative path: bytes or None for a folder}} of a state."""
        dirs, files = self.build(state)
        out = {}
        for root, inode in self.folders.root_inode.items():
            entries = {}
            walk(dirs, files, inode, "", entries)
            out[root] = entries
        return out


def walk(dirs, files, folder, prefix, entries):
    for name, inode in sorted(dirs[folder].items()):
        path = prefix + name
        if inode in dirs:
            entries[path] = None
            walk(dirs, files, inode, path + "/", entries)
        else:
            entries[path] = bytes(files.get(inode, b""))


def tree_key(tree):
    digest = hashlib.sha256()
    for root in sorted(tree):
        for path, body in sorted(tree[root].items()):
            digest.update(path.encode("utf-8", "surrogateescape") + b"\0")
            digest.update(b"D" if body is None else hashlib.sha256(body).digest())
    return digest.hexdigest()


def write_tree(tree, mapping):
    """Writes a state's folders out, each root at mapping[root]."""
    for root, entries in tree.items():
        base = mapping[root]
        os.makedirs(base, exist_ok=True)
        for path, body in sorted(entries.items()):
            target = os.path.join(base, path)
            if body is None:
                os.makedirs(target, exist_ok=True)
            else:
                with open(target, "wb") as f:
                    f.write(body)
                os.chmod(target, 0o600)
