"""SynthDefs for the scsynth rows of the comparison, written straight into the server's binary
SynthDef file format (version 2), so that no language client is needed.

A SynthDef is a named graph of unit generators (UGens) in the order the server runs them.
Every UGen input is either a constant of the SynthDef or one output of an earlier UGen. The
file, all numbers big-endian:

  file       "SCgf", int32 version 2, int16 count of SynthDefs, the SynthDefs
  SynthDef   pstring name,
             int32 K, K x float32 constants,
             int32 P, P x float32 initial parameter values,
             int32 N, N x (pstring parameter name, int32 its index among the P values),
             int32 U, U x UGen,
             int16 V variants (none here)
  UGen       pstring class name, int8 rate, int32 inputs I, int32 outputs O,
             int16 special index (the operator of an operator UGen, else 0),
             I x (int32 UGen index or -1 for a constant, int32 output or constant index),
             O x int8 rate
  pstring    uint8 length, then that many bytes

Rates: 0 scalar (once, at the start), 1 control (once a block), 2 audio (every sample). The
parameters come from a Control UGen at control rate whose outputs are the P values; a node
started with /s_new or changed with /n_set sets them by name.
"""
import math
import struct

SCALAR, CONTROL, AUDIO = 0, 1, 2

# Operator numbers (the special index) of BinaryOpUGen and UnaryOpUGen.
OP_ADD, OP_MUL = 0, 2
OP_MIDICPS = 17

# EnvGen's envelope: doneAction 2 frees the node when the envelope ends; shape numbers of a
# segment.
FREE_SELF = 2
SHAPE_EXP, SHAPE_CURVE = 2, 5
NO_NODE = -99  # no release or loop node


class Output:
    """One output of a UGen in a graph: what another UGen's input names."""

    def __init__(self, ugen, index, rate):
        self.ugen = ugen
        self.index = index
        self.rate = rate


class UGen:
    def __init__(self, name, rate, inputs, outputs, special):
        self.name = name
        self.rate = rate
        self.inputs = inputs    # numbers (constants) and Outputs
        self.outputs = outputs  # count
        self.special = special


class Graph:
    """A SynthDef under construction. Each call appends a UGen, so a graph is written in the
    order it runs: inputs before the UGens that read them."""

    def __init__(self, name, params):
        """params: (name, initial value) pairs, read by one Control UGen at control rate."""
        self.name = name
        self.params = list(params)
        self.ugens = []
        self.constants = []
        self.controls = {}
        if self.params:
            outs = self.ugen("Control", CONTROL, [], outputs=len(self.params))
            outs = outs if isinstance(outs, list) else [outs]
            self.controls = {name: out for (name, _), out in zip(self.params, outs)}

    def __getitem__(self, param):
        return self.controls[param]

    def ugen(self, name, rate, inputs, outputs=1, special=0):
        """Appends a UGen; returns its Output, a list of them when it has several, or None."""
        for value in inputs:
            if isinstance(value, Output):
                if value.ugen not in self.ugens:
                    raise ValueError(f"{name} reads a UGen of another graph")
            elif float(value) not in self.constants:
                self.constants.append(float(value))
        unit = UGen(name, rate, list(inputs), outputs, special)
        self.ugens.append(unit)
        outs = [Output(unit, i, rate) for i in range(outputs)]
        return outs[0] if outputs == 1 else (outs or None)

    # Shorthands for the UGens the rows use; inputs in the server's order.

    def ar(self, name, *inputs):
        return self.ugen(name, AUDIO, inputs)

    def binary(self, op, a, b):
        """An operator UGen runs at the faster rate of its inputs."""
        return self.ugen("BinaryOpUGen", max(rate_of(a), rate_of(b)), [a, b], special=op)

    def mul(self, a, b):
        if not isinstance(a, Output) and not isinstance(b, Output):
            return float(a) * float(b)  # two constants make a constant, not a UGen
        return self.binary(OP_MUL, a, b)

    def add(self, a, b):
        if not isinstance(a, Output) and not isinstance(b, Output):
            return float(a) + float(b)
        return self.binary(OP_ADD, a, b)

    def mul_add(self, x, mul, add):
        """x * mul + add in one UGen."""
        return self.ugen("MulAdd", max(map(rate_of, (x, mul, add))), [x, mul, add])

    def midicps(self, note):
        return self.ugen("UnaryOpUGen", rate_of(note), [note], special=OP_MIDICPS)

    def out(self, bus, *channels):
        self.ugen("Out", AUDIO, [bus, *channels], outputs=0)

    def encode(self):
        def ref(value):
            if isinstance(value, Output):
                return struct.pack(">ii", self.ugens.index(value.ugen), value.index)
            return struct.pack(">ii", -1, self.constants.index(float(value)))

        data = pstring(self.name)
        data += struct.pack(f">i{len(self.constants)}f", len(self.constants), *self.constants)
        data += struct.pack(f">i{len(self.params)}f", len(self.params),
                            *(value for _, value in self.params))
        data += struct.pack(">i", len(self.params))
        for index, (name, _) in enumerate(self.params):
            data += pstring(name) + struct.pack(">i", index)
        data += struct.pack(">i", len(self.ugens))
        for unit in self.ugens:
            data += pstring(unit.name)
            data += struct.pack(">biih", unit.rate, len(unit.inputs), unit.outputs, unit.special)
            data += b"".join(ref(value) for value in unit.inputs)
            data += bytes([unit.rate]) * unit.outputs
        return data + struct.pack(">h", 0)

    def ugen_names(self):
        return {unit.name for unit in self.ugens}


