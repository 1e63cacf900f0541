"""The comparison's SynthDef and OSC score writers: their bytes, and what the installed scsynth
makes of them (skipped where it is not installed)."""
import array
import os
import shutil
import struct
import subprocess
import sys

import pytest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import compare  # noqa: E402
from scsynth import nrt, score, synthdefs  # noqa: E402

RATE = 48000
SCSYNTH = shutil.which("scsynth")
needs_server = pytest.mark.skipif(SCSYNTH is None, reason="scsynth is not installed")


def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def test_synthdef_file_layout():
    """A parameter, a sine at audio rate times a constant, and an output, spelled out field by
    field."""
    g = synthdefs.Graph("tone", [("freq", 440.0)])
    sine = g.ar("SinOsc", g["freq"], 0.0)
    g.out(0.0, g.mul(sine, 0.5))
    want = (b"SCgf" + be("ih", 2, 1)
            + b"\x04tone"
            + be("i2f", 2, 0.0, 0.5)                           # constants
            + be("if", 1, 440.0)                               # initial parameter values
            + be("i", 1) + b"\x04freq" + be("i", 0)            # parameter names
            + be("i", 4)
            + b"\x07Control" + be("biih", 1, 0, 1, 0) + b"\x01"
            + b"\x06SinOsc" + be("biih", 2, 2, 1, 0) + be("4i", 0, 0, -1, 0) + b"\x02"
            + b"\x0cBinaryOpUGen" + be("biih", 2, 2, 1, synthdefs.OP_MUL)
            + be("4i", 1, 0, -1, 1) + b"\x02"
            + b"\x03Out" + be("biih", 2, 2, 0, 0) + be("4i", -1, 0, 2, 0)
            + be("h", 0))                                      # no variants
    assert synthdefs.synthdef_file([g]) == want


@pytest.mark.parametrize("args, tail", [
    ((), b",\0\0\0"),
    ((1000, "gate", 0.0), b",isf\0\0\0\0" + be("i", 1000) + b"gate\0\0\0\0" + be("f", 0.0)),
    ((b"abc",), b",b\0\0" + be("i", 3) + b"abc\0"),
    ((b"abcd",), b",b\0\0" + be("i", 4) + b"abcd"),
    ((b"abcde",), b",b\0\0" + be("i", 5) + b"abcde\0\0\0"),
])
def test_osc_message_layout(args, tail):
    """Strings end in at least one zero, blobs in none unless padding needs it; both are
    padded to four bytes."""
    assert score.message("/x_y", *args) == b"/x_y\0\0\0\0" + tail


# ---------------------------------------------------------------- with the server

def render(directory, sc, seconds, block=32):
    """Renders the score; returns (samples of the left channel, the server's log)."""
    path, out = os.path.join(directory, "s.osc"), os.path.join(directory, "s.wav")
    nrt.write_score(sc, seconds, RATE, path)
    result = subprocess.run(nrt.argv(SCSYNTH, path, out, RATE, block), capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    compare.plain_wav_copy(out, out + ".plain")
    with open(out + ".plain", "rb") as f:
        samples = array.array("f", f.read()[44:])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples[0::2], result.stdout + result.stderr


def one_note(directory, graph, start, stop, seconds, block=32, **controls):
    sc = score.Score()
    sc.load([graph])
    sc.note(graph.name, start, stop, **controls)
    return render(directory, sc, seconds, block)


def rms(samples):
    return (sum(x * x for x in samples) / len(samples)) ** 0.5


def period(samples, shortest, longest):
    """The lag, in frames, at which the samples best match themselves (the correlation is
    normalised, so that a decaying sound does not favour the shorter lags)."""
    n = len(samples) - longest

    def match(lag):
        ahead = samples[lag:lag + n]
        return sum(a * b for a, b in zip(samples, ahead)) / (rms(samples[:n]) * rms(ahead))

    return max(range(shortest, longest + 1), key=match)


@needs_server
@pytest.mark.parametrize("make", [synthdefs.saw_moogff, synthdefs.supersaw_rlpf,
                                  synthdefs.fm_feedback])
def test_a_note_starts_on_its_frame_plays_its_pitch_and_ends_with_its_release(make, tmp_path):
    start, stop = 0.25, 0.5                            # frames 12000 and 24000, on blocks
    left, log = one_note(str(tmp_path), make(), start, stop, 0.75, freq=220.0, amp=1.0)
    assert nrt.errors(log) == []
    assert len(left) == 0.75 * RATE
    sounding = [i for i, x in enumerate(left) if x != 0]
    assert sounding[0] in (12000, 12001)               # a sine's first sample is 0
    release_end = 24000 + 0.04 * RATE                  # then the node is freed
    assert release_end - 32 <= sounding[-1] < release_end
    assert period(left[14000:16000], 150, 300) == pytest.approx(RATE / 220, abs=1)
    quieter, _ = one_note(str(tmp_path), make(), start, stop, 0.75, freq=220.0, amp=0.5)
    assert rms(quieter) / rms(left) == pytest.approx(0.5, rel=1e-4)


@needs_server
@pytest.mark.parametrize("make, seconds", [(synthdefs.kick, 0.6), (synthdefs.snare, 0.45),
                                           (synthdefs.hat, 0.09)])
def test_a_drum_hit_sounds_until_its_length_and_frees_itself(make, seconds, tmp_path):
    left, log = one_note(str(tmp_path), make(), 0.0, None, 1.0, block=40, note=36.0, amp=1.0)
    assert nrt.errors(log) == []
    end = round(seconds * RATE)
    assert rms(left[:end]) > 0.01
    assert not any(left[end + 40:])


@needs_server
def test_the_kick_lands_on_its_note_and_follows_its_level(tmp_path):
    """After its pitch fall the kick sits 30 * e^-5.175 semitones above note 36 (65.4 Hz)."""
    left, _ = one_note(str(tmp_path), synthdefs.kick(), 0.0, None, 0.5, block=40, note=36.0,
                       amp=1.0)
    hz = nrt.midicps(36 + 30 * synthdefs.PITCH_FALL)
    assert period(left[4800:9600], 600, 900) == pytest.approx(RATE / hz, abs=1)
    quieter, _ = one_note(str(tmp_path), synthdefs.kick(), 0.0, None, 0.5, block=40,
                          note=36.0, amp=0.25)
    assert rms(quieter) / rms(left) == pytest.approx(0.25, rel=1e-4)


@needs_server
def test_the_probe_names_the_ugens_the_server_lacks(tmp_path):
    bogus = synthdefs.Graph("bogus", [("freq", 1.0)])
    tone = bogus.ar("NoSuchUGen", bogus["freq"])
    bogus.out(0.0, tone, tone)
    graphs = [synthdefs.saw_moogff(), bogus, synthdefs.hat()]
    assert nrt.probe_ugens(SCSYNTH, graphs, RATE) == ({"NoSuchUGen"}, None)
    # A render that uses it anyway exits with status 0: its log tells.
    _, log = one_note(str(tmp_path), bogus, 0.0, 0.1, 0.2)
    assert any("not installed" in line for line in nrt.errors(log))
