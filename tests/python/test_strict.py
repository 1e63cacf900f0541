"""strict=True: a job the check finds anything in renders nothing and raises ValueError with
the check's lines; a clean job renders exactly as without it."""

import json

import pytest

import engine_render
from conftest import run_cli, wav_data

MISTAKEN = [
    # (job, keywords, the lines of the ValueError); a dict's text is written on one line
    ({"values": {"flt_cutof": 300}}, {},
     ["job:1:12: values.flt_cutof: unknown value key; did you mean flt_cutoff?"]),
    ({"beats": 2, "notes": [{"start": 3, "vel": 300}]}, {},
     ["job:1:30: notes[0].start: 3 is at or after the end of the file (2 beats); the note is never heard",
      "job:1:38: notes[0].vel: 300 is above 127; 127 is used"]),
    ({"bmp": 90, "bpm": 0}, {},
     ["job:1:2: bmp: unknown job key; did you mean bpm?",
      "job:1:17: bpm: 0 is 1 or less; one beat a minute is played"]),
    ({"values": {"flt_type": "ladder"}, "notes": [{"pich": 60}]}, {},
     ["job:1:23: values.flt_type: a String, not a Number; ignored (a choice is given by its index: LADDER is 6)",
      "job:1:43: notes[0].pich: unknown note key; did you mean pitch?"]),
    # A text keeps its own lines and columns.
    ('{"beats": 1,\n "rate": "44100"}', {}, ["job:2:10: rate: a String, not a Number; 48000 is used"]),
    ("{", {}, ["job:1:2: invalid JSON: the text ends too early"]),
    # The keywords are the job's defaults, as a file's top-level settings are.
    ({"values": {"pan": 1.5}}, {"raw_values": True},
     ["job:1:18: values.pan: 1.5 is above the stored range 0 to 1; 1 is used"]),
    ({}, {"rate": 1e9}, ["job:1:1: the job fails (job too long: job)"]),
    # Jobs the render refuses are findings too, named as the render names them.
    ({"out": "x.wav", "beats": 1e12}, {}, ["job:1:1: the job fails (job too long: x.wav)"]),
    ({"format": "wav"}, {}, ["job:1:11: format: the job fails (unknown format: wav)"]),
    # One job reads no "jobs": a list of them is a job file, anything else an unknown key.
    ({"jobs": [{}]}, {}, ['job:1:9: jobs: the job fails (job holds "jobs": a job file is not one job)']),
    ({"jobs": 3}, {}, ["job:1:9: jobs: unknown job key"]),
]


@pytest.mark.parametrize("job, keywords, lines", MISTAKEN)
def test_a_mistaken_job_raises_the_checks_lines(job, keywords, lines):
    with pytest.raises(ValueError) as raised:
        engine_render.render(job, strict=True, **keywords)
    assert str(raised.value).split("\n") == lines


def test_render_many_checks_every_job_before_any_renders_and_names_each():
    clean = {"beats": 1, "notes": [{"pitch": 50}]}
    jobs = [clean, {"bmp": 90}, clean, "{", {"values": {"flt_cutof": 300}}]
    with pytest.raises(ValueError) as raised:
        engine_render.render_many(jobs, strict=True, threads=2)
    assert str(raised.value).split("\n") == [
        "jobs[1]:1:2: bmp: unknown job key; did you mean bpm?",
        "jobs[3]:1:2: invalid JSON: the text ends too early",
        "jobs[4]:1:12: values.flt_cutof: unknown value key; did you mean flt_cutoff?",
    ]
    # Without strict the same jobs render, the mistakes forgiven, up to the one that is refused.
    assert len(engine_render.render_many([clean, {"bmp": 90}, clean], threads=2)) == 3


