"""The data-set writer: layout and labels, byte identity whatever renders it, the labels'
re-render through the command line, resuming a killed run, the level gate, shard ranges."""

import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from engine_render.dataset import DatasetError, generate, sample_job
from conftest import BINARY

ENGINE = str(BINARY) if BINARY.exists() else None
SMALL = dict(seconds=0.25, rate=16000, shard_size=4, progress=False)


def files_of(root):
    """{relative name: bytes} of every file under `root`."""
    out = {}
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            out[os.path.relpath(path, root)] = open(path, "rb").read()
    return out


def labels_of(root):
    lines = []
    for name in sorted(os.listdir(root)):
        if name.endswith(".jsonl"):
            lines += [json.loads(line) for line in open(os.path.join(root, name))]
    return lines


def run_cli(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "engine_render.dataset", *map(str, args)],
                          capture_output=True, text=True, **kwargs)


def test_layout_labels_and_manifest(tmp_path):
    summary = generate(tmp_path, 10, 5, **SMALL, workers=1)
    assert summary["complete"] and summary["rendered"] == [0, 1, 2] and summary["kept"] == []
    names = set(files_of(tmp_path))
    stems = ["shard-%05d" % i for i in range(3)]
    assert names == {"manifest.json"} | {s + ext for s in stems for ext in (".npy", ".jsonl", ".done")}
    shapes = [np.load(tmp_path / (s + ".npy")).shape for s in stems]
    assert shapes == [(4, 4000, 2), (4, 4000, 2), (2, 4000, 2)]
    assert np.load(tmp_path / "shard-00000.npy").dtype == np.float32

    labels = labels_of(tmp_path)
    assert [label["index"] for label in labels] == list(range(10))
    first = labels[0]
    assert set(first) == {"index", "job", "values", "events", "stats", "attempt", "flagged"}
    assert first["job"] == json.loads(json.dumps(sample_job(5, 0, {"seconds": 0.25, "rate": 16000},
                                                            attempt=first["attempt"])))
    [event] = first["events"]
    assert event["start"] == 0 and event["end"] == round(first["job"]["notes"][0]["duration"] * 16000)
    row = np.load(tmp_path / "shard-00000.npy")[0]
    assert first["stats"]["peak"] == pytest.approx(float(np.max(np.abs(row))), rel=1e-6)
    assert first["stats"]["rms_db"] == pytest.approx(10 * np.log10(np.mean(row.astype(np.float64) ** 2)), abs=1e-3)
    assert first["stats"]["nonfinite"] == 0

    manifest = json.loads((tmp_path / "manifest.json").read_text())
    assert manifest["items"] == 10 and manifest["frames"] == 4000 and len(manifest["catalogue"]) == 59
    assert manifest["arguments"]["seed"] == 5 and manifest["space"]["rate"] == 16000
    import hashlib
    for shard in manifest["shards"]:
        for name, entry in shard["files"].items():
            assert hashlib.sha256((tmp_path / name).read_bytes()).hexdigest() == entry["sha256"]


@pytest.mark.parametrize("fmt", ["npy", "wav"])
def test_the_same_arguments_give_the_same_bytes_whatever_the_workers(tmp_path, fmt):
    generate(tmp_path / "one", 11, 2, **SMALL, format=fmt, workers=1)
    generate(tmp_path / "three", 11, 2, **SMALL, format=fmt, workers=3)
    one, three = files_of(tmp_path / "one"), files_of(tmp_path / "three")
    assert one == three
    if fmt == "wav":
        assert sorted(n for n in one if n.endswith(".wav"))[:2] == ["shard-00000/item-00000000.wav",
                                                                  "shard-00000/item-00000001.wav"]


@pytest.mark.skipif(not ENGINE, reason="ENGINE_RENDER_BIN names no engine-render")
@pytest.mark.parametrize("fmt", ["npy", "wav"])
def test_a_labels_job_renders_its_row_through_the_command_line(tmp_path, fmt):
    data = tmp_path / "data"
    generate(data, 6, 8, **SMALL, format=fmt, workers=1)
    labels = labels_of(data)
    jobs = [dict(label["job"], out=str(tmp_path / ("%d.wav" % label["index"]))) for label in labels]
    (tmp_path / "jobs.json").write_text(json.dumps({"jobs": jobs}))
    subprocess.run([ENGINE, "render", str(tmp_path / "jobs.json")], check=True, capture_output=True)
    for label in labels:
        rendered = (tmp_path / ("%d.wav" % label["index"])).read_bytes()
        shard, row = divmod(label["index"], 4)
        if fmt == "npy":
            assert rendered[44:] == np.load(data / ("shard-%05d.npy" % shard))[row].tobytes()
        else:
            assert rendered == (data / ("shard-%05d" % shard) / ("item-%08d.wav" % label["index"])).read_bytes()


