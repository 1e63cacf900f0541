"""Offline renders of the eight-voice synthesizer and drum-voice engine into numpy arrays.

A job is what a job file holds for one WAV file: a dict (or its JSON text) with "rate",
"bpm", "beats", "raw_values", "values", "notes" and "locks". A render gives the very samples
that ``engine-render render`` writes for the same job: a float32 array of shape (frames, 2),
left and right, whose bytes are the data of the WAV file.

    >>> import engine_render
    >>> audio = engine_render.render({"beats": 4, "values": {"flt_cutoff": 900},
    ...                               "notes": [{"start": 0, "duration": 2, "pitch": 45}]})
    >>> audio.shape, audio.dtype
    ((96000, 2), dtype('float32'))

Functions: render, render_many, render_file, values, version, value_to_real, value_to_stored.
"""

from __future__ import annotations

import json
import os
from typing import Any, Iterable, Optional, Union

import numpy as np

from . import _engine, _jobs

__all__ = ["render", "render_many", "render_file", "values", "version", "value_to_real", "value_to_stored",
           "instruction_set"]
__version__: str = _engine.__version__

Job = Union[dict, str, bytes]
ValueName = Union[str, int]


def render(job: Job, *, rate: float = 48000.0, bpm: float = 120.0, raw_values: bool = False,
           strict: bool = False) -> np.ndarray:
    """Render one job and return its audio.

    job: a job object as a dict, or its JSON text (str or bytes). Its own "rate", "bpm" and
        "raw_values" override the keywords, exactly as a job's keys override a job file's
        top-level settings. "out" is not needed and is ignored: nothing is written.
    rate, bpm, raw_values: the top-level settings of a job file (sample rate in Hz, tempo in
        beats per minute, whether "values" are given in stored rather than real units).
    strict: check the job first, as ``engine-render check`` checks a job file, and render
        nothing when the check finds anything the render would ignore or replace (an unknown
        key, a value clamped into its range, a note past the end, ...). The job is checked as
        it renders: over the keywords, and needing no "out".

    Returns a C-contiguous float32 array of shape (frames, 2), left and right: the bytes of the
    data of the WAV file that ``engine-render render`` writes for the same job.

    Raises ValueError with the command line's message for a job it would refuse ("invalid
    JSON", "job too long: job", "invalid rate: job", ...; the job's "out" in place of "job"
    when it has one), or for a dict that JSON cannot carry (NaN, infinity); TypeError for a
    job that is neither a dict nor a JSON text; MemoryError when memory runs out. With strict,
    a job with findings raises ValueError listing them, one line each as the check prints
    them, the job named "job" ("job:1:11: values.flt_cutof: unknown value key; did you mean
    flt_cutoff?"); lines and columns are those of the job's JSON text (a dict's is written
    on one line, without blanks).

    The GIL is released while the engine reads and renders the job, so several Python threads
    render at once.
    """
    text = _jobs.job_text(job)
    return _engine.render(text, _jobs.number("rate", rate), _jobs.number("bpm", bpm),
                          _jobs.flag("raw_values", raw_values), _jobs.flag("strict", strict))


def render_many(jobs: Iterable[Job], *, rate: float = 48000.0, bpm: float = 120.0, raw_values: bool = False,
                threads: Optional[int] = None, strict: bool = False) -> list[np.ndarray]:
    """Render a list of jobs on several threads and return their audio, in the jobs' order.

    Each result is exactly what ``render`` gives for that job with the same keywords. threads is
    the number of threads to render on (default: the cores this process may use). Every job is
    read before any is rendered: a refused job raises ValueError naming it ("jobs[3]: job too
    long: job") and nothing is rendered. With strict, every job is checked as ``render`` checks
    it before any is read, and findings in any job raise one ValueError listing them all, each
    job named by its index ("jobs[3]:1:2: bmp: unknown job key; did you mean bpm?"), the
    first 1000 lines and then a count of the rest ("jobs: 20 more findings"). The GIL is
    released while the jobs are checked and rendered; Ctrl-C stops the call between jobs.
    """
    texts = _jobs.job_texts(_jobs.job_list(jobs))
    count = min(_jobs.thread_count(threads), max(1, len(texts)))
    return _engine.render_many(texts, _jobs.number("rate", rate), _jobs.number("bpm", bpm),
                               _jobs.flag("raw_values", raw_values), count, _jobs.flag("strict", strict))


def render_file(path: Union[str, bytes, os.PathLike], *, strict: bool = False) -> dict:
    """Render a job file as ``engine-render render PATH`` does: every job in order, each into
    the WAV file its "out" names (relative paths from the current directory).

    Returns the command's report, {"ok": True, "rendered": N}. The first job that fails stops
    the run and raises its message: OSError for a file that cannot be read or written ("cannot
    read PATH", "cannot write OUT"), MemoryError when memory runs out, ValueError otherwise
    ("invalid JSON in PATH", "job missing 'out'", "job too long: OUT", ...). Files written by
    earlier jobs stay, as with the command; and as the command does, it renders nothing when a
    job's "out" is the job file itself, or a second job's is standard output ("-").

    With strict, as ``engine-render render --strict``: the file is checked first, and when the
    check finds anything, nothing is rendered and ValueError lists the findings as
    ``engine-render check PATH`` prints them ("PATH:3:10: bpm: a String, not a Number; 120 is
    used").
    """
    rendered = _engine.render_file(os.fsencode(os.fspath(path)), _jobs.flag("strict", strict))
    return {"ok": True, "rendered": rendered}


def values() -> list[dict[str, Any]]:
    """The engine's 59 values, in id order, as the "values" of ``engine-render --values-json``:
    each a dict with id, key, name, label, kind, min, max, def, def_real, curve, unit and, for
    choice values, choices. min and max are in real units; def is the stored form."""
    return json.loads(_engine.values_report())["values"]


def version() -> dict[str, Any]:
    """The identity record of ``engine-render --version``: uid, version, values, state_bytes."""
    return json.loads(_engine.identity_record())


def instruction_set() -> str:
    """The vector instruction set the engine runs on: "avx512", "avx2", "sse2", "neon" or
    "baseline". It is chosen once, at import: the widest this processor has, or the one the
    environment variable ENGINE_RENDER_ISA names (the import fails with ImportError when the
    processor lacks it). Every set renders the same bytes; only the speed differs."""
    return _engine.instruction_set


def value_to_real(key_or_id: ValueName, stored: Any) -> Any:
    """The real value (in the value's unit) that the engine reads from a stored one: the
    engine's own single-precision conversion, so the result is the very float the engine uses.

    key_or_id names the value as a "values" object does: its key ("flt_cutoff") or its id (26,
    or "26"). stored is a number or an array of them (array-like); each is first made the
    float a job's number becomes. Returns a float for a number, a float32 array of the same
    shape for an array. As in the engine, a stored value outside its range is clamped into it
    and NaN reads as the value's default. Raises ValueError for a key or id that names no
    value, TypeError for a name that is neither a str nor an int.
    """
    return _engine.value_to_real(key_or_id, stored)


def value_to_stored(key_or_id: ValueName, real: Any) -> Any:
    """The stored value that the job reader makes of a value given in real units (a job whose
    "raw_values" is false): the engine's own single-precision conversion, so the result is
    the very float a render holds for that number.

    key_or_id and the shape of the result are as for ``value_to_real``. A real value outside
    the value's range is clamped into it; NaN gives the stored default.
    """
    return _engine.value_to_stored(key_or_id, real)
