"""A render from Python is the command line's render: the same bytes, settings and reports."""

import doctest
import json

import numpy as np
import pytest

import engine_render
from conftest import GOLDEN, jobs_with_defaults, run_cli, wav_data

GOLDEN_FILES = sorted(GOLDEN.glob("*.json"), key=lambda p: p.name)


@pytest.mark.parametrize("job_file", GOLDEN_FILES, ids=lambda p: p.stem)
def test_golden_jobs_give_the_bytes_of_the_cli_wav(job_file, cli_render):
    written = cli_render(job_file)
    root = json.loads(job_file.read_text())
    jobs = jobs_with_defaults(root)
    assert len(written) == len(jobs)
    for job, defaults in jobs:
        audio = engine_render.render(job, **defaults)
        assert audio.dtype == np.float32 and audio.ndim == 2 and audio.shape[1] == 2
        assert audio.flags["C_CONTIGUOUS"]
        # An array holds the rendered floats; an integer-format file holds them dithered.
        if job.get("format", "f32") == "f32":
            assert audio.tobytes() == written[job["out"]], job["out"]


def test_dict_str_and_bytes_of_one_job_render_alike():
    text = (GOLDEN / "drum-kit.json").read_text()
    from_dict = engine_render.render(json.loads(text))
    assert from_dict.tobytes() == engine_render.render(text).tobytes()
    assert from_dict.tobytes() == engine_render.render(text.encode()).tobytes()
    assert from_dict.tobytes() == engine_render.render(bytearray(text.encode())).tobytes()


def test_keywords_are_the_top_level_settings_and_the_job_overrides_them(cli_render):
    values = json.loads((GOLDEN / "raw-locks.json").read_text())["values"]
    inherits = {"out": "inherits.wav", "beats": 1, "values": values,
                "notes": [{"start": 0, "duration": 0.5, "pitch": 57}]}
    overrides = dict(inherits, out="overrides.wav", rate=22050, bpm=140, raw_values=False)
    written = cli_render({"rate": 44100, "bpm": 97, "raw_values": True, "jobs": [inherits, overrides]})
    settings = {"rate": 44100.0, "bpm": 97.0, "raw_values": True}
    for job in (inherits, overrides):
        assert engine_render.render(job, **settings).tobytes() == written[job["out"]], job["out"]
    # The keywords' defaults are the command's: 48000 Hz, 120 beats a minute, real values.
    plain = dict(inherits, out="plain.wav", raw_values=False)
    assert engine_render.render(plain).tobytes() == cli_render({"jobs": [plain]})["plain.wav"]
    assert engine_render.render(plain).shape == (24000, 2)


def test_numpy_numbers_in_a_dict_are_the_numbers_they_hold():
    job = {"beats": 1, "values": {"flt_cutoff": 1200.0, "osc1_unison": 3},
           "notes": [{"start": 0.0, "duration": 0.5, "pitch": 50}]}
    with_numpy = {"beats": np.float64(1), "values": {"flt_cutoff": np.float32(1200), "osc1_unison": np.int64(3)},
                  "notes": [{"start": 0.0, "duration": 0.5, "pitch": np.int32(50)}]}
    assert engine_render.render(with_numpy).tobytes() == engine_render.render(job).tobytes()


def test_out_is_ignored_and_nothing_is_written(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    audio = engine_render.render({"out": "never.wav", "beats": 0.5})
    assert audio.shape == (12000, 2) and not audio.any()
    assert list(tmp_path.iterdir()) == []


def test_render_file_writes_what_the_cli_writes(tmp_path, monkeypatch, cli_render):
    expected = cli_render(GOLDEN / "odd-rates.json")
    monkeypatch.chdir(tmp_path)
    assert engine_render.render_file(GOLDEN / "odd-rates.json") == {"ok": True, "rendered": 2}
    assert {p.name: wav_data(p) for p in tmp_path.glob("*.wav")} == expected


def test_values_and_version_are_the_cli_reports(tmp_path):
    catalogue = json.loads(run_cli("--values-json", cwd=tmp_path).stdout)
    assert engine_render.values() == catalogue["values"]
    assert len(engine_render.values()) == 59
    assert engine_render.version() == json.loads(run_cli("--version", cwd=tmp_path).stdout)
    # Each call gives fresh records: changing one changes no later answer.
    engine_render.values()[0]["key"] = "changed"
    assert engine_render.values()[0]["key"] == "mode"


def test_the_readme_example_saves_the_rendered_bytes(tmp_path, monkeypatch):
    soundfile = pytest.importorskip("soundfile")
    readme = (GOLDEN.parents[1] / "README.md").read_text()
    section = readme[readme.index("## From Python"):]
    example = section[section.index("```python\n") + len("```python\n"):section.index("```\n\n|")]
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(compile(example, "README.md", "exec"), scope)
    assert scope["audio"].shape == (96000, 2)
    assert wav_data(tmp_path / "note.wav") == scope["audio"].tobytes()
    assert soundfile.info(str(tmp_path / "note.wav")).samplerate == 48000


def test_the_package_docstring_example_holds():
    assert doctest.testmod(engine_render).failed == 0
