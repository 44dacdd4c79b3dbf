#!/usr/bin/python3
"""Fails unless every test of a preset has its own CTest timeout.

    check-timeouts.py PRESET SHOW_ONLY_JSON

SHOW_ONLY_JSON is the output of `ctest --preset PRESET --show-only=json-v1`.
A test without a TIMEOUT would hold the whole test command for as long as
it hangs; with one it fails by name.
"""
import json
import sys

preset, path = sys.argv[1], sys.argv[2]
with open(path) as f:
    tests = json.load(f).get("tests", [])
missing = []
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if not props.get("TIMEOUT"):
        missing.append(test["name"])
if not tests:
    print("check-timeouts: preset %s lists no tests" % preset)
    sys.exit(1)
if missing:
    print("check-timeouts: preset %s: tests without a TIMEOUT: %s" % (preset, ", ".join(missing)))
    sys.exit(1)
print("check-timeouts: preset %s: %d tests, each with its timeout" % (preset, len(tests)))
