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
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from runner import Runner, caller_cores, format_cores, run_checked  # noqa: E402
from workloads import BPM, RATE, WORKLOADS, job_file  # noqa: E402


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
