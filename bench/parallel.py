"""The --parallel mode of bench.py: one job file of 24 random patches rendered with
engine-render render --jobs N for N = 1, 2, 4, 8, ... and every core this process may use,
reporting per N the median wall time, the speed-up over --jobs 1 and the peak memory.

The random patches are those of patches.py (every value uniform in stored units, one note),
each job 4 s long. The
runs are not pinned: they use every core the caller lets this process use (see taskset).
The first round is a warm-up whose files are checked to be the same bytes for every N; the
timed rounds then go round the counts in turn, so a change in the machine's load falls on
all of them alike.
"""
import json
import os
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import patches  # noqa: E402
from machine import counts_up_to, load_average, usable_cores  # noqa: E402
from runner import Runner, outputs_digest, run_checked  # noqa: E402

JOBS = 24
SECONDS = 4
SEED = 24
# The speed-up --jobs 8 must reach on a machine of at least 8 cores.
TARGET_JOBS, TARGET_SPEEDUP = 8, 3.0


def run(args):
    binary = os.path.abspath(args.binary)
    cores = usable_cores()
    counts = counts_up_to(cores)
    with tempfile.TemporaryDirectory(prefix="engine-render-parallel-") as directory:
        runner = Runner(None, directory)
        path = os.path.join(directory, "patches.json")
        with open(path, "w") as f:
            jobs = patches.random_patches(patches.catalogue_of(binary), JOBS, SECONDS, SEED)
            json.dump(patches.job_file(jobs, directory, "patch"), f)
        log = os.path.join(directory, "stderr.log")
        print(f"{JOBS} random-patch jobs of {SECONDS} s in one file (seed {SEED}), "
              f"engine-render render --jobs N")
        print(f"machine: {os.cpu_count()} logical CPUs, {cores} usable here; runs {runner.describe()}")
        print(f"load average at the start: {load_average()}")
        print(f"1 warm-up + {args.runs} timed runs per N, rounds interleaved; medians")

        digests = {}
        for n in counts:
            run_checked(runner, [binary, "render", "--jobs", str(n), path], log)
            digests[n] = outputs_digest(directory)
        same = len(set(digests.values())) == 1
        times = {n: [] for n in counts}
        peaks = {n: 0 for n in counts}
        for _ in range(args.runs):
            for n in counts:
                elapsed, peak = run_checked(runner, [binary, "render", "--jobs", str(n), path], log)
                times[n].append(elapsed)
                peaks[n] = max(peaks[n], peak)

        print(f"{'--jobs':>6} {'median s':>9} {'speed-up':>9} {'efficiency':>10} {'peak MB':>8}  rounds (s)")
        base = statistics.median(times[1])
        for n in counts:
            median = statistics.median(times[n])
            rounds = " ".join(f"{t:.3f}" for t in times[n])
            print(f"{n:>6} {median:9.3f} {base / median:9.2f} {base / median / n:10.2f} "
                  f"{peaks[n] / 1e6:8.1f}  {rounds}")
        print(f"load average at the end: {load_average()}")
        print("files: the same bytes for every N" if same else "files: DIFFER between counts")
        if TARGET_JOBS in times:
            speedup = base / statistics.median(times[TARGET_JOBS])
            verdict = "met" if speedup >= TARGET_SPEEDUP else "MISSED"
            print(f"target: --jobs {TARGET_JOBS} at least {TARGET_SPEEDUP:g}x --jobs 1: "
                  f"{speedup:.2f}x, {verdict}")
        else:
            print(f"target: --jobs {TARGET_JOBS} needs {TARGET_JOBS} usable cores; this process has {cores}")
    return 0 if same else 1
