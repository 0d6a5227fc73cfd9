#!/usr/bin/env python3
"""Crash states of what must survive a power cut, checked on the real programs.

    crash_check.py spool|collector|append       (or: ctest --test-dir build -L crash)

runs a short scripted workload of real runs under strace (the binaries from SCANPIPE,
SCANPIPE_COLLECT and SCANPIPE_SPOOL_READER), builds every state a power cut after each of their
file calls could leave (file_calls.py, file_states.py), runs the recovery on each state and
checks what must hold. It looks only at the calls and the files, so a change in the order of
the programs' writes needs no change here. Prints one summary line; exit status 0 when all held,
1 when something failed, 77 when a tool it needs (strace, mosquitto) is missing. CRASH_KEEP=1
keeps the lab's folder (the traces) for a look.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from crash_points import Walk  # noqa: E402
from file_calls import Folders  # noqa: E402
from file_states import tree_key, write_tree  # noqa: E402
from lab import COLLECT, READER, SCANPIPE, Device, Lab, Skip, contents, wait_for  # noqa: E402
from mqtt_stream import PUBACK, PUBLISH, packets_of  # noqa: E402


def field_message(payload):
    try:
        message = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return message if isinstance(message, dict) and isinstance(message.get("id"), str) else None


def seq_of(field_id):
    return int(field_id.rsplit("/", 1)[1])


def spool_id_of(field_id):
    return field_id.split("/")[-2]


# -- the spool ------------------------------------------------------------------------------------

def spool_workload(lab):
    """A new spool opened by a capture publishing to a collector, end to end, with enough
    bytes that a segment all acknowledged is removed and another begun; a last segment cut short
    and the flush that opens it."""
    lab.start_broker()
    fields_file = lab.path("fields.jsonl")
    collector = lab.start([COLLECT, lab.url("crash/#"), fields_file], traced=False)
    url = lab.url("crash/c", "?ack=end-to-end")
    os.makedirs(lab.path("spool-parent"))
    spool = lab.path("spool-parent", "spool")
    lab.folders = Folders([lab.path("spool-parent")])

    device = Device()
    capture = lab.start([SCANPIPE, "-n", "0", "--publish", url, "--spool", spool, "COM1,NUL"],
                        environment=device.environment())
    wait_for(device.claimed, 20, "the capture to claim COM1")
    fields = ["F%02d" % i + chr(ord("a") + i % 26) * 30000 for i in range(1, 41)]

    def stored():
        return contents(fields_file).count(b"\n")

    # Each acknowledged before the next, so that the first segment is all retired when the one
    # that does not fit in it comes.
    for number, field in enumerate(fields, 1):
        device.send(field.encode() + b"\r")
        wait_for(lambda: stored() >= number, 30, "field %d at the collector" % number)
        device.drain()
        if number == 34:
            # The run has read the collector's acknowledgement of the last one (ids end "/SEQ").
            wait_for(lambda: b"/34\n" in lab.received(0), 30, "the acknowledgement of field 34 at the capture")
    if Lab.stop(capture) != 0:
        raise AssertionError("the capture did not end with 0")
    device.close()

    segments = sorted(n for n in os.listdir(spool) if n.endswith(".seg"))
    last = os.path.join(spool, segments[-1])
    lab.run(["truncate", "-s", "-7", last])
    status, errors = lab.run([SCANPIPE, "--flush", "--publish", url, "--spool", spool, "--timeout", "5"])
    if status != 0:
        raise AssertionError("the flush of a spool cut short ended with %s: %s" % (status, errors))
    Lab.stop(collector)
    return fields


def settle(path, quiet=0.3):
    """Until the file has not changed for `quiet` seconds."""
    last, since = None, time.monotonic()
    while time.monotonic() - since < quiet:
        now = contents(path)
        if now != last:
            last, since = now, time.monotonic()
        time.sleep(0.02)


class SpoolRecovery:
    """A state's spool opened as a run opens it: what a flush would then send, and the seq a new
    field gets (scanpipe-spool-reader)."""

    def __init__(self, lab, root):
        self.lab, self.root, self.count, self.cache = lab, root, 0, {}

    def __call__(self, tree):
        key = tree_key(tree)
        if key in self.cache:
            return self.cache[key]
        self.count += 1
        base = self.lab.path("state")
        shutil.rmtree(base, ignore_errors=True)
        write_tree(tree, {self.root: base})
        result = {"id": None, "entries": {}, "new_seq": None, "failed": None}
        ran = subprocess.run([READER, os.path.join(base, "spool")], capture_output=True, text=True)
        for line in ran.stdout.splitlines():
            word, _, rest = line.partition(" ")
            if word == "id":
                result["id"] = rest
            elif word == "entry":
                seq, _, field = rest.partition(" ")
                result["entries"][int(seq)] = bytes.fromhex(field).decode("latin-1")
            elif word == "next":
                result["new_seq"] = int(rest)
        if ran.returncode != 0:
            result["failed"] = "the spool refused after the cut: " + ran.stdout.strip()[-200:]
        self.cache[key] = result
        return result


def check_spool(lab):
    fields = spool_workload(lab)
    for call in lab.calls():
        lab.folders.feed(call)
    walk = Walk(lab.folders)
    sent, received = packets_of(lab.folders.items, "scanpipe")
    published = {}  # id -> (item, field)
    for packet in sent:
        if packet.kind == PUBLISH and not packet.topic.endswith("/ack"):
            message = field_message(packet.payload)
            if message:
                published.setdefault(message["id"], (packet.item, message["field"]))
    acked = {}
    for packet in received:
        for field_id in packet.ack_ids():
            acked.setdefault(field_id, packet.item)
    if len({i for i, (_, f) in published.items()}) < len(fields):
        raise AssertionError("the workload published %d fields of %d" % (len(published), len(fields)))
    spool_ids = {spool_id_of(i) for i in published}
    field_of_seq = {seq_of(i): f for i, (_, f) in published.items()}
    unlinked = [op for op in walk.states.ops if op.kind == "unlink" and op.args[1].endswith(".seg")]
    if not unlinked:
        raise AssertionError("the workload removed no segment: its first was not all acknowledged in time")

    recover = SpoolRecovery(lab, lab.folders.roots[0])

    def check_state(point, state, tree):
        result = recover(tree)
        if result["failed"]:
            walk.fail(point, state.label, result["failed"])
            return
        sent_by_now = {i: f for i, (item, f) in published.items() if item <= point}
        if sent_by_now and result["id"] not in spool_ids:
            walk.fail(point, state.label, "the spool's id is now %s, not the one its fields went out with" % result["id"])
        for seq, field in result["entries"].items():
            if field_of_seq.get(seq) != field:
                walk.fail(point, state.label, "seq %d would be sent with a field never taken under it (%r...)" % (
                    seq, field[:12]))
        recovered_seqs = set(result["entries"])
        for field_id in sent_by_now:
            if acked.get(field_id, point + 1) > point and seq_of(field_id) not in recovered_seqs:
                walk.fail(point, state.label, "seq %d, published and not acknowledged, is lost" % seq_of(field_id))
        highest = max((seq_of(i) for i in sent_by_now), default=0)
        if result["new_seq"] is not None and result["new_seq"] <= highest:
            walk.fail(point, state.label, "a new field got seq %d, given already (up to %d were published)" % (
                result["new_seq"], highest))

    walk.each(check_state)
    walk.durable_at_exit({"scanpipe"}, volatile={"lock"})
    return walk, "spool, %d recoveries" % recover.count


# -- the collector ---------------------------------------------------------------------------------

def collector_workload(lab):
    """A collector's first start on a new FILE: fields published one by one, a duplicate, a burst;
    then its start on the FILE it left, and more fields."""
    lab.start_broker()
    os.makedirs(lab.path("collected"))
    lab.folders = Folders([lab.path("collected")])
    fields_file = lab.path("collected", "fields.jsonl")
    messages = [{"id": "crash/COM1/%s/%d" % ("0123456789abcdef", n), "seq": n, "field": "F%d" % n} for n in range(1, 10)]

    def publish(batch, topic="crash/COM1"):
        lines = "".join(json.dumps(m) + "\n" for m in batch)
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(lab.broker_port), "-q", "1", "-t", topic, "-l"],
                       input=lines.encode(), check=True)

    def stored():
        return contents(fields_file).count(b"\n")

    for round_, (batches, total) in enumerate([([messages[0:1], messages[1:2], messages[1:2], messages[2:6]], 6),
                                               ([messages[6:7], messages[5:9]], 9)]):
        subscribed = lab.broker_log().count("SUBACK")
        collector = lab.start([COLLECT, lab.url("crash/#"), fields_file])
        wait_for(lambda: lab.broker_log().count("SUBACK") > subscribed, 20, "the collector to subscribe")
        for batch in batches:
            publish(batch)
        wait_for(lambda: stored() >= total, 20, "%d fields in FILE" % total)
        settle(fields_file)
        if Lab.stop(collector) != 0:
            raise AssertionError("the collector did not end with 0")
    return messages


class CollectorStart:
    """A state's FILE given to a collector's start (on a topic nobody publishes to), once it has
    subscribed: FILE as that start left it."""

    def __init__(self, lab, root):
        self.lab, self.root, self.cache = lab, root, {}

    def __call__(self, tree):
        key = tree_key(tree)
        if key not in self.cache:
            base = self.lab.path("state")
            shutil.rmtree(base, ignore_errors=True)
            write_tree(tree, {self.root: base})
            subscribed = self.lab.broker_log().count("SUBACK")
            path = os.path.join(base, "fields.jsonl")
            errors = open(self.lab.path("start-errors"), "wb+")
            start = self.lab.start([COLLECT, self.lab.url("nobody/#"), path], traced=False, stderr=errors)
            try:
                wait_for(lambda: self.lab.broker_log().count("SUBACK") > subscribed or start.poll() is not None, 20,
                         "a collector's start")
            finally:
                Lab.stop(start)
            errors.seek(0)
            self.cache[key] = (start.returncode, contents(path) if os.path.exists(path) else None, errors.read())
        return self.cache[key]


def check_collector(lab):
    messages = collector_workload(lab)
    for call in lab.calls():
        lab.folders.feed(call)
    walk = Walk(lab.folders)
    root = lab.folders.roots[0]
    known = {m["id"]: json.dumps(m) for m in messages}
    sent, received = packets_of(lab.folders.items, "scanpipe-collect")
    start = CollectorStart(lab, root)

    def lines_of(body):
        whole = body[: body.rfind(b"\n") + 1] if b"\n" in body else b""
        return [line for line in whole.split(b"\n") if line], body[len(whole):]

    def check_state(point, state, tree):
        body = tree[root].get("fields.jsonl")
        if body is None:
            return
        lines, partial = lines_of(body)
        ids = []
        for line in lines:
            message = field_message(line)
            if message is None or message["id"] not in known:
                walk.fail(point, state.label, "FILE holds a line that is no field published: %r" % line[:60])
                return
            ids.append(message["id"])
        if len(set(ids)) != len(ids):
            walk.fail(point, state.label, "FILE holds an id twice")
        status, after, errors = start(tree)
        if status != 0:
            walk.fail(point, state.label, "the collector's start ended with %s: %s" % (status, errors.decode()[-200:]))
        elif after != b"".join(line + b"\n" for line in lines):
            walk.fail(point, state.label, "the collector's start left FILE with %d bytes, not its %d whole lines" % (
                len(after or b""), len(lines)))

    # What a collector has acknowledged, end to end or to the broker, must be in FILE on the disk.
    by_packet = {}
    acked_end_to_end = {}
    for packet in sorted(sent + received, key=lambda p: p.item):
        if packet in received and packet.kind == PUBLISH:
            message = field_message(packet.payload)
            if message:
                by_packet[packet.packet_id] = message["id"]
            continue
        if packet not in sent:
            continue
        if packet.kind == PUBLISH:
            named = packet.ack_ids()
            for field_id in named:
                acked_end_to_end.setdefault(field_id, packet.item)
        elif packet.kind == PUBACK and packet.packet_id in by_packet:
            field_id = by_packet[packet.packet_id]
            named = [field_id]
            if acked_end_to_end.get(field_id, packet.item + 1) > packet.item:
                walk.fail(packet.item, "a kill here", "the broker had its PUBACK for %s before the publisher had "
                          "its acknowledgement: killed now, that acknowledgement never comes" % field_id)
        else:
            continue
        body = walk.states.tree(walk.states.strict(packet.item))[root].get("fields.jsonl") or b""
        on_disk = {message["id"] for message in map(field_message, lines_of(body)[0]) if message}
        for field_id in named:
            if field_id not in on_disk:
                walk.fail(packet.item, "only what was durable", "%s acknowledged while FILE on the disk lacks it" % field_id)
    if not acked_end_to_end:
        raise AssertionError("the workload's collector acknowledged nothing")
    walk.each(check_state)
    walk.durable_at_exit({"scanpipe-collect"})
    return walk, "collector, %d starts" % len(start.cache)


# -- the destination with -a -----------------------------------------------------------------------

def append_workload(lab, rotations=3, burst=1000):
    """A capture appending (-a) to a file that holds a record already; bursts of fields with the
    file moved away (rotated) and a hang-up in the middle of each."""
    os.makedirs(lab.path("out"))
    destination = lab.path("out", "SCAN.TXT")
    with open(destination, "wb") as f:
        f.write(b"OLD\r\n")
    lab.folders = Folders([lab.path("out")])
    device = Device()
    capture = lab.start([SCANPIPE, "-n", "0", "-a", "COM1,SCAN.TXT"], environment=device.environment(),
                        cwd=lab.path("out"))
    wait_for(device.claimed, 20, "the capture to claim COM1")
    records = [b"OLD", b"A1"]
    device.send(b"A1\r")
    wait_for(lambda: b"A1\r\n" in contents(destination), 20, "the first record")

    def everything():
        return b"".join(contents(lab.path("out", n)) for n in os.listdir(lab.path("out")))

    for rotation in range(1, rotations + 1):
        batch = [b"R%d-%04d" % (rotation, n) for n in range(burst)]
        records.extend(batch)
        device.send(b"".join(r + b"\r" for r in batch))
        wait_for(lambda: contents(destination).count(b"R%d-" % rotation) >= 20, 20, "the burst's first records")
        lab.rename(destination, destination + ".%d" % rotation)
        Lab.signal(capture, signal.SIGHUP)
        wait_for(lambda: batch[-1] + b"\r\n" in everything(), 30, "the burst's last record")
        device.drain()
    records.append(b"Z9")
    device.send(b"Z9\r")
    wait_for(lambda: b"Z9\r\n" in contents(destination), 20, "the last record")
    if Lab.stop(capture) != 0:
        raise AssertionError("the capture did not end with 0")
    device.close()
    return records


def check_append(lab):
    records = append_workload(lab)
    known = set(records)
    for call in lab.calls():
        lab.folders.feed(call)
    walk = Walk(lab.folders)
    root = lab.folders.roots[0]
    # Each record is durable before the next field is awaited: the records synced by the time the
    # capture next reads its line, by the index of that read.
    committed_at, written, synced = {}, {}, set()
    for item in lab.folders.items:
        if item.call.run != 0:
            continue
        if item.kind == "data":
            written.setdefault(item.args[0], []).extend(line for line in item.args[2].split(b"\r\n") if line in known)
        elif item.kind == "sync" and item.args[0] in written:
            synced.update(written[item.args[0]])
        elif item.kind == "input":
            committed_at[item.index] = set(synced)
    committed = set()
    checks = {"points": 0}

    def check_state(point, state, tree):
        for index in [i for i in committed_at if i <= point]:
            committed.update(committed_at.pop(index))
        lines = []
        for name, body in tree[root].items():
            if body is not None:
                lines.extend(body.split(b"\r\n")[:-1])
        whole = set()
        for line in lines:
            if b"\0" in line:
                continue  # what a cut leaves of writes never synced: the next -a run keeps it apart
            if line not in known:
                walk.fail(point, state.label, "a line that is no record: %r" % line[:40])
                return
            if line in whole:
                walk.fail(point, state.label, "the record %r is there twice" % line)
            whole.add(line)
        lost = committed - whole
        if lost:
            walk.fail(point, state.label, "%d records made durable are gone (%r...)" % (len(lost), sorted(lost)[0]))

    def check_point(point):
        # Each sync of the destination comes after a whole record: what it makes durable ends a line.
        item = lab.folders.items[point]
        if item.kind == "sync" and item.args[0] in written:
            checks["points"] += 1
            _, files = walk.states.build(walk.states.whole(point))
            if files[item.args[0]] and not files[item.args[0]].endswith(b"\r\n"):
                walk.fail(point, "all done", "a sync made part of a record durable")

    walk.each(check_state, check_point)
    walk.durable_at_exit({"scanpipe"})
    if not committed:
        raise AssertionError("the capture was never seen reading its line after a sync")
    return walk, "-a destination, %d syncs, %d records promised" % (checks["points"], len(committed))


# -- main -----------------------------------------------------------------------------------------

CHECKS = {"spool": check_spool, "collector": check_collector, "append": check_append}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CHECKS:
        print("usage: crash_check.py " + "|".join(CHECKS), file=sys.stderr)
        return 2
    try:
        lab = Lab()
    except Skip as why:
        print("SKIPPED: " + str(why))
        return 77
    try:
        walk, what = CHECKS[sys.argv[1]](lab)
    finally:
        lab.close()
    shown = set()
    for failure in walk.failures:
        if failure.text not in shown and len(shown) < 12:  # one line for each kind of failure
            shown.add(failure.text)
            print("FAILED " + str(failure))
    print(walk.summary(what))
    return 0 if not walk.failures else 1


if __name__ == "__main__":
    sys.exit(main())