def _wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def test_a_killed_run_resumes_keeping_complete_shards(tmp_path):
    reference, data = tmp_path / "reference", tmp_path / "data"
    args = ["--count", 40, "--seed", 4, "--seconds", 0.5, "--rate", 16000, "--shard-size", 2, "--no-progress"]
    assert run_cli(reference, *args, "--workers", 1).returncode == 0

    run = subprocess.Popen([sys.executable, "-m", "engine_render.dataset", str(data), *map(str, args),
                            "--workers", "2"], start_new_session=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        done = lambda: len([n for n in os.listdir(data) if n.endswith(".done")]) if data.exists() else 0
        assert _wait_for(lambda: done() >= 3, 60)
    finally:
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
    complete = sorted(n[:-5] for n in os.listdir(data) if n.endswith(".done"))
    assert 3 <= len(complete) < 20 and not (data / "manifest.json").exists()
    kept, damaged = complete[0], complete[1]
    kept_time = os.stat(data / (kept + ".npy")).st_mtime_ns
    with open(data / (damaged + ".npy"), "r+b") as handle:
        handle.seek(-4, os.SEEK_END)
        handle.write(b"\0\0\0\1")

    resumed = run_cli(data, *args, "--workers", 2)
    assert resumed.returncode == 0, resumed.stderr
    report = json.loads(resumed.stdout)
    assert report["complete"] and report["kept"] == len(complete) - 1 and report["rendered"] == 20 - report["kept"]
    assert os.stat(data / (kept + ".npy")).st_mtime_ns == kept_time
    assert files_of(data) == files_of(reference)


def test_the_gate_redraws_quiet_items_and_flags_those_out_of_attempts(tmp_path):
    space = {"seconds": 0.25, "rate": 16000}
    generate(tmp_path / "strict", 12, 1, **SMALL, workers=1, min_rms_db=-25, max_peak=1.0, max_attempts=6)
    labels = labels_of(tmp_path / "strict")
    assert any(label["attempt"] > 0 for label in labels)
    for label in labels:
        assert label["job"] == json.loads(json.dumps(sample_job(1, label["index"], space, label["attempt"])))
        stats = label["stats"]
        if not label["flagged"]:
            assert stats["rms_db"] >= -25 and stats["peak"] <= 1.0
        else:
            assert label["attempt"] == 5
    generate(tmp_path / "once", 12, 1, **SMALL, workers=1, min_rms_db=-25, max_attempts=1)
    once = labels_of(tmp_path / "once")
    assert all(label["attempt"] == 0 for label in once)
    assert [label["flagged"] for label in once] == [label["stats"]["rms_db"] < -25 for label in once]
    assert any(label["flagged"] for label in once)
    assert json.loads((tmp_path / "once" / "manifest.json").read_text())["flagged"] == sum(
        label["flagged"] for label in once)


def test_shard_ranges_split_a_data_set_and_the_last_run_writes_the_manifest(tmp_path):
    generate(tmp_path / "whole", 10, 6, **SMALL, workers=2)
    first = generate(tmp_path / "split", 10, 6, **SMALL, workers=1, shards_range="1-2")
    assert first["rendered"] == [1, 2] and not first["complete"]
    assert not (tmp_path / "split" / "manifest.json").exists()
    second = generate(tmp_path / "split", 10, 6, **SMALL, workers=1, shards_range="0")
    assert second["complete"]
    assert files_of(tmp_path / "split") == files_of(tmp_path / "whole")


def test_other_arguments_on_an_existing_data_set_are_refused(tmp_path):
    generate(tmp_path, 4, 6, **SMALL, workers=1)
    with pytest.raises(DatasetError, match="another data set"):
        generate(tmp_path, 4, 7, **SMALL, workers=1)
    generate(tmp_path / "part", 8, 6, **SMALL, workers=1, shards_range="0")
    with pytest.raises(DatasetError, match="shard-00000.done"):
        generate(tmp_path / "part", 8, 6, **dict(SMALL, seconds=0.5), workers=1)


@pytest.mark.parametrize("args, message", [
    (["--count", 0, "--seed", 1], "count must be a positive integer"),
    (["--count", 4, "--seed", -1], "seed must be a non-negative integer"),
    (["--count", 4, "--seed", 1, "--shards", "2-9", "--shard-size", 2], "shards 2-9 lie outside 0-1"),
    (["--count", 4, "--seed", 1, "--shards", "x"], "shards must be A-B or A"),
    (["--count", 4, "--seed", 1, "--space", "{missing}"], "cannot read {missing}"),
    (["--count", 4, "--seed", 1, "--space", "{bad}"], 'space: "ranges": "flt_cutoff" [1, 2]'),
    (["--count", 4, "--seed", 1, "--format", "mp3"], "invalid choice"),
    (["--seed", 1], "--count"),
])
def test_a_bad_command_line_is_one_line_and_status_1(tmp_path, args, message):
    (tmp_path / "bad.json").write_text(json.dumps({"ranges": {"flt_cutoff": [1, 2]}}))
    args = [str(a).replace("{missing}", str(tmp_path / "none.json")).replace("{bad}", str(tmp_path / "bad.json"))
            for a in args]
    result = run_cli(tmp_path / "out", *args)
    assert result.returncode == 1 and result.stdout == ""
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and message.replace("{missing}", str(tmp_path / "none.json")) in lines[0]
    assert not (tmp_path / "out").exists()


def test_an_fsspec_address_holds_the_same_files(tmp_path):
    fsspec = pytest.importorskip("fsspec")
    generate(tmp_path, 6, 3, **SMALL, workers=1)
    summary = generate("memory://dataset-test", 6, 3, **SMALL, workers=1)
    assert summary["manifest"] == "memory://dataset-test/manifest.json"
    memory = fsspec.filesystem("memory")
    try:
        stored = {path.split("/dataset-test/", 1)[1]: memory.cat_file(path) for path in memory.find("/dataset-test")}
        assert stored == files_of(tmp_path)
        assert generate("memory://dataset-test", 6, 3, **SMALL, workers=1)["kept"] == [0, 1]
    finally:
        memory.rm("/dataset-test", recursive=True)
