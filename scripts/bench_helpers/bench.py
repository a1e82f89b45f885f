#!/usr/bin/env python3
"""The launcher against what a user would do by hand, on the same files and the same machine.

usage: bench.py --launcher <quillory> --tool <quillory-bundle> --node <node> --dir <bench folder>
                [--runs N] [--files N] [--binary-mib N]

Runs inside a virtual display and session bus (scripts/bench sets them up). Makes a bundle of small
JavaScript files and incompressible binaries with the project's own tool, in two versions, serves them over
HTTPS on 127.0.0.1:47444 with `quillory-bundle serve`, and measures, as medians of the runs:

- an update: the launcher's start until it logs "OTA bundle installed", against curl to a file, sha256sum,
  `openssl pkeyutl -verify -rawin` and unzip on the same archive;
- a start with the bundle installed: the launcher's start until the engine's page has loaded in its window,
  against the engine alone (node server.js until the first healthy /api/health);
- the launcher's peak resident memory (VmHWM) in both runs;
- where the launcher's time goes, from its process start;
- the same update when its connection drops once at 50 % (`quillory-bundle serve --drop-at-percent 50`):
  the launcher resumes it after its first retry wait (1 s), against the update without the drop;
- the same update right after another program wrote 1 GiB to the same file system without flushing it,
  against the update after a `sync`: the launcher must flush only its own files.

Each launcher run gets the same home folder under <bench folder>/home; update runs alternate between the two
versions, so every one of them downloads, verifies and installs a bundle, and prunes the one before.
"""
import argparse
import datetime
import json
import os
import platform
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from Xlib import X, Xatom, display, error

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo_helpers"))
import x11_window  # noqa: E402  (the demo's window helpers: closing the window as a window manager does)
from log_patterns import LAUNCHER_RECORDS, REQUEST_LINE  # noqa: E402  (shared with the demo)

DIST_PORT = 47444
ENGINE_PORT = 47147
VERSIONS = ("2.0.0", "2.0.1")
IDENTIFIER = "dev.quillory.desktop"
MIB = 1024 * 1024

ENGINE_MARK = re.compile(r"^bench-mark (?P<ms>\d+) (?P<name>\S+)$")


def now_ms() -> float:
    return time.time() * 1000.0


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


# --- the bundle ----------------------------------------------------------------------------------------


def make_tree(stage: Path, engine_dir: Path, files: int, binary_mib: int) -> None:
    """The bundle's files: the benchmark engine, `files` small modules under node_modules/, and 128 MiB (by
    default) of incompressible binaries in four files. The same every time (fixed seed)."""
    recipe = f"files={files} binary_mib={binary_mib} v2"
    marker = stage / ".bench-recipe"
    if marker.is_file() and marker.read_text() == recipe:
        return
    say(f"making the bundle's files in {stage} ({files} modules, {binary_mib} MiB of binaries)")
    shutil.rmtree(stage, ignore_errors=True)
    stage.mkdir(parents=True)
    rng = random.Random(47147)
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = ["".join(rng.choices(letters, k=rng.randint(3, 11))) for _ in range(6000)]
    per_package = 100
    for index in range(files):
        folder = stage / "node_modules" / f"pkg{index // per_package:04d}" / "lib"
        if index % per_package == 0:
            folder.mkdir(parents=True)
        parts = [f"'use strict';\n// module {index}\n"]
        for _ in range(rng.randint(14, 48)):
            name, a, b, c, d = rng.choices(words, k=5)
            parts.append(f"function {name}_{index}({a}, {b}) {{\n  const {c} = {a}.{d} + {b} * {rng.randint(0, 999)};\n"
                         f"  return {c} ? {a}.{b}({c}) : '{rng.choice(words)} {rng.choice(words)}';\n}}\n")
        parts.append("module.exports = {};\n")
        (folder / f"m{index % per_package:03d}.js").write_text("".join(parts))
    binaries = stage / "bin"
    binaries.mkdir()
    quarter = binary_mib * MIB // 4
    for index in range(4):
        (binaries / f"blob{index}.bin").write_bytes(rng.randbytes(quarter))
    for name in ("server.js", "index.html"):
        shutil.copyfile(engine_dir / name, stage / name)
    marker.write_text(recipe)


