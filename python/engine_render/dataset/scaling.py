"""Stored and real forms of engine values for the sampler, by the engine's own conversions.

The engine holds each value in stored form (a position in [0, 1] for continuous values, the
integer itself for integer and choice values) and reads it through its curve in single
precision. The conversions here are the engine's (engine_render.value_to_real and
value_to_stored), so a stored value maps to the very float the engine uses; the sampler
relies on that to keep a narrowed range exact after the engine's mapping.
"""

import functools

import numpy as np

import engine_render

_F = np.float32


@functools.lru_cache(maxsize=1)
def catalogue():
    """The engine's value records, in id order (as `engine_render.values()` gives them)."""
    return tuple(dict(record) for record in engine_render.values())


def record_for(key):
    """The value record of `key`, or None."""
    for record in catalogue():
        if record["key"] == key:
            return record
    return None


def value_to_real(record, stored):
    """The real value (float32) the engine reads from `stored` for the value `record`."""
    return _F(engine_render.value_to_real(record["id"], stored))


def value_to_norm(record, real):
    """The stored value (float32) the engine makes of `real` for the value `record`."""
    return _F(engine_render.value_to_stored(record["id"], real))


def real_span(record):
    """The lowest and highest real value the engine can read for `record`."""
    if record["kind"] != "cont":
        return float(record["min"]), float(record["max"])
    return float(value_to_real(record, 0.0)), float(value_to_real(record, 1.0))


def _float_of_bits(bits):
    return np.array([bits], dtype=np.uint32).view(np.float32)[0]


_ONE_BITS = 0x3F800000  # the bit pattern of 1.0f; non-negative floats order as their bits


def _first_position(test):
    """The lowest float32 position t in [0, 1] for which `test(t)` holds (test must be
    monotone: false below some position, true from it on), or None."""
    if not test(_F(1.0)):
        return None
    lo, hi = -1, _ONE_BITS
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if test(_float_of_bits(mid)):
            hi = mid
        else:
            lo = mid
    return _float_of_bits(hi)


def stored_span(record, lo, hi):
    """The stored positions [t_lo, t_hi] (float32) of a continuous value whose real
    values, read the engine's way, all lie within [lo, hi]; None when no position does.

    Found by bisection over the float32 positions rather than from `value_to_norm`, whose
    rounding can land a position off either edge; the mapping never decreases, so every
    position between the two ends reads inside the range."""
    t_lo = _first_position(lambda t: value_to_real(record, t) >= lo)
    past_hi = _first_position(lambda t: value_to_real(record, t) > hi)
    if t_lo is None:
        return None
    t_hi = _F(1.0) if past_hi is None else np.nextafter(past_hi, _F(-1.0))
    if past_hi is not None and past_hi == _F(0.0):
        return None
    if t_hi < t_lo:
        return None
    return t_lo, t_hi


def short_float(x):
    """`x` (a float32) as the shortest decimal that reads back as the same float32, so a job
    file or label carries exactly the float the engine holds."""
    return float(str(_F(x)))
