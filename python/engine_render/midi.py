"""Standard MIDI Files in: a song's notes as a job.

    python3 -m engine_render.midi song.mid -o job.json [--values patch.json] [--track N] [--channel N]
        [--out song.wav]

The job plays at the file's first tempo ("bpm"); note times follow every tempo change of the
file and are given in beats of that first tempo, so the render keeps the file's timing. The
length is the file's, rounded up to a whole beat. A note-on of velocity 0 ends a note as a
note-off does; overlapping notes of one pitch and channel end first-started first. Tracks
are numbered from 0 in file order, channels from 1 to 16.
"""

import bisect
import contextlib
import json
import math
import os
import sys
import tempfile

from ._commands import CommandParser, fail

DEFAULT_TEMPO = 500000  # microseconds per beat: 120 beats per minute


def _read(source):
    import mido

    if isinstance(source, mido.MidiFile):
        return source
    try:
        return mido.MidiFile(os.fspath(source))
    except (OSError, EOFError, ValueError, KeyError, IndexError) as error:
        raise ValueError("cannot read MIDI file %s: %s" % (source, error)) from None


def _timed(track):
    """(absolute tick, message) of each message of `track`."""
    tick = 0
    for message in track:
        tick += message.time
        yield tick, message


class _TempoMap:
    """Ticks to seconds through the file's tempo changes."""

    def __init__(self, changes, ticks_per_beat):
        self.ticks_per_beat = ticks_per_beat
        self.ticks, self.tempos, self.seconds = [0], [DEFAULT_TEMPO], [0.0]
        for tick, tempo in sorted(changes, key=lambda change: change[0]):
            elapsed = self.at(tick)
            if tick == self.ticks[-1]:
                self.tempos[-1], self.seconds[-1] = tempo, elapsed
            else:
                self.ticks.append(tick)
                self.tempos.append(tempo)
                self.seconds.append(elapsed)

    def at(self, tick):
        k = bisect.bisect_right(self.ticks, tick) - 1
        return self.seconds[k] + (tick - self.ticks[k]) * self.tempos[k] / (1e6 * self.ticks_per_beat)


def job_from_midi(source, *, values=None, track=None, channel=None, raw_values=False):
    """The job (without "out") that plays the notes of the MIDI file `source` (a path or a
    mido.MidiFile), optionally only those of `track` (from 0) and `channel` (1 to 16), with
    the engine values `values` (real units unless `raw_values`)."""
    midi = _read(source)
    if track is not None and not (isinstance(track, int) and 0 <= track < len(midi.tracks)):
        raise ValueError("track %s: the file has tracks 0 to %d" % (track, len(midi.tracks) - 1))
    if channel is not None and not (isinstance(channel, int) and 1 <= channel <= 16):
        raise ValueError("channel %s: channels are 1 to 16" % channel)
    if midi.type == 2 and track is None:
        raise ValueError("a type 2 MIDI file needs a track")

    timed = [list(_timed(t)) for t in midi.tracks]
    # The tempo map is the whole file's (a conductor track sets it), but a type 2 file's
    # tracks are separate songs, each with its own tempo.
    tempo_tracks = [timed[track]] if midi.type == 2 else timed
    changes = [(tick, m.tempo) for t in tempo_tracks for tick, m in t if m.type == "set_tempo"]
    first = min(changes, key=lambda change: change[0])[1] if changes else DEFAULT_TEMPO
    tempo_map = _TempoMap(changes, midi.ticks_per_beat)
    bpm = 60e6 / first

    def beats(tick):
        return tempo_map.at(tick) * bpm / 60.0

    chosen = [timed[track]] if track is not None else timed
    ordered = sorted(((tick, t, n, m) for t, messages in enumerate(chosen) for n, (tick, m) in enumerate(messages)),
                     key=lambda entry: entry[:3])
    end_tick = max((messages[-1][0] for messages in (tempo_tracks + chosen) if messages), default=0)
    sounding, notes = {}, []
    for tick, _, _, message in ordered:
        if message.type not in ("note_on", "note_off"):
            continue
        if channel is not None and message.channel != channel - 1:
            continue
        key = (message.channel, message.note)
        if message.type == "note_on" and message.velocity > 0:
            note = {"start": beats(tick), "pitch": message.note, "vel": message.velocity}
            sounding.setdefault(key, []).append(note)
            notes.append(note)
        elif sounding.get(key):
            note = sounding[key].pop(0)
            note["duration"] = beats(tick) - note["start"]
    for open_notes in sounding.values():
        for note in open_notes:
            note["duration"] = beats(end_tick) - note["start"]
    notes = [{"start": n["start"], "duration": n["duration"], "pitch": n["pitch"], "vel": n["vel"]} for n in notes]
    length = max(1, math.ceil(round(beats(end_tick), 9)))
    job = {"bpm": bpm, "beats": length, "notes": notes}
    if values is not None:
        job["values"] = dict(values)
    if raw_values:
        job["raw_values"] = True
    return job


