"""Level statistics of a rendered item and the gate that refuses inaudible or hot ones."""

import math

import numpy as np

from . import scaling

SILENT_DB = -200.0  # the rms_db of an item with no signal at all

DEFAULT_MIN_RMS_DB = -60.0
DEFAULT_MAX_ATTEMPTS = 8


def item_stats(frames):
    """{"peak", "rms_db", "nonfinite"} of one item's (frames, 2) float32 samples, over
    both channels. Each square of a float32 is exact in float64, and numpy's pairwise sum
    keeps its order whatever the processor, so the figures are the same on every machine."""
    samples = np.asarray(frames, dtype=np.float32).reshape(-1)
    nonfinite = 0
    if not np.isfinite(samples).all():
        finite = np.isfinite(samples)
        nonfinite = int(samples.size - np.count_nonzero(finite))
        samples = np.where(finite, samples, np.float32(0.0))
    if samples.size == 0:
        return {"peak": 0.0, "rms_db": SILENT_DB, "nonfinite": nonfinite}
    peak = max(samples.max(), -samples.min())
    # Squared in place: a fresh array this size costs more in page faults than the sum.
    wide = samples.astype(np.float64)
    np.multiply(wide, wide, out=wide)
    mean_square = float(wide.sum()) / wide.size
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
