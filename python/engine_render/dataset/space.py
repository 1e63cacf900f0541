"""The space a data set is drawn from: which values are fixed, narrowed or restricted, the
note ranges, the item length and the rate.

A space is a JSON object; every entry is optional:

    {"fixed":   {"level": 1.0, "osc1_type": "FM", "seed": 0},
     "ranges":  {"flt_cutoff": [200, 8000], "osc1_unison": [1, 3]},
     "choices": {"flt_type": ["SVF LP", "LADDER"]},
     "note":    {"pitch": [36, 84], "velocity": [40, 127], "length": [0.25, 0.75]},
     "seconds": 1.0,
     "rate":    48000}

"fixed" and "ranges" are in real units (Hz, ms, percent, semitones, as the value catalogue
states them); a choice value is fixed or restricted by its word or its index. A value not
named is drawn uniformly over its whole stored range. "note" sets the one note of each item:
pitch and velocity are integers, length is in seconds; a single number fixes the entry.
"seed" is the noise seed written into each job; it may be fixed (0 leaves the engine's own
noise unchanged), otherwise it is drawn.

`compile_space` checks every entry at once and raises SpaceError, a ValueError whose
message names the entry, on the first bad one.
"""

import dataclasses
import math
import numbers

import numpy as np

from . import scaling

DEFAULT_SECONDS = 1.0
DEFAULT_RATE = 48000.0
DEFAULT_PITCH = (36, 84)
DEFAULT_VELOCITY = (40, 127)
# Note length as parts of the item length: the release after the note's end stays in the item.
DEFAULT_LENGTH_PARTS = (0.25, 0.75)
MAX_SEED = 2**31 - 1
MAX_RATE = 768000.0
MAX_FRAMES = 2**31 - 1

_TOP_KEYS = ("fixed", "ranges", "choices", "note", "seconds", "rate")
_NOTE_KEYS = ("pitch", "velocity", "length")


class SpaceError(ValueError):
    """A space entry the sampler cannot use; the message names the entry."""


@dataclasses.dataclass(frozen=True)
class Space:
    """A checked space: per value id a draw rule, the note rules, the item length and rate.

    `plans[id]` is ("fixed", stored), ("cont", t_lo, t_hi), ("int", lo, hi) or
    ("choice", (index, ...)); `canonical` is the space as recorded in a manifest."""

    plans: tuple
    note: dict
    seed_plan: tuple
    seconds: float
    rate: float
    canonical: dict

    @property
    def frames(self):
        """Frames per item: the engine's length of `seconds` beats at one beat a second."""
        return max(1, math.ceil(self.seconds * self.rate))


def _fail(message):
    raise SpaceError("space: " + message)


def _is_number(x):
    return isinstance(x, numbers.Real) and not isinstance(x, bool) and math.isfinite(x)


def _is_integer(x):
    return _is_number(x) and float(x) == math.floor(x)


def _fmt(x):
    return "%g" % x


def _pair(where, name, entry):
    """[low, high] of a range entry; a single number is the range of one point."""
    if _is_number(entry):
        return float(entry), float(entry)
    if isinstance(entry, (list, tuple)) and len(entry) == 2 and all(_is_number(e) for e in entry):
        lo, hi = float(entry[0]), float(entry[1])
        if lo <= hi:
            return lo, hi
    _fail('"%s": "%s" must be [low, high] with low <= high' % (where, name))


def _object(space, name):
    entry = space.get(name, {})
    if not isinstance(entry, dict):
        _fail('"%s" must be an object' % name)
    return entry


def _record(where, key):
    record = scaling.record_for(key)
    if record is None:
        _fail('"%s": unknown value "%s"' % (where, key))
    return record


def _choice_index(where, record, word):
    choices = record.get("choices") or []
    if isinstance(word, str):
        if word in choices:
            return choices.index(word)
    elif _is_integer(word) and 0 <= word < len(choices):
        return int(word)
    _fail('"%s": "%s": unknown choice %s (%s)'
          % (where, record["key"], _show(word), ", ".join(choices)))


def _show(x):
    return '"%s"' % x if isinstance(x, str) else repr(x)


def _fixed_plan(record, entry):
    key = record["key"]
    if record["kind"] == "choice":
        index = _choice_index("fixed", record, entry)
        return ("fixed", float(index)), record["choices"][index]
    lo, hi = scaling.real_span(record)
    if record["kind"] != "cont":
        if not (_is_integer(entry) and lo <= entry <= hi):
            _fail('"fixed": "%s" must be an integer from %s to %s' % (key, _fmt(lo), _fmt(hi)))
        return ("fixed", float(entry)), int(entry)
    if not _is_number(entry):
        _fail('"fixed": "%s" must be a number' % key)
    if not lo <= entry <= hi:
        _fail('"fixed": "%s" %s lies outside the value\'s range %s..%s'
              % (key, _fmt(entry), _fmt(lo), _fmt(hi)))
    return ("fixed", float(scaling.value_to_norm(record, entry))), entry


