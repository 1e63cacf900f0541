#!/usr/bin/env python3
"""Renders standard workloads with engine-render and reports, for each, the median wall time,
times faster than real time and peak memory (resident set of the rendering process).

  python3 bench/bench.py [--binary build/engine-render] [--runs 5] [--seconds 60] [--only NAME ...]
  python3 bench/bench.py --compare [same options]   side by side with Csound (see compare.py)
  python3 bench/bench.py --memory                   an hour at 48000 Hz: peak memory against its buffers
  python3 bench/bench.py --scaling [--only NAME ...]  cost per second of audio at 15, 60 and 240 s
  python3 bench/bench.py --parallel                 24 random patches with --jobs 1, 2, 4, ... all cores
  python3 bench/bench.py --batch [--baseline OTHER]  64 random patches of 4 s on one core: items per second

Every run renders in a child process pinned to one core (--parallel: on every usable core);
a caller's own pinning (taskset) is kept. The first run of each workload is a warm-up and is
not counted.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 48000
BPM = 120
CHORDS = [[48, 52, 55, 59, 62, 64, 67, 71], [45, 48, 52, 55, 57, 60, 64, 67],
          [41, 45, 48, 52, 53, 57, 60, 64], [43, 47, 50, 53, 55, 59, 62, 65]]


def chord_notes(beats):
    """A new eight-note chord every half beat, so eight voices sound all the time."""
    notes = []
    steps = int(beats * 2)
    for i in range(steps):
        for pitch in CHORDS[(i // 4) % len(CHORDS)]:
            notes.append({"start": i * 0.5, "duration": 0.5, "pitch": pitch, "vel": 100})
    return notes


DRUM_PITCH = {"kick": 36, "snare": 50, "hat": 90}
DRUM_LOCKS = {
    "kick": {},
    "snare": {"noise_level": 70, "noise_mode": 1, "noise_tone": 2400, "noise_decay": 160,
              "osc1_level": 45, "penv_amt": 12, "penv_dec": 25, "amp_dec": 220},
    "hat": {"osc1_type": 4, "flt_type": 1, "flt_cutoff": 8000, "flt_res": 30, "amp_dec": 45,
            "osc1_level": 60, "penv_amt": 0},
}


def drum_hits(beats):
    """Sixteenth notes: kick on the beat, snare on 2 and 4, hats on every sixteenth.
    Yields (drum, beat, velocity) in time order."""
    for i in range(int(beats * 4)):
        beat = i / 4
        if i % 4 == 0:
            yield "kick", beat, 120
        if i % 8 == 4:
            yield "snare", beat, 110
        yield "hat", beat, 90 if i % 2 else 110


def drum_notes(beats):
    return [{"start": beat, "duration": 0.25, "pitch": DRUM_PITCH[drum], "vel": vel,
             "locks": DRUM_LOCKS[drum]} for drum, beat, vel in drum_hits(beats)]


DRUM_VALUES = {"mode": 1, "osc1_type": 0, "osc1_shape": 0, "flt_type": 8, "penv_amt": 30,
               "penv_dec": 35, "amp_atk": 0.5, "amp_dec": 300, "body_dec": 250}

WORKLOADS = [
    ("saw-svf", "8-voice saw chords, SVF LP",
     {"osc1_shape": 2, "flt_type": 0, "flt_cutoff": 2000, "flt_res": 30}, chord_notes),
    ("saw-svf-layers", "8-voice saw chords, SVF LP, sub + noise + click",
     {"osc1_shape": 2, "flt_type": 0, "flt_cutoff": 2000, "flt_res": 30, "sub_level": 40,
      "sub_shape": 2, "noise_level": 20, "noise_mode": 1, "click_level": 30}, chord_notes),
    ("drums", "drum pattern in DRUM mode", DRUM_VALUES, drum_notes),
    ("supersaw-svf", "8-voice supersaw chords, SVF LP",
     {"osc1_type": 1, "osc1_detune": 50, "osc1_shape": 1.5, "osc1_spread": 100, "flt_type": 0,
      "flt_cutoff": 2000, "flt_res": 30}, chord_notes),
    ("saw-ladder", "8-voice saw chords, LADDER 1200 Hz, 60 % resonance",
     {"osc1_type": 0, "osc1_shape": 2, "flt_type": 6, "flt_cutoff": 1200, "flt_res": 60},
     chord_notes),
    ("supersaw-ladder", "8-voice supersaw chords, LADDER 1200 Hz, 60 % resonance (stereo)",
     {"osc1_type": 1, "osc1_detune": 50, "osc1_shape": 1.5, "osc1_spread": 100, "flt_type": 6,
      "flt_cutoff": 1200, "flt_res": 60}, chord_notes),
    ("fm", "8-voice FM, ratio 2, index 3, feedback 30 %",
     {"osc1_type": 3, "osc1_fm_ratio": 2, "osc1_fm_index": 3, "osc1_width": 30, "flt_type": 8},
     chord_notes),
    ("wave-detune", "8-voice wavetable with detune",
     {"osc1_type": 2, "osc1_bank": 1, "osc1_shape": 1.2, "osc1_detune": 60, "flt_type": 0,
      "flt_cutoff": 5000}, chord_notes),
]


def job_file(directory, name, values, notes, seconds):
    beats = seconds * BPM / 60
    job = {"out": os.path.join(directory, name + ".wav"), "rate": RATE, "bpm": BPM,
           "beats": beats, "values": values, "notes": notes(beats)}
    path = os.path.join(directory, name + ".json")
    with open(path, "w") as f:
        json.dump(job, f)
    return path


def build_spawn(directory):
    """Compiles spawn.c into directory; None when no C compiler can."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn.c")
    target = os.path.join(directory, "spawn")
    for compiler in ("cc", "gcc", "clang"):
        if shutil.which(compiler) and subprocess.run(
                [compiler, "-O2", "-o", target, source], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return target
    return None


class Runner:
    """Runs commands in a child process pinned to one core and measures each: wall time in
    seconds, peak resident memory in bytes (ru_maxrss) and exit status. Children start from
    the small spawn helper when it can be built, since a child forked from Python reports at
    least the Python pages it shared before exec; otherwise they are forked from here."""

    def __init__(self, core, directory):
        self.core = core
        self.spawn = build_spawn(directory)

    def run(self, argv, stderr_path=os.devnull):
        """Standard output is discarded, standard error goes to stderr_path."""
        if self.spawn:
            core = -1 if self.core is None else self.core
            result = subprocess.run([self.spawn, str(core), stderr_path] + argv,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True)
            fields = result.stdout.split()
            if result.returncode != 0 or len(fields) != 3:
                sys.exit(f"spawn failed: {result.stderr.strip()}")
            return float(fields[0]), int(fields[1]) * 1024, int(fields[2])
        return self.fork(argv, stderr_path)

    def fork(self, argv, stderr_path):
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            try:
                if self.core is not None and hasattr(os, "sched_setaffinity"):
                    os.sched_setaffinity(0, {self.core})
                devnull = os.open(os.devnull, os.O_RDWR)
                os.dup2(devnull, 0)
                os.dup2(devnull, 1)
                os.dup2(os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 2)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        return elapsed, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)

    def memory_floor(self):
        """The peak memory that any child reports here: that of /bin/true."""
        true = "/bin/true" if os.path.exists("/bin/true") else "/usr/bin/true"
        return self.run([true])[1]

    def describe(self):
        how = "from a small C helper" if self.spawn else "forked from Python (no C compiler)"
        allowed = caller_cores()
        if self.core is not None:
            core = f"pinned to core {self.core}"
        elif allowed is not None:
            core = f"on the cores the caller allowed ({format_cores(allowed)})"
        else:
            core = "not pinned"
        return f"{core}, started {how}; /bin/true reads {self.memory_floor() / 1e6:.1f} MB"


