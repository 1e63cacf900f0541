"""Writing a data set: the plan of shards, what a resumed run keeps, who renders the rest
(local processes or a Dask cluster) and the manifest once every shard is complete."""

import json
import os

from .. import _jobs
from . import gate, shard as shards
from .space import compile_space
from .storage import is_temp, open_store

FORMATS = ("npy", "wav")
DEFAULT_SHARD_SIZE = 256
MANIFEST = "manifest.json"
LAYOUT_VERSION = 1


class DatasetError(ValueError):
    """A data set that cannot be written as asked; the message says why."""


def _positive_int(name, x):
    if isinstance(x, bool) or not isinstance(x, int) or x < 1:
        raise DatasetError("%s must be a positive integer" % name)
    return x


def make_settings(count, seed, *, seconds=None, rate=None, shard_size=DEFAULT_SHARD_SIZE, space=None,
                  format="npy", min_rms_db=gate.DEFAULT_MIN_RMS_DB, max_peak=None,
                  max_attempts=gate.DEFAULT_MAX_ATTEMPTS):
    """Everything that decides a data set's bytes, checked, with its fingerprint."""
    import engine_render

    _positive_int("count", count)
    if isinstance(seed, bool) or not isinstance(seed, int) or seed < 0:
        raise DatasetError("seed must be a non-negative integer")
    _positive_int("shard size", shard_size)
    _positive_int("max attempts", max_attempts)
    if format not in FORMATS:
        raise DatasetError("format must be npy or wav")
    for name, bound in (("min rms db", min_rms_db), ("max peak", max_peak)):
        if bound is not None and (isinstance(bound, bool) or not isinstance(bound, (int, float))
                                  or bound != bound):
            raise DatasetError("%s must be a number" % name)
    compiled = compile_space(space, seconds=seconds, rate=rate)
    settings = {"count": count, "seed": seed, "shard_size": shard_size, "format": format,
                "min_rms_db": None if min_rms_db is None else float(min_rms_db),
                "max_peak": None if max_peak is None else float(max_peak),
                "max_attempts": max_attempts, "frames": compiled.frames, "space": compiled.canonical}
    settings["fingerprint"] = shards.fingerprint(settings, engine_render.version())
    return settings


def parse_shards(text, total):
    """The shard numbers of "A-B" or "A" (inclusive, from 0), checked against `total`."""
    parts = str(text).split("-")
    try:
        if len(parts) == 1:
            first = last = int(parts[0])
        elif len(parts) == 2:
            first, last = int(parts[0]), int(parts[1])
        else:
            raise ValueError
    except ValueError:
        raise DatasetError("shards must be A-B or A: %s" % text) from None
    if not 0 <= first <= last < total:
        raise DatasetError("shards %s lie outside 0-%d" % (text, total - 1))
    return list(range(first, last + 1))


def _check_same_data_set(store, settings):
    if not store.exists(MANIFEST):
        return
    try:
        manifest = json.loads(store.read_bytes(MANIFEST))
        theirs = manifest.get("fingerprint")
    except (OSError, ValueError, AttributeError):
        theirs = None
    if theirs != settings["fingerprint"]:
        raise DatasetError("%s holds another data set (its manifest differs from these arguments)"
                           % store.describe())


def manifest_of(settings, records, engine, catalogue):
    arguments = {key: settings[key] for key in ("count", "seed", "shard_size", "format", "min_rms_db",
                                                "max_peak", "max_attempts")}
    arguments["seconds"] = settings["space"]["seconds"]
    arguments["rate"] = settings["space"]["rate"]
    return {
        "layout": LAYOUT_VERSION,
        "fingerprint": settings["fingerprint"],
        "engine": engine,
        "catalogue": catalogue,
        "arguments": arguments,
        "space": settings["space"],
        "items": settings["count"],
        "frames": settings["frames"],
        "flagged": sum(record["flagged"] for record in records),
        "shards": [{"shard": record["shard"], "first": record["first"], "items": record["items"],
                    "flagged": record["flagged"], "files": record["files"]} for record in records],
    }


def _write_manifest(store, settings):
    """Writes the manifest when every shard is complete; returns whether it did."""
    import engine_render

    records = []
    for number in range(shards.shard_count(settings)):
        record = shards.read_done(store, settings, number, verify=False)
        if record is None:
            return False
        records.append(record)
    manifest = manifest_of(settings, records, engine_render.version(), list(engine_render.values()))
    with store.writer(MANIFEST) as out:
        out.write((json.dumps(manifest, indent=1) + "\n").encode())
    # Temporary files of runs that were stopped: every shard is complete, so no shard file is
    # being written. Another run finishing at the same moment may be writing its manifest.
    for name in store.names("*"):
        if is_temp(name) and not os.path.basename(name).startswith("." + MANIFEST):
            store.remove(name)
    return True


def generate(out_dir, count, seed, *, seconds=None, rate=None, shard_size=DEFAULT_SHARD_SIZE,
             space=None, format="npy", workers=None, scheduler=None, progress=True,
             min_rms_db=gate.DEFAULT_MIN_RMS_DB, max_peak=None, max_attempts=gate.DEFAULT_MAX_ATTEMPTS,
             shards_range=None):
    """Writes (or completes) the data set of `count` items drawn from `seed` into `out_dir`.

    Shards already complete (their files matching their records by SHA-256) are kept; the
    rest are rendered by `workers` local processes (default: every core), or as tasks on
    the Dask scheduler at `scheduler`. `shards_range` ("A-B") renders only those shards.
    The manifest is written by the run that finds every shard complete. Returns a summary:
    {"rendered", "kept", "flagged", "complete", "manifest"}."""
    settings = make_settings(count, seed, seconds=seconds, rate=rate, shard_size=shard_size, space=space,
                             format=format, min_rms_db=min_rms_db, max_peak=max_peak,
                             max_attempts=max_attempts)
    if workers is not None:
        _positive_int("workers", workers)
    total = shards.shard_count(settings)
    wanted = list(range(total)) if shards_range is None else parse_shards(shards_range, total)
    store = open_store(out_dir)
    try:
        store.makedirs()
    except OSError as error:
        raise DatasetError("cannot write %s: %s" % (store.describe(), error.strerror or error)) from None
    _check_same_data_set(store, settings)
    for number in wanted:
        if shards.foreign_done(store, settings, number):
            raise DatasetError("%s holds shards of another data set (%s differs from these arguments)"
                               % (store.describe(), shards.done_name(number)))

    if scheduler is not None:
        from . import cluster

        records = cluster.render(store, settings, wanted, scheduler, progress)
    else:
        from . import local

        records = local.render(store, settings, wanted, workers or _jobs.machine_cores(), progress)

    complete = _write_manifest(store, settings)
    return {"rendered": sorted(r["shard"] for r in records if not r["kept"]),
            "kept": sorted(r["shard"] for r in records if r["kept"]),
            "flagged": sum(r["flagged"] for r in records),
            "complete": complete,
            "manifest": store.describe().rstrip("/") + "/" + MANIFEST if complete else None}