def _range_plan(record, entry):
    key = record["key"]
    if record["kind"] == "choice":
        _fail('"ranges": "%s" is a choice value; restrict it with "choices"' % key)
    lo, hi = _pair("ranges", key, entry)
    span_lo, span_hi = scaling.real_span(record)
    if record["kind"] == "cont":
        span_lo = min(span_lo, float(record["min"]))
        if record["curve"] != "gain":
            span_hi = max(span_hi, float(record["max"]))
    if lo < span_lo or hi > span_hi:
        _fail('"ranges": "%s" [%s, %s] lies outside the value\'s range %s..%s'
              % (key, _fmt(lo), _fmt(hi), _fmt(span_lo), _fmt(span_hi)))
    if record["kind"] != "cont":
        first, last = math.ceil(lo), math.floor(hi)
        if first > last:
            _fail('"ranges": "%s" [%s, %s] holds no integer' % (key, _fmt(lo), _fmt(hi)))
        return ("int", first, last), [lo, hi]
    span = scaling.stored_span(record, lo, hi)
    if span is None:
        _fail('"ranges": "%s" [%s, %s] holds no stored value; fix it with "fixed"'
              % (key, _fmt(lo), _fmt(hi)))
    return ("cont", span[0], span[1]), [lo, hi]


def _choices_plan(record, entry):
    key = record["key"]
    if record["kind"] != "choice":
        _fail('"choices": "%s" is not a choice value' % key)
    if not isinstance(entry, (list, tuple)):
        _fail('"choices": "%s" must be a list of choices' % key)
    if not entry:
        _fail('"choices": "%s" is empty' % key)
    indices = tuple(sorted({_choice_index("choices", record, word) for word in entry}))
    return ("choice", indices), [record["choices"][i] for i in indices]


def _default_plan(record):
    if record["kind"] == "cont":
        return ("cont", np.float32(0.0), np.float32(1.0))
    if record["kind"] == "choice":
        return ("choice", tuple(range(int(record["min"]), int(record["max"]) + 1)))
    return ("int", int(record["min"]), int(record["max"]))


def _seed_plan(fixed):
    if "seed" not in fixed:
        return ("int", 1, MAX_SEED)
    seed = fixed["seed"]
    if not (_is_integer(seed) and 0 <= seed <= MAX_SEED):
        _fail('"fixed": "seed" must be an integer from 0 to %d' % MAX_SEED)
    return ("fixed", int(seed))


def _length_setting(space, name, default, lo, hi):
    entry = space.get(name, default)
    if not (_is_number(entry) and lo < entry <= hi):
        _fail('"%s" must be a number above %s and at most %s' % (name, _fmt(lo), _fmt(hi)))
    return float(entry)


def _note_rules(space, seconds):
    note = _object(space, "note")
    for name in note:
        if name not in _NOTE_KEYS:
            _fail('"note": unknown entry "%s"' % name)
    rules = {}
    for name, default, lo, hi in (("pitch", DEFAULT_PITCH, 0, 127), ("velocity", DEFAULT_VELOCITY, 1, 127)):
        first, last = _pair("note", name, note[name]) if name in note else default
        if not (_is_integer(first) and _is_integer(last) and lo <= first and last <= hi):
            _fail('"note": "%s" must be integers from %d to %d' % (name, lo, hi))
        rules[name] = (int(first), int(last))
    if "length" in note:
        first, last = _pair("note", "length", note["length"])
        if not (first > 0 and last <= seconds):
            _fail('"note": "length" must lie above 0 and at most the item\'s %s seconds' % _fmt(seconds))
    else:
        first, last = (seconds * part for part in DEFAULT_LENGTH_PARTS)
    rules["length"] = (first, last)
    return rules


def compile_space(space=None, *, seconds=None, rate=None):
    """Checks `space` (a dict, or None for the default space) and returns a Space.
    `seconds` and `rate`, when given, override the space's own."""
    if isinstance(space, Space):
        if seconds is None and rate is None:
            return space
        space = space.canonical
    space = {} if space is None else space
    if not isinstance(space, dict):
        _fail("must be a JSON object")
    for name in space:
        if name not in _TOP_KEYS:
            _fail('unknown entry "%s"' % name)
    space = dict(space)
    if seconds is not None:
        space["seconds"] = seconds
    if rate is not None:
        space["rate"] = rate
    item_seconds = _length_setting(space, "seconds", DEFAULT_SECONDS, 0, 86400)
    item_rate = _length_setting(space, "rate", DEFAULT_RATE, 0, MAX_RATE)
    if item_seconds * item_rate < 1 or item_seconds * item_rate > MAX_FRAMES:
        _fail('"seconds" at "rate" must give from 1 to %d frames' % MAX_FRAMES)

    fixed, ranges, choices = (_object(space, name) for name in ("fixed", "ranges", "choices"))
    seen = {}
    for where, entries in (("fixed", fixed), ("ranges", ranges), ("choices", choices)):
        for key in entries:
            if key == "seed" and where != "fixed":
                _fail('"%s": "seed" can only be fixed' % where)
            if key in seen:
                _fail('"%s" is given in both "%s" and "%s"' % (key, seen[key], where))
            seen[key] = where
            if key != "seed":
                _record(where, key)

    plans, canonical = [], {"fixed": {}, "ranges": {}, "choices": {}}
    for record in scaling.catalogue():
        key = record["key"]
        if key in fixed:
            plan, shown = _fixed_plan(record, fixed[key])
            canonical["fixed"][key] = shown
        elif key in ranges:
            plan, shown = _range_plan(record, ranges[key])
            canonical["ranges"][key] = shown
        elif key in choices:
            plan, shown = _choices_plan(record, choices[key])
            canonical["choices"][key] = shown
        else:
            plan = _default_plan(record)
        plans.append(plan)
    seed_plan = _seed_plan(fixed)
    if seed_plan[0] == "fixed":
        canonical["fixed"]["seed"] = seed_plan[1]
    note = _note_rules(space, item_seconds)
    canonical["note"] = {name: list(pair) for name, pair in note.items()}
    canonical["seconds"] = item_seconds
    canonical["rate"] = item_rate
    return Space(tuple(plans), note, seed_plan, item_seconds, item_rate, canonical)
