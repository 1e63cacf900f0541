"""Shared pieces of the Python tests: the package under test (from the build tree), the built
engine-render to compare with, and the data of the WAV files it writes."""

import json
import os
import pathlib
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDEN = ROOT / "tests" / "golden"

# CTest puts the build's package on PYTHONPATH; run by hand, the Release build's is taken.
try:
    import engine_render  # noqa: F401
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "python"))

BINARY = pathlib.Path(os.environ.get("ENGINE_RENDER_BIN", ROOT / "build" / "engine-render"))
SANITIZED = os.environ.get("ENGINE_RENDER_SANITIZED") == "1"


def wav_data(path):
    """The bytes of a WAV file's data chunk."""
    blob = pathlib.Path(path).read_bytes()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE", path
    at = 12
    while at + 8 <= len(blob):
        chunk, size = struct.unpack_from("<4sI", blob, at)
        if chunk == b"data":
            return blob[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path}: no data chunk")


def run_cli(*args, cwd):
    return subprocess.run([str(BINARY), *map(str, args)], cwd=cwd, capture_output=True, text=True)


@pytest.fixture
def cli_render(tmp_path):
    """Renders a job file (a path, or a dict written to one) with engine-render in a fresh
    directory; returns {out name: data chunk bytes}."""
    count = 0

    def render_with_cli(job_file):
        nonlocal count
        count += 1
        where = tmp_path / f"cli-{count}"
        where.mkdir()
        if isinstance(job_file, dict):
            path = where / "job.json"
            path.write_text(json.dumps(job_file))
            job_file = path
        result = run_cli("render", pathlib.Path(job_file).resolve(), cwd=where)
        assert result.returncode == 0, result.stderr
        return {wav.name: wav_data(wav) for wav in where.glob("*.wav")}

    return render_with_cli


def jobs_with_defaults(root):
    """The jobs of a parsed job file, each with the keywords its top-level settings make."""
    defaults = {}
    if isinstance(root.get("rate"), (int, float)) and not isinstance(root.get("rate"), bool):
        defaults["rate"] = float(root["rate"])
    if isinstance(root.get("bpm"), (int, float)) and not isinstance(root.get("bpm"), bool):
        defaults["bpm"] = float(root["bpm"])
    if isinstance(root.get("raw_values"), bool):
        defaults["raw_values"] = root["raw_values"]
    jobs = root["jobs"] if isinstance(root.get("jobs"), list) else [root]
    return [(job, defaults) for job in jobs]
