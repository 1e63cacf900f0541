"""Data sets of random patches with their settings as labels, reproducible to the byte.

    sample_job(seed, index, space)   the complete job of one item
    generate(out_dir, count, seed)   render a data set into shards (python3 -m engine_render.dataset)

See docs/datasets.md for the layout, the space, resuming, the level gate and clusters.
"""

from .gate import DEFAULT_MAX_ATTEMPTS, DEFAULT_MIN_RMS_DB, item_stats
from .sampler import note_events, real_values, sample_job
from .scaling import value_to_norm, value_to_real
from .space import Space, SpaceError, compile_space
from .writer import DatasetError, generate

__all__ = ["sample_job", "generate", "compile_space", "Space", "SpaceError", "DatasetError", "real_values",
           "note_events", "item_stats", "value_to_real", "value_to_norm", "DEFAULT_MIN_RMS_DB",
           "DEFAULT_MAX_ATTEMPTS"]