def read_patch(path):
    """The "values" (and "raw_values") of a patch file: a values object, or any object with
    a "values" member such as a job or a data set's label."""
    import engine_render

    try:
        with open(path, "rb") as handle:
            patch = json.loads(handle.read())
    except OSError:
        raise ValueError("cannot read %s" % path) from None
    except ValueError:
        raise ValueError("invalid JSON in %s" % path) from None
    if isinstance(patch, dict) and isinstance(patch.get("job"), dict):
        patch = patch["job"]
    raw = bool(patch.get("raw_values", False)) if isinstance(patch, dict) else False
    values = patch.get("values", patch) if isinstance(patch, dict) else None
    if not isinstance(values, dict):
        raise ValueError("%s holds no values object" % path)
    keys = {record["key"] for record in engine_render.values()}
    for key in values:
        if key not in keys and not key.isdigit():
            raise ValueError("unknown value %s in %s" % (key, path))
    return values, raw


def main(argv=None):
    parser = CommandParser(prog="python3 -m engine_render.midi", description="Turn a Standard MIDI File into a job file.")
    parser.add_argument("song", metavar="SONG.mid")
    parser.add_argument("-o", "--output", metavar="JOB.json", help="job file to write (default: standard output)")
    parser.add_argument("--values", metavar="PATCH.json", help="engine values for the job")
    parser.add_argument("--track", type=int, help="only this track (from 0)")
    parser.add_argument("--channel", type=int, help="only this channel (1 to 16)")
    parser.add_argument("--out", metavar="WAV", help="the job's output file (default: SONG.wav)")
    args = parser.parse_args(argv)
    try:
        values, raw = read_patch(args.values) if args.values else (None, False)
        job = job_from_midi(args.song, values=values, track=args.track, channel=args.channel, raw_values=raw)
    except ValueError as error:
        return fail(error)
    out = args.out or os.path.splitext(os.path.basename(args.song))[0] + ".wav"
    text = json.dumps({"jobs": [dict({"out": out}, **job)]}, indent=1) + "\n"
    if args.output is None:
        sys.stdout.write(text)
        return 0
    try:
        write_whole(args.output, text)
    except OSError:
        print("cannot write %s" % args.output, file=sys.stderr)
        return 1
    return 0


def write_whole(path, text):
    """`text` as the whole of `path`, complete or not at all: written beside it and renamed
    over it, so a failed write leaves an earlier file as it was."""
    directory = os.path.dirname(os.path.abspath(path))
    handle = tempfile.NamedTemporaryFile("w", dir=directory, prefix="." + os.path.basename(path) + ".",
                                         delete=False)
    try:
        with handle:
            handle.write(text)
        os.replace(handle.name, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(handle.name)
        raise


if __name__ == "__main__":
    sys.exit(main())
