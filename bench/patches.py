"""Random patches for the benchmarks: every engine value uniform in stored units within its
range (continuous values in [0, 1], integer and choice values from min to max), one note of
a random pitch and velocity, from a fixed seed. The same seed and count give the same jobs,
whichever benchmark asks; the catalogue comes from the engine itself (--values-json)."""
import json
import random
import subprocess

RATE = 48000
BPM = 120


def catalogue_of(binary):
    report = subprocess.run([binary, "--values-json"], capture_output=True, text=True, check=True).stdout
    return json.loads(report)["values"]


def random_patches(catalogue, count, seconds, seed):
    """`count` job objects (no "out"), each a random patch playing one note for 3/4 of its
    `seconds`."""
    rng = random.Random(seed)
    beats = seconds * BPM / 60
    jobs = []
    for _ in range(count):
        values = {row["key"]: rng.random() if row["kind"] == "cont"
                  else rng.randint(int(row["min"]), int(row["max"])) for row in catalogue}
        note = {"start": 0, "duration": beats * 0.75, "pitch": rng.randint(36, 84), "vel": rng.randint(40, 127)}
        jobs.append({"beats": beats, "values": values, "notes": [note]})
    return jobs


def job_file(jobs, directory, prefix):
    """A job file's object holding `jobs`, each writing DIRECTORY/PREFIX-NN.wav."""
    named = [dict(job, out=f"{directory}/{prefix}-{i:02d}.wav") for i, job in enumerate(jobs)]
    return {"rate": RATE, "bpm": BPM, "raw_values": True, "jobs": named}
