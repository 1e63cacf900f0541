"""The patch sampler: reproducible items, the space's rules and their errors, and value
scaling that matches the engine's own."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from engine_render.dataset import SpaceError, compile_space, real_values, sample_job
from engine_render.dataset import scaling
from conftest import BINARY

ENGINE = str(BINARY) if BINARY.exists() else None
RECORDS = {record["key"]: record for record in scaling.catalogue()}


def test_an_item_depends_on_seed_index_and_attempt_only():
    job = sample_job(7, 12)
    assert sample_job(7, 12) == job
    others = [sample_job(7, 13), sample_job(8, 12), sample_job(7, 12, attempt=1)]
    assert all(other != job for other in others)
    # Another interpreter, drawing items in another order, gets the same item.
    code = ("import json, sys; from engine_render.dataset import sample_job; "
            "[sample_job(7, i) for i in range(20, 11, -1)]; print(json.dumps(sample_job(7, 12)))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PYTHONHASHSEED="123"))
    assert json.loads(out.stdout) == json.loads(json.dumps(job))


def test_a_job_is_complete_and_in_stored_form():
    job = sample_job(1, 0)
    assert {"rate", "bpm", "beats", "raw_values", "values", "notes", "seed"} <= set(job)
    assert job["raw_values"] is True and job["rate"] == 48000 and job["beats"] == 1.0
    assert list(job["values"]) == [record["key"] for record in scaling.catalogue()]
    [note] = job["notes"]
    assert 36 <= note["pitch"] <= 84 and 40 <= note["vel"] <= 127 and 0.25 <= note["duration"] <= 0.75
    assert 1 <= job["seed"] < 2**31


def test_the_default_space_covers_every_value_in_stored_units():
    jobs = [sample_job(3, i) for i in range(300)]
    for key, record in RECORDS.items():
        drawn = [job["values"][key] for job in jobs]
        if record["kind"] == "cont":
            assert all(0.0 <= x <= 1.0 and scaling.short_float(np.float32(x)) == x for x in drawn), key
            assert min(drawn) < 0.1 and max(drawn) > 0.9, key
        else:
            assert all(isinstance(x, int) for x in drawn), key
            assert set(drawn) == set(range(int(record["min"]), int(record["max"]) + 1)), key


@pytest.mark.parametrize("key, lo, hi", [
    ("flt_cutoff", 200, 8000),       # exponential
    ("flt_cutoff", 20, 20000),       # the whole range
    ("level", 0.5, 1.5625),          # gain, up to its top
    ("pan", -10, 10),                # bipolar
    ("osc1_width", 33.3, 33.4),      # narrow
    ("osc1_unison", 2.5, 5),         # integers 3 to 5
])
def test_ranges_never_leave_their_bounds_after_the_engines_mapping(key, lo, hi):
    space = compile_space({"ranges": {key: [lo, hi]}})
    record = RECORDS[key]
    reals = [float(scaling.value_to_real(record, sample_job(5, i, space)["values"][key])) for i in range(200)]
    assert all(lo <= r <= hi for r in reals)
    assert max(reals) - min(reals) > 0.5 * (hi - lo) if record["kind"] == "cont" else set(reals) == {3, 4, 5}
    if record["kind"] == "cont":
        # The stored span is the widest one: one float further out reads outside.
        _, t_lo, t_hi = space.plans[record["id"]]
        assert t_lo == 0 or scaling.value_to_real(record, np.nextafter(t_lo, np.float32(0))) < lo
        assert t_hi == 1 or scaling.value_to_real(record, np.nextafter(t_hi, np.float32(1))) > hi


def test_fixed_values_choices_and_notes():
    space = {"fixed": {"level": 1.0, "osc1_type": "FM", "sub_oct": -5, "seed": 0},
             "choices": {"flt_type": ["LADDER", 0]},
             "note": {"pitch": 60, "velocity": [100, 101], "length": [0.5, 0.5]},
             "seconds": 2, "rate": 44100}
    for i in range(50):
        job = sample_job(9, i, space)
        real = real_values(job)
        assert real["level"] == 1.0 and real["osc1_type"] == 3 and real["sub_oct"] == -5
        assert real["flt_type"] in (0, 6)
        assert job["seed"] == 0 and job["rate"] == 44100 and job["beats"] == 2
        assert job["notes"] == [{"start": 0, "duration": 0.5, "pitch": 60, "vel": job["notes"][0]["vel"]}]
        assert job["notes"][0]["vel"] in (100, 101)


def test_restricting_one_value_leaves_every_other_draw_alone():
    plain = sample_job(4, 2)
    narrowed = sample_job(4, 2, {"ranges": {"flt_cutoff": [200, 300]}, "fixed": {"mode": "DRUM"}})
    changed = {key for key in plain["values"] if plain["values"][key] != narrowed["values"][key]}
    assert changed <= {"flt_cutoff", "mode"}
    assert plain["notes"] == narrowed["notes"] and plain["seed"] == narrowed["seed"]


@pytest.mark.parametrize("space, names", [
    ({"colour": 1}, '"colour"'),
    ({"fixed": []}, '"fixed"'),
    ({"ranges": {"flt_cutof": [1, 2]}}, '"flt_cutof"'),
    ({"ranges": {"flt_cutoff": [10, 8000]}}, '"flt_cutoff" [10, 8000]'),
    ({"ranges": {"flt_cutoff": [8000, 200]}}, '"flt_cutoff"'),
    ({"ranges": {"flt_cutoff": ["200", 800]}}, '"flt_cutoff"'),
    ({"ranges": {"osc1_type": [0, 2]}}, '"osc1_type"'),
    ({"ranges": {"poly": [2.2, 2.8]}}, '"poly"'),
    ({"ranges": {"seed": [1, 2]}}, '"seed"'),
    ({"choices": {"osc1_type": []}}, '"osc1_type" is empty'),
    ({"choices": {"osc1_type": ["SAW"]}}, '"SAW"'),
    ({"choices": {"osc1_type": [5]}}, '"osc1_type"'),
    ({"choices": {"flt_cutoff": [1]}}, '"flt_cutoff" is not a choice value'),
    ({"fixed": {"level": 80}}, '"level" 80'),
    ({"fixed": {"poly": 2.5}}, '"poly"'),
    ({"fixed": {"flt_cutoff": 900}, "ranges": {"flt_cutoff": [200, 800]}}, '"flt_cutoff"'),
    ({"fixed": {"seed": -1}}, '"seed"'),
    ({"note": {"pitch": [0, 128]}}, '"pitch"'),
    ({"note": {"length": [0.5, 3]}}, '"length"'),
    ({"note": {"legato": 1}}, '"legato"'),
    ({"seconds": 0}, '"seconds"'),
    ({"rate": "fast"}, '"rate"'),
])
def test_a_bad_space_entry_fails_at_once_naming_it(space, names):
    with pytest.raises(SpaceError) as caught:
        compile_space(space)
    message = str(caught.value)
    assert names in message and "\n" not in message


def test_a_compiled_space_reads_back_as_itself():
    space = compile_space({"fixed": {"osc1_type": 3, "level": 1.0}, "ranges": {"flt_cutoff": [200, 8000]},
                           "choices": {"flt_type": [6, "SVF LP"]}, "seconds": 0.5})
    again = compile_space(json.loads(json.dumps(space.canonical)))
    assert again.canonical == space.canonical and again.plans == space.plans


SCALED_KEYS = ["mode", "level", "pan", "osc1_width", "flt_cutoff", "amp_dec", "osc1_fm_ratio", "osc1_unison",
               "sub_oct", "flt_type"]


def _render_pairs(tmp_path, pairs):
    """Renders each (stored form, real form) pair of value settings as two short jobs and
    returns the pairs whose two files differ."""
    base = {"beats": 0.25, "notes": [{"pitch": 57, "duration": 0.2}]}
    voicing = {"flt_res": 70, "drive_amt": 3, "flt_env": 40, "osc1_fm_index": 2}
    jobs = []
    for n, (key, stored, real) in enumerate(pairs):
        raw_voicing = {k: float(scaling.value_to_norm(RECORDS[k], v)) for k, v in voicing.items()}
        jobs.append(dict(base, out=str(tmp_path / ("%d-raw.wav" % n)), raw_values=True,
                         values=dict(raw_voicing, **{key: stored})))
        jobs.append(dict(base, out=str(tmp_path / ("%d-real.wav" % n)), values=dict(voicing, **{key: real})))
    (tmp_path / "job.json").write_text(json.dumps({"jobs": jobs}))
    subprocess.run([ENGINE, "render", str(tmp_path / "job.json")], check=True, capture_output=True)
    return [pair for n, pair in enumerate(pairs)
            if (tmp_path / ("%d-raw.wav" % n)).read_bytes() != (tmp_path / ("%d-real.wav" % n)).read_bytes()]


@pytest.mark.skipif(not ENGINE, reason="ENGINE_RENDER_BIN names no engine-render")
def test_value_to_norm_matches_the_engine(tmp_path):
    """A value given in real units renders as the stored value this module makes of it: one
    float off would move the sound."""
    rng = np.random.default_rng(11)
    pairs = []
    for key in SCALED_KEYS:
        record = RECORDS[key]
        lo, hi = scaling.real_span(record)
        for real in list(rng.uniform(lo, hi, 6)) + [lo - 1, hi + 1]:
            real = float(np.float32(real))
            pairs.append((key, float(scaling.value_to_norm(record, real)), real))
    assert _render_pairs(tmp_path, pairs) == []


@pytest.mark.skipif(not ENGINE, reason="ENGINE_RENDER_BIN names no engine-render")
def test_value_to_real_reads_back_through_the_engine(tmp_path):
    """A stored value and the real value this module reads from it render alike wherever
    the engine's conversion of that real value lands on the stored value again."""
    pairs = []
    for key in SCALED_KEYS:
        record = RECORDS[key]
        for t in np.linspace(0.03, 0.97, 6, dtype=np.float32):
            stored = float(t) if record["kind"] == "cont" else float(
                round(record["min"] + float(t) * (record["max"] - record["min"])))
            real = scaling.value_to_real(record, stored)
            if scaling.value_to_norm(record, real) == np.float32(stored):
                pairs.append((key, stored, float(real)))
    assert len(pairs) > 3 * len(SCALED_KEYS)
    assert _render_pairs(tmp_path, pairs) == []


@pytest.mark.parametrize("key, stored, real", [
    ("pan", 0.5, 0.0), ("level", 0.8, 1.0), ("level", 5, 1.5625), ("flt_type", 3.4, 3), ("flt_type", 3.5, 4),
    ("flt_type", 9, 8), ("flt_type", -1, 0), ("noise_tone", 0.75, 4647.58), ("flt_cutoff", float("nan"), 7096.27),
])
def test_value_to_real_edges(key, stored, real):
    assert math.isclose(scaling.value_to_real(RECORDS[key], stored), real, rel_tol=1e-6)


def test_every_default_reads_as_the_catalogue_says():
    for record in scaling.catalogue():
        assert math.isclose(scaling.value_to_real(record, record["def"]), record["def_real"],
                            rel_tol=1e-5, abs_tol=1e-9), record["key"]