def test_the_lines_are_those_of_the_check_command(tmp_path):
    """For a job that names its file, the lines are those `check` prints for it as a job file."""
    for job, keywords, lines in MISTAKEN:
        if keywords or not isinstance(job, dict) or "jobs" in job:
            continue
        job = dict(job, out="x.wav")
        text = json.dumps(job, separators=(",", ":"))
        (tmp_path / "job").write_text(text)
        with pytest.raises(ValueError) as raised:
            engine_render.render(text, strict=True)
        printed = run_cli("check", "job", cwd=tmp_path).stdout.splitlines()
        assert str(raised.value).split("\n") == printed[:-1], text


def test_a_job_rendered_into_memory_needs_no_out():
    assert engine_render.render({"beats": 0.5}, strict=True).shape == (12000, 2)


def test_a_clean_job_renders_the_same_bytes_with_strict_on_and_off():
    jobs = [
        {"beats": 2, "values": {"osc1_type": 1, "flt_cutoff": 900, "flt_res": 40},
         "notes": [{"start": 0, "duration": 1.5, "pitch": 45, "vel": 90, "locks": {"flt_cutoff": 2000}}],
         "locks": [{"beat": 1, "values": {"pan": -30}}]},
        {"out": "named.wav", "bpm": 90, "raw_values": True, "values": {"flt_cutoff": 0.3},
         "notes": [{"start": 0.25, "pitch": 60}, {"start": 0.5, "pitch": 67}]},
    ]
    for job in jobs:
        assert engine_render.render(job, strict=True).tobytes() == engine_render.render(job).tobytes()
    checked = engine_render.render_many(jobs, strict=True, rate=44100.0)
    plain = engine_render.render_many(jobs, rate=44100.0)
    assert [a.tobytes() for a in checked] == [a.tobytes() for a in plain]


def test_render_file_strict_renders_nothing_from_a_mistaken_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "song.json").write_text(
        '{"bpm": "90",\n "jobs": [{"out": "a.wav", "beats": 0.1},\n'
        '          {"out": "b.wav", "beats": 0.1, "values": {"flt_cutof": 1}}]}')
    with pytest.raises(ValueError) as raised:
        engine_render.render_file("song.json", strict=True)
    assert str(raised.value).split("\n") == [
        "song.json:1:9: bpm: a String, not a Number; 120 is used",
        "song.json:3:53: jobs[1].values.flt_cutof: unknown value key; did you mean flt_cutoff?",
    ]
    assert str(raised.value).split("\n") == run_cli("check", "song.json", cwd=tmp_path).stdout.splitlines()[:-1]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["song.json"]


def test_render_file_strict_renders_a_clean_file_as_without_it(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "song.json").write_text(json.dumps({"bpm": 100, "jobs": [
        {"out": "a.wav", "beats": 1, "notes": [{"pitch": 40}]},
        {"out": "b.wav", "beats": 1, "format": "s16", "notes": [{"pitch": 52}]}]}))
    assert engine_render.render_file("song.json", strict=True) == {"ok": True, "rendered": 2}
    checked = {name: wav_data(tmp_path / name) for name in ("a.wav", "b.wav")}
    assert engine_render.render_file("song.json") == {"ok": True, "rendered": 2}
    assert checked == {name: wav_data(tmp_path / name) for name in ("a.wav", "b.wav")}


def test_past_a_thousand_lines_the_rest_is_counted():
    def mistaken(count):
        return {"notes": [{"chord": 1} for _ in range(count)]}

    with pytest.raises(ValueError) as raised:
        engine_render.render(mistaken(1200), strict=True)
    lines = str(raised.value).split("\n")
    assert len(lines) == 1001
    assert lines[999].endswith("notes[999].chord: unknown note key")
    assert lines[1000] == "job: 200 more findings"

    # Across a batch the thousand lines are the first ones, in job order.
    with pytest.raises(ValueError) as raised:
        engine_render.render_many([mistaken(400), {}, mistaken(400), mistaken(401)], strict=True)
    lines = str(raised.value).split("\n")
    assert len(lines) == 1001
    assert lines[399].startswith("jobs[0]:") and lines[400].startswith("jobs[2]:")
    assert lines[999].startswith("jobs[3]:") and lines[999].endswith("notes[199].chord: unknown note key")
    assert lines[1000] == "jobs: 201 more findings"
