#!/usr/bin/python3
"""Python package benchmark: render_many's scaling over threads, two Python threads against
one, and the per-call cost of render against a process of the command line.

  /usr/bin/python3 bench/python_bench.py [--build build] [--jobs 64] [--seconds 4] [--runs 3]
                                         [--core 2] [--calls 2000]

Scaling: --jobs random-patch jobs of --seconds each through render_many on 1, 2, 4, ... threads
and on every core this process may use; items per second (median of --runs rounds, the thread
counts taken in turn within a round) and the factor over one thread, against the goal of
0.8 x N. Then one job rendered by one Python thread, and by two at once. Per call: render of a
10 ms job and of a one-frame job, against a process of `engine-render render` of the 10 ms
job file (which writes its WAV file) and of `engine-render --version` (the process start
alone), all pinned to --core.

Random patches: every value drawn uniformly in stored units within its range of the catalogue
(continuous values in [0, 1], the others integers from min to max) by numpy's Philox seeded
with the item's index, and four notes.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import threading
import time

import numpy as np

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from machine import counts_up_to, load_average, usable_cores  # noqa: E402

RATE = 48000
BPM = 120


def random_patch(index, catalogue, seconds):
    rng = np.random.Generator(np.random.Philox(index))
    values = {}
    for row in catalogue:
        if row["kind"] == "cont":
            values[row["key"]] = float(rng.uniform(0.0, 1.0))
        else:
            values[row["key"]] = int(rng.integers(int(row["min"]), int(row["max"]) + 1))
    beats = seconds * BPM / 60
    notes = [{"start": beats * k / 4, "duration": beats * 3 / 8, "pitch": int(rng.integers(36, 85)), "vel": 100}
             for k in range(4)]
    return {"rate": RATE, "bpm": BPM, "beats": beats, "raw_values": True, "values": values, "notes": notes}


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def pool_bound(job_seconds, threads):
    """The time a pool of `threads` taking the jobs in order, each as a thread comes free, needs
    at best for jobs that take `job_seconds` alone: the job mix's own limit on the scaling."""
    free = [0.0] * threads
    for cost in job_seconds:
        free[free.index(min(free))] += cost
    return max(free)


def scaling(engine_render, jobs, runs):
    cores = usable_cores()
    counts = counts_up_to(cores)
    expected = [a.tobytes() for a in engine_render.render_many(jobs, threads=cores)]  # warm-up and check
    job_seconds = [seconds_of(lambda: engine_render.render(job)) for job in jobs]
    times = {n: [] for n in counts}
    cpu = {n: [] for n in counts}
    for _ in range(runs):
        for n in counts:
            results = []
            before = os.times()
            times[n].append(seconds_of(lambda: results.extend(engine_render.render_many(jobs, threads=n))))
            after = os.times()
            cpu[n].append(after.user + after.system - before.user - before.system)
            assert [a.tobytes() for a in results] == expected, f"threads={n} changed a result"
    base = len(jobs) / statistics.median(times[1])
    print(f"render_many of {len(jobs)} random-patch jobs of {jobs[0]['beats'] * 60 / BPM:g} s, "
          f"median of {runs} rounds ({cores} cores):")
    print(f"{'threads':>8} {'items/s':>9} {'x one':>7} {'goal':>6} {'bound':>6} {'min s':>7} {'max s':>7} {'cpu s':>7}")
    for n in counts:
        rate = len(jobs) / statistics.median(times[n])
        factor = rate / base
        # What the job mix allows: one thread's time over the best time of n threads taking them in order.
        bound = sum(job_seconds) / pool_bound(job_seconds, n)
        verdict = "met" if factor >= 0.8 * n else "short"
        print(f"{n:>8} {rate:>9.2f} {factor:>7.2f} {0.8 * n:>6.1f} {bound:>6.2f} "
              f"{min(times[n]):>7.3f} {max(times[n]):>7.3f} {statistics.median(cpu[n]):>7.3f}  {verdict}")
    print("  bound: the factor the job mix allows at best, its longest jobs coming last on a thread;")
    print("  cpu s: the process's CPU time for the call (grows with threads only as they slow each other)")


