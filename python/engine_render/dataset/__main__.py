"""python3 -m engine_render.dataset OUT_DIR --count N --seed S [options]: write a data set."""

import json
import sys
from concurrent.futures.process import BrokenProcessPool

from . import gate
from .._commands import CommandParser, fail
from .writer import DEFAULT_SHARD_SIZE, FORMATS, generate


def _parser():
    p = CommandParser(prog="python3 -m engine_render.dataset",
                description="Render a data set of random patches with their settings as labels.")
    p.add_argument("out_dir", metavar="OUT_DIR", help="directory (or fsspec address) every worker sees")
    p.add_argument("--count", type=int, required=True, help="number of items")
    p.add_argument("--seed", type=int, required=True, help="data-set seed (non-negative)")
    p.add_argument("--seconds", type=float, help="item length in seconds (default 1, or the space's)")
    p.add_argument("--rate", type=float, help="sample rate in Hz (default 48000, or the space's)")
    p.add_argument("--shard-size", type=int, default=DEFAULT_SHARD_SIZE, help="items per shard (%(default)s)")
    p.add_argument("--space", metavar="SPACE.json", help="the space to draw from (JSON file)")
    p.add_argument("--format", choices=FORMATS, default="npy", help="npy arrays or one WAV per item")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, help="local processes (default: all cores)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="Dask scheduler, e.g. tcp://HOST:8786")
    p.add_argument("--shards", metavar="A-B", help="render only shards A to B (from 0)")
    p.add_argument("--min-rms-db", type=float, default=gate.DEFAULT_MIN_RMS_DB,
                   help="re-draw items quieter than this RMS level (%(default)s dBFS)")
    p.add_argument("--no-min-rms", action="store_true", help="no lower level bound")
    p.add_argument("--max-peak", type=float, help="re-draw items whose peak exceeds this (default off)")
    p.add_argument("--max-attempts", type=int, default=gate.DEFAULT_MAX_ATTEMPTS,
                   help="draws per item before it is kept and flagged (%(default)s)")
    p.add_argument("--no-progress", action="store_true", help="no progress bar")
    return p


def _read_space(path):
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except OSError:
        raise ValueError("cannot read %s" % path) from None
    try:
        return json.loads(data)
    except ValueError:
        raise ValueError("invalid JSON in %s" % path) from None


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        space = _read_space(args.space) if args.space else None
        summary = generate(args.out_dir, args.count, args.seed, seconds=args.seconds, rate=args.rate,
                           shard_size=args.shard_size, space=space, format=args.format,
                           workers=args.workers, scheduler=args.scheduler, progress=not args.no_progress,
                           min_rms_db=None if args.no_min_rms else args.min_rms_db, max_peak=args.max_peak,
                           max_attempts=args.max_attempts, shards_range=args.shards)
    except ValueError as error:
        return fail(error)
    except OSError as error:
        print("cannot write %s: %s" % (error.filename or args.out_dir, error.strerror or error), file=sys.stderr)
        return 1
    except BrokenProcessPool:
        print("a worker process died; run the same command again to finish", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("interrupted; run the same command again to finish", file=sys.stderr)
        return 1
    report = {"ok": True, "rendered": len(summary["rendered"]), "kept": len(summary["kept"]),
              "flagged": summary["flagged"], "complete": summary["complete"]}
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
