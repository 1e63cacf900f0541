#!/usr/bin/env python3
"""Data-set writer benchmark: items per second at 1, 2, 4, ... all cores, the writer's
overhead per item against the engine's own render time, and how loud uniform patches are.

    /usr/bin/python3 bench/dataset_bench.py [--build build] [--seconds 1] [--items 0] [--runs 3]

--items is the data-set size of each scaling run (0: 32 per core). Rows:

- scaling: `generate` with --workers W into a fresh directory (items of --seconds, the gate
  off so every run renders the same items once), wall time per run including the start of
  the worker processes, median of --runs; items per second and speed-up over one worker.
- overhead: on one pinned core, the engine alone (`render_many` of the items' jobs, one
  thread) against the writer in this process (drawing, rendering, stats, labels, the .npy,
  .jsonl and .done files with their hashes and syncs), runs interleaved so a change of the
  machine's load falls on both; medians per item and the median of the paired ratios.
- levels: of 64 items drawn from the default space (first attempts), how many lie below
  -55 and -60 dBFS RMS, and how many peak above 1.0.

The machine is shared: the load average is printed before and after.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from machine import counts_up_to, cpu_model, load_average, usable_cores  # noqa: E402


SEED = 1


def timed_generate(dataset, count, seconds, workers, shard_size):
    root = tempfile.mkdtemp(prefix="dataset-bench-")
    try:
        start = time.perf_counter()
        dataset.generate(root, count, SEED, seconds=seconds, shard_size=shard_size, workers=workers, progress=False,
                         min_rms_db=None)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(root, ignore_errors=True)


def scaling(dataset, cores, count, seconds, runs):
    print("\nscaling: %d items of %g s, gate off, median of %d runs" % (count, seconds, runs))
    print("%8s %10s %10s %9s" % ("workers", "seconds", "items/s", "speed-up"))
    base = None
    for workers in counts_up_to(cores):
        # Shards small enough that every worker has several.
        shard_size = max(1, min(16, count // (4 * workers)))
        times = [timed_generate(dataset, count, seconds, workers, shard_size) for _ in range(runs)]
        median = statistics.median(times)
        base = base or median
        print("%8d %10.3f %10.1f %8.2fx" % (workers, median, count / median, base / median))


def overhead(engine_render, dataset, count, seconds, runs, core):
    from engine_render.dataset import sample_job

    os.sched_setaffinity(0, {core})
    space = {"seconds": seconds}
    jobs = [sample_job(SEED, i, space) for i in range(count)]
    engine_times, writer_times, ratios = [], [], []
    engine_render.render_many(jobs[:4], threads=1)  # warm-up
    for _ in range(runs):
        start = time.perf_counter()
        engine_render.render_many(jobs, threads=1)
        engine = time.perf_counter() - start
        writer = timed_generate(dataset, count, seconds, 1, count)
        engine_times.append(engine / count)
        writer_times.append(writer / count)
        ratios.append(writer / engine)
    engine_item, writer_item = statistics.median(engine_times), statistics.median(writer_times)
    print("\noverhead: %d items of %g s on core %d, %d interleaved runs" % (count, seconds, core, runs))
    print("  engine alone   %8.2f ms per item" % (1000 * engine_item))
    print("  writer         %8.2f ms per item" % (1000 * writer_item))
    print("  overhead       %8.2f ms per item, %.1f %% of the render (paired ratio median %.3f, %.3f to %.3f)"
          % (1000 * (writer_item - engine_item), 100 * (statistics.median(ratios) - 1), statistics.median(ratios),
             min(ratios), max(ratios)))
    os.sched_setaffinity(0, set(range(os.cpu_count())))


def levels(engine_render, dataset, seconds):
    from engine_render.dataset import item_stats, sample_job

    jobs = [sample_job(0, i, {"seconds": seconds}) for i in range(64)]
    stats = [item_stats(samples) for samples in engine_render.render_many(jobs)]
    print("\nlevels of 64 default items (%g s, first attempts): %d below -55 dBFS RMS, %d below -60, "
          "%d peak above 1.0" % (seconds, sum(s["rms_db"] < -55 for s in stats), sum(s["rms_db"] < -60 for s in stats),
                                 sum(s["peak"] > 1.0 for s in stats)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="build tree holding python/engine_render (%(default)s)")
    parser.add_argument("--seconds", type=float, default=1.0, help="item length (%(default)s)")
    parser.add_argument("--items", type=int, default=0, help="items per scaling run (0: 32 per core)")
    parser.add_argument("--overhead-items", type=int, default=256, help="items per overhead run, one shard (%(default)s)")
    parser.add_argument("--runs", type=int, default=3, help="runs per row (%(default)s)")
    parser.add_argument("--core", type=int, default=2, help="core of the overhead row (%(default)s)")
    parser.add_argument("--only", choices=("scaling", "overhead", "levels"), action="append")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import engine_render
    from engine_render import dataset

    cores = usable_cores()
    print("machine: %s, %d cores; load average %s" % (cpu_model(), cores, load_average()))
    only = args.only or ["scaling", "overhead", "levels"]
    if "levels" in only:
        levels(engine_render, dataset, args.seconds)
    if "overhead" in only:
        overhead(engine_render, dataset, args.overhead_items, args.seconds, max(3, args.runs), args.core)
    if "scaling" in only:
        scaling(dataset, cores, args.items or 32 * cores, args.seconds, args.runs)
    print("\nload average after: %s" % load_average())


if __name__ == "__main__":
    main()
