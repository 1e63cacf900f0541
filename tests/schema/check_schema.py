#!/usr/bin/python3
"""Checks schema/job.schema.json with python-jsonschema (JSON Schema 2020-12): the schema
itself against the meta-schema, every example and golden job file against it (the golden
jobs listed in outside-schema.txt must fail it), and what it says about bad job files:
one focused error each, so a single-job file hears only of its job.

  /usr/bin/python3 tests/schema/check_schema.py [SOURCE_DIR]
"""
import glob
import json
import os
import sys

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))

# (what, job file, expected errors as (path, message)); no errors: a good file.
CASES = [
    ("a single job", {"out": "a.wav"}, []),
    ("standard output, seed and format", {"out": "-", "seed": 7, "format": "flac"}, []),
    ("every format", {"jobs": [{"out": f"{f}.wav", "format": f} for f in ("f32", "s24", "s16")]}, []),
    ("raw mode from the file", {"raw_values": True, "jobs": [{"out": "a.wav", "values": {"flt_cutoff": 0.5}}]}, []),
    ("raw mode turned off by a job", {"raw_values": True, "jobs": [
        {"out": "a.wav", "raw_values": False, "values": {"flt_cutoff": 500}}]}, []),
    ("raw integers keep their range", {"out": "a.wav", "raw_values": True, "values": {"osc1_unison": 7}}, []),
    ("a value by its id", {"out": "a.wav", "values": {"26": 500, "58": 4000}}, []),
    ("a misspelt key", {"out": "a.wav", "lenght": 4},
     [("", "Additional properties are not allowed ('lenght' was unexpected)")]),
    ("no out", {"beats": 4}, [("", "'out' is a required property")]),
    ("an empty out", {"out": ""}, [("out", "'' is too short")]),
    ("a value above its range", {"out": "a.wav", "values": {"flt_cutoff": 30000}},
     [("values/flt_cutoff", "30000 is greater than the maximum of 20000")]),
    ("an id above its value's range", {"out": "a.wav", "values": {"26": 30000}},
     [("values/26", "30000 is greater than the maximum of 20000")]),
    ("an id past the table", {"out": "a.wav", "values": {"59": 1}},
     [("values", "Additional properties are not allowed ('59' was unexpected)")]),
    ("a note lock above its range", {"out": "a.wav", "notes": [{"locks": {"osc1_unison": 9}}]},
     [("notes/0/locks/osc1_unison", "9 is greater than the maximum of 7")]),
    ("an unknown format", {"out": "a.wav", "format": "mp3"},
     [("format", "'mp3' is not one of ['f32', 's24', 's16', 'flac']")]),
    ("a fractional seed", {"out": "a.wav", "seed": 1.5}, [("seed", "1.5 is not of type 'integer'")]),
    ("a real value in raw mode", {"out": "a.wav", "raw_values": True, "values": {"flt_cutoff": 500}},
     [("values/flt_cutoff", "500 is greater than the maximum of 1")]),
    ("a real value in a raw file", {"raw_values": True, "jobs": [{"out": "a.wav", "locks": [
        {"values": {"26": 500}}]}]}, [("jobs/0/locks/0/values/26", "500 is greater than the maximum of 1")]),
    ("a listed job without out", {"jobs": [{"beats": 1}]}, [("jobs/0", "'out' is a required property")]),
    ("both forms at once", {"out": "a.wav", "jobs": []},
     [("", "Additional properties are not allowed ('out' was unexpected)")]),
]


def errors_of(validator, instance):
    return sorted(("/".join(str(p) for p in e.absolute_path), e.message) for e in validator.iter_errors(instance))


def outside_schema():
    names = {}
    with open(os.path.join(HERE, "outside-schema.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, reason = line.split(None, 1)
                names[name] = reason.strip()
    return names


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..")
    with open(os.path.join(source, "schema", "job.schema.json")) as f:
        schema = json.load(f)
    validator_class = jsonschema.Draft202012Validator
    passed, failed = 0, 0

    def verdict(ok, what, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAILED {what}" + (f": {detail}" if detail else ""))

    try:
        validator_class.check_schema(schema)
        verdict(True, "meta-schema")
    except jsonschema.exceptions.SchemaError as e:
        verdict(False, "meta-schema", e.message)
        print(f"{passed} passed, {failed} failed")
        return 1
    validator = validator_class(schema)

    for what, instance, expected in CASES:
        got = errors_of(validator, instance)
        verdict(got == sorted(expected), what, f"expected {sorted(expected)}, got {got}")

    outside = outside_schema()
    files = sorted(glob.glob(os.path.join(source, "examples", "*.json")) +
                   glob.glob(os.path.join(source, "tests", "golden", "*.json")))
    verdict(len(files) > 0, "job files found")
    for path in files:
        with open(path) as f:
            errors = errors_of(validator, json.load(f))
        name = os.path.basename(path)
        if name in outside and "golden" in path:
            verdict(bool(errors), f"{name} fails the schema ({outside[name]})", "it passes")
        else:
            verdict(not errors, f"{name} follows the schema", str(errors))
    for name in outside:
        verdict(os.path.exists(os.path.join(source, "tests", "golden", name)), f"{name} listed and present")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
