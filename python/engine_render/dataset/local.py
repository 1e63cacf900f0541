"""Rendering shards on this machine: W worker processes, each rendering whole shards.

With fewer shards to render than workers, each process gives the engine several threads
(workers // processes), so every core is used either way; the bytes do not depend on it.
Processes start by spawning (a fresh interpreter that imports engine_render), never by
fork, which would copy a parent's threads and locks."""

import concurrent.futures as futures
import multiprocessing
import queue as queues

from . import progress as progress_bar
from .shard import run_shard, shard_items

_REPORTS = None


def _start_worker(reports):
    global _REPORTS
    _REPORTS = reports


def _report(n):
    _REPORTS.put(n)


def _worker_shard(out_dir, settings, shard, threads):
    return run_shard(out_dir, settings, shard, threads=threads, report=_report)


def render(store, settings, wanted, workers, show_progress):
    """Completion records of the shards `wanted`, rendering those not yet complete."""
    total = sum(shard_items(settings, number)[1] for number in wanted)
    bar = progress_bar.bar(total, show_progress)
    try:
        processes = min(workers, len(wanted))
        if processes <= 1:
            threads = workers
            return [run_shard(store.describe(), settings, number, threads=threads, report=bar.update)
                    for number in wanted]
        return _in_processes(store.describe(), settings, wanted, processes, max(1, workers // processes), bar)
    finally:
        bar.close()


def _in_processes(out_dir, settings, wanted, processes, threads, bar):
    context = multiprocessing.get_context("spawn")
    reports = context.Queue()
    records = {}
    with futures.ProcessPoolExecutor(processes, mp_context=context, initializer=_start_worker,
                                     initargs=(reports,)) as pool:
        pending = {pool.submit(_worker_shard, out_dir, settings, number, threads): number
                   for number in wanted}
        try:
            while pending:
                finished, _ = futures.wait(pending, timeout=0.2, return_when=futures.FIRST_COMPLETED)
                _drain(reports, bar)
                for future in finished:
                    records[pending.pop(future)] = future.result()
        except BaseException:
            for future in pending:
                future.cancel()
            raise
        _drain(reports, bar)
    return [records[number] for number in wanted]


def _drain(reports, bar):
    while True:
        try:
            bar.update(reports.get_nowait())
        except queues.Empty:
            return
