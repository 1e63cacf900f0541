"""The --batch mode of bench.py: a data-set batch on one core. One job file of 64 random
patches (patches.py: every value uniform in stored units, one note), 4 s each, rendered by
engine-render render on one pinned core; reports items per second. With --baseline OTHER it
renders the same file with another engine-render in alternate rounds and reports the ratio of
items per second, round by round, so a change in the machine's load falls on both alike.
"""
import json
import os
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import patches  # noqa: E402
from machine import load_average  # noqa: E402
from runner import Runner, outputs_digest, run_checked  # noqa: E402

ITEMS = 64
SECONDS = 4
SEED = 64


def run(args):
    binaries = [os.path.abspath(args.binary)]
    if args.baseline:
        binaries.append(os.path.abspath(args.baseline))
    with tempfile.TemporaryDirectory(prefix="engine-render-batch-") as directory:
        runner = Runner(None if args.core < 0 else args.core, directory)
        jobs = patches.random_patches(patches.catalogue_of(binaries[0]), ITEMS, SECONDS, SEED)
        path = os.path.join(directory, "batch.json")
        with open(path, "w") as f:
            json.dump(patches.job_file(jobs, directory, "item"), f)
        log = os.path.join(directory, "stderr.log")
        print(f"data-set batch: {ITEMS} random-patch jobs of {SECONDS} s, one note each (seed {SEED}), "
              f"engine-render render, {runner.describe()}")
        print(f"load average at the start: {load_average()}")
        digests = []
        for binary in binaries:  # the warm-up, whose files must be the same bytes for every binary
            run_checked(runner, [binary, "render", path], log)
            digests.append(outputs_digest(directory))
        times = [[] for _ in binaries]
        for _ in range(args.runs):
            for i, binary in enumerate(binaries):
                times[i].append(run_checked(runner, [binary, "render", path], log)[0])
        for binary, rounds in zip(binaries, times):
            median = statistics.median(rounds)
            print(f"{binary}: median {median:.3f} s, {ITEMS / median:.1f} items/s "
                  f"(rounds {' '.join(f'{t:.3f}' for t in rounds)})")
        if args.baseline:
            ratios = [b / a for a, b in zip(times[0], times[1])]
            print(f"items/s against the baseline: median {statistics.median(ratios):.2f}x "
                  f"(rounds {min(ratios):.2f}-{max(ratios):.2f}x)")
            print("files: the same bytes" if len(set(digests)) == 1 else "files: DIFFER from the baseline's")
        print(f"load average at the end: {load_average()}")
    return 0
