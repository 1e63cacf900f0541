#!/usr/bin/env python3
"""Prints frame count, peak, RMS and non-finite count of 32-bit float stereo WAV files."""
import array
import math
import sys

for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        data = f.read()
    samples = array.array('f')
    samples.frombytes(data[44:])
    if sys.byteorder != 'little':
        samples.byteswap()
    bad = sum(1 for x in samples if not math.isfinite(x))
    peak = max((abs(x) for x in samples), default=0.0)
    rms = math.sqrt(sum(x * x for x in samples) / max(1, len(samples)))
    first = next((i // 2 for i, x in enumerate(samples) if x != 0.0), None)
    print(f'{path}: frames {len(samples) // 2} peak {peak:.4f} rms {rms:.4f} non-finite {bad} first-sound {first}')
