"""The OSC score file that scsynth renders in non-realtime mode (scsynth -N).

The file is a sequence of OSC bundles, each preceded by its length as a big-endian int32. A
bundle's time tag is its time in seconds from the start of the score, as 32.32 fixed point;
the server runs a bundle's messages at the start of the block that holds that time, and the
render ends with the last bundle. An OSC message is its address, a type tag string (',' then
one letter per argument: i int32, f float32, s string, b blob) and the arguments, each string
and blob padded with zeros to a multiple of four bytes.
"""
import struct

from . import synthdefs

ROOT_GROUP = 0
ADD_TO_TAIL = 1
FIRST_NODE = 1000  # node ids the score gives its notes; the server keeps the low ones


def padded(raw):
    return raw + b"\0" * (4 - len(raw) % 4)


def osc_string(text):
    return padded(text.encode("ascii"))


def message(address, *args):
    tags, data = ",", b""
    for arg in args:
        if isinstance(arg, bool):
            raise TypeError("no booleans in these messages")
        if isinstance(arg, int):
            tags, data = tags + "i", data + struct.pack(">i", arg)
        elif isinstance(arg, float):
            tags, data = tags + "f", data + struct.pack(">f", arg)
        elif isinstance(arg, str):
            tags, data = tags + "s", data + osc_string(arg)
        elif isinstance(arg, bytes):
            body = struct.pack(">i", len(arg)) + arg
            tags, data = tags + "b", data + body + b"\0" * (-len(body) % 4)
        else:
            raise TypeError(f"no OSC type for {arg!r}")
    return osc_string(address) + osc_string(tags) + data


def bundle(seconds, messages):
    tag = struct.pack(">Q", round(seconds * 2 ** 32))
    body = b"".join(struct.pack(">i", len(m)) + m for m in messages)
    return b"#bundle\0" + tag + body


class Score:
    """Messages gathered by time; written in time order, one bundle per time."""

    def __init__(self):
        self.at = {}
        self.next_node = FIRST_NODE

    def add(self, seconds, msg):
        self.at.setdefault(seconds, []).append(msg)

    def load(self, graphs):
        self.add(0.0, message("/d_recv", synthdefs.synthdef_file(graphs)))

    def note(self, name, start, stop, **controls):
        """A node of SynthDef name from start; at stop its gate closes (None: it frees
        itself)."""
        node = self.next_node
        self.next_node += 1
        args = [arg for key, value in controls.items() for arg in (key, float(value))]
        self.add(start, message("/s_new", name, node, ADD_TO_TAIL, ROOT_GROUP, *args))
        if stop is not None:
            self.add(stop, message("/n_set", node, "gate", 0.0))

    def end(self, seconds):
        """Ends the render with the block that holds seconds: drops the commands from then
        on and puts a message that does nothing there."""
        self.at = {t: messages for t, messages in self.at.items() if t < seconds}
        self.add(seconds, message("/c_set", 0, 0.0))

    def encode(self):
        data = b""
        for seconds in sorted(self.at):
            packet = bundle(seconds, self.at[seconds])
            data += struct.pack(">i", len(packet)) + packet
        return data