def rate_of(value):
    return value.rate if isinstance(value, Output) else SCALAR


def pstring(text):
    raw = text.encode("ascii")
    if len(raw) > 255:
        raise ValueError(f"name longer than 255 bytes: {text}")
    return bytes([len(raw)]) + raw


def synthdef_file(graphs):
    """The bytes of a SynthDef file holding the graphs (what /d_recv takes)."""
    return b"SCgf" + struct.pack(">ih", 2, len(graphs)) + b"".join(g.encode() for g in graphs)


# ---------------------------------------------------------------- envelopes

def adsr(attack, decay, sustain, release, curve=-4.0):
    """EnvGen's envelope inputs for attack, decay, then sustain until the gate closes, then
    release: initial level, stage count, release node, loop node, then per stage its level,
    time, shape and curvature."""
    stages = [(1.0, attack), (sustain, decay), (0.0, release)]
    data = [0.0, len(stages), 2, NO_NODE]
    for level, time in stages:
        data += [level, time, SHAPE_CURVE, curve]
    return data


def exp_segment(start, end, seconds):
    """One exponential stage from start to end (neither zero), then holding end."""
    return [start, 1, NO_NODE, NO_NODE, end, seconds, SHAPE_EXP, 0.0]


def env_gen(graph, rate, envelope, gate=1.0, level_scale=1.0, done_action=0):
    """EnvGen's inputs: gate, level scale, level bias, time scale, done action, envelope."""
    return graph.ugen("EnvGen", rate, [gate, level_scale, 0.0, 1.0, done_action, *envelope])


# ---------------------------------------------------------------- the rows' graphs
#
# The same sounds as the Csound orchestras in ../csound/, with a note's velocity as its level
# (amp), set by the score, and the same filter settings. One node per note: for the chords the
# score opens it with /s_new and closes its gate with /n_set, and the end of the engine's
# default amplitude envelope (1 ms, 92 ms, 80 %, 40 ms, at audio rate) frees it; a drum hit
# frees itself at the end of its decay.

NOTE_PARAMS = [("freq", 440.0), ("amp", 1.0), ("gate", 1.0)]
NOTE_ENVELOPE = adsr(0.001, 0.092, 0.8, 0.04)


def note_envelope(graph, level=None):
    """The note's envelope at its level (amp unless given)."""
    level = graph["amp"] if level is None else level
    return env_gen(graph, AUDIO, NOTE_ENVELOPE, gate=graph["gate"], level_scale=level,
                   done_action=FREE_SELF)


def saw_moogff():
    """W1: a band-limited saw through the four-pole ladder at 1200 Hz; its gain runs 0..4
    (self-oscillation at 4): 60 % resonance is 2.4. Its pass band is 1 / (1 + gain) of its
    input (-10.6 dB here), engine-render's ladder keeps its input's level: the envelope's
    level makes that up, at control rate."""
    gain = 0.6 * 4
    g = Graph("w1_saw_moogff", NOTE_PARAMS)
    saw = g.ar("Saw", g["freq"])
    low = g.ar("MoogFF", saw, 1200.0, gain, 0.0)
    voice = g.mul(low, note_envelope(g, g.mul(g["amp"], 1 + gain)))
    g.out(0.0, voice, voice)
    return g


# Seven saws as engine-render lays them out at detune 50 % (each saw's relative offset, scaled
# by the detune curve's 0.097955; saw 3 is the centre), their pan positions, and shape 1.5's
# mix of the centre saw against the six side saws.
SUPERSAW_OFFSETS = (-0.11002313, -0.06288439, -0.01952356, 0.0, 0.01991221, 0.06216538,
                    0.10745242)
SUPERSAW_PANS = (-1.0, 2 / 3, -1 / 3, 0.0, 1 / 3, -2 / 3, 1.0)
SUPERSAW_DETUNE = 0.09795515
SUPERSAW_CENTRE = 0.9 * 0.72102
SUPERSAW_SIDE = 0.9 * 0.502012


def supersaw_gains():
    """Each saw's left and right gain: its level, panned by a sine-cosine law."""
    gains = []
    for index, pan in enumerate(SUPERSAW_PANS):
        level = SUPERSAW_CENTRE if index == 3 else SUPERSAW_SIDE
        theta = (pan + 1) * math.pi / 4
        gains.append((level * math.cos(theta), level * math.sin(theta)))
    return gains


