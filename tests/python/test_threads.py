"""Renders on several threads at once give the bytes of renders one after another."""

import json
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import engine_render
from conftest import GOLDEN, jobs_with_defaults

# Jobs of every oscillator, filter and layer kind, so that every per-thread lane hold and memo
# is in use on all threads at the same time.
GOLDEN_JOBS = [pair for path in sorted(GOLDEN.glob("*.json")) for pair in jobs_with_defaults(json.loads(path.read_text()))]


def render_alone(pairs):
    return [engine_render.render(job, **defaults).tobytes() for job, defaults in pairs]


def run_in_threads(count, target):
    """Starts `count` Python threads on target(index) together; returns what each returned."""
    results = [None] * count
    errors = []
    start = threading.Barrier(count)

    def run(index):
        try:
            start.wait()
            results[index] = target(index)
        except BaseException as error:  # reported below, on the test's thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results


def test_eight_python_threads_at_once_give_the_bytes_of_one():
    expected = render_alone(GOLDEN_JOBS)
    # Each thread renders every job, each starting at another job, so different kinds of
    # voice run side by side.
    def render_rotated(index):
        order = [(i + 3 * index) % len(GOLDEN_JOBS) for i in range(len(GOLDEN_JOBS))]
        return {i: engine_render.render(GOLDEN_JOBS[i][0], **GOLDEN_JOBS[i][1]).tobytes() for i in order}

    for rendered in run_in_threads(8, render_rotated):
        assert [rendered[i] for i in range(len(GOLDEN_JOBS))] == expected


def test_two_threads_both_finish_with_the_same_bytes():
    # The GIL is released while the engine runs (the benchmark measures that two threads take
    # about the time of one); here both must finish and agree.
    job = {"beats": 8, "values": {"osc1_type": 1, "flt_type": 2},
           "notes": [{"start": 0, "duration": 6, "pitch": 48}, {"start": 1, "duration": 6, "pitch": 55}]}
    first, second = run_in_threads(2, lambda index: engine_render.render(job).tobytes())
    assert first == second == engine_render.render(job).tobytes()


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_render_many_keeps_the_order_and_the_bytes_of_render(threads):
    # Lengths that differ widely, so the jobs finish in another order than they were given.
    jobs = [{"beats": beats, "values": {"osc1_type": kind},
             "notes": [{"start": 0, "duration": beats, "pitch": 40 + index}]}
            for index, (beats, kind) in enumerate([(6, 1), (0.25, 0), (3, 3), (0.5, 2), (4, 1), (1, 4), (0.1, 0)] * 2)]
    expected = [engine_render.render(job).tobytes() for job in jobs]
    results = engine_render.render_many(jobs, threads=threads)
    assert [audio.tobytes() for audio in results] == expected
    assert all(audio.flags["C_CONTIGUOUS"] and audio.flags["WRITEABLE"] for audio in results)


def test_render_many_of_the_golden_jobs_on_all_cores():
    groups = {}
    for job, defaults in GOLDEN_JOBS:
        groups.setdefault(tuple(sorted(defaults.items())), []).append(job)
    for settings, jobs in groups.items():
        expected = [engine_render.render(job, **dict(settings)).tobytes() for job in jobs]
        assert [a.tobytes() for a in engine_render.render_many(jobs, **dict(settings))] == expected


def test_render_many_of_nothing_and_of_any_iterable():
    assert engine_render.render_many([]) == []
    jobs = ({"beats": 0.25, "notes": [{"pitch": p}]} for p in (50, 62))
    assert [a.shape for a in engine_render.render_many(jobs, threads=2)] == [(6000, 2), (6000, 2)]


def test_ctrl_c_stops_render_many_between_jobs():
    # Far more work than the signal's delay, so the call is still running when it comes.
    program = textwrap.dedent("""
        import engine_render
        jobs = [{"beats": 120, "values": {"osc1_type": 1, "osc1_unison": 7},
                 "notes": [{"start": 0, "duration": 120, "pitch": 40 + k} for k in range(8)]}] * 64
        print("rendering", flush=True)
        try:
            engine_render.render_many(jobs, threads=2)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", engine_render.render({"beats": 0.1}).shape)
    """)
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "rendering\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out == "interrupted (2400, 2)\n"
