"""What a power cut could leave of the folders a run changed.

Over the operations of file_calls.py: an operation on a file's bytes is durable once a later
fsync/fdatasync of that file has returned; a name made, removed or renamed once a later fsync of
its folder has. A cut after any call keeps every durable operation and a choice of the others, as
ALICE and CrashMonkey choose: the changes of names in their order (each prefix of them), the
bytes in any order (every subset of a few; else the in-order prefixes and the oldest and newest
dropped alone), and the newest write torn in half.
"""

import hashlib
import itertools
import os

from file_calls import Op, apply

MAX_SUBSETS = 5  # up to this many operations not yet durable, every subset of them
MAX_PREFIXES = 16
MAX_SINGLE_DROPS = 6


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
