#!/usr/bin/env python3
"""The stand-in's record (README.md here) for scripts: prints the records of an event that match every
condition, one JSON object a line, and exits 1 when there is none (after waiting, with --wait).

Usage: records.py <record.jsonl> [--wait SECONDS] [--from N] <event> [key=<JSON value>|key~<substring>]...
--from N skips the first N records (as many as `records.py <file> --count` printed earlier)."""
import json
import sys
import time


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as lines:
            return [json.loads(line) for line in lines if line.strip()]
    except FileNotFoundError:
        return []


def matches(record, condition):
    if "~" in condition and ("=" not in condition or condition.index("~") < condition.index("=")):
        key, part = condition.split("~", 1)
        value = record.get(key)
        return part in (value if isinstance(value, str) else json.dumps(value))
    key, value = condition.split("=", 1)
    return record.get(key) == json.loads(value)


def main(argv):
    path, *rest = argv
    wait, start = 0.0, 0
    if rest == ["--count"]:
        print(len(read(path)))
        return 0
    while rest and rest[0].startswith("--"):
        option, value, *rest = rest
        if option == "--wait":
            wait = float(value)
        elif option == "--from":
            start = int(value)
    event, *conditions = rest
    until = time.monotonic() + wait
    while True:
        found = [r for r in read(path)[start:] if r.get("event") == event and all(matches(r, c) for c in conditions)]
        if found or time.monotonic() >= until:
            break
        time.sleep(0.1)
    for record in found:
        print(json.dumps(record))
    return 0 if found else 1


sys.exit(main(sys.argv[1:]))
