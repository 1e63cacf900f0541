"""A data set rendered on a real Dask cluster on this machine (a scheduler and two workers
started as processes on 127.0.0.1), with one worker killed mid-run, is byte-identical to a
one-worker local run."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from test_dataset_writer import files_of, run_cli

pytest.importorskip("distributed")

# Shards of some tens of milliseconds each, so a worker is caught while it writes one.
ARGS = ["--count", 32, "--seed", 12, "--seconds", 1, "--rate", 48000, "--shard-size", 4, "--no-progress"]


def _environment():
    """This environment, with the package under test importable from any directory."""
    import engine_render

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(engine_render.__file__)))
    paths = [package_root] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(paths))


def _start(tmp_path, name, *args):
    log = open(tmp_path / (name + ".log"), "wb")
    return subprocess.Popen([sys.executable, "-m", *args], stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, cwd=tmp_path, env=_environment())


def _wait_for(predicate, seconds, step=0.002, until=None):
    """The first true value of `predicate` within `seconds`; None once `until` holds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        if until is not None and until():
            return None
        time.sleep(step)
    return None


def _stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def test_a_cluster_with_a_worker_killed_mid_run_writes_the_local_bytes(tmp_path):
    local = tmp_path / "local"
    assert run_cli(local, *ARGS, "--workers", 1).returncode == 0

    address_file = tmp_path / "scheduler.json"
    processes = []
    try:
        processes.append(_start(tmp_path, "scheduler", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                "--port", "0", "--no-dashboard", "--scheduler-file", str(address_file)))
        assert _wait_for(lambda: address_file.exists() and address_file.stat().st_size > 0, 30)
        address = json.loads(address_file.read_text())["address"]
        workers = [_start(tmp_path, "worker-%d" % n, "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                          "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", "worker-%d" % n,
                          "--local-directory", str(tmp_path / ("space-%d" % n)))
                   for n in range(2)]
        processes += workers
        victim = workers[0]

        data = tmp_path / "cluster"
        run = subprocess.Popen([sys.executable, "-m", "engine_render.dataset", str(data), *map(str, ARGS),
                                "--scheduler", address], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=_environment())
        processes.append(run)
        # The victim is killed while it writes a shard: its pid is in the temporary file's name.
        mark = "-%d" % victim.pid
        writing = lambda: data.exists() and [n for n in os.listdir(data) if ".part-" in n and n.endswith(mark)]
        if not _wait_for(writing, 60, until=lambda: run.poll() is not None):
            pytest.fail("the first worker wrote no shard: " + (run.stderr.read() if run.poll() is not None else ""))
        victim.send_signal(signal.SIGKILL)
        victim.wait()
        out, err = run.communicate(timeout=120)
        assert run.returncode == 0, err
        assert json.loads(out.splitlines()[-1])["complete"]
        assert files_of(data) == files_of(local)
    finally:
        for process in reversed(processes):
            _stop(process)
