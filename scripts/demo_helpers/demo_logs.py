#!/usr/bin/env python3
"""Reads the logs of one demo run: the distribution server's request lines, the engine's server.log,
the launcher's log and the demo's own time marks, and tells what happened and how long each stage took.

usage: demo_logs.py request-finished <dist-server.log> <path> <since-ms>
           prints when the server finished answering <path> (epoch ms); exit status 1 when it has not
       demo_logs.py engine-listening <server.log> <since-ms>
           prints when the engine said it listens (epoch ms); exit status 1 when it has not
       demo_logs.py summary <run-folder> <mode> <version> <pace-seconds>
           prints the run's summary; exit status 1 when the run did not go as the mode expects

A run folder holds marks.txt ("<epoch-ms> <name> [<value>]" lines written by run_launcher.sh),
dist-server.log, server.log, launcher.log and bundles.txt.
"""
import datetime
import os
import re
import sys

from log_patterns import LAUNCHER_LINE, REQUEST_LINE

ENGINE_LISTENING = re.compile(r"^(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z demo-engine v(?P<version>\S+): listening on")


def epoch_ms(iso_utc: str) -> int:
    moment = datetime.datetime.strptime(iso_utc, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)
    return round(moment.timestamp() * 1000)


def read_lines(path: str) -> list:
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read().splitlines()
    except OSError:
        return []


def requests(path: str, since_ms: int = 0) -> list:
    """The server's request lines from `since_ms` on, as dicts with start and end in epoch ms."""
    found = []
    for line in read_lines(path):
        match = REQUEST_LINE.match(line)
        if not match:
            continue
        start = epoch_ms(match["time"])
        if start < since_ms:
            continue
        found.append({"path": match["path"], "status": int(match["status"]), "bytes": int(match["bytes"]),
                      "start": start, "end": start + int(match["ms"]), "complete": not match["incomplete"],
                      "line": line})
    return found


def engine_listening(path: str, since_ms: int = 0):
    for line in read_lines(path):
        match = ENGINE_LISTENING.match(line)
        if match and epoch_ms(match["time"]) >= since_ms:
            return {"at": epoch_ms(match["time"]), "version": match["version"], "line": line}
    return None


def marks(path: str) -> dict:
    found = {}
    for line in read_lines(path):
        parts = line.split(maxsplit=2)
        if len(parts) >= 2 and parts[0].isdigit():
            found.setdefault(parts[1], (int(parts[0]), parts[2] if len(parts) > 2 else ""))
    return found


def launcher_records(path: str) -> list:
    records = []
    for line in read_lines(path):
        match = LAUNCHER_LINE.match(line)
        if match:
            records.append({"level": match["level"], "message": match["message"], "line": line})
    return records


class Summary:
    def __init__(self):
        self.problems = []
        self.lines = []

    def say(self, text: str = ""):
        self.lines.append(text)

    def expect(self, condition: bool, problem: str) -> bool:
        if not condition:
            self.problems.append(problem)
        return condition


def seconds(ms: int) -> str:
    return f"{ms / 1000:5.1f} s"


