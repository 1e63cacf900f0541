"""The job fuzzer's corpus, and seeded mutations of it, through render: every text gives an
array or raises ValueError or TypeError, never anything worse. Lengths are capped: a job's
frame count is read first (without rendering), and long jobs are cut short by their "beats"."""

import json
import random
import re

import numpy as np
import pytest

import engine_render
from engine_render import _engine
from conftest import ROOT, jobs_with_defaults

CORPUS = sorted((ROOT / "fuzz" / "corpus" / "job").glob("*")) + sorted((ROOT / "fuzz" / "regressions" / "job").glob("*"))
MAX_FRAMES = 4096
MUTANTS_PER_TEXT = 24
# Pieces that the job reader cares about, spliced in at random places.
TOKENS = [b"{", b"}", b"[", b"]", b",", b":", b'"', b"\\", b"-", b"1e308", b"-0", b"1e-320", b"NaN", b"true",
          b"null", b'"values"', b'"notes"', b'"locks"', b'"jobs"', b'"beats"', b'"rate"', b'"raw_values"', b"\x00",
          b"\xff", b"8", b"0.5", b"127"]


# Top-level settings tried in turn until the job is short enough: a job without its own rate
# or tempo takes them, so its very text renders in few frames.
CAPPING_SETTINGS = [{}, {"rate": 4000.0}, {"rate": 500.0, "bpm": 6000.0}]


def render_capped(job, **keywords):
    """render(job) under the first settings that keep it within MAX_FRAMES; True when it
    rendered. A refused job must raise ValueError, with the message of the frame count read."""
    text = job if isinstance(job, bytes) else engine_render._jobs.job_text(job)
    for capping in CAPPING_SETTINGS if not keywords else [keywords]:
        settings = {"rate": 48000.0, "bpm": 120.0, "raw_values": False, **capping}
        try:
            frames = _engine.job_frames(text, settings["rate"], settings["bpm"], settings["raw_values"])
        except ValueError as refused:
            with pytest.raises(ValueError, match="^" + re.escape(str(refused)) + "$"):
                engine_render.render(text, **settings)
            return False
        if frames <= MAX_FRAMES:
            audio = engine_render.render(text, **settings)
            assert audio.shape == (frames, 2) and audio.dtype == np.float32
            assert np.isfinite(audio).all()
            return True
    return False


def shortened(job):
    """The job with "beats" cut so that it stays within MAX_FRAMES at any sane rate."""
    if not isinstance(job, dict):
        return job
    beats = job.get("beats", 8)
    if not isinstance(beats, (int, float)) or isinstance(beats, bool) or beats > 0.02:
        job = dict(job, beats=0.02)
    return job


def mutants(text, seed):
    chooser = random.Random(seed)
    for _ in range(MUTANTS_PER_TEXT):
        data = bytearray(text)
        for _ in range(chooser.randint(1, 4)):
            at = chooser.randrange(len(data) + 1)
            kind = chooser.randrange(3)
            if kind == 0 and at < len(data):
                del data[at:at + chooser.randint(1, 8)]
            elif kind == 1:
                data[at:at] = chooser.choice(TOKENS)
            elif at < len(data):
                data[at] = chooser.randrange(256)
        yield bytes(data)


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: p.parent.name + "/" + p.name)
def test_corpus_texts_render_or_raise(path):
    text = path.read_bytes()
    render_capped(text)
    try:
        root, _ = json.JSONDecoder().raw_decode(text.decode("utf-8", "surrogateescape"))
    except ValueError:
        root = None
    if isinstance(root, dict):
        for job, defaults in jobs_with_defaults(root):
            try:
                render_capped(shortened(job), **defaults)
            except (ValueError, TypeError):
                pass  # a dict that JSON cannot carry, or a job that is not an object
    for mutant in mutants(text, seed=path.name):
        render_capped(mutant)
