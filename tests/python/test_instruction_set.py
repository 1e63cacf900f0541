"""The instruction set is chosen at import, as the command chooses it: every set the processor
has renders the same bytes, and a set it lacks, or a word that names none, fails the import."""

import os
import subprocess
import sys

import pytest

import engine_render
from conftest import GOLDEN

# A job with lanes of every kind: eight voices of FM, supersaw and ladder, layers, drums.
JOBS = [str(GOLDEN / name) for name in ("fm-notch.json", "supersaw-bp.json", "ladder-diode.json",
                                        "layers.json", "drum-kit.json")]
CHILD = """
import hashlib, json, sys
import engine_render
digest = hashlib.sha256()
for path in sys.argv[1:]:
    root = json.load(open(path))
    for job in root.get("jobs", [root]):
        job = {k: v for k, v in job.items() if k != "out"}
        top = {k: root[k] for k in ("rate", "bpm", "raw_values") if k in root}
        digest.update(engine_render.render(job, **top).tobytes())
print(engine_render.instruction_set(), digest.hexdigest())
"""


def run_child(isa):
    package_home = os.path.dirname(os.path.dirname(engine_render.__file__))
    path = os.pathsep.join(p for p in (package_home, os.environ.get("PYTHONPATH", "")) if p)
    env = dict(os.environ, ENGINE_RENDER_ISA=isa, PYTHONPATH=path)
    return subprocess.run([sys.executable, "-c", CHILD, *JOBS], env=env, capture_output=True, text=True)


def test_every_set_of_this_processor_renders_the_same_bytes():
    widest = run_child("")
    assert widest.returncode == 0, widest.stderr
    assert widest.stdout.split()[0] == engine_render.instruction_set()
    digests = {}
    for isa in ("avx512", "avx2", "sse2", "baseline"):
        child = run_child(isa)
        if "not available" in child.stderr:
            continue
        assert child.returncode == 0, child.stderr
        name, digest = child.stdout.split()
        assert name == isa
        digests[isa] = digest
    assert "baseline" in digests
    assert set(digests.values()) == {widest.stdout.split()[1]}, digests


@pytest.mark.parametrize("word", ["avx1024", "AVX2"])
def test_a_word_that_names_no_set_fails_the_import(word):
    child = run_child(word)
    assert child.returncode != 0
    assert "ImportError" in child.stderr and word in child.stderr