def supersaw_rlpf():
    """W2: seven detuned saws mixed into left and right, each side through a resonant
    two-pole low-pass at 2000 Hz; rq is the damping 2 - 1.98 * 0.3 of 30 % resonance."""
    g = Graph("w2_supersaw_rlpf", NOTE_PARAMS)
    saws = [g.ar("Saw", g.mul(g["freq"], 1 + SUPERSAW_DETUNE * offset))
            for offset in SUPERSAW_OFFSETS]
    sides = []
    for side in (0, 1):
        mix = None
        for saw, gains in zip(saws, supersaw_gains()):
            mix = g.mul(saw, gains[side]) if mix is None else g.mul_add(saw, gains[side], mix)
        sides.append(g.ar("RLPF", mix, 2000.0, 2 - 1.98 * 0.3))
    env = note_envelope(g)
    g.out(0.0, g.mul(sides[0], env), g.mul(sides[1], env))
    return g


def fm_feedback():
    """W3: a sine carrier phase-modulated (index 3) by a sine at twice its frequency that
    feeds its own last output back into its phase, with the gain 3 * 0.3^2 * 0.5 of 30 %
    feedback."""
    g = Graph("w3_sinoscfb_sinosc", NOTE_PARAMS)
    modulator = g.ar("SinOscFB", g.mul(g["freq"], 2.0), 0.5 * 3 * 0.3 * 0.3)
    carrier = g.ar("SinOsc", g["freq"], g.mul(modulator, 3.0))
    voice = g.mul(carrier, note_envelope(g))
    g.out(0.0, voice, voice)
    return g


# White noise with the loudness of engine-render's noise source (RMS 0.9 / sqrt 6); the
# server's white noise is uniform in -1..1 (RMS 1 / sqrt 3).
NOISE_LEVEL = 0.9 / math.sqrt(6) * math.sqrt(3)
DRUM_PARAMS = [("note", 60.0), ("amp", 1.0)]
PITCH_FALL = math.exp(-5.175)  # engine-render's middle pitch curve over the pitch decay


def decay(graph, seconds, nepers_per_second, level=1.0, done_action=0):
    """An exponential fall from level by e^-(nepers_per_second * seconds) over the hit."""
    end = graph.mul(level, math.exp(-nepers_per_second * seconds))
    return graph.ar("XLine", level, end, seconds, done_action)


def falling_sine(graph, semitones, seconds):
    """A sine starting a quarter cycle in, semitones above the note, the offset falling
    exponentially over seconds (at control rate, as a pitch offset in Csound's drums)."""
    offset = env_gen(graph, CONTROL, exp_segment(semitones, semitones * PITCH_FALL, seconds))
    freq = graph.midicps(graph.add(graph["note"], offset))
    return graph.ar("SinOsc", freq, math.pi / 2)


def band_noise(graph, level, centre, rq):
    noise = graph.mul(graph.ar("WhiteNoise"), NOISE_LEVEL * level)
    return graph.ar("BPF", noise, centre, rq)


def kick():
    """A sine 30 semitones up falling over 35 ms, under a 300 ms amplitude decay and a 250 ms
    body decay; the hit lasts 0.6 s."""
    g = Graph("kick", DRUM_PARAMS)
    sine = falling_sine(g, 30.0, 0.035)
    env = decay(g, 0.6, 4.6 / 0.3 + 5 / 0.25, level=g["amp"], done_action=FREE_SELF)
    voice = g.mul(sine, env)
    g.out(0.0, voice, voice)
    return g


def snare():
    """A 45 % sine 12 semitones up falling over 25 ms, plus 70 % noise in a band of about
    1200 to 2400 Hz with its own 160 ms decay; 220 ms amplitude decay over 0.45 s."""
    g = Graph("snare", DRUM_PARAMS)
    sine = g.mul(falling_sine(g, 12.0, 0.025), 0.45)
    sine = g.mul(sine, decay(g, 0.45, 4.6 / 0.22 + 5 / 0.25, done_action=FREE_SELF))
    noise = band_noise(g, 0.7, 1700.0, 2400.0 / 1700.0)
    noise = g.mul(noise, decay(g, 0.45, 4.6 / 0.22 + 5.5 / 0.16))
    voice = g.mul(g.add(sine, noise), g["amp"])
    g.out(0.0, voice, voice)
    return g


def hat():
    """60 % noise through a band-pass at 8000 Hz, 30 % resonance, 45 ms decay over 90 ms."""
    g = Graph("hat", DRUM_PARAMS)
    noise = band_noise(g, 0.6, 8000.0, 2 - 1.98 * 0.3)
    env = decay(g, 0.09, 4.6 / 0.045 + 5 / 0.25, level=g["amp"], done_action=FREE_SELF)
    voice = g.mul(noise, env)
    g.out(0.0, voice, voice)
    return g
