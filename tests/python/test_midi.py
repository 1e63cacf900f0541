"""MIDI files in: notes in beats of the first tempo through tempo changes, overlapping
notes, velocity-0 note-ons, running status, track and channel selection."""

import json
import os
import resource
import signal
import subprocess
import sys

import pytest

mido = pytest.importorskip("mido")

from engine_render.midi import job_from_midi  # noqa: E402
from conftest import BINARY

ENGINE = str(BINARY) if BINARY.exists() else None


def song(tmp_path, tracks, ticks_per_beat=480, name="song.mid"):
    """A type 1 file of `tracks`, each a list of (delta ticks, message type, fields)."""
    midi = mido.MidiFile(type=1, ticks_per_beat=ticks_per_beat)
    for events in tracks:
        track = mido.MidiTrack()
        for delta, kind, fields in events:
            maker = mido.MetaMessage if kind in ("set_tempo", "track_name") else mido.Message
            track.append(maker(kind, time=delta, **fields))
        midi.tracks.append(track)
    path = tmp_path / name
    midi.save(str(path))
    return path


def on(delta, note, vel=100, channel=0):
    return (delta, "note_on", {"note": note, "velocity": vel, "channel": channel})


def off(delta, note, channel=0):
    return (delta, "note_off", {"note": note, "channel": channel})


def tempo(delta, bpm):
    return (delta, "set_tempo", {"tempo": mido.bpm2tempo(bpm)})


def test_times_follow_tempo_changes_in_beats_of_the_first_tempo(tmp_path):
    # 100 bpm for two beats, then 200 bpm: the second note starts 1.2 s in, two beats at 100.
    path = song(tmp_path, [[tempo(0, 100), tempo(960, 200)],
                           [on(0, 60, 90), off(480, 60), on(480, 64, 70), off(480, 64)]])
    job = job_from_midi(path)
    assert job["bpm"] == pytest.approx(100)
    assert [(n["pitch"], n["vel"]) for n in job["notes"]] == [(60, 90), (64, 70)]
    assert [n["start"] for n in job["notes"]] == pytest.approx([0, 2])
    assert [n["duration"] for n in job["notes"]] == pytest.approx([1, 0.5])  # a beat at 200 is half of one at 100
    assert job["beats"] == 3  # 2.5 beats of the first tempo, rounded up


def test_overlaps_velocity_zero_and_running_status(tmp_path):
    # Two notes of one pitch overlap and end first-started first; the endings are note-ons of
    # velocity 0, so every message after the first note-on shares its status byte.
    path = song(tmp_path, [[on(0, 60), on(240, 60, 50), on(0, 67, 80), on(240, 60, 0), on(240, 60, 0),
                            on(0, 67, 0)]])
    data = path.read_bytes()
    assert data.count(b"\x90") == 1, "mido wrote no running status"
    job = job_from_midi(path)
    starts = [(n["pitch"], n["start"], n["start"] + n["duration"], n["vel"]) for n in job["notes"]]
    assert starts == [(60, 0, 1, 100), (60, 0.5, 1.5, 50), (67, 0.5, 1.5, 80)]
    assert job["bpm"] == 120 and job["beats"] == 2


def test_track_and_channel_choose_the_notes(tmp_path):
    path = song(tmp_path, [[tempo(0, 90)],
                           [on(0, 48, channel=0), on(0, 72, channel=9), off(480, 48, 0), off(0, 72, 9)],
                           [on(480, 55), off(480, 55)]])
    pitches = lambda **kw: sorted(n["pitch"] for n in job_from_midi(path, **kw)["notes"])
    assert pitches() == [48, 55, 72]
    assert pitches(track=1) == [48, 72]
    assert pitches(track=1, channel=10) == [72]
    assert pitches(channel=1) == [48, 55]
    assert job_from_midi(path, track=2)["bpm"] == pytest.approx(90)  # the conductor's tempo still holds
    for kwargs, message in (({"track": 3}, "track 3"), ({"channel": 0}, "channel 0")):
        with pytest.raises(ValueError, match=message):
            job_from_midi(path, **kwargs)


def test_the_command_line_writes_a_job_file_that_renders(tmp_path):
    path = song(tmp_path, [[tempo(0, 150), on(0, 57), off(960, 57)]])
    (tmp_path / "patch.json").write_text(json.dumps({"values": {"flt_cutoff": 900, "osc1_type": 1}}))
    result = subprocess.run([sys.executable, "-m", "engine_render.midi", str(path), "-o", str(tmp_path / "job.json"),
                             "--values", str(tmp_path / "patch.json")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    [job] = json.loads((tmp_path / "job.json").read_text())["jobs"]
    assert job["out"] == "song.wav" and job["values"] == {"flt_cutoff": 900, "osc1_type": 1}
    assert job["bpm"] == pytest.approx(150) and job["beats"] == 2
    if ENGINE:
        subprocess.run([ENGINE, "render", str(tmp_path / "job.json")], cwd=tmp_path, check=True, capture_output=True)
        frames = (os.path.getsize(tmp_path / "song.wav") - 44) // 8
        assert frames == 2 * 60 / 150 * 48000


@pytest.mark.parametrize("make, args, message", [
    (lambda p: p.write_bytes(b"MThd garbage"), [], "cannot read MIDI file"),
    (lambda p: None, ["--track", "5"], "track 5"),
    (lambda p: (p.parent / "patch.json").write_text('{"cutof": 1}'), ["--values", "{dir}/patch.json"], "unknown value cutof"),
])
def test_bad_input_is_one_line_and_status_1(tmp_path, make, args, message):
    path = song(tmp_path, [[on(0, 60), off(480, 60)]])
    make(path)
    args = [a.replace("{dir}", str(tmp_path)) for a in args]
    result = subprocess.run([sys.executable, "-m", "engine_render.midi", str(path), "-o", str(tmp_path / "job.json"),
                             *args], capture_output=True, text=True)
    assert result.returncode == 1 and message in result.stderr and len(result.stderr.splitlines()) == 1
    assert not (tmp_path / "job.json").exists()



def limit_file_size():
    """In the child: files may hold 16 bytes at most, and a longer write fails (EFBIG)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))


def test_a_failed_write_keeps_the_earlier_job_file(tmp_path):
    path = song(tmp_path, [[on(0, 60), off(480, 60)]])
    target = tmp_path / "out" / "job.json"
    target.parent.mkdir()
    target.write_text("earlier\n")
    result = subprocess.run([sys.executable, "-m", "engine_render.midi", str(path), "-o", str(target)],
                            capture_output=True, text=True, preexec_fn=limit_file_size)
    assert result.returncode == 1 and "cannot write" in result.stderr
    assert target.read_text() == "earlier\n" and [p.name for p in target.parent.iterdir()] == ["job.json"]
