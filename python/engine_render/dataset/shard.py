"""One shard of a data set: items first .. first + size - 1, rendered, gated, written and
recorded. Any process that imports engine_render can run `render_shard`: a local worker,
a Dask task or a batch job, all writing the same bytes for the same shard.

Files of shard i (five digits):
    shard-00000.npy      float32 (items, frames, 2), or with the wav format the directory
                         shard-00000/ of item-00000000.wav files (global item numbers)
    shard-00000.jsonl    one label line per item
    shard-00000.done     written last: the hash of every file above, so a later run knows
                         the shard is complete without reading the final manifest
"""

import contextlib
import hashlib
import io
import json
import struct

import numpy as np

from . import gate
from .sampler import note_events, real_values, sample_job
from .space import compile_space

# Items rendered together: enough to keep the engine's threads busy, few enough that a
# shard's memory stays a small multiple of one item whatever the shard size.
CHUNK_PER_THREAD = 4
MIN_CHUNK = 8


def shard_stem(shard):
    return "shard-%05d" % shard


def done_name(shard):
    return shard_stem(shard) + ".done"


def shard_items(settings, shard):
    """(first item, number of items) of `shard`."""
    first = shard * settings["shard_size"]
    return first, max(0, min(settings["shard_size"], settings["count"] - first))


def shard_count(settings):
    return -(-settings["count"] // settings["shard_size"])


def fingerprint(settings_without_print, engine):
    """A digest of everything that decides the bytes of a data set."""
    text = json.dumps({"settings": settings_without_print, "engine": engine}, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()


def _stored_done(store, shard):
    """The completion record at `shard`'s name as a dict, or None."""
    name = done_name(shard)
    if not store.exists(name):
        return None
    try:
        record = json.loads(store.read_bytes(name))
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def _intact(store, entry, name, verify):
    if not isinstance(entry, dict):
        return False
    if verify:
        return store.sha256(name) == entry.get("sha256")
    return store.size(name) == entry.get("bytes")


def read_done(store, settings, shard, verify=True):
    """The shard's completion record when it belongs to this data set and its files are
    intact (by SHA-256 when `verify`, else by size), else None."""
    record = _stored_done(store, shard)
    if record is None or record.get("fingerprint") != settings["fingerprint"]:
        return None
    files = record.get("files")
    if not isinstance(files, dict) or not all(_intact(store, entry, name, verify) for name, entry in files.items()):
        return None
    return record


def foreign_done(store, settings, shard):
    """Whether a completion record of another data set sits at `shard`'s name."""
    record = _stored_done(store, shard)
    return record is not None and record.get("fingerprint") != settings["fingerprint"]


def wav_header(rate, frames):
    """The engine's 44-byte header: RIFF/WAVE, IEEE float, 2 channels, 32 bits."""
    rate = int(np.floor(rate + 0.5)) if rate >= 0 else -int(np.floor(-rate + 0.5))
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + 8 * frames, b"WAVE", b"fmt ", 16, 3, 2,
                       rate, rate * 8, 8, 32, b"data", 8 * frames)


def _render_items(engine, indices, space, settings, threads):
    """(index, job, samples, stats, attempt, flagged) for each item, each re-drawn from its
    next attempt while the gate refuses it and attempts remain."""
    attempts = {index: 0 for index in indices}
    done = {}
    pending = list(indices)
    while pending:
        jobs = [sample_job(settings["seed"], index, space, attempts[index]) for index in pending]
        outputs = engine.render_many(jobs, threads=threads)
        again = []
        for index, job, samples in zip(pending, jobs, outputs):
            stats = gate.item_stats(samples)
            ok = gate.passes(stats, settings["min_rms_db"], settings["max_peak"])
            if ok or attempts[index] + 1 >= settings["max_attempts"]:
                done[index] = (job, samples, stats, attempts[index], not ok)
            else:
                attempts[index] += 1
                again.append(index)
        pending = again
    return [(index,) + done[index] for index in indices]


def label(index, job, stats, attempt, flagged):
    return {"index": index, "job": job, "values": real_values(job), "events": note_events(job),
            "stats": stats, "attempt": attempt, "flagged": flagged}


def _checked(samples, frames):
    samples = np.ascontiguousarray(samples, dtype="<f4")
    if samples.shape != (frames, 2):
        raise RuntimeError("the engine rendered %s frames where %d were expected"
                           % (samples.shape, frames))
    return samples


def render_shard(store, settings, shard, threads=1, report=None):
    """Renders and writes `shard` unless its files are already complete; returns its
    completion record. `report(n)` is called as items are done."""
    import engine_render

    kept = read_done(store, settings, shard)
    first, size = shard_items(settings, shard)
    if kept is not None:
        if report:
            report(size)
        return dict(kept, kept=True)
    space = compile_space(settings["space"])
    frames = space.frames
    stem = shard_stem(shard)
    chunk = max(MIN_CHUNK, CHUNK_PER_THREAD * threads)
    files, lines, flagged, redrawn = {}, [], 0, 0
    with contextlib.ExitStack() as stack:
        array = None
        if settings["format"] == "npy":
            array = stack.enter_context(store.writer(stem + ".npy"))
            array.write(_npy_header((size, frames, 2)))
        for start in range(first, first + size, chunk):
            indices = range(start, min(first + size, start + chunk))
            for index, job, samples, stats, attempt, bad in _render_items(
                    engine_render, indices, space, settings, threads):
                samples = _checked(samples, frames)
                if array is not None:
                    array.write(samples.tobytes())
                else:
                    name = "%s/item-%08d.wav" % (stem, index)
                    with store.writer(name) as wav:
                        wav.write(wav_header(space.rate, frames) + samples.tobytes())
                    files[name] = wav.record()
                lines.append(json.dumps(label(index, job, stats, attempt, bad)) + "\n")
                flagged += bad
                redrawn += attempt > 0
            if report:
                report(len(indices))
    if array is not None:
        files[stem + ".npy"] = array.record()
    with store.writer(stem + ".jsonl") as jsonl:
        jsonl.write("".join(lines).encode())
    files[stem + ".jsonl"] = jsonl.record()
    record = {"shard": shard, "first": first, "items": size, "fingerprint": settings["fingerprint"],
              "files": dict(sorted(files.items())), "flagged": flagged, "redrawn": redrawn}
    with store.writer(done_name(shard)) as done:
        done.write((json.dumps(record, indent=1) + "\n").encode())
    return dict(record, kept=False)


def _npy_header(shape):
    buffer = io.BytesIO()
    np.lib.format.write_array_header_1_0(buffer, {"descr": "<f4", "fortran_order": False, "shape": shape})
    return buffer.getvalue()


def run_shard(out_dir, settings, shard, threads=1, report=None):
    """`render_shard` on the store at `out_dir` (a path or address any worker can open)."""
    from .storage import open_store

    return render_shard(open_store(out_dir), settings, shard, threads=threads, report=report)