def summary(run: str, mode: str, version: str, pace: str) -> int:
    out = Summary()
    mark = marks(os.path.join(run, "marks.txt"))
    started = mark.get("launcher-started", (0, ""))[0]
    served = requests(os.path.join(run, "dist-server.log"), started)
    engine = engine_listening(os.path.join(run, "server.log"), started)
    records = launcher_records(os.path.join(run, "launcher.log"))
    bundles = [line for line in read_lines(os.path.join(run, "bundles.txt")) if line]
    failures_logged = any(r["level"] == "ERROR" for r in launcher_records(os.path.join(run, "launcher.log")))
    # After a failed start-up there is no engine and no engine page to look for; the failure says it all.
    captured = ("page-requested" in mark or "download-screenshot" in mark) and not failures_logged

    manifest = next((r for r in served if r["path"] == "/manifest-linux-x64.json"), None)
    archive = next((r for r in served if r["path"].endswith(".zip")), None)
    installed = [r for r in records if r["message"].startswith("OTA bundle installed:")]
    skipped = [r for r in records if r["message"].startswith("OTA update skipped")]
    pruned = [r for r in records if r["message"].startswith("pruned old bundle")]
    failures = [r for r in records if r["level"] == "ERROR"]
    node_fallback = [r for r in records if "falling back to `node` on PATH" in r["message"]]
    engine_starts = [r for r in records if r["message"].startswith("starting Quillory server")]

    def at(ms: int) -> str:
        return seconds(ms - started)

    titles = {"install": f"first install of the demo engine {version}",
              "update": f"update to the demo engine {version}",
              "tamper": f"a tampered archive for {version}"}
    out.say(f"Quillory demo: {titles[mode]}")
    out.say("")
    out.say("Stages (seconds from the launcher's start; from the distribution server's request log, the")
    out.say("engine's server.log and the demo's own observations):")
    if out.expect(manifest is not None and manifest["status"] == 200, "the launcher never fetched the manifest"):
        out.say(f"  {at(manifest['end'])}  update check: manifest fetched")
    if out.expect(archive is not None, "the launcher never downloaded the archive"):
        size = f"{archive['bytes'] / 1024:.1f} KiB"
        paced = f", paced over {pace} s" if float(pace) > 0 else ""
        state = "" if archive["complete"] else " (cut short)"
        out.say(f"  {at(archive['start'])}  download of {archive['path'].lstrip('/')} began ({size}{paced})")
        out.say(f"  {at(archive['end'])}  download finished{state}")
    if out.expect(engine is not None or failures_logged, "the engine never said it listens (see server.log)") and engine:
        what = "verified, installed and started" if mode != "tamper" else "refused; the installed bundle started"
        out.say(f"  {at(engine['at'])}  {what}: engine v{engine['version']} listening")
    if mark.get("download-screenshot", (0, ""))[1] == "late":
        out.say("          (the download had finished when the first screenshot was taken; a longer "
                "--pace-seconds helps on a busy machine)")
    if "page-requested" in mark:
        out.say(f"  {at(mark['page-requested'][0])}  the window requested the engine's page")
    elif captured:
        out.expect(False, "the window never requested the engine's page")
    if "page-drawn" in mark:
        out.say(f"  {at(mark['page-drawn'][0])}  the engine's page was drawn (screenshot)")
    elif captured:
        out.expect(False, "the window never finished drawing the engine's page")
    if "close-sent" in mark and "launcher-exited" in mark:
        out.say(f"  {at(mark['launcher-exited'][0])}  launcher exited "
                f"{(mark['launcher-exited'][0] - mark['close-sent'][0]) / 1000:.1f} s after the window was asked to close")
    elif "launcher-exited" in mark:
        out.say(f"  {at(mark['launcher-exited'][0])}  launcher exited (window closed by the user)")

    out.say("")
    out.say("What the launcher did (its log):")
    notable = [r for r in records if r in installed + skipped + pruned + node_fallback + engine_starts + failures]
    for record in notable:
        out.say(f"  {record['line']}")
    if not notable:
        out.say("  (nothing about the update in this run's log)")

    exit_status = mark.get("launcher-exited", (0, "?"))[1]
    out.expect(exit_status == "0", f"the launcher's exit status was {exit_status}, not 0")
    if "engine-stopped" in mark:
        out.say(f"  engine process {mark['engine-stopped'][1]} stopped with the launcher")
    elif "engine-running" in mark:
        out.expect(False, f"the engine (pid {mark['engine-running'][1]}) was still running after the launcher exited")
    out.expect(not failures, "the launcher's start-up failed (its error is in the log lines above)")

    out.say("")
    out.say(f"Installed bundles: {', '.join(bundles) if bundles else '(none)'}")
    expected_engine = version
    if mode == "tamper":
        expected_engine = mark.get("installed-before", (0, ""))[1]
        out.expect(bool(skipped) and "SHA-256 mismatch" in skipped[0]["message"],
                   "no warning that the tampered archive was refused (SHA-256 mismatch) and the installed "
                   "bundle kept")
        out.expect(not installed, "the launcher installed the tampered archive")
        if expected_engine:
            out.expect(bundles == [f"v{expected_engine}"],
                       f"the installed bundles changed (expected only v{expected_engine})")
    else:
        out.expect(bool(installed) and installed[0]["message"].endswith(f"v{version}"),
                   f"the launcher did not log installing v{version}")
        out.expect(bundles == [f"v{version}"], f"the bundles folder does not hold v{version} alone")
    if mode == "update":
        out.expect(bool(pruned), "the launcher did not prune the old bundle")
    if engine is not None:
        out.expect(engine["version"] == expected_engine,
                   f"the engine that ran is v{engine['version']}, not v{expected_engine}")

    out.say("")
    if out.problems:
        out.say("The demo did NOT go as expected:")
        for problem in out.problems:
            out.say(f"  - {problem}")
    else:
        verdicts = {"install": f"the launcher downloaded, verified and installed {version}, started it and showed its page.",
                    "update": f"the launcher installed the update {version}, ran it and pruned the old bundle.",
                    "tamper": f"the launcher refused the tampered archive, kept v{expected_engine} and ran it."}
        out.say("Result: " + verdicts[mode])
    print("\n".join(out.lines))
    return 1 if out.problems else 0


def main() -> int:
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "request-finished":
        done = [r for r in requests(args[1], int(args[3])) if r["path"] == args[2]]
        if done:
            print(done[0]["end"])
        return 0 if done else 1
    if len(args) == 3 and args[0] == "engine-listening":
        engine = engine_listening(args[1], int(args[2]))
        if engine:
            print(engine["at"])
        return 0 if engine else 1
    if len(args) == 5 and args[0] == "summary":
        return summary(*args[1:])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
