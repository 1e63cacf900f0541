"""Jobs and settings as the engine takes them: a job becomes the JSON text of a job object,
read by the same reader as a job file, so a dict and a file can never be read differently."""

from __future__ import annotations

import json
import numbers
import os
from typing import Any

import numpy as np

_TEXT_TYPES = (str, bytes, bytearray, memoryview)


def _plain(value: Any) -> Any:
    """numpy scalars and arrays as the Python numbers and lists they hold."""
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, np.ndarray):
        return value.tolist()
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")


def job_text(job: Any) -> bytes:
    """The job's JSON text as bytes: a dict is written as JSON (no NaN or infinity, which JSON
    cannot carry), a str is encoded as UTF-8, bytes-like objects are taken as they are."""
    if isinstance(job, dict):
        try:
            text = json.dumps(job, allow_nan=False, ensure_ascii=False, default=_plain, separators=(",", ":"))
        except ValueError as error:
            raise ValueError(f"job is not JSON: {error}") from None
        except TypeError as error:
            raise TypeError(f"job is not JSON: {error}") from None
        return _utf8(text)
    if isinstance(job, str):
        return _utf8(job)
    if isinstance(job, _TEXT_TYPES):
        return bytes(job)
    raise TypeError(f"job must be a dict or a JSON text (str or bytes), not {type(job).__name__}")


def _utf8(text: str) -> bytes:
    # Lone surrogates from decoded file names stand for the bytes they were decoded from.
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        raise ValueError("invalid JSON") from None


def number(name: str, value: Any) -> float:
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        return float(value)
    raise TypeError(f"{name} must be a number, not {type(value).__name__}")


def flag(name: str, value: Any) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {type(value).__name__}")


def machine_cores() -> int:
    """The cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def thread_count(threads: Any) -> int:
    if threads is None:
        return machine_cores()
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return int(threads)


def job_list(jobs: Any) -> list:
    if isinstance(jobs, (dict, *_TEXT_TYPES)):
        raise TypeError(f"jobs must be a list of jobs, not {type(jobs).__name__}")
    try:
        return list(jobs)
    except TypeError:
        raise TypeError(f"jobs must be a list of jobs, not {type(jobs).__name__}") from None


def job_texts(jobs: list) -> list[bytes]:
    texts = []
    for index, job in enumerate(jobs):
        try:
            texts.append(job_text(job))
        except (TypeError, ValueError) as error:
            raise type(error)(f"jobs[{index}]: {error}") from None
    return texts