def caller_cores():
    """The cores this process may use when the caller narrowed them (taskset), else None."""
    if not hasattr(os, "sched_getaffinity"):
        return None
    allowed = os.sched_getaffinity(0)
    return allowed if len(allowed) < (os.cpu_count() or len(allowed)) else None


def format_cores(cores):
    return ",".join(str(c) for c in sorted(cores))


def resolve_core(requested, parser):
    """The core to pin runs to, or None to leave them where they may run. A caller's pinning
    stands: without --core the runs keep it, and --core must be one of its cores."""
    allowed = caller_cores()
    if allowed is not None:
        if requested is None or requested < 0:
            return None
        if requested not in allowed:
            parser.error(f"--core {requested} is not among the cores this process may use "
                         f"({format_cores(allowed)})")
        return requested
    if requested is None:
        return 0
    return None if requested < 0 else requested


def workload_help():
    import compare
    lines = ["workloads (--only NAME ...):"]
    lines += [f"  {name:<16} {description}" for name, description, _, _ in WORKLOADS]
    lines.append("with --compare, --only takes " +
                 ", ".join(f"{w.key} ({w.engine_name})" for w in compare.WORKLOADS))
    return "\n".join(lines)


def check_workload_names(args, parser):
    if not args.only:
        return
    import compare
    if args.compare:
        known = [w.key for w in compare.WORKLOADS] + [w.engine_name for w in compare.WORKLOADS]
    else:
        known = [name for name, _, _, _ in WORKLOADS]
    unknown = [name for name in args.only if name not in known]
    if unknown:
        parser.error(f"unknown workload: {', '.join(unknown)} (known: {', '.join(known)})")