def publish_all(args, stage: Path, site: Path, key: Path) -> dict:
    """Packs the tree once per version and writes each version's manifest beside it."""
    site.mkdir(parents=True, exist_ok=True)
    recipe = (stage / ".bench-recipe").read_text()
    archives = {}
    for version in VERSIONS:
        archive = site / f"engine-{version}.zip"
        manifest = site / f"manifest-{version}.json"
        marker = site / f"engine-{version}.recipe"
        if not (archive.is_file() and manifest.is_file() and marker.is_file() and marker.read_text() == recipe):
            say(f"packing version {version} with quillory-bundle")
            (stage / "package.json").write_text(json.dumps({"name": "quillory-bench-engine", "version": version,
                                                            "private": True}) + "\n")
            run([args.tool, "pack", str(stage), "--out", str(archive)])
            run([args.tool, "manifest", str(archive), "--version", version,
                 "--url", f"https://127.0.0.1:{DIST_PORT}/{archive.name}", "--key", str(key), "--out", str(manifest)])
            marker.write_text(recipe)
        archives[version] = archive
    return archives


def publish(args, site: Path, key: Path, version: str) -> None:
    """Offers the version with a manifest signed now, as a publisher does: the launcher refuses a signed
    manifest issued before one it has seen, so the two versions cannot take turns with their first ones."""
    archive = site / f"engine-{version}.zip"
    temporary = site / "manifest.tmp"
    run([args.tool, "manifest", str(archive), "--version", version,
         "--url", f"https://127.0.0.1:{DIST_PORT}/{archive.name}", "--key", str(key), "--out", str(temporary)])
    os.replace(temporary, site / "manifest-linux-x64.json")


def run(command: list, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(part) for part in command], check=True, stdout=subprocess.DEVNULL, **kwargs)


# --- the distribution server ---------------------------------------------------------------------------


class DistServer:
    def __init__(self, tool: str, site: Path, tls: Path, out: Path, drop_at_percent: int = 0):
        name = f"dist-server-drop-{drop_at_percent}" if drop_at_percent else "dist-server"
        self.log = out / f"{name}.log"
        extra = ["--drop-at-percent", str(drop_at_percent)] if drop_at_percent else []
        self.process = subprocess.Popen([tool, "serve", str(site), "--tls-dir", str(tls), "--port", str(DIST_PORT)]
                                        + extra, stdout=open(self.log, "w"), stderr=open(out / f"{name}.err", "w"))
        deadline = time.monotonic() + 30
        while "serving " not in self.log.read_text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"bench: the distribution server did not start; see {out / 'dist-server.err'}")
            time.sleep(0.05)

    def requests(self, since_ms: float) -> list:
        found = []
        for line in self.log.read_text().splitlines():
            match = REQUEST_LINE.match(line)
            if not match:
                continue
            start = datetime.datetime.strptime(match["time"], "%Y-%m-%dT%H:%M:%S.%f").replace(
                tzinfo=datetime.timezone.utc).timestamp() * 1000.0
            if start + 1 < since_ms:
                continue
            found.append({"path": match["path"], "start": start, "end": start + int(match["ms"]),
                          "bytes": int(match["bytes"])})
        return found

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=30)


# --- by hand and alone ---------------------------------------------------------------------------------