def two_threads(engine_render, job, runs):
    def both():
        threads = [threading.Thread(target=engine_render.render, args=(job,)) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    one, two = [], []
    for _ in range(runs):
        one.append(seconds_of(lambda: engine_render.render(job)))
        two.append(seconds_of(both))
    ratio = statistics.median(two) / statistics.median(one)
    print(f"one job on one Python thread {statistics.median(one):.3f} s, on two at once {statistics.median(two):.3f} s: "
          f"{ratio:.2f} x (1.00: the GIL is released throughout; 2.00: held)")


def run_process(argv, cwd):
    """Starts and reaps one process as a lean shell would (posix_spawn), output discarded."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        here = os.getcwd()
        os.chdir(cwd)
        try:
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        finally:
            os.chdir(here)
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv} failed")


def per_call(engine_render, binary, calls, runs):
    ten_ms = {"beats": 0.02, "values": {"osc1_shape": 2, "flt_cutoff": 2000},
              "notes": [{"start": 0, "duration": 0.02, "pitch": 60}]}
    one_frame = {"beats": 0}
    with tempfile.TemporaryDirectory() as scratch:
        job_file = os.path.join(scratch, "ten-ms.json")
        with open(job_file, "w") as f:
            json.dump(dict(ten_ms, out="ten-ms.wav"), f)
        cli = [binary, "render", job_file]
        run_cli = lambda: run_process(cli, scratch)  # noqa: E731
        run_cli()
        with open(os.path.join(scratch, "ten-ms.wav"), "rb") as f:
            assert f.read()[44:] == engine_render.render(ten_ms).tobytes()
        rows = {"render, 10 ms job (dict)": [], "render, 10 ms job (JSON text)": [], "render, one-frame job": [],
                "engine-render process, 10 ms job": [], "engine-render --version process": []}
        text = json.dumps(ten_ms)
        for _ in range(runs):
            for name, job in (("render, 10 ms job (dict)", ten_ms), ("render, 10 ms job (JSON text)", text),
                              ("render, one-frame job", one_frame)):
                start = time.perf_counter()
                for _ in range(calls):
                    engine_render.render(job)
                rows[name].append((time.perf_counter() - start) / calls)
            processes = max(10, calls // 50)
            start = time.perf_counter()
            for _ in range(processes):
                run_cli()
            rows["engine-render process, 10 ms job"].append((time.perf_counter() - start) / processes)
            start = time.perf_counter()
            for _ in range(processes):
                run_process([binary, "--version"], scratch)
            rows["engine-render --version process"].append((time.perf_counter() - start) / processes)
    cli_cost = statistics.median(rows["engine-render process, 10 ms job"])
    print(f"per call, median of {runs} rounds:")
    for name, values in rows.items():
        cost = statistics.median(values)
        print(f"  {name:<36} {cost * 1e6:>9.1f} us  {cost / cli_cost:>6.3f} x the process")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help="CMake build whose python/ and engine-render are measured")
    parser.add_argument("--jobs", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--core", type=int, default=2, help="core for the per-call rows (-1: none)")
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()

    sys.path.insert(0, os.path.join(args.build, "python"))
    import engine_render

    print(f"engine_render {engine_render.__version__} from {os.path.dirname(engine_render.__file__)}")
    print(f"load average at start: {load_average()}")
    catalogue = engine_render.values()
    jobs = [random_patch(index, catalogue, args.seconds) for index in range(args.jobs)]
    scaling(engine_render, jobs, args.runs)
    two_threads(engine_render, jobs[0], max(5, args.runs))
    if args.core >= 0:
        os.sched_setaffinity(0, {args.core})
    per_call(engine_render, os.path.join(args.build, "engine-render"), args.calls, max(5, args.runs))
    print(f"load average at end: {load_average()}")


if __name__ == "__main__":
    main()