def run_checked(runner, argv, log):
    elapsed, peak, code = runner.run(argv, log)
    if code != 0:
        with open(log, errors="replace") as f:
            message = f.read().strip()
        sys.exit(f"failed ({code}): {' '.join(argv)}" + (f": {message}" if message else ""))
    return elapsed, peak


def memory_check(binary, core):
    """An hour of a chord that repeats every 8 beats: the job needs its two channel buffers
    (8 bytes per frame) and its events, and nothing else may grow with its length."""
    seconds = 3600
    frames = seconds * RATE
    with tempfile.TemporaryDirectory() as directory:
        runner = Runner(core, directory)
        log = os.path.join(directory, "stderr.log")
        beats = seconds * BPM / 60
        notes = [{"start": b, "duration": 2, "pitch": p} for b in range(0, int(beats), 8) for p in (48, 55, 60)]
        job = {"out": os.path.join(directory, "hour.wav"), "rate": RATE, "bpm": BPM, "beats": beats,
               "values": {"osc1_shape": 2, "flt_type": 0, "flt_cutoff": 3000}, "notes": notes}
        path = os.path.join(directory, "hour.json")
        with open(path, "w") as f:
            json.dump(job, f)
        floor = runner.memory_floor()
        elapsed, peak = run_checked(runner, [binary, "render", path], log)
        limit = 8 * frames + 16 * 1024 * 1024
        verdict = "within" if peak <= limit else "OVER"
        print(f"runs: {runner.describe()}")
        print(f"hour job: {frames} frames, {len(notes)} notes, rendered in {elapsed:.1f} s")
        print(f"peak memory {peak / 1e6:.1f} MB, {verdict} 8 bytes per frame + 16 MB = {limit / 1e6:.1f} MB "
              f"(pages of the zero-filled buffers that stay silent are never touched)")
        hostile_memory_check(runner, binary, directory, log)


JOB_FILE_LIMIT = 64 << 20


def hostile_job_file(path, head, item, tail, count=None):
    """head, then item repeated (comma-separated) count times, or as often as fits under the
    job file limit, then tail."""
    if count is None:
        count = (JOB_FILE_LIMIT - len(head) - len(tail)) // (len(item) + 1)
    with open(path, "w") as f:
        f.write(head)
        f.write(",".join([item] * count))
        f.write(tail)
    return path


def hostile_memory_check(runner, binary, directory, log):
    """Job files made of many tiny values: the reader's memory must stay within 32 times the
    file plus 64 MB."""
    def job(name, key, item, count=None, beats=", \"beats\": 1"):
        path = os.path.join(directory, name + ".json")
        head = f'{{"out": "{os.path.join(directory, name + ".wav")}"{beats}, "{key}": ['
        return name, hostile_job_file(path, head, item, "]}", count)
    files = [job("8M empty notes", "notes", "{}", 8_000_000, beats=""),
             job("empty notes, 64 MiB", "notes", "{}"),
             job("empty locks, 64 MiB", "locks", "{}"),
             job("zeros, ignored, 64 MiB", "ignored", "0")]
    for name, path in files:
        size = os.path.getsize(path)
        elapsed, peak = run_checked(runner, [binary, "render", path], log)
        limit = 32 * size + 64 * 1000 * 1000
        verdict = "within" if peak <= limit else "OVER"
        print(f"{name:<24} {size / 1e6:6.1f} MB file: peak {peak / 1e6:7.1f} MB, {verdict} 32 x file + 64 MB "
              f"= {limit / 1e6:.1f} MB ({elapsed:.1f} s)")
        sys.stdout.flush()