def by_hand(archive: Path, manifest: Path, ca: Path, public_key_pem: Path, work: Path) -> dict:
    """curl to a file, sha256sum, openssl's Ed25519 check and unzip, one after the other: seconds each."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    signature = work / "signature.bin"
    signature.write_bytes(bytes.fromhex(json.loads(manifest.read_text())["signature"]))
    downloaded = work / "bundle.zip"
    steps = {
        "curl": ["curl", "-sS", "--fail", "--cacert", ca, "-o", downloaded,
                 f"https://127.0.0.1:{DIST_PORT}/{archive.name}"],
        "sha256sum": ["sha256sum", downloaded],
        "openssl": ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public_key_pem, "-rawin", "-in", downloaded,
                    "-sigfile", signature],
        "unzip": ["unzip", "-q", downloaded, "-d", work / "unpacked"],
    }
    subprocess.run(["sync"], check=True)
    times = {}
    for name, command in steps.items():
        start = time.perf_counter()
        run(command)
        times[name] = time.perf_counter() - start
    times["total"] = sum(times.values())
    return times


def wait_healthy(deadline_s: float) -> bool:
    """Asks /api/health as fast as the engine can answer; true at the first 200."""
    deadline = time.monotonic() + deadline_s
    request = f"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{ENGINE_PORT}\r\nConnection: close\r\n\r\n".encode()
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", ENGINE_PORT), timeout=1) as connection:
                connection.sendall(request)
                answer = connection.recv(64)
                if answer.startswith(b"HTTP/1.1 200"):
                    return True
        except OSError:
            pass
        time.sleep(0.001)
    return False


def engine_alone(node: str, bundle: Path) -> float:
    """node server.js until the first healthy /api/health, in seconds."""
    env = dict(os.environ, HOSTNAME="127.0.0.1", PORT=str(ENGINE_PORT))
    start = time.perf_counter()
    engine = subprocess.Popen([node, "server.js"], cwd=bundle, env=env, stdout=subprocess.DEVNULL)
    try:
        if not wait_healthy(30):
            raise SystemExit("bench: the engine alone did not answer /api/health within 30 s")
        return time.perf_counter() - start
    finally:
        engine.terminate()
        engine.wait(timeout=10)


# --- one launcher run ----------------------------------------------------------------------------------


class WindowWatch:
    """When the first top-level window of a process is mapped, from the X server's own notices."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.net_wm_pid = self.display.intern_atom("_NET_WM_PID")
        self.pid = None
        self.mapped_ms = None
        self.ready = threading.Event()
        threading.Thread(target=self._watch, daemon=True).start()

    def expect(self, pid: int) -> None:
        self.pid = pid
        self.mapped_ms = None

    def _watch(self) -> None:
        while True:
            event = self.display.next_event()
            if event.type != X.MapNotify or self.pid is None or self.mapped_ms is not None:
                continue
            at = now_ms()
            try:
                owner = event.window.get_full_property(self.net_wm_pid, Xatom.CARDINAL)
            except error.XError:
                continue
            if owner is not None and owner.value and owner.value[0] == self.pid:
                self.mapped_ms = at


def memory_mib(pid: int) -> dict:
    """The process's resident memory now (VmRSS) and its peak so far (VmHWM)."""
    found = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(("VmHWM:", "VmRSS:")):
                    found[line.split(":")[0]] = int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return found


def engine_marks(server_log: Path, since_ms: float) -> dict:
    marks = {}
    try:
        for line in server_log.read_text(errors="replace").splitlines():
            match = ENGINE_MARK.match(line)
            if match and float(match["ms"]) >= since_ms:
                marks.setdefault(match["name"], float(match["ms"]))
    except OSError:
        pass
    return marks


def finish_pruning(data_dir: Path) -> None:
    """Removes what a launcher closed right after its page loaded had no time to prune, as the next start
    would after showing the engine: every run starts from the one active bundle a user normally has."""
    try:
        active = Path(json.loads((data_dir / "active.json").read_text())["path"]).name
    except (OSError, ValueError, KeyError):
        return
    for entry in (data_dir / "bundles").iterdir():
        if entry.is_dir() and entry.name != active and (entry.name.startswith("v") or entry.name == "staging"):
            shutil.rmtree(entry)


def write_unflushed(path: Path, mib: int) -> None:
    """Another program's large write, left for the system to flush, as a copy, a build or a browser's
    download leaves it."""
    block = os.urandom(MIB)
    with open(path, "wb") as file:
        for _ in range(mib):
            file.write(block)


