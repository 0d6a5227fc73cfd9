"""Walks every moment of the traced runs with the states a power cut then could leave, and keeps
what failed: the invariants themselves are the workload's."""

import os

from file_calls import Event, Op
from file_states import States, tree_key


class Failure:
    def __init__(self, point, call, label, text):
        self.point, self.call, self.label, self.text = point, call, label, text

    def __str__(self):
        return "after call %d, %s [%s]: %s" % (self.point, self.call, self.label, self.text)


class Walk:
    def __init__(self, folders):
        self.folders = folders
        self.states = States(folders)
        self.failures = []
        self.tried = 0
        self.distinct = set()
        self._trees = {}

    def fail(self, point, label, text):
        item = self.folders.items[point]
        self.failures.append(Failure(point, item.call, label, text))

    def tree(self, state):
        key = (state.point if state.torn is not None else None, state.kept, state.torn)
        if key not in self._trees:
            if len(self._trees) > 4096:
                self._trees.clear()
            self._trees[key] = self.states.tree(state)
        return self._trees[key]

    def each(self, check_state, check_point=None):
        """check_state(point, state, tree) for every state of every moment a file changed;
        check_point(point) for every item (a call that sent, received or ended a run too)."""
        for item in self.folders.items:
            if isinstance(item, Op) and item.kind != "sync":
                for state in self.states.at(item.index):
                    tree = self.tree(state)
                    self.tried += 1
                    self.distinct.add(tree_key(tree))
                    check_state(item.index, state, tree)
            if check_point is not None:
                check_point(item.index)

    def durable_at_exit(self, programs, volatile=()):
        """At the end of each run of `programs`: every file it wrote and every name it made is
        on the disk, but for the names in `volatile` (their bytes may be lost)."""
        for item in self.folders.items:
            if not (isinstance(item, Event) and item.kind == "exit" and item.details["program"] in programs):
                continue
            run = item.call.run
            strict_dirs, strict_files = self.states.build(self.states.strict(item.index))
            whole_dirs, whole_files = self.states.build(self.states.whole(item.index))
            names = {}
            for root, inode in self.folders.root_inode.items():
                walk_names(whole_dirs, inode, root, names)
            for op in self.states.ops:
                if op.index > item.index or op.call.run != run:
                    continue
                if op.kind in ("data", "size"):
                    inode = op.args[0]
                    path = names.get(inode)
                    if path is None or os.path.basename(path) in volatile:
                        continue
                    if bytes(strict_files.get(inode, b"")) != bytes(whole_files[inode]):
                        self.fail(item.index, "only what was durable",
                                  "%s ended with %s not on the disk as written (%d bytes sure, %d written)" % (
                                      item.details["program"], path, len(strict_files.get(inode, b"")),
                                      len(whole_files[inode])))
                        return
                elif op.kind in ("link", "rename"):
                    folder, name = (op.args[0], op.args[1]) if op.kind == "link" else (op.args[2], op.args[3])
                    inode = whole_dirs.get(folder, {}).get(name)
                    if inode is None or name in volatile:
                        continue
                    if strict_dirs.get(folder, {}).get(name) != inode:
                        self.fail(item.index, "only what was durable",
                                  "%s ended with the name %s not on the disk" % (item.details["program"],
                                                                                  names.get(inode, name)))
                        return

    def summary(self, what):
        held = "all held" if not self.failures else "%d failed" % len(self.failures)
        return "crash states (%s): %d states tried (%d distinct) after %d calls; %s" % (
            what, self.tried, len(self.distinct), len(self.folders.items), held)


def walk_names(dirs, folder, prefix, names):
    for name, inode in dirs[folder].items():
        path = os.path.join(prefix, name)
        names.setdefault(inode, path)
        if inode in dirs:
            walk_names(dirs, inode, path, names)
