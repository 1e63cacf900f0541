"""Running scsynth in non-realtime mode for the comparison: the workloads' scores, the command
line, the check that the server has every UGen a row uses, and the errors in its log.

In non-realtime mode scsynth reads its commands from a score file instead of the network,
opens no audio device and runs its graph in one thread, as fast as it can, into a sound file.
It exits with status 0 even when a command fails, and says so only in what it prints, so the
comparison reads that.
"""
import os
import re
import subprocess
import tempfile

from . import score, synthdefs

# Render settings: bench.py's rate, stereo out, no inputs.
OUT_CHANNELS = 2


def midicps(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def velocity_level(velocity):
    """Csound's and engine-render's 40 % velocity depth."""
    return 0.6 + 0.4 * velocity / 127


def chord_score(notes, graphs, seconds_per_beat):
    """One node of the row's only SynthDef per note, its gate closed at the note's end."""
    (graph,) = graphs
    sc = score.Score()
    sc.load(graphs)
    for note in notes:
        start = note["start"] * seconds_per_beat
        stop = (note["start"] + note["duration"]) * seconds_per_beat
        sc.note(graph.name, start, stop, freq=midicps(note["pitch"]),
                amp=velocity_level(note["vel"]))
    return sc


def drum_score(hits, graphs, seconds_per_beat, pitches):
    """One node per hit, of the SynthDef named after its drum (kick, snare, hat); each frees
    itself at the end of its decay. hits: (drum, beat, velocity)."""
    sc = score.Score()
    sc.load(graphs)
    for drum, beat, velocity in hits:
        sc.note(drum, beat * seconds_per_beat, None, note=float(pitches[drum]),
                amp=velocity_level(velocity))
    return sc


def write_score(sc, seconds, rate, path):
    """The score ends one frame before seconds, so the server's last block, the one holding
    that frame, ends at seconds when the block size divides it (the gates of the last notes,
    which would close at seconds, stay open, as in engine-render's render of the job)."""
    sc.end(seconds - 1 / rate)
    with open(path, "wb") as f:
        f.write(sc.encode())


def argv(scsynth, score_path, out, rate, block):
    # -N score, no input file (_), 32-bit float WAV; -D 0: no SynthDefs from the user's
    # folder (the score sends its own); -z: the block of control-rate UGens.
    return [scsynth, "-D", "0", "-i", "0", "-o", str(OUT_CHANNELS), "-z", str(block),
            "-N", score_path, "_", out, str(rate), "WAV", "float"]


def with_messages_in_log(command):
    """The command with its standard output sent to its standard error: the server prints
    its messages on standard output, which the benchmark's runner discards."""
    return ["/bin/sh", "-c", 'exec "$@" 1>&2', "sh"] + command


MISSING_UGEN = re.compile(r"UGen '([^']+)' not installed")
ERROR_LINE = re.compile(r"^(exception|\*\*\* ERROR|FAILURE)", re.MULTILINE)


def missing_ugens(text):
    return set(MISSING_UGEN.findall(text))


def errors(text):
    """The lines of the server's log that report a failed command."""
    return [line.strip() for line in text.splitlines() if ERROR_LINE.match(line)]


def version(scsynth):
    try:
        result = subprocess.run([scsynth, "-v"], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    words = (result.stdout + result.stderr).split()
    return " ".join(words[:2]) if words else "unknown"


def probe_ugens(scsynth, graphs, rate):
    """UGen names of the graphs that the installed server lacks, from a short render that
    loads each graph on its own. Returns (names, problem); problem is None when the server
    ran."""
    with tempfile.TemporaryDirectory(prefix="engine-render-scsynth-probe-") as directory:
        sc = score.Score()
        for graph in graphs:
            sc.add(0.0, score.message("/d_recv", synthdefs.synthdef_file([graph])))
        path = os.path.join(directory, "probe.osc")
        write_score(sc, 0.01, rate, path)
        command = argv(scsynth, path, os.path.join(directory, "probe.wav"), rate, 64)
        try:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                    text=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as error:
            return set(), f"scsynth did not run: {error}"
        text = result.stdout + result.stderr
        if result.returncode != 0:
            last = (text.strip().splitlines() or ["no message"])[-1]
            return set(), f"scsynth exited with status {result.returncode}: {last}"
        return missing_ugens(text), None
