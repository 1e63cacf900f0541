"""Rendering shards on a Dask distributed cluster: one task per shard.

Workers import engine_render and write their shards straight into OUT_DIR, which must be
storage every worker sees. A task is retried when it fails, and the scheduler re-runs the
tasks of a worker that is lost; a shard is written under temporary names and renamed, and a
shard already complete is kept, so a task that runs twice writes the same bytes once."""

from . import progress as progress_bar
from .shard import run_shard, shard_items

RETRIES = 3


def _task(out_dir, settings, shard):
    return run_shard(out_dir, settings, shard, threads=1)


def render(store, settings, wanted, address, show_progress):
    try:
        import distributed
    except ImportError as error:
        raise ValueError("--scheduler needs Dask distributed (Debian python3-distributed)") from error
    try:
        client = distributed.Client(address, timeout="30s")
    except (OSError, TimeoutError) as error:
        raise ValueError("cannot reach the scheduler at %s: %s" % (address, error)) from None
    with client:
        tag = settings["fingerprint"][:16]
        tasks = {client.submit(_task, store.describe(), settings, number, key="engine-render-%s-%05d"
                               % (tag, number), retries=RETRIES, pure=False): number
                 for number in wanted}
        bar = progress_bar.bar(sum(shard_items(settings, n)[1] for n in wanted), show_progress)
        records = {}
        try:
            for task in distributed.as_completed(list(tasks)):
                number = tasks[task]
                records[number] = task.result()
                bar.update(shard_items(settings, number)[1])
        finally:
            bar.close()
    return [records[number] for number in wanted]