def launcher_run(args, watch: WindowWatch, server: DistServer, home: Path, out: Path, name: str,
                 unflushed: Path = None) -> dict:
    data_dir = home / ".local/share" / IDENTIFIER
    server_log = data_dir / "logs" / "server.log"
    runtime_dir = Path(tempfile.mkdtemp(prefix="quillory-bench-run."))
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
               XDG_STATE_HOME=str(home / ".local/state"), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"), XDG_RUNTIME_DIR=str(runtime_dir))
    # The engine's log of the run before would otherwise answer for this one until the engine rewrites it.
    server_log.unlink(missing_ok=True)
    finish_pruning(data_dir)
    subprocess.run(["sync"], check=True)
    if unflushed is not None:
        write_unflushed(unflushed, 1024)
    lines = []
    start = now_ms()
    launcher = subprocess.Popen([args.launcher], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    watch.expect(launcher.pid)

    # When the engine is about to start, the update's archive has been freed again: the peak so far less
    # the memory now is what the update held on top of the launcher, measured in the one process.
    after_update = {}

    def read_output():
        for raw in launcher.stdout:
            text = raw.decode(errors="replace").rstrip("\n")
            if not after_update and '"phase":"starting"' in text:
                after_update.update(memory_mib(launcher.pid))
            lines.append((now_ms(), text))

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    marks = {}
    deadline = time.monotonic() + 180
    while "page-loaded" not in marks:
        if launcher.poll() is not None or time.monotonic() > deadline:
            break
        time.sleep(0.02)
        marks = engine_marks(server_log, start)
    peak = memory_mib(launcher.pid).get("VmHWM")
    x11_window.close(launcher.pid)
    try:
        launcher.wait(timeout=30)
    except subprocess.TimeoutExpired:
        launcher.kill()
        launcher.wait()
    reader.join(timeout=5)
    shutil.rmtree(runtime_dir, ignore_errors=True)
    (out / f"{name}.launcher.log").write_text("".join(f"{at - start:9.1f} ms  {text}\n" for at, text in lines))
    if "page-loaded" not in marks:
        raise SystemExit(f"bench: the launcher run {name} did not load the engine's page; see {out}/{name}.launcher.log")

    timeline = {}
    archive_requests = 0
    if watch.mapped_ms is not None:
        timeline["window"] = watch.mapped_ms - start
    for request in server.requests(start):
        if request["path"] == "/manifest-linux-x64.json" and "manifest-asked" not in timeline:
            timeline["manifest-asked"] = request["start"] - start
            timeline["manifest"] = request["end"] - start
        elif request["path"].endswith(".zip"):
            archive_requests += 1
            if "download-asked" not in timeline:
                timeline["download-asked"] = request["start"] - start
            timeline["download-sent"] = request["end"] - start
    for at, text in lines:
        for prefix, mark in LAUNCHER_RECORDS.items():
            if prefix in text and mark not in timeline:
                timeline[mark] = at - start
    for mark in ("listening", "health-answered", "page-requested", "page-loaded"):
        if mark in marks:
            timeline[mark] = marks[mark] - start
    held = after_update["VmHWM"] - after_update["VmRSS"] if {"VmHWM", "VmRSS"} <= after_update.keys() else None
    return {"timeline": timeline, "peak_rss_mib": peak, "update_held_mib": held, "archive_requests": archive_requests}


# --- the report ----------------------------------------------------------------------------------------


def median(values: list):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def machine_line() -> str:
    model = "unknown processor"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1024 ** 3)
    return f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB, {platform.system()} {platform.release()}"


BREAKDOWN = [
    ("window", "window mapped"),
    ("manifest-asked", "manifest asked"),
    ("manifest", "manifest answered"),
    ("download-asked", "archive asked"),
    ("download-sent", "archive sent by the server"),
    ("downloaded", "archive received"),
    ("sha256", "SHA-256 checked"),
    ("ed25519", "Ed25519 checked"),
    ("installed", "extracted and active (\"OTA bundle installed\")"),
    ("spawn", "engine spawned"),
    ("listening", "engine listening"),
    ("health-answered", "engine's first health answer"),
    ("ready", "launcher saw it healthy"),
    ("page-requested", "engine page asked"),
    ("page-loaded", "engine page loaded"),
]


