"""Stored and real forms of engine values, computed as the engine computes them.

The engine holds each value in stored form (a position in [0, 1] for continuous values, the
integer itself for integer and choice values) and reads it through its curve in single
precision. The functions here repeat that arithmetic step by step in numpy's float32, with
the power and logarithm taken in double precision and rounded once, so a stored value maps
to the very float the engine uses; the sampler relies on that to keep a narrowed range
exact after the engine's mapping.
"""

import functools
import math
import struct

import numpy as np

_F = np.float32


@functools.lru_cache(maxsize=1)
def catalogue():
    """The engine's value records, in id order (as `engine_render.values()` gives them)."""
    import engine_render

    return tuple(dict(record) for record in engine_render.values())


def record_for(key):
    """The value record of `key`, or None."""
    for record in catalogue():
        if record["key"] == key:
            return record
    return None


_SINGLE = struct.Struct("<f")


def _f32(x):
    """`x` rounded to the nearest float32, as a Python float. A sum, difference, product or
    quotient of two float32 values taken in double precision and rounded once this way is
    exactly the single-precision operation (double carries more than twice the bits)."""
    try:
        return _SINGLE.unpack(_SINGLE.pack(x))[0]
    except (OverflowError, struct.error):
        with np.errstate(over="ignore"):
            return float(_F(x))


@functools.lru_cache(maxsize=None)
def _constants(key):
    """(continuous, curve, min, max, max - min, max / min) of a value, each a float32."""
    record = record_for(key)
    lo, hi = _f32(record["min"]), _f32(record["max"])
    ratio = _f32(hi / lo) if lo != 0 else 0.0
    return record["kind"] == "cont", record["curve"], lo, hi, _f32(hi - lo), ratio, _f32(record["def"])


def _round_half_up(x):
    total = _f32(x + 0.5)
    if not abs(total) < 8388608.0:
        return total
    return float(math.floor(total))


def value_to_real(record, stored):
    """The real value (float32) the engine reads from `stored` for the value `record`."""
    cont, curve, lo, hi, span, ratio, default = _constants(record["key"])
    x = _f32(stored)
    if x != x:
        x = default
    if not cont:
        return _F(_round_half_up(hi if x > hi else lo if x < lo else x))
    t = 0.0 if x < 0 else min(1.0, x)
    if curve == "exp":
        return _F(_f32(lo * _f32(math.pow(ratio, t))))
    if curve == "gain":
        s = _f32(1.25 * t)
        return _F(_f32(s * s))
    return _F(_f32(_f32(span * t) + lo))


def value_to_norm(record, real):
    """The stored value (float32) the engine makes of `real` for the value `record`."""
    cont, curve, lo, hi, span, ratio, default = _constants(record["key"])
    y = _f32(real)
    if y != y:
        return _F(default)
    if not cont:
        r = _round_half_up(y)
        return _F(hi if r > hi else lo if r < lo else r)
    if curve == "exp":
        c = lo if y < lo else min(hi, y)
        t = _f32(_f32(math.log(_f32(c / lo))) / _f32(math.log(ratio)))
    elif curve == "gain":
        if y < 0:
            return _F(0.0)
        t = _f32(_f32(math.sqrt(y)) / 1.25)
    else:
        t = _f32(_f32(y - lo) / span)
    return _F(0.0 if t < 0 else 1.0 if t > 1 else t)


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
