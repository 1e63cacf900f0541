"""Level statistics of a rendered item and the gate that refuses inaudible or hot ones."""

import math

import numpy as np

from . import scaling

SILENT_DB = -200.0  # the rms_db of an item with no signal at all

DEFAULT_MIN_RMS_DB = -60.0
DEFAULT_MAX_ATTEMPTS = 8


def item_stats(frames):
    """{"peak", "rms_db", "nonfinite"} of one item's (frames, 2) float32 samples, over
    both channels. The sum of squares is taken in float64 by numpy's pairwise sum, which
    does not depend on threads or the processor."""
    samples = np.asarray(frames, dtype=np.float32).reshape(-1)
    finite = np.isfinite(samples)
    nonfinite = int(samples.size - np.count_nonzero(finite))
    if nonfinite:
        samples = np.where(finite, samples, np.float32(0.0))
    peak = np.float32(np.max(np.abs(samples))) if samples.size else np.float32(0.0)
    wide = samples.astype(np.float64)
    mean_square = float(np.sum(wide * wide)) / max(1, wide.size)
    rms_db = 10.0 * math.log10(mean_square) if mean_square > 0 else SILENT_DB
    return {"peak": scaling.short_float(peak), "rms_db": round(max(SILENT_DB, rms_db), 3),
            "nonfinite": nonfinite}


def passes(stats, min_rms_db, max_peak):
    """Whether an item's stats pass the gate; None switches a bound off."""
    if stats["nonfinite"]:
        return False
    if min_rms_db is not None and stats["rms_db"] < min_rms_db:
        return False
    if max_peak is not None and stats["peak"] > max_peak:
        return False
    return True
