#!/usr/bin/env python3
"""Renders workloads W1-W4 with engine-render and, side by side in the same run, with Csound
using its closest built-in opcodes (orchestras in bench/csound/, scores generated here from the
same notes as the engine's jobs) and with scsynth in non-realtime mode (SynthDefs and OSC
scores written here, see bench/scsynth/), and prints for every row the median wall time, times
faster than real time, peak memory and the ratio of engine-render's time to the row's.

  python3 bench/compare.py [--binary build/engine-render] [--runs 5] [--seconds 60]
                           [--core 0] [--only W1 ...] [--without-opcode NAME ...]
  (the same as python3 bench/bench.py --compare ...)

Every run is a child process pinned to one core. Per workload every row renders once as a
warm-up, whose output is checked (engine-render: it renders, full length; Csound and scsynth:
no errors, not silent, finite, level near engine-render's); then the timed runs go round the
rows in turn, so that a change in the machine's load falls on all rows alike. Csound and
scsynth are installed with apt-get when they are missing and this user is root; without one,
its rows are left out.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from workloads import BPM, DRUM_PITCH, RATE, chord_notes, drum_hits, job_file  # noqa: E402
from workloads import WORKLOADS as STANDARD_WORKLOADS  # noqa: E402
from machine import cpu_model, load_average  # noqa: E402
from runner import Runner  # noqa: E402
from scsynth import nrt, synthdefs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ORC_DIR = os.path.join(HERE, "csound")
WAVSTAT = os.path.join(HERE, "..", "tools", "wavstat.py")

# Instrument numbers of the drum orchestra.
DRUM_INSTR = {"kick": 1, "snare": 2, "hat": 3}

# A render whose RMS level is further than this from engine-render's is reported as not the
# same sound.
LEVEL_TOLERANCE_DB = 10.0
SILENT_RMS = 1e-4


class Row:
    """One Csound rendering of a workload."""

    def __init__(self, label, orc, needs, substitutes=None, reference=False):
        self.label = label
        self.orc = orc
        self.needs = needs                    # opcodes the orchestra calls
        self.substitutes = substitutes or {}  # opcode -> (stand-in opcode, macro selecting it)
        self.reference = reference            # shown for reference, not a matched row


class ScsynthRow:
    """One scsynth rendering of a workload."""

    def __init__(self, label, graphs, score, block):
        self.label = label
        self.graphs = graphs                  # functions making the row's SynthDef graphs
        self.score = score                    # (beats, graphs) -> nrt score
        self.block = block                    # the server's block, in frames


class Workload:
    def __init__(self, key, engine_name, title, score, rows, scsynth_rows):
        self.key = key
        self.engine_name = engine_name        # workload of bench.py rendered by engine-render
        self.title = title
        self.score = score                    # beats -> Csound score statements
        self.rows = rows
        self.scsynth_rows = scsynth_rows


def chord_score(beats):
    return [f"i 1 {n['start']} {n['duration']} {n['pitch']} {n['vel']}"
            for n in chord_notes(beats)]


def drum_score(beats):
    return [f"i {DRUM_INSTR[drum]} {beat} 0.25 {DRUM_PITCH[drum]} {vel}"
            for drum, beat, vel in drum_hits(beats)]


SECONDS_PER_BEAT = 60 / BPM


def scsynth_chords(beats, graphs):
    return nrt.chord_score(chord_notes(beats), graphs, SECONDS_PER_BEAT)


def scsynth_drums(beats, graphs):
    return nrt.drum_score(drum_hits(beats), graphs, SECONDS_PER_BEAT, DRUM_PITCH)


# The server's block: 32 frames, engine-render's control block, on which every chord starts
# (12000 frames apart); the drums' sixteenth notes are 6000 frames apart, which 32 does not
# divide: 40, as in the Csound drums, starts every hit on its own frame.
CHORD_BLOCK, DRUM_BLOCK = 32, 40


ENVELOPE = ("madsr",)
WORKLOADS = [
    Workload("W1", "saw-ladder", "saw (OSC, shape 2) through LADDER 1200 Hz, 60 % resonance",
             chord_score, [
                 Row("csound vco2 -> zdf_ladder", "w1_zdf_ladder.orc",
                     ENVELOPE + ("vco2", "zdf_ladder")),
                 Row("csound vco2 -> moogladder", "w1_moogladder.orc",
                     ENVELOPE + ("vco2", "moogladder")),
             ], [
                 ScsynthRow("scsynth Saw -> MoogFF", [synthdefs.saw_moogff], scsynth_chords,
                            CHORD_BLOCK),
             ]),
    Workload("W2", "supersaw-svf", "SUPERSAW (detune 50 %, shape 1.5, spread 100 %) through "
             "SVF LP 2000 Hz, 30 % resonance", chord_score, [
                 Row("csound 7 x vco2 -> zdf_2pole", "w2_vco2_zdf_2pole.orc",
                     ENVELOPE + ("vco2", "zdf_2pole", "fillarray"),
                     substitutes={"zdf_2pole": ("statevar", "NO_ZDF_2POLE")}),
             ], [
                 ScsynthRow("scsynth 7 Saw -> RLPF per side", [synthdefs.supersaw_rlpf],
                            scsynth_chords, CHORD_BLOCK),
             ]),
    Workload("W3", "fm", "FM ratio 2, index 3, feedback (width) 30 %, filter OFF", chord_score, [
        Row("csound feedback PM, sin()", "w3_feedback_pm_sin.orc",
            ENVELOPE + ("setksmps", "frac")),
        Row("csound feedback PM, tablei", "w3_feedback_pm_table.orc",
            ENVELOPE + ("setksmps", "frac", "tablei", "ftgen")),
        Row("csound foscili (reference)", "w3_foscili.orc", ENVELOPE + ("foscili",),
            reference=True),
    ], [
        ScsynthRow("scsynth SinOscFB -> SinOsc", [synthdefs.fm_feedback], scsynth_chords,
                   CHORD_BLOCK),
    ]),
    Workload("W4", "drums", "drum pattern in DRUM mode, sixteenth notes", drum_score, [
        Row("csound oscili, noise, butbp", "w4_drums.orc",
            ("oscili", "noise", "butbp", "expon", "ftgen"),
            substitutes={"butbp": ("reson", "NO_BUTBP")}),
    ], [
        ScsynthRow("scsynth SinOsc, WhiteNoise, BPF",
                   [synthdefs.kick, synthdefs.snare, synthdefs.hat], scsynth_drums, DRUM_BLOCK),
    ]),
]


# ---------------------------------------------------------------- peers' set-up

def install_package(command, package):
    """Path of the command, installing its Debian package when it is missing.
    Returns (path or None, message or None)."""
    path = shutil.which(command)
    if path:
        return path, None
    if not hasattr(os, "geteuid") or os.geteuid() != 0 or not shutil.which("apt-get"):
        return None, f"{command} is not installed, and installing it needs root and apt-get"
    print(f"{command} is not installed: apt-get install -y --no-install-recommends {package} ...",
          flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends", package]
    result = None
    for attempt in range(2):
        if attempt == 1:  # the package lists may be missing or stale
            subprocess.run(["apt-get", "update"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = subprocess.run(install, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        path = shutil.which(command)
        if result.returncode == 0 and path:
            return path, None
    last = (result.stderr.strip().splitlines() or ["no message"])[-1]
    return None, f"apt-get install {package} failed: {last}"


def csound_version(csound):
    try:
        result = subprocess.run([csound, "--version"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "unknown (csound --version did not return)"
    for line in (result.stderr + result.stdout).splitlines():
        if "Csound version" in line:
            return line.strip("- \t")
    return "unknown"


def csound_opcodes(csound):
    """Names of the opcodes the installed Csound offers."""
    try:
        result = subprocess.run([csound, "-z1"], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return set()
    names = set()
    for line in (result.stdout + result.stderr).splitlines():
        parts = line.split()
        if parts and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.]*", parts[0]):
            names.add(parts[0])
    return names


def plan_row(row, opcodes):
    """(label, macros to define, notes) for the row; macros is None when it cannot run."""
    label, macros, notes = row.label, [], []
    for opcode in row.needs:
        if opcode in opcodes:
            continue
        stand_in, macro = row.substitutes.get(opcode, (None, None))
        if stand_in and stand_in in opcodes:
            macros.append(macro)
            label = label.replace(opcode, stand_in)
            notes.append(f"{opcode} is missing in this Csound: '{label}' uses {stand_in}")
        else:
            notes.append(f"{opcode} is missing in this Csound: row '{row.label}' skipped")
            return label, None, notes
    return label, macros, notes


def csound_argv(csound, orc, score, out, macros):
    # -W -f: 32-bit float WAV; -d, --nodisplays, -m0: no graphs, no messages; --nopeaks: no
    # PEAK chunk. Output goes to a file, so no real-time audio is opened.
    argv = [csound, "-d", "--nodisplays", "-m0", "--nopeaks", "-W", "-f", "-o", out]
    argv += [f"--omacro:{macro}=1" for macro in macros]
    return argv + [orc, score]


# ---------------------------------------------------------------- output checks

def plain_wav_copy(path, copy):
    """Copies a float stereo WAV file with its data chunk right after a 44-byte header, the
    form wavstat.py reads (Csound's writer adds a 'fact' chunk before the data)."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    body = b""
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
            break
        pos += 8 + size + (size & 1)
    header = (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE" + b"fmt " +
              struct.pack("<IHHIIHH", 16, 3, 2, RATE, RATE * 8, 8, 32) +
              b"data" + struct.pack("<I", len(body)))
    with open(copy, "wb") as f:
        f.write(header + body)


def wav_stats(paths):
    """wavstat.py's frames, peak, RMS and non-finite count for each file, in order."""
    result = subprocess.run([sys.executable, WAVSTAT] + paths, capture_output=True, text=True)
    stats = []
    for line in result.stdout.splitlines():
        found = re.search(r"frames (\d+) peak (\S+) rms (\S+) non-finite (\d+)", line)
        if found:
            stats.append({"frames": int(found[1]), "peak": float(found[2]),
                          "rms": float(found[3]), "bad": int(found[4])})
    if len(stats) != len(paths):
        sys.exit(f"wavstat.py failed: {result.stderr.strip()}")
    return stats


def level_db(rms, reference):
    if rms <= 0 or reference <= 0:
        return -math.inf
    return 20 * math.log10(rms / reference)


def check_render(stat, frames, reference_rms, tail_frames):
    """Problems of a render: wrong length, non-finite samples, silence, a level far from
    engine-render's. tail_frames: how many frames past the end a release may add."""
    problems = []
    if not frames <= stat["frames"] <= frames + tail_frames:
        problems.append(f"{stat['frames']} frames, expected {frames}")
    if stat["bad"]:
        problems.append(f"{stat['bad']} non-finite samples")
    if stat["peak"] == 0 or stat["rms"] < SILENT_RMS:
        problems.append("silent")
    elif reference_rms is not None:
        db = level_db(stat["rms"], reference_rms)
        if abs(db) > LEVEL_TOLERANCE_DB:
            problems.append(f"level {db:+.1f} dB from engine-render's")
    return problems


def error_count(log_path):
    """Csound's own count of errors, from its closing message; None when it has none."""
    with open(log_path, errors="replace") as f:
        found = re.findall(r"(\d+) errors in performance", f.read())
    return int(found[-1]) if found else None


def log_tail(log_path, lines=3):
    with open(log_path, errors="replace") as f:
        text = re.sub(r"\x1b\[[0-9;]*m", "", f.read())
    return " | ".join(line.strip() for line in text.splitlines()[-lines:])


# ---------------------------------------------------------------- machine

def engine_version(binary):
    try:
        result = subprocess.run([binary, "--version"], capture_output=True, text=True, timeout=30)
        return result.stdout.strip() or "unknown"
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"


# ---------------------------------------------------------------- the run

class Peers:
    """The peers this run can render with: None for one that is missing."""

    def __init__(self, csound, opcodes, scsynth, missing_ugens):
        self.csound = csound
        self.opcodes = opcodes                # opcodes of the installed Csound
        self.scsynth = scsynth
        self.missing_ugens = missing_ugens    # UGens the rows use that the server lacks


class Timed:
    """A row ready to run: its command, output file, and collected measurements."""

    def __init__(self, label, argv, out, log, kind, reference=False, warm_argv=None,
                 tail_frames=0):
        self.label = label
        self.argv = argv
        self.warm_argv = warm_argv or argv    # the warm-up's command, whose log is read
        self.out = out
        self.log = log
        self.kind = kind                      # "engine", "csound" or "scsynth"
        self.engine = kind == "engine"
        self.reference = reference
        self.tail_frames = tail_frames        # frames a render may run past the job's end
        self.times = []
        self.peaks = []
        self.problems = []                    # failed checks, printed under the row
        self.broken = False                   # did not render: not timed
        self.level = None


def prepare_rows(workload, directory, binary, peers, seconds):
    """The engine row and every Csound and scsynth row that can run, plus notes on rows left
    out."""
    _, _, values, notes = next(w for w in STANDARD_WORKLOADS if w[0] == workload.engine_name)
    job = job_file(directory, workload.engine_name, values, notes, seconds)
    rows = [Timed(f"engine-render {workload.engine_name}", [binary, "render", job],
                  os.path.join(directory, workload.engine_name + ".wav"),
                  os.path.join(directory, workload.engine_name + ".log"), "engine")]
    remarks = []
    if peers.csound is not None:
        remarks += prepare_csound_rows(workload, directory, peers, seconds, rows)
    if peers.scsynth is not None:
        remarks += prepare_scsynth_rows(workload, directory, peers, seconds, rows)
    return rows, remarks


def prepare_csound_rows(workload, directory, peers, seconds, rows):
    """Appends the workload's Csound rows that can run; returns notes on those left out."""
    csound, opcodes = peers.csound, peers.opcodes
    beats = seconds * BPM / 60
    remarks = []
    score = os.path.join(directory, workload.key + ".sco")
    with open(score, "w") as f:
        # The tempo statement makes the score's times beats, as in the engine's job.
        f.write(f"t 0 {BPM}\n" + "\n".join(workload.score(beats)) + "\ne\n")
    for index, row in enumerate(workload.rows):
        label, macros, row_notes = plan_row(row, opcodes)
        remarks += row_notes
        if macros is None:
            continue
        stem = os.path.join(directory, f"{workload.key}-{index}")
        argv = csound_argv(csound, os.path.join(ORC_DIR, row.orc), score, stem + ".wav", macros)
        # Csound renders until the last note's release or decay is over: up to 1 s more.
        rows.append(Timed(label, argv, stem + ".wav", stem + ".log", "csound", row.reference,
                          tail_frames=RATE))
    return remarks


def prepare_scsynth_rows(workload, directory, peers, seconds, rows):
    """Appends the workload's scsynth rows that can run; returns notes on those left out."""
    beats = seconds * BPM / 60
    remarks = []
    for index, row in enumerate(workload.scsynth_rows):
        graphs = [make() for make in row.graphs]
        missing = sorted(set().union(*(g.ugen_names() for g in graphs)) & peers.missing_ugens)
        if missing:
            remarks.append(f"UGen {', '.join(missing)} is missing in this scsynth: "
                           f"row '{row.label}' skipped")
            continue
        stem = os.path.join(directory, f"{workload.key}-scsynth-{index}")
        nrt.write_score(row.score(beats, graphs), seconds, RATE, stem + ".osc")
        argv = nrt.argv(peers.scsynth, stem + ".osc", stem + ".wav", RATE, row.block)
        # The render ends with the block that holds the job's last frame.
        rows.append(Timed(row.label, argv, stem + ".wav", stem + ".log", "scsynth",
                          warm_argv=nrt.with_messages_in_log(argv), tail_frames=row.block - 1))
    return remarks


def log_problems(row):
    """Errors a peer reported in the warm-up's log, though it exited with status 0."""
    if row.kind == "csound" and error_count(row.log) != 0:
        return [f"Csound reported errors: {log_tail(row.log)}"]
    if row.kind == "scsynth":
        with open(row.log, errors="replace") as f:
            found = nrt.errors(f.read())
        if found:
            return [f"scsynth reported errors: {' | '.join(found[:3])}"]
    return []


def warm_up_and_check(rows, runner, seconds):
    """One untimed run of each row; checks that each one rendered the intended sound."""
    frames = round(seconds * RATE)
    for row in rows:
        _, _, code = runner.run(row.warm_argv, row.log)
        if code != 0:
            row.problems.append(f"exit status {code}: {log_tail(row.log)}")
        else:
            row.problems += log_problems(row)
        row.broken = bool(row.problems)
    ran = [row for row in rows if not row.broken]
    copies = []
    for row in ran:
        copy = row.out if row.engine else row.out + ".plain.wav"
        if not row.engine:
            plain_wav_copy(row.out, copy)
        copies.append(copy)
    stats = wav_stats(copies) if copies else []
    for copy, row in zip(copies, ran):
        if copy != row.out:
            os.remove(copy)
    engine_rms = None
    for row, stat in zip(ran, stats):
        if row.engine:
            engine_rms = stat["rms"]
            row.problems += check_render(stat, frames, None, 0)
        else:
            row.problems += check_render(stat, frames, engine_rms, row.tail_frames)
            if engine_rms:
                row.level = level_db(stat["rms"], engine_rms)


def time_rows(rows, runner, runs):
    """runs timed rounds; each round runs every row once, in order."""
    for _ in range(runs):
        for row in rows:
            if row.broken:
                continue
            elapsed, peak, code = runner.run(row.argv)
            if code != 0:
                row.problems.append(f"exit status {code} in a timed run")
                row.broken = True
                continue
            row.times.append(elapsed)
            row.peaks.append(peak)


def median_or_none(row):
    return statistics.median(row.times) if row.times else None


def round_ratios(engine, row):
    """engine-render's time over the row's in each round both finished, which ran them one
    after the other: their spread shows how far the machine's noise moves the ratio."""
    return [e / r for e, r in zip(engine.times, row.times)]


def ratio_range(engine, row):
    ratios = round_ratios(engine, row)
    return f"{min(ratios):.3f}-{max(ratios):.3f}" if ratios else ""


def print_workload(workload, rows, seconds):
    print(f"\n{workload.key}  {workload.title}")
    print(f"  {'row':<32} {'median s':>9} {'x realtime':>11} {'peak MB':>8} "
          f"{'level dB':>9} {'engine/row':>11} {'rounds':>12}")
    engine_median = median_or_none(rows[0])
    for row in rows:
        median = median_or_none(row)
        if median is None:
            print(f"  {row.label:<32} not measured: {'; '.join(row.problems)}")
            continue
        level = "" if row.level is None else f"{row.level:+.1f}"
        ratio = "" if row.engine or engine_median is None else f"{engine_median / median:.3f}"
        spread = "" if row.engine else ratio_range(rows[0], row)
        print(f"  {row.label:<32} {median:9.3f} {seconds / median:11.1f} "
              f"{max(row.peaks) / 1e6:8.1f} {level:>9} {ratio:>11} {spread:>12}")
        for problem in row.problems:
            print(f"  {'':<32} CHECK: {problem}")
    sys.stdout.flush()


def summary_line(workload, rows):
    """engine-render against the fastest matched Csound row of the workload that passed its
    checks."""
    engine_median = median_or_none(rows[0])
    matched = [row for row in rows[1:] if not row.reference and row.times and not row.problems]
    if engine_median is None or not matched:
        return f"  {workload.key}: no comparison"
    row = min(matched, key=median_or_none)
    fastest, label = median_or_none(row), row.label
    verdict = "faster" if engine_median < fastest else "slower"
    ratios = round_ratios(rows[0], row)
    if ratios and (all(r < 1 for r in ratios) or all(r > 1 for r in ratios)):
        rounds = ", in every round"
    else:
        rounds = f", not in every round (rounds {ratio_range(rows[0], row)})"
    return (f"  {workload.key}: engine/row {engine_median / fastest:.3f} against the fastest "
            f"matched row ({label}): engine-render is {verdict}{rounds}")


def set_up_scsynth(workloads):
    """(path, problem, version, UGens missing in the server) for the workloads' scsynth rows;
    path is None when the server is missing or does not run."""
    scsynth, problem = install_package("scsynth", "supercollider-server")
    if scsynth is None:
        return None, problem, None, set()
    graphs = [make() for w in workloads for row in w.scsynth_rows for make in row.graphs]
    missing, problem = nrt.probe_ugens(scsynth, graphs, RATE)
    if problem:
        return None, problem, None, set()
    return scsynth, None, nrt.version(scsynth), missing


def run(args):
    binary = os.path.abspath(args.binary)
    core = None if args.core < 0 else args.core
    if not os.access(binary, os.X_OK):
        print(f"engine-render not found at {binary} (build it, or pass --binary)", file=sys.stderr)
        return 1
    workloads = [w for w in WORKLOADS if not args.only or w.key in args.only
                 or w.engine_name in args.only]

    csound, problem = install_package("csound", "csound")
    if csound:
        version = csound_version(csound)
        opcodes = csound_opcodes(csound) - set(args.without_opcode)
    else:
        version, opcodes = None, set()
    scsynth, sc_problem, sc_version, missing_ugens = set_up_scsynth(workloads)
    peers = Peers(csound, opcodes, scsynth, missing_ugens)

    failed = False
    summary = []
    with tempfile.TemporaryDirectory(prefix="engine-render-compare-") as directory:
        runner = Runner(core, directory)
        print("engine-render against Csound and scsynth, same notes, one run")
        print(f"machine:       {cpu_model()}, {os.cpu_count()} logical CPUs")
        print(f"runs:          {runner.describe()}")
        print(f"load average:  {load_average()} (start)")
        print(f"engine-render: {binary}  {engine_version(binary)}")
        print(f"csound:        {version or 'none: ' + problem + '; Csound rows skipped'}")
        print(f"scsynth:       {sc_version or 'none: ' + sc_problem + '; scsynth rows skipped'}")
        print(f"workloads:     {args.seconds:g} s of stereo at {RATE} Hz, {BPM} bpm; "
              f"per row 1 warm-up + {args.runs} timed runs, rounds interleaved; medians")
        print("peak MB:       the largest ru_maxrss of the row's timed runs")
        print("engine/row:    engine-render's median time / the row's median time "
              "(below 1: engine-render is faster)")
        print("rounds:        the lowest and highest engine/row of single rounds")
        print("level dB:      RMS of the row's render against engine-render's")
        print("matched rows:  every Csound and scsynth row but those marked (reference)")
        if args.runs < 5:
            print(f"note:          {args.runs} timed runs; the comparison asks for at least 5")
        sys.stdout.flush()

        for workload in workloads:
            rows, remarks = prepare_rows(workload, directory, binary, peers, args.seconds)
            warm_up_and_check(rows, runner, args.seconds)
            time_rows(rows, runner, args.runs)
            print_workload(workload, rows, args.seconds)
            for remark in remarks:
                print(f"  note: {remark}")
            summary.append(summary_line(workload, rows))
            failed = failed or any(row.problems for row in rows)
            for row in rows:  # a workload's renders take about 23 MB each
                if os.path.exists(row.out):
                    os.remove(row.out)
    print("\nsummary")
    print("\n".join(summary))
    print(f"load average:  {load_average()} (end)")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "engine-render"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--core", type=int, default=0, help="core to pin to (-1: none)")
    parser.add_argument("--only", nargs="*", help="W1..W4 (or engine workload names)")
    parser.add_argument("--without-opcode", nargs="*", default=[], metavar="OPCODE",
                        help="treat these Csound opcodes as missing, to try the stand-ins")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
