"""Every output format, rendered by the real binary, read back by Python's soundfile."""
import json
import os
import subprocess

import numpy as np
import pytest
import soundfile

BINARY = os.environ["ENGINE_RENDER_BIN"]

# A loud chord, so that the integer formats are read back across most of their range.
JOB = {
    "rate": 44100,
    "beats": 2,
    "values": {"level": 0.25, "osc1_type": 1, "osc1_detune": 30, "flt_type": 0, "flt_cutoff": 3000},
    "notes": [{"pitch": p, "vel": 100} for p in (48, 55, 60)],
}

# word, container and subtype as soundfile names them, bits of an integer sample
FORMATS = [
    ("f32", "WAV", "FLOAT", None),
    ("s24", "WAV", "PCM_24", 24),
    ("s16", "WAV", "PCM_16", 16),
    ("flac", "FLAC", "PCM_24", 24),
]


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    directory = tmp_path_factory.mktemp("formats")
    jobs = [dict(JOB, out=f"{word}.out", format=word) for word, _, _, _ in FORMATS]
    (directory / "job.json").write_text(json.dumps({"jobs": jobs}))
    result = subprocess.run([BINARY, "render", "job.json"], cwd=directory, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == '{"ok": true, "rendered": 4}\n'
    assert result.stderr == "", "the chord stays within full scale"
    return directory


def rendered_floats(directory):
    """The float file's samples as the program wrote them, frame by frame."""
    return np.fromfile(directory / "f32.out", dtype="<f4", offset=44).reshape(-1, 2).astype(np.float64)


@pytest.mark.parametrize("word,container,subtype,bits", FORMATS)
def test_soundfile_reads_each_format_back(rendered, word, container, subtype, bits):
    path = rendered / f"{word}.out"
    info = soundfile.info(path)
    assert (info.format, info.subtype, info.samplerate, info.channels) == (container, subtype, 44100, 2)
    floats = rendered_floats(rendered)
    assert info.frames == len(floats)
    if bits is None:
        samples, _ = soundfile.read(path, dtype="float32")
        np.testing.assert_array_equal(samples, floats.astype(np.float32))
        return
    steps = soundfile.read(path, dtype="int32")[0].astype(np.float64) / 2.0 ** (32 - bits)
    error = np.abs(steps - floats * 2.0 ** (bits - 1))
    # Half a step of rounding plus a triangular dither of less than a step either way.
    assert error.max() < 1.5
    assert error.mean() > 0.2, "no dither"
    assert np.abs(floats).max() > 0.5, "the test signal is too quiet to mean much"


def test_flac_holds_the_samples_of_the_24_bit_wav(rendered):
    flac, _ = soundfile.read(rendered / "flac.out", dtype="int32")
    wav, _ = soundfile.read(rendered / "s24.out", dtype="int32")
    np.testing.assert_array_equal(flac, wav)


def test_a_second_render_gives_the_same_bytes(rendered, tmp_path):
    jobs = [dict(JOB, out=f"{word}.out", format=word) for word, _, _, _ in FORMATS]
    (tmp_path / "job.json").write_text(json.dumps({"jobs": jobs}))
    subprocess.run([BINARY, "render", "job.json"], cwd=tmp_path, check=True, capture_output=True)
    for word, _, _, _ in FORMATS:
        assert (tmp_path / f"{word}.out").read_bytes() == (rendered / f"{word}.out").read_bytes(), word
