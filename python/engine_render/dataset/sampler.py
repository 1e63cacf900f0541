"""Random patches: one complete job per data-set item, drawn from (seed, index, attempt).

Each item has its own counter-based stream, Philox keyed by SeedSequence([seed, index,
attempt]), so an item is the same whichever process, shard or order draws it. The draw
order is fixed: the stream's first raw 64-bit words become uniform numbers
u = (word >> 11) / 2**53 in [0, 1), used as

    u[0] note pitch, u[1] note velocity, u[2] note length, u[3] noise seed,
    u[4 + id] the value with that id (ids in catalogue order),

whether or not the space fixes an entry, so fixing or narrowing one value never moves
another. A draw maps u into its rule: a continuous value to t_lo + (t_hi - t_lo) * u
rounded to float32 (uniform in stored units), an integer range [a, b] to a + floor(u *
(b - a + 1)), a choice list to its entry floor(u * n), the length to lo + (hi - lo) * u.

Jobs give values in stored form ("raw_values": true) and play at one beat a second
("bpm": 60), so "beats" is the item length in seconds and the note's "duration" its
length in seconds.
"""

import math
import numbers

import numpy as np

from . import scaling
from .space import Space, compile_space

BPM = 60.0
_NOTE_DRAWS = 4  # pitch, velocity, length, seed: the draws before the values'


def _check_counter(name, x):
    if not (isinstance(x, numbers.Integral) and not isinstance(x, bool) and x >= 0):
        raise ValueError("%s must be a non-negative integer" % name)
    return int(x)


def uniforms(seed, index, attempt, count):
    """The first `count` uniform numbers of the stream of item `index`, attempt `attempt`."""
    key = np.random.SeedSequence([seed, index, attempt])
    words = np.random.Philox(key).random_raw(count).astype(np.uint64)
    return (words >> np.uint64(11)).astype(np.float64) * (1.0 / 9007199254740992.0)


def _pick_int(lo, hi, u):
    return min(hi, lo + int(math.floor(u * (hi - lo + 1))))


def _draw_value(record, plan, u):
    rule = plan[0]
    if rule == "fixed":
        stored = plan[1]
    elif rule == "cont":
        t_lo, t_hi = plan[1], plan[2]
        t = np.float32(float(t_lo) + (float(t_hi) - float(t_lo)) * u)
        return scaling.short_float(min(t_hi, max(t_lo, t)))
    elif rule == "int":
        return _pick_int(plan[1], plan[2], u)
    else:
        choices = plan[1]
        return choices[min(len(choices) - 1, int(math.floor(u * len(choices))))]
    if record["kind"] == "cont":
        return scaling.short_float(stored)
    return int(stored)


def as_space(space):
    return space if isinstance(space, Space) else compile_space(space)


def sample_job(seed, index, space=None, attempt=0):
    """The complete job of item `index` of the data set drawn from `seed` and `space`
    (a dict as described in engine_render.dataset.space, a compiled Space, or None for
    the default space); `attempt` numbers the re-draws of an item the level gate refused."""
    seed = _check_counter("seed", seed)
    index = _check_counter("index", index)
    attempt = _check_counter("attempt", attempt)
    space = as_space(space)
    records = scaling.catalogue()
    u = uniforms(seed, index, attempt, _NOTE_DRAWS + len(records))
    values = {}
    for record, plan, draw in zip(records, space.plans, u[_NOTE_DRAWS:]):
        values[record["key"]] = _draw_value(record, plan, draw)
    note = space.note
    length_lo, length_hi = note["length"]
    job = {
        "rate": space.rate,
        "bpm": BPM,
        "beats": space.seconds,
        "raw_values": True,
        "values": values,
        "notes": [{
            "start": 0,
            "duration": length_lo + (length_hi - length_lo) * u[2],
            "pitch": _pick_int(*note["pitch"], u[0]),
            "vel": _pick_int(*note["velocity"], u[1]),
        }],
    }
    seed_plan = space.seed_plan
    job["seed"] = seed_plan[1] if seed_plan[0] == "fixed" else _pick_int(seed_plan[1], seed_plan[2], u[3])
    return job


def real_values(job):
    """Every value of a sampled job in real form, as the engine reads it: {key: value}."""
    out = {}
    for record in scaling.catalogue():
        real = scaling.value_to_real(record, job["values"][record["key"]])
        out[record["key"]] = scaling.short_float(real) if record["kind"] == "cont" else int(real)
    return out


def _round_half_away(x):
    r = math.floor(x)
    if x - r >= 0.5:
        r += 1
    return r if x >= 0 else -_round_half_away(-x)


def _frame(job, beats):
    frame = _round_half_away(beats * (60.0 / job["bpm"]) * job["rate"])
    return max(0, frame)


def note_events(job):
    """Each note's first frame and the frame of its end, as the engine times them."""
    events = []
    for note in job["notes"]:
        start = _frame(job, note["start"])
        end = max(start + 1, _frame(job, note["start"] + note["duration"]))
        events.append({"pitch": note["pitch"], "vel": note["vel"], "start": start, "end": end})
    return events
