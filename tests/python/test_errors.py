"""Every job the command line refuses raises with its message; other bad input raises the
Python error a caller expects; none of it writes a file or crashes."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import engine_render
from conftest import SANITIZED, run_cli

REFUSED = [
    # (job, keywords, message)
    ("not json", {}, "invalid JSON"),
    ("", {}, "invalid JSON"),
    (b"\xef\xbb\xbf{}", {}, "invalid JSON"),
    ("[{}]", {}, "invalid JSON"),
    ('{"beats": 1', {}, "invalid JSON"),
    ("\ud800{}", {}, "invalid JSON"),
    ({"beats": 1e12}, {}, "job too long: job"),
    ({"beats": 1e12, "out": "long.wav"}, {}, "job too long: long.wav"),
    ({}, {"rate": 1e9}, "job too long: job"),
    ({}, {"rate": float("nan")}, "job too long: job"),
    ({"rate": -1}, {}, "invalid rate: job"),
    ({"beats": 0, "rate": 6e8, "out": "fast.wav"}, {}, "invalid rate: fast.wav"),
    ({"beats": 0}, {"rate": 6e8}, "invalid rate: job"),
    ({"values": {"level": float("nan")}}, {}, "job is not JSON: Out of range float values are not JSON compliant"),
    ({"beats": float("inf")}, {}, "job is not JSON: Out of range float values are not JSON compliant"),
    ({"jobs": [{"beats": 1}]}, {}, 'job holds "jobs": a job file is not one job'),
]


@pytest.mark.parametrize("job, keywords, message", REFUSED)
def test_refused_jobs_raise_value_error_with_the_message(job, keywords, message):
    with pytest.raises(ValueError) as raised:
        engine_render.render(job, **keywords)
    assert str(raised.value) == message


def test_the_messages_are_the_cli_lines(tmp_path):
    for job, keywords, message in REFUSED:
        if not isinstance(job, dict) or "out" not in job:
            continue
        path = tmp_path / "job.json"
        path.write_text(json.dumps(job))
        assert run_cli("render", path, cwd=tmp_path).stderr == message + "\n"


NOT_JOBS = [
    (42, {}, "job must be a dict or a JSON text (str or bytes), not int"),
    (None, {}, "job must be a dict or a JSON text (str or bytes), not NoneType"),
    ([{"beats": 1}], {}, "job must be a dict or a JSON text (str or bytes), not list"),
    ({"values": {"level": {1, 2}}}, {}, "job is not JSON: Object of type set is not JSON serializable"),
    ({(1, 2): 3}, {}, "job is not JSON: keys must be str, int, float, bool or None, not tuple"),
    ({}, {"rate": "48000"}, "rate must be a number, not str"),
    ({}, {"bpm": None}, "bpm must be a number, not NoneType"),
    ({}, {"raw_values": 1}, "raw_values must be True or False, not int"),
]


@pytest.mark.parametrize("job, keywords, message", NOT_JOBS)
def test_what_is_not_a_job_raises_type_error(job, keywords, message):
    with pytest.raises(TypeError) as raised:
        engine_render.render(job, **keywords)
    assert str(raised.value) == message


@pytest.mark.parametrize("jobs, keywords, error, message", [
    ([{}, {"beats": 1e12}, {"rate": -1}], {}, ValueError, "jobs[1]: job too long: job"),
    ([{}, "{"], {}, ValueError, "jobs[1]: invalid JSON"),
    ([{}, {"beats": float("nan")}], {}, ValueError, "jobs[1]: job is not JSON: Out of range float values are not JSON compliant"),
    ([{}, {}, 7], {}, TypeError, "jobs[2]: job must be a dict or a JSON text (str or bytes), not int"),
    ({"beats": 1}, {}, TypeError, "jobs must be a list of jobs, not dict"),
    ("[{}]", {}, TypeError, "jobs must be a list of jobs, not str"),
    (5, {}, TypeError, "jobs must be a list of jobs, not int"),
    ([{}], {"threads": 0}, ValueError, "threads must be at least 1, not 0"),
    ([{}], {"threads": 2.0}, TypeError, "threads must be an int or None, not float"),
])
def test_render_many_names_the_job_that_fails(jobs, keywords, error, message):
    with pytest.raises(error) as raised:
        engine_render.render_many(jobs, **keywords)
    assert str(raised.value) == message


def test_render_file_raises_the_cli_message_and_keeps_earlier_files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "two.json").write_text('{"jobs": [{"out": "first.wav", "beats": 0.1}, {"beats": 0.1}]}')
    (tmp_path / "bad.json").write_text("{")
    (tmp_path / "nowhere.json").write_text('{"out": "missing/dir/x.wav", "beats": 0.1}')
    (tmp_path / "self.json").write_text('{"out": "self.json", "beats": 0.1}')
    (tmp_path / "two-streams.json").write_text('{"jobs": [{"out": "-", "beats": 0.1}, {"out": "-", "beats": 0.1}]}')
    cases = [
        ("self.json", ValueError, "out is the job file: self.json"),
        ("two-streams.json", ValueError, "only one job can write to standard output"),
        ("two.json", ValueError, "job missing 'out'"),
        ("bad.json", ValueError, "invalid JSON in bad.json"),
        ("absent.json", OSError, "cannot read absent.json"),
        ("nowhere.json", OSError, "cannot write missing/dir/x.wav"),
    ]
    for path, error, message in cases:
        with pytest.raises(error) as raised:
            engine_render.render_file(path)
        assert str(raised.value) == message
        assert run_cli("render", path, cwd=tmp_path).stderr == message + "\n"
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix == ".wav") == ["first.wav"]
    assert (tmp_path / "self.json").read_text() == '{"out": "self.json", "beats": 0.1}'



@pytest.mark.skipif(SANITIZED, reason="the sanitizers' runtime reserves more address space than the limit allows")
def test_running_out_of_memory_raises_memory_error():
    # With 1 GiB of address space to spare, a job of 480000000 frames (3.8 GB of samples)
    # cannot have its array; the interpreter goes on.
    program = textwrap.dedent("""
        import re, resource
        import engine_render
        job = {"beats": 20000}
        used = int(re.search(r"VmSize:\\s*(\\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (used + (1 << 30), resource.RLIM_INFINITY))
        outcomes = []
        for call in (lambda: engine_render.render(job), lambda: engine_render.render_many([{}, job])):
            try:
                call()
                outcomes.append("rendered")
            except MemoryError:
                outcomes.append("MemoryError")
        print(outcomes, engine_render.render({"beats": 0.01}).shape)
    """)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            env=dict(os.environ), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['MemoryError', 'MemoryError'] (240, 2)"
