"""The engine's own stored <-> real conversions, and the data-set module's, which call them
for a value's record, compared with them bit for bit."""

import math

import numpy as np
import pytest

import engine_render
from engine_render.dataset import scaling

F32 = np.float32


def bits(values):
    return np.asarray(values, dtype=F32).view(np.uint32)


@pytest.mark.parametrize("convert, name, given, expected", [
    (engine_render.value_to_real, "pan", 0.5, 0.0),
    (engine_render.value_to_real, 1, 0.8, 1.0),
    (engine_render.value_to_real, "level", 5, 1.5625),
    (engine_render.value_to_real, "flt_type", 3.4, 3),
    (engine_render.value_to_real, "flt_type", 3.5, 4),
    (engine_render.value_to_real, "flt_type", 9, 8),
    (engine_render.value_to_real, "flt_type", -1, 0),
    (engine_render.value_to_stored, 26, 20000, 1),
    (engine_render.value_to_stored, 26, 10, 0),
    (engine_render.value_to_stored, "level", 1, F32(0.8)),
    (engine_render.value_to_stored, "level", -1, 0),
    (engine_render.value_to_stored, "level", 4, 1),
    (engine_render.value_to_stored, "poly", 0, 1),
    (engine_render.value_to_stored, 17, -12.5, -12),
    (engine_render.value_to_stored, 17, -12.6, -13),
    (engine_render.value_to_stored, "flt_cutoff", float("nan"), F32(0.85)),
    (engine_render.value_to_stored, "poly", float("nan"), 8),
    # A number past the largest float is the infinity a job's number becomes.
    (engine_render.value_to_stored, "flt_cutoff", 1e300, 1),
    (engine_render.value_to_real, "flt_cutoff", -1e300, 20),
])
def test_the_engines_results(convert, name, given, expected):
    result = convert(name, given)
    assert isinstance(result, float) and result == float(expected)


def test_a_value_is_named_as_a_values_object_names_it():
    for name in ("flt_cutoff", 26, np.int64(26), "26"):
        assert engine_render.value_to_real(name, 0.5) == pytest.approx(632.456, rel=1e-6)
    assert engine_render.value_to_real("noise_tone", 0.75) == pytest.approx(4647.58, rel=1e-6)


@pytest.mark.parametrize("name, given, error, message", [
    ("flt_cutof", 0.5, ValueError, "unknown value key: flt_cutof; did you mean flt_cutoff?"),
    ("", 0.5, ValueError, "unknown value key: "),
    (59, 0.5, ValueError, "unknown value id: 59; ids run from 0 to 58"),
    (-1, 0.5, ValueError, "unknown value id: -1; ids run from 0 to 58"),
    (True, 0.5, TypeError, "a value is named by its key (str) or id (int), not bool"),
    (26.0, 0.5, TypeError, "a value is named by its key (str) or id (int), not float"),
    (26, "0.5", TypeError, "a value must be a number or an array of numbers, not str"),
    (26, None, TypeError, "a value must be a number or an array of numbers, not NoneType"),
    (26, [0.5, "x"], TypeError, "a value must be a number or an array of numbers, not list"),
])
def test_what_names_no_value_or_is_no_number_raises(name, given, error, message):
    for convert in (engine_render.value_to_real, engine_render.value_to_stored):
        with pytest.raises(error) as raised:
            convert(name, given)
        assert str(raised.value) == message


def test_an_array_gives_a_float32_array_of_its_shape():
    stored = np.array([[0.0, 0.25], [0.5, 1.0]])
    real = engine_render.value_to_real("flt_cutoff", stored)
    assert real.dtype == F32 and real.shape == (2, 2)
    assert [engine_render.value_to_real("flt_cutoff", x) for x in stored.ravel()] == real.ravel().tolist()
    assert engine_render.value_to_stored("pan", []).shape == (0,)


def test_value_to_stored_is_what_the_job_reader_makes_of_a_real_value():
    """A job giving a value in real units renders as the job giving value_to_stored of it raw."""
    notes = [{"start": 0, "duration": 0.2, "pitch": 57}]
    for key, real in [("flt_cutoff", 1234.5), ("pan", 0.1), ("flt_res", 33.3333333333), ("amp_atk", 1e300),
                      ("tune", -7.77), ("osc1_type", 2.5)]:
        stored = engine_render.value_to_stored(key, real)
        as_real = engine_render.render({"beats": 0.25, "values": {key: real}, "notes": notes})
        as_stored = engine_render.render({"beats": 0.25, "raw_values": True, "values": {key: stored}, "notes": notes})
        assert as_real.tobytes() == as_stored.tobytes(), key


def stored_grid(record):
    """Stored values across a value's range and past it, with its edges and NaN."""
    if record["kind"] == "cont":
        grid = np.linspace(0.0, 1.0, 2049, dtype=F32).tolist()
        grid += [-1.0, -0.0, 1e-45, 1e-30, float(np.nextafter(F32(1), F32(0))), 1.5, 1e300, -1e300]
    else:
        grid = np.arange(record["min"] - 2, record["max"] + 2.01, 0.25).tolist()
        grid += [-0.5, 0.5, 1e30, -1e30, math.inf]
    return grid + [math.nan]


def real_grid(record):
    """Real values across a value's range and past it, those the grid of positions reads as
    included, with its edges and NaN."""
    lo, hi = scaling.real_span(record)
    width = hi - lo
    grid = np.linspace(lo - 0.1 * width, hi + 0.1 * width, 2049).tolist()
    grid += engine_render.value_to_real(record["key"], stored_grid(record)).tolist()
    return grid + [lo, hi, 0.0, -0.0, -1.0, 1e300, -math.inf, math.nan]


@pytest.mark.parametrize("record", scaling.catalogue(), ids=lambda record: record["key"])
def test_the_data_set_scaling_is_the_engines(record):
    stored = stored_grid(record)
    expected = engine_render.value_to_real(record["key"], stored)
    assert (bits([scaling.value_to_real(record, x) for x in stored]) == bits(expected)).all()
    real = real_grid(record)
    expected = engine_render.value_to_stored(record["id"], real)
    assert (bits([scaling.value_to_norm(record, x) for x in real]) == bits(expected)).all()
