"""MQTT 3.1.1 packets out of the bytes a connection carried, each with the item it completed in."""

import json

PUBLISH, PUBACK = 3, 4


class Packet:
    def __init__(self, kind, flags, body, item):
        self.kind, self.flags, self.item = kind, flags, item
        self.topic, self.packet_id, self.payload = None, None, b""
        if kind == PUBLISH:
            length = int.from_bytes(body[:2], "big")
            self.topic = body[2:2 + length].decode("utf-8", "replace")
            rest = body[2 + length:]
            if (flags >> 1) & 3:
                self.packet_id, rest = int.from_bytes(rest[:2], "big"), rest[2:]
            self.payload = rest
        elif kind == PUBACK:
            self.packet_id = int.from_bytes(body[:2], "big")

    def field_id(self):
        """The "id" of a field message, or None."""
        try:
            message = json.loads(self.payload.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return message.get("id") if isinstance(message, dict) else None

    def ack_ids(self):
        """The ids an acknowledgement (a PUBLISH to scanpipe-ack/SPOOLID) names, one a line; a
        collector's announcement (scanpipe-ack/collector...) names none."""
        levels = (self.topic or "").split("/")
        if self.kind != PUBLISH or len(levels) != 2 or levels[0] != "scanpipe-ack" or levels[1] == "collector":
            return []
        return [line for line in self.payload.decode("utf-8", "replace").split("\n") if line]


class Stream:
    def __init__(self):
        self.buffer = b""

    def feed(self, data, item):
        self.buffer += data
        packets = []
        while len(self.buffer) >= 2:
            length, shift, at = 0, 0, 1
            while True:
                if at >= len(self.buffer):
                    return packets
                byte = self.buffer[at]
                length |= (byte & 0x7F) << shift
                shift += 7
                at += 1
                if not byte & 0x80:
                    break
            if len(self.buffer) < at + length:
                return packets
            first = self.buffer[0]
            packets.append(Packet(first >> 4, first & 0x0F, self.buffer[at:at + length], item))
            self.buffer = self.buffer[at + length:]
        return packets


def packets_of(events, program):
    """(sent, received) packets of every connection of `program`, each list in order."""
    streams, sent, received = {}, [], []
    for event in events:
        if event.kind not in ("send", "receive") or event.details["program"] != program:
            continue
        key = (event.details["connection"], event.kind)
        stream = streams.setdefault(key, Stream())
        (sent if event.kind == "send" else received).extend(stream.feed(event.details["data"], event.index))
    return sent, received
