"""The contact sheet: a PNG of the stated size whose tiles each show a spectrogram."""

import struct
import subprocess
import sys

import numpy as np
import pytest

from engine_render.dataset import generate

pytest.importorskip("matplotlib")

AUDIBLE = {"fixed": {"osc1_type": "OSC", "flt_type": "OFF", "level": 1.0, "amp_sus": 100, "amp_atk": 1,
                     "osc1_level": 100, "mode": "SYNTH", "tune": 0, "drive_amt": 0},
           "note": {"length": [0.3, 0.4]}}


def test_a_small_sheet_is_a_png_of_the_stated_size_with_a_spectrogram_in_every_tile(tmp_path):
    generate(tmp_path / "data", 5, 3, seconds=0.5, rate=16000, shard_size=2, space=AUDIBLE, workers=1,
             progress=False)
    sheet = tmp_path / "sheet.png"
    result = subprocess.run([sys.executable, "-m", "engine_render.preview", str(tmp_path / "data"), "--items", "4",
                             "-o", str(sheet), "--size", "640x480"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    data = sheet.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    assert struct.unpack(">II", data[16:24]) == (640, 480)

    from matplotlib import image
    pixels = image.imread(str(sheet))[..., :3]
    # Four items in a two-by-two grid: the middle of each quarter lies inside its plot.
    for row in range(2):
        for column in range(2):
            middle = pixels[row * 240 + 80: row * 240 + 180, column * 320 + 100: column * 320 + 240]
            colours = np.unique((middle * 255).astype(np.uint8).reshape(-1, 3), axis=0)
            assert len(colours) > 20, (row, column)


def test_a_directory_without_complete_shards_is_one_line_and_status_1(tmp_path):
    result = subprocess.run([sys.executable, "-m", "engine_render.preview", str(tmp_path), "-o",
                             str(tmp_path / "sheet.png")], capture_output=True, text=True)
    assert result.returncode == 1 and len(result.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "sheet.png").exists()
