"""A contact sheet of a data set: log-frequency spectrograms of its first items in a grid,
each titled with its index, oscillator type, filter type and cutoff.

    python3 -m engine_render.preview OUT_DIR [--items 16] [-o sheet.png] [--size 1600x1200]
"""

import argparse
import json
import math
import os
import sys

import numpy as np

from ._commands import CommandParser, fail

WINDOW = 1024
HOP = 256
FREQUENCY_ROWS = 160
LOWEST_HZ = 20.0
FLOOR_DB = -100.0


def _choice(values, key, words):
    index = values.get(key)
    return words[index] if isinstance(index, int) and 0 <= index < len(words) else "?"


def read_items(out_dir, count):
    """(label, samples) of the first `count` items of the complete shards of `out_dir`."""
    items = []
    shard = 0
    while len(items) < count:
        stem = os.path.join(out_dir, "shard-%05d" % shard)
        if not os.path.exists(stem + ".done"):
            break
        with open(stem + ".jsonl") as handle:
            labels = [json.loads(line) for line in handle]
        array = np.load(stem + ".npy", mmap_mode="r") if os.path.exists(stem + ".npy") else None
        for row, label in enumerate(labels[:count - len(items)]):
            if array is not None:
                samples = np.asarray(array[row])
            else:
                with open(os.path.join(stem, "item-%08d.wav" % label["index"]), "rb") as handle:
                    samples = np.frombuffer(handle.read()[44:], dtype="<f4").reshape(-1, 2)
            items.append((label, samples))
        shard += 1
    return items


def log_spectrogram(samples, rate):
    """(seconds, frequencies, level in dB) of the mono mix, on log-spaced frequency rows."""
    mono = np.asarray(samples, dtype=np.float64).mean(axis=1)
    if mono.size < WINDOW:
        mono = np.pad(mono, (0, WINDOW - mono.size))
    starts = np.arange(0, mono.size - WINDOW + 1, HOP)
    frames = np.stack([mono[s:s + WINDOW] for s in starts]) * np.hanning(WINDOW)
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2 / (WINDOW / 4) ** 2
    linear = np.fft.rfftfreq(WINDOW, 1.0 / rate)
    rows = np.geomspace(LOWEST_HZ, rate / 2, FREQUENCY_ROWS)
    resampled = np.stack([np.interp(rows, linear, frame) for frame in power])
    level = 10 * np.log10(np.maximum(resampled, 10 ** (FLOOR_DB / 10)))
    return (starts + WINDOW / 2) / rate, rows, level.T


def title_of(label, catalogue):
    values = label["values"]
    words = {record["key"]: record.get("choices") or [] for record in catalogue}
    cutoff = values.get("flt_cutoff")
    cutoff_text = "%.0f Hz" % cutoff if isinstance(cutoff, (int, float)) and cutoff < 1000 else \
        "%.1f kHz" % (cutoff / 1000) if isinstance(cutoff, (int, float)) else "?"
    return "#%d %s\n%s %s" % (label["index"], _choice(values, "osc1_type", words["osc1_type"]),
                              _choice(values, "flt_type", words["flt_type"]), cutoff_text)


def contact_sheet(out_dir, items=16, output="sheet.png", size=(1600, 1200)):
    """Draws the sheet of the first `items` items of `out_dir` into the PNG `output`,
    `size` (width, height) pixels; returns the number of items drawn."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    import engine_render

    drawn = read_items(os.fspath(out_dir), items)
    if not drawn:
        raise ValueError("no complete shard in %s" % out_dir)
    catalogue = list(engine_render.values())
    columns = math.ceil(math.sqrt(len(drawn)))
    rows = math.ceil(len(drawn) / columns)
    dpi = 100
    figure, axes = pyplot.subplots(rows, columns, figsize=(size[0] / dpi, size[1] / dpi), dpi=dpi,
                                   squeeze=False)
    for axis in axes.flat[len(drawn):]:
        axis.set_visible(False)
    for axis, (label, samples) in zip(axes.flat, drawn):
        seconds, frequencies, level = log_spectrogram(samples, label["job"]["rate"])
        axis.pcolormesh(seconds, frequencies, level, shading="auto", cmap="magma", vmin=FLOOR_DB, vmax=0,
                        rasterized=True)
        axis.set_yscale("log")
        axis.set_ylim(LOWEST_HZ, frequencies[-1])
        axis.set_title(title_of(label, catalogue), fontsize=8)
        axis.tick_params(labelsize=6)
    figure.tight_layout()
    figure.savefig(output, dpi=dpi, format="png")
    pyplot.close(figure)
    return len(drawn)


def _size(text):
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("size must be WIDTHxHEIGHT in pixels") from None
    if not (64 <= width <= 20000 and 64 <= height <= 20000):
        raise argparse.ArgumentTypeError("size must be from 64x64 to 20000x20000 pixels")
    return width, height


def main(argv=None):
    parser = CommandParser(prog="python3 -m engine_render.preview", description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.add_argument("--items", type=int, default=16, help="items to draw (%(default)s)")
    parser.add_argument("-o", "--output", default="sheet.png", help="PNG file to write (%(default)s)")
    parser.add_argument("--size", type=_size, default=(1600, 1200), help="WIDTHxHEIGHT in pixels (1600x1200)")
    args = parser.parse_args(argv)
    if args.items < 1:
        parser.error("--items must be at least 1")
    try:
        contact_sheet(args.out_dir, args.items, args.output, args.size)
    except (OSError, ValueError) as error:
        return fail(error)
    return 0


if __name__ == "__main__":
    sys.exit(main())