SCALING_SECONDS = (15, 60, 240)


def scaling_check(binary, core, runs, only):
    """Each workload at several lengths: the cost of a second of audio should not grow with
    the job's length (the shortest job carries the process start and file set-up)."""
    with tempfile.TemporaryDirectory() as directory:
        runner = Runner(core, directory)
        log = os.path.join(directory, "stderr.log")
        print(f"runs: {runner.describe()}")
        columns = "".join(f"{f'{s} s':>10}" for s in SCALING_SECONDS)
        print(f"{'workload':<16}{columns}  ms per second of audio; longest/shortest")
        for name, _, values, notes in WORKLOADS:
            if only and name not in only:
                continue
            costs = []
            for seconds in SCALING_SECONDS:
                path = job_file(directory, name, values, notes, seconds)
                run_checked(runner, [binary, "render", path], log)
                median = statistics.median(run_checked(runner, [binary, "render", path], log)[0]
                                           for _ in range(runs))
                costs.append(1000 * median / seconds)
            cells = "".join(f"{c:10.2f}" for c in costs)
            print(f"{name:<16}{cells}  {costs[-1] / costs[0]:.2f}")
            sys.stdout.flush()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    parser = argparse.ArgumentParser(description=__doc__, epilog=workload_help(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "engine-render"),
                        help="the engine-render to measure (default: build/engine-render)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per workload (default 5)")
    parser.add_argument("--seconds", type=float, default=60.0,
                        help="length of each workload's job in seconds (default 60)")
    parser.add_argument("--core", type=int, default=None,
                        help="core to pin each run to (default 0; -1: none); under a caller's "
                             "taskset the runs keep its cores unless this names one of them")
    parser.add_argument("--only", nargs="*", metavar="NAME", help="the workloads to run (see below)")
    parser.add_argument("--compare", action="store_true",
                        help="W1-W4 side by side with Csound in one run (--only takes W1..W4)")
    parser.add_argument("--without-opcode", nargs="*", default=[], metavar="OPCODE",
                        help="with --compare: treat these Csound opcodes as missing")
    parser.add_argument("--memory", action="store_true",
                        help="render one job of an hour at 48000 Hz and compare its peak memory "
                             "with the two floats per frame it needs, then job files of many tiny "
                             "values against 32 times their size")
    parser.add_argument("--scaling", action="store_true",
                        help="render each workload at 15, 60 and 240 s and print the cost per "
                             "second of audio at each length")
    parser.add_argument("--batch", action="store_true",
                        help="a data-set batch on one core: 64 random-patch jobs of 4 s in one "
                             "file, items per second")
    parser.add_argument("--baseline", metavar="BINARY",
                        help="with --batch: another engine-render rendering the same file in "
                             "alternate rounds, and the ratio of items per second")
    parser.add_argument("--parallel", action="store_true",
                        help="render one file of 24 random-patch jobs with --jobs 1, 2, 4, ... and "
                             "every usable core, unpinned: wall time, speed-up, peak memory")
    args = parser.parse_args()
    check_workload_names(args, parser)
    if args.parallel:
        import parallel
        sys.exit(parallel.run(args))
    core = resolve_core(args.core, parser)
    args.core = -1 if core is None else core
    if args.compare:
        import compare
        sys.exit(compare.run(args))
    if args.batch:
        import batch
        sys.exit(batch.run(args))
    binary = os.path.abspath(args.binary)
    if args.memory:
        return memory_check(binary, core)
    if args.scaling:
        return scaling_check(binary, core, args.runs, args.only)

    with tempfile.TemporaryDirectory() as directory:
        runner = Runner(core, directory)
        log = os.path.join(directory, "stderr.log")
        print(f"runs: {runner.describe()}")
        print(f"{'workload':<16} {'median s':>9} {'x realtime':>11} {'peak MB':>8}  description")
        for name, description, values, notes in WORKLOADS:
            if args.only and name not in args.only:
                continue
            path = job_file(directory, name, values, notes, args.seconds)
            run_checked(runner, [binary, "render", path], log)
            runs = [run_checked(runner, [binary, "render", path], log) for _ in range(args.runs)]
            median = statistics.median(t for t, _ in runs)
            peak = max(m for _, m in runs)
            print(f"{name:<16} {median:9.3f} {args.seconds / median:11.1f} {peak / 1e6:8.1f}  {description}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
