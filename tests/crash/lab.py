"""The real programs a workload runs: a broker on loopback, a pseudo-terminal as COM1, runs traced
with strace into the lab's folder."""

import os
import pty
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import time

from trace_calls import Call, descriptor, merged, read_calls, strace_command, string_arg, unhex

SCANPIPE = os.environ.get("SCANPIPE", "scanpipe")
COLLECT = os.environ.get("SCANPIPE_COLLECT", "scanpipe-collect")
READER = os.environ.get("SCANPIPE_SPOOL_READER", "scanpipe-spool-reader")
MOSQUITTO = "/usr/sbin/mosquitto"


class Skip(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, bound=20.0, what="a condition"):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.005)
    raise AssertionError("the workload waited %.0f s in vain for %s" % (bound, what))


def contents(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


class Lab:
    def __init__(self):
        for tool in ("strace", MOSQUITTO, "mosquitto_pub"):
            if shutil.which(tool) is None:
                raise Skip("needs " + tool)
        self.folder = tempfile.mkdtemp(prefix="scanpipe-crash-")
        self.traces = []
        self.own_calls = []
        self.children = []
        self.broker_port = None

    def close(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        if os.environ.get("CRASH_KEEP"):
            print("kept " + self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    # -- the broker -------------------------------------------------------------------------
    def start_broker(self):
        self.broker_port = free_port()
        folder = self.path("broker")
        os.makedirs(folder)
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "log_dest file %s\nlog_type all\nmax_queued_messages 0\n" % (self.broker_port, self.path("broker", "log")))
        if os.getuid() == 0:
            # Run as root, the broker becomes its own user: its folder must be that user's.
            import pwd
            user = pwd.getpwnam("mosquitto")
            os.chmod(self.folder, 0o711)
            os.chown(folder, user.pw_uid, user.pw_gid)
        broker = subprocess.Popen([MOSQUITTO, "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(broker)
        wait_for(lambda: self._listening(self.broker_port), 10, "the broker to listen")

    @staticmethod
    def _listening(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def broker_log(self):
        return contents(self.path("broker", "log")).decode("utf-8", "replace")

    def url(self, topic, query=""):
        return "mqtt://127.0.0.1:%d/%s%s" % (self.broker_port, topic, query)

    # -- runs -------------------------------------------------------------------------------
    def start(self, command, traced=True, environment=None, stdout=None, stderr=None, cwd=None):
        """Starts a run, under strace when traced; its calls are read back by calls()."""
        if traced:
            output = self.path("trace-%d" % len(self.traces))
            self.traces.append(output)
            command = strace_command(output, command)
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"  # LeakSanitizer cannot run under a tracer
        env.update(environment or {})
        if stderr is None:
            # Kept, so that a run that fails or will not stop says why in the test's output.
            stderr = open(self.path("errors-%d" % len(self.children)), "wb+")
        child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                 stdout=stdout if stdout is not None else subprocess.DEVNULL,
                                 stderr=stderr, cwd=cwd or self.folder, start_new_session=True)
        child.errors = stderr
        child.trace = self.traces[-1] if traced else None
        self.children.append(child)
        return child

    def run(self, command, traced=True, bound=60, **kwargs):
        errors = open(self.path("stderr-%d" % len(self.children)), "wb+")
        child = self.start(command, traced, stderr=errors, stdout=errors, **kwargs)
        status = child.wait(bound)
        errors.seek(0)
        return status, errors.read().decode("utf-8", "replace")

    def rename(self, old, new):
        """A rename by the workload itself, at once (a run of mv would come too late), noted
        among the traced calls at the time it was made."""
        os.rename(old, new)
        hexed = ['"%s"' % "".join("\\x%02x" % b for b in os.fsencode(p)) for p in (old, new)]
        self.own_calls.append(Call(os.getpid(), time.time(), "rename", hexed, "0", run=-1))

    def received(self, trace):
        """What the runs of one trace have read from their connections so far (it is read live)."""
        data = b""
        for call in read_calls(self.traces[trace]):
            if call.name in ("read", "recvfrom") and call.ok() and descriptor(call.args[0])[2].startswith("socket:"):
                data += (string_arg(call.args[1]) or b"")[: call.value()]
        return data

    def calls(self):
        return merged(self.own_calls, *(read_calls(t, run) for run, t in enumerate(self.traces)))

    @staticmethod
    def traced_pid(child):
        """The run strace started (strace itself when it is not traced). Found by its parent, not
        by /proc's list of children, which a kernel may not have."""
        if getattr(child, "trace", None) is None:
            return child.pid
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                if parent == child.pid:
                    return int(entry)
            time.sleep(0.01)
        raise AssertionError("strace %d has no run under it" % child.pid)

    @staticmethod
    def signal(child, number):
        os.kill(Lab.traced_pid(child), number)

    @staticmethod
    def stop(child, bound=20):
        pid = Lab.traced_pid(child)
        os.kill(pid, signal.SIGTERM)
        try:
            return child.wait(bound)
        except subprocess.TimeoutExpired:
            seen = Lab.state_of(pid, child)
            for p in {pid, child.pid}:
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
            child.wait()
            raise AssertionError("the run %d did not end within %d s of SIGTERM:\n%s" % (pid, bound, seen))

    @staticmethod
    def state_of(pid, child):
        """What a run that will not end is doing: its state and signal masks, the call it sleeps
        in, its last traced calls and what it wrote to standard error."""
        said = []
        for name in ("status", "wchan", "syscall", "stack"):
            try:
                with open("/proc/%d/%s" % (pid, name)) as f:
                    text = f.read()
            except OSError as error:
                text = str(error)
            if name == "status":
                text = "".join(l + "\n" for l in text.splitlines() if l.split(":")[0] in
                               ("State", "SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt", "TracerPid"))
            said.append("%s: %s" % (name, text.strip()))
        if child.trace:
            with open(child.trace, "rb") as f:
                lines = f.read().decode("latin-1").splitlines()[-12:]
            readable = [re.sub(r"(\\x[0-9a-f]{2})+", lambda m: repr(unhex(m.group(0)))[:80], l)[:300] for l in lines]
            said.append("last calls:\n" + "\n".join(readable))
        if hasattr(child.errors, "seek"):
            child.errors.seek(0)
            said.append("standard error: " + child.errors.read()[-2000:].decode("utf-8", "replace"))
        return "\n".join(said)


class Device:
    """A pseudo-terminal whose other side is COM1 of the runs given its environment()."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.name = os.ttyname(self.slave)
        attributes = termios.tcgetattr(self.slave)
        attributes[3] |= termios.ICANON  # back to canonical: the run's raw settings show it has claimed the line
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)

    def environment(self):
        return {"SCANPIPE_COM1": self.name}

    def claimed(self):
        # The run locks the line (flock) and sets it raw: both, or a byte could be thrown away.
        status = os.fstat(self.slave)
        wanted = " %02x:%02x:%d " % (os.major(status.st_dev), os.minor(status.st_dev), status.st_ino)
        try:
            with open("/proc/locks") as locks:
                held = any(" FLOCK " in line and wanted in line for line in locks)
        except OSError:
            held = False
        return held and not termios.tcgetattr(self.slave)[3] & termios.ICANON and \
            termios.tcgetattr(self.slave)[5] == termios.B9600

    def send(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def drain(self):
        """Whatever the run wrote to the line (its screen goes elsewhere), so the master never fills."""
        import select
        while select.select([self.master], [], [], 0)[0]:
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

