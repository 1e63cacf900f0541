"""Offline renders of the eight-voice synthesizer and drum-voice engine into numpy arrays."""

import os
from typing import Any, Iterable, Optional, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

# A job object of a job file, as a dict, or its JSON text.
Job = Union[dict[str, Any], str, bytes, bytearray, memoryview]
# A value as a "values" object names it: its key, or its id.
ValueName = Union[str, int]

def render(job: Job, *, rate: float = 48000.0, bpm: float = 120.0, raw_values: bool = False,
           strict: bool = False) -> npt.NDArray[np.float32]:
    """One job's audio: float32, shape (frames, 2), the data of its WAV file's bytes. With
    strict, a job the check finds anything in raises ValueError listing the findings."""

def render_many(jobs: Iterable[Job], *, rate: float = 48000.0, bpm: float = 120.0, raw_values: bool = False,
                threads: Optional[int] = None, strict: bool = False) -> list[npt.NDArray[np.float32]]:
    """The audio of each job, in order, rendered on `threads` threads (default: every core
    this process may use). With strict, every job is checked first and findings in any raise
    ValueError."""

def render_file(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]], *,
                strict: bool = False) -> dict[str, Any]:
    """Renders a job file's jobs into their WAV files; returns {"ok": True, "rendered": N}.
    With strict, a file the check finds anything in renders nothing and raises ValueError."""

def values() -> list[dict[str, Any]]:
    """The 59 value records of the engine's catalogue, in id order."""

def version() -> dict[str, Any]:
    """The identity record: uid, version, values, state_bytes."""

def instruction_set() -> str:
    """The vector instruction set chosen at import (ENGINE_RENDER_ISA, else the widest)."""

@overload
def value_to_real(key_or_id: ValueName, stored: float) -> float: ...
@overload
def value_to_real(key_or_id: ValueName, stored: npt.ArrayLike) -> npt.NDArray[np.float32]: ...
@overload
def value_to_stored(key_or_id: ValueName, real: float) -> float: ...
@overload
def value_to_stored(key_or_id: ValueName, real: npt.ArrayLike) -> npt.NDArray[np.float32]: ...
