"""Offline renders of the eight-voice synthesizer and drum-voice engine into numpy arrays."""

import os
from typing import Any, Iterable, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str

# A job object of a job file, as a dict, or its JSON text.
Job = Union[dict[str, Any], str, bytes, bytearray, memoryview]

def render(job: Job, *, rate: float = 48000.0, bpm: float = 120.0,
           raw_values: bool = False) -> npt.NDArray[np.float32]:
    """One job's audio: float32, shape (frames, 2), the data of its WAV file's bytes."""

def render_many(jobs: Iterable[Job], *, rate: float = 48000.0, bpm: float = 120.0, raw_values: bool = False,
                threads: Optional[int] = None) -> list[npt.NDArray[np.float32]]:
    """The audio of each job, in order, rendered on `threads` threads (default: every core)."""

def render_file(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> dict[str, Any]:
    """Renders a job file's jobs into their WAV files; returns {"ok": True, "rendered": N}."""

def values() -> list[dict[str, Any]]:
    """The 59 value records of the engine's catalogue, in id order."""

def version() -> dict[str, Any]:
    """The identity record: uid, version, values, state_bytes."""