BEFORE = Path(__file__).resolve().parent / "before.json"


def report(results: dict, args, archive_mib: float) -> str:
    """Today's figures beside those recorded before the launcher was made faster (before.json)."""
    before = json.loads(BEFORE.read_text())
    asked = before["asked"]
    update_runs, start_runs = results["update"], results["start"]
    update_s = median([run["timeline"].get("installed") for run in update_runs]) / 1000.0
    by_hand_s = median([run["total"] for run in results["by_hand"]])
    start_s = median([run["timeline"].get("page-loaded") for run in start_runs]) / 1000.0
    alone_s = median(results["engine_alone"])
    idle_rss = median([run["peak_rss_mib"] for run in start_runs])
    update_rss = median([run["peak_rss_mib"] for run in update_runs])
    added = update_rss - idle_rss
    added_before = before["update_rss_mib"] - before["idle_rss_mib"]
    held = median([run.get("update_held_mib") for run in update_runs])
    lines = [
        f"Quillory launcher benchmark, {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}",
        f"machine: {machine_line()}",
        f"bundle: {archive_mib:.1f} MiB archive, {args.files} JavaScript modules + {args.binary_mib} MiB of binaries; "
        f"medians of {args.runs} runs",
        f"before: {before['measured']}",
        f"asked: {asked['measured']}",
        "",
        "| What | Before | Asked | Now | By hand / alone, now | Goal |",
        "|---|---|---|---|---|---|",
        f"| update: launcher start → \"OTA bundle installed\" | {before['update_s']:.2f} s "
        f"({before['update_s'] / before['by_hand_s']:.2f}× by hand) | {asked['update']} "
        f"| {update_s:.2f} s ({update_s / by_hand_s:.2f}× by hand) "
        f"| {by_hand_s:.2f} s (curl + sha256sum + openssl + unzip) | ≤ 0.5× by hand |",
        f"| start with the bundle installed: launcher start → engine page loaded | {before['start_s']:.2f} s "
        f"| {asked['start']} | {start_s:.2f} s ({start_s - alone_s:+.2f} s over the engine) "
        f"| {alone_s:.2f} s engine alone "
        f"| ≤ 0.6 s, ≤ 0.45 s over the engine |",
        f"| peak RSS during the update, over the idle launcher | archive {added_before - before['archive_mib']:+.0f} MiB "
        f"| {asked['memory']} "
        f"| archive {added - archive_mib:+.0f} MiB ({update_rss:.0f} MiB, idle {idle_rss:.0f} MiB) "
        f"| archive {archive_mib:.0f} MiB | ≤ archive + 16 MiB |",
        f"| the same within the update's own run: peak less the memory once the archive is freed | – | – "
        f"| archive {held - archive_mib:+.1f} MiB | | ≤ archive + 16 MiB |" if held is not None else "",
        "",
        "Where the launcher's time goes (median ms from its process start):",
        "",
        "| Step | Update, before | Update, now | Start, before | Start, now |",
        "|---|---|---|---|---|",
    ]
    for key, label in BREAKDOWN:
        now = [median([run["timeline"].get(key) for run in runs]) for runs in (update_runs, start_runs)]
        then = [before["update"].get(key), before["start"].get(key)]
        if all(value is None for value in now + then):
            continue
        shown = [f"{value:.0f}" if value is not None else "–" for value in (then[0], now[0], then[1], now[1])]
        lines.append(f"| {label} | {' | '.join(shown)} |")
    steps = ", ".join(f"{name} {median([run[name] for run in results['by_hand']]):.2f} s"
                      for name in ("curl", "sha256sum", "openssl", "unzip"))
    lines += ["", f"By hand, step by step (medians): {steps}."]
    dropped_runs = results.get("update_dropped", [])
    unflushed_runs = results.get("update_unflushed", [])
    for name, runs in (("dropped", dropped_runs), ("unflushed", unflushed_runs)):
        if runs and median([run["timeline"].get("installed") for run in runs]) is None:
            lines += ["", f"The {name} updates installed nothing: see .bench/out/update-{name}-*.launcher.log."]
            return "\n".join(lines)
    if dropped_runs:
        dropped_s = median([run["timeline"].get("installed") for run in dropped_runs]) / 1000.0
        requests = sorted({run["archive_requests"] for run in dropped_runs})
        lines += ["", f"An update whose connection drops once at 50 % (resumed after the 1 s retry wait): "
                      f"{dropped_s:.2f} s, against {update_s:.2f} s without the drop ({dropped_s - update_s:+.2f} s); "
                      f"archive requests per update: {', '.join(map(str, requests))}."]
    if unflushed_runs:
        unflushed_s = median([run["timeline"].get("installed") for run in unflushed_runs]) / 1000.0
        lines += ["", f"An update right after another program wrote 1 GiB without flushing it: {unflushed_s:.2f} s, "
                      f"against {update_s:.2f} s after a sync ({unflushed_s / update_s:.2f}×; "
                      f"when asked {asked['unflushed']}; goal ≤ 1.15×)."]
    return "\n".join(lines)


