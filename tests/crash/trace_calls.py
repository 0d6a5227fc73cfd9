"""The system calls of traced runs, read from strace's output, in the order they completed.

strace runs with -f -ttt -X raw -y -xx: every string and every descriptor's path comes as \\x
escapes, so no argument holds a comma, a parenthesis or a quote of its own.
"""

import re

TRACED_CALLS = (
    "openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,fsync,fdatasync,"
    "sync_file_range,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir,link,linkat,"
    "lseek,close,chdir,fchdir,dup,dup2,dup3,fcntl,sendto,sendmsg,read,recvfrom,recvmsg,readv,"
    "execve,exit_group,sync,syncfs"
)


def strace_command(output, command):
    return ["strace", "-f", "-qq", "-ttt", "-X", "raw", "-y", "-xx", "-s", "4194304",
            "-e", "trace=" + TRACED_CALLS, "-e", "signal=none", "-o", output] + list(command)


_LINE = re.compile(r"^(\d+) +(\d+\.\d+) (.*)$")
_CALL = re.compile(r"^(\w+)\((.*)\) += (.*)$")
_RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
_HEX = re.compile(r"\\x([0-9a-f]{2})")


def unhex(text):
    return bytes(int(h, 16) for h in _HEX.findall(text))


class Call:
    """One call: its process, completion time, name, arguments (as strace wrote them) and result."""

    def __init__(self, pid, time, name, args, result, run=0):
        self.pid, self.time, self.name, self.args, self.result, self.run = pid, time, name, args, result, run

    def ok(self):
        return not self.result.startswith("-1") and self.result != "?"

    def value(self):
        match = re.match(r"^(-?\d+|0x[0-9a-f]+)", self.result)
        return int(match.group(1), 0) if match else None

    def result_path(self):
        """The path strace decorated the returned descriptor with."""
        match = re.match(r"^-?\d+<(.*)>", self.result)
        return decoration_path(match.group(1)) if match else None

    def __repr__(self):
        shown = []
        for arg in self.args[:2]:
            text = _HEX.sub(lambda m: chr(int(m.group(1), 16)), arg)
            shown.append(text if len(text) <= 90 else text[:40] + "..." + text[-40:])
        return "%s(%s%s) = %s" % (self.name, ", ".join(shown), ", ..." if len(self.args) > 2 else "",
                                  _HEX.sub(lambda m: chr(int(m.group(1), 16)), self.result)[:60])


def decoration_text(decoration):
    return unhex(decoration).decode("utf-8", "surrogateescape") if "\\x" in decoration else decoration


def decoration_path(decoration):
    """A descriptor's decoration as a path (None for a socket, pipe or anything else)."""
    text = decoration_text(decoration)
    if not text.startswith("/"):
        return None
    if text.endswith(" (deleted)"):
        text = text[: -len(" (deleted)")]
    return text


def split_args(text):
    """Top-level arguments: commas inside brackets, braces and decorations do not split."""
    args, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "[{<":
            depth += 1
        elif c in "]}>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    if text.strip():
        args.append(text[start:].strip())
    return args


def descriptor(arg):
    """(number, path or None, decoration) of a descriptor argument such as 3<\\x2f\\x61>."""
    match = re.match(r"^(-?\d+)(?:<(.*)>)?$", arg)
    if not match:
        return None, None, ""
    decoration = match.group(2) or ""
    return int(match.group(1)), decoration_path(decoration) if decoration else None, decoration_text(decoration)


def string_arg(arg):
    return unhex(arg) if arg.startswith('"') else None


def iov_bytes(arg):
    """The bytes of a writev/sendmsg argument, iov after iov."""
    return b"".join(unhex(s) for s in re.findall(r'iov_base="((?:\\x[0-9a-f]{2})*)"', arg))


def read_calls(path, run=0):
    calls, pending = [], {}
    with open(path, encoding="ascii", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            match = _LINE.match(line)
            if not match:
                continue
            pid, time, rest = int(match.group(1)), float(match.group(2)), match.group(3)
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
                continue
            resumed = _RESUMED.match(rest)
            if resumed:
                if pid not in pending:
                    continue
                head = pending.pop(pid)
                rest = head + resumed.group(2)
            if rest.startswith("exit_group("):
                calls.append(Call(pid, time, "exit_group", split_args(rest[len("exit_group("):rest.find(")")]), "?", run))
                continue
            call = _CALL.match(rest)
            if call:
                calls.append(Call(pid, time, call.group(1), split_args(call.group(2)), call.group(3), run))
    return calls


def merged(*traces):
    """Calls of several traces in one order, by the time each completed."""
    everything = [c for calls in traces for c in calls]
    everything.sort(key=lambda c: c.time)
    return everything
