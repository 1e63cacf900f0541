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

import numpy as np

_F = np.float32
_TWO_23 = _F(8388608.0)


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


def _round_half_up(x):
    total = _F(x + _F(0.5))
    if not abs(total) < _TWO_23:
        return total
    return _F(math.floor(total))


def _clamp(x, record):
    lo, hi = _F(record["min"]), _F(record["max"])
    if x < lo:
        x = lo
    if x > hi:
        x = hi
    return x


def _pow_single(base, exponent):
    return _F(math.pow(float(base), float(exponent)))


def _log_single(x):
    return _F(math.log(float(x)))


def value_to_real(record, stored):
    """The real value (float32) the engine reads from `stored` for the value `record`."""
    x = _F(stored)
    if math.isnan(x):
        x = _F(record["def"])
    if record["kind"] != "cont":
        return _round_half_up(_clamp(x, record))
    t = _F(0.0) if x < 0 else min(_F(1.0), x)
    lo, hi = _F(record["min"]), _F(record["max"])
    curve = record["curve"]
    if curve == "exp":
        return _F(lo * _pow_single(_F(hi / lo), t))
    if curve == "gain":
        s = _F(_F(1.25) * t)
        return _F(s * s)
    return _F(_F(_F(hi - lo) * t) + lo)


def value_to_norm(record, real):
    """The stored value (float32) the engine makes of `real` for the value `record`."""
    y = _F(real)
    if math.isnan(y):
        return _F(record["def"])
    if record["kind"] != "cont":
        return _clamp(_round_half_up(y), record)
    lo, hi = _F(record["min"]), _F(record["max"])
    curve = record["curve"]
    if curve == "exp":
        c = lo if y < lo else min(hi, y)
        t = _F(_log_single(_F(c / lo)) / _log_single(_F(hi / lo)))
    elif curve == "gain":
        if y < 0:
            return _F(0.0)
        t = _F(_F(math.sqrt(y)) / _F(1.25))
    else:
        t = _F(_F(y - lo) / _F(hi - lo))
    if t < 0:
        return _F(0.0)
    if t > 1:
        return _F(1.0)
    return t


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
    return float(np.format_float_positional(_F(x), unique=True, trim="-"))