# --- the whole bench -----------------------------------------------------------------------------------


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--dir", required=True, type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--binary-mib", type=int, default=128)
    args = parser.parse_args()

    bench = args.dir.resolve()
    key, tls, site = bench / "signing-key.pem", bench / "tls", bench / "site"
    stage, home, out = bench / "stage", bench / "home", bench / "out"
    public_key_pem = bench / "public-key.pem"
    run(["openssl", "pkey", "-in", key, "-pubout", "-out", public_key_pem])
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)

    make_tree(stage, Path(__file__).resolve().parent / "engine", args.files, args.binary_mib)
    archives = publish_all(args, stage, site, key)
    archive_mib = archives[VERSIONS[0]].stat().st_size / MIB

    server = DistServer(args.tool, site, tls, out)
    watch = WindowWatch()
    results = {"update": [], "start": [], "by_hand": [], "engine_alone": [], "update_dropped": [],
               "update_unflushed": []}
    try:
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(parents=True)
        say("first start in a new home: installs the first version (not counted)")
        publish(args, site, key, VERSIONS[0])
        launcher_run(args, watch, server, home, out, "warm-up")
        installed = VERSIONS[0]
        for index in range(args.runs):
            say(f"round {index + 1} of {args.runs}")
            results["start"].append(launcher_run(args, watch, server, home, out, f"start-{index + 1}"))
            installed = VERSIONS[1] if installed == VERSIONS[0] else VERSIONS[0]
            publish(args, site, key, installed)
            results["update"].append(launcher_run(args, watch, server, home, out, f"update-{index + 1}"))
            results["by_hand"].append(by_hand(archives[installed], site / f"manifest-{installed}.json",
                                              tls / "ca.pem", public_key_pem, bench / "by-hand"))
            results["engine_alone"].append(engine_alone(args.node, bench / "by-hand" / "unpacked"))
        server.stop()
        server = DistServer(args.tool, site, tls, out, drop_at_percent=50)
        for index in range(args.runs):
            say(f"update whose connection drops at 50 %, {index + 1} of {args.runs}")
            installed = VERSIONS[1] if installed == VERSIONS[0] else VERSIONS[0]
            publish(args, site, key, installed)
            results["update_dropped"].append(
                launcher_run(args, watch, server, home, out, f"update-dropped-{index + 1}"))
        server.stop()
        server = DistServer(args.tool, site, tls, out)
        unflushed = bench / "another-programs-file"
        for index in range(args.runs):
            say(f"update right after 1 GiB written without flushing, {index + 1} of {args.runs}")
            installed = VERSIONS[1] if installed == VERSIONS[0] else VERSIONS[0]
            publish(args, site, key, installed)
            try:
                results["update_unflushed"].append(
                    launcher_run(args, watch, server, home, out, f"update-unflushed-{index + 1}", unflushed))
            finally:
                unflushed.unlink(missing_ok=True)
    finally:
        server.stop()
    (out / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    print(report(results, args, archive_mib))
    return 0


if __name__ == "__main__":
    sys.exit(main())
