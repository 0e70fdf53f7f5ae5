#!/usr/bin/python3
"""Crash test: kills kestrel writers at random and checks what they leave.

Runs imports, ledger appends (heartbeats, manufacturer probes) and store saves
(projects, credentials, the dashboard choice, thumbnails, validation), one to
three at a time on a small private library, and kills most of them with
SIGKILL after a random delay (the whole process group, so unzip and the
companions go too). Then it checks that

  - every JSON file under the library and the configuration folder parses,
  - no temporary file a killed writer left (`.<name>.tmp.*`, `.<name>.tmp-<pid>`,
    `*.kestrel-copy-<pid>`) is counted by `/api/library`, `list` or `gate`,
  - nothing was lost: the result of every operation that ran to its end is
    still there at the end (imported files byte for byte, ledger entries,
    projects and their chips, credentials).

It prints its figures (kills, lost, unparseable, counted leftovers) and exits
non-zero when any check fails.

    /usr/bin/python3 scripts/crash_test.py [--kills N] [--seed S] [--kestrel PATH]

Heartbeats write fixed files under /tmp, so it runs only inside a private
mount namespace with its own /tmp (scripts/test.sh, or nsrun).
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MPNS = ["CRASH1", "CRASH2", "CRASH3", "CRASH4"]
TEMP_NAME = re.compile(r"(^\..+\.tmp[.-].+$)|(\.kestrel-copy-\d+$)")
# Stages whose heartbeat appends a ledger entry, and the (source, outcome)
# it appends: learnt once at the start from an undisturbed run of each.
STAGES = ["mouser failed", "digikey failed: no CAD", "arrow not found", "snapmagic login wall",
          "lcsc failed", "cse ul failed"]


def step_text(size):
    body = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nENDSEC;\nDATA;\n"
    line = "/* padding so the copy takes a while */\n"
    body += line * (size // len(line))
    return body + "ENDSEC;\nEND-ISO-10303-21;\n"


def make_fixtures(folder):
    """One bundle per chip (zip of all four kinds) and loose files."""
    folder.mkdir(parents=True)
    fixtures = {}
    for i, mpn in enumerate(MPNS):
        files = {
            f"{mpn}.pdf": ("%PDF-1.7\n" + f"% {mpn}\n" * (20000 + 1000 * i) + "%%EOF\n").encode(),
            f"{mpn}.step": step_text(3_000_000 + 1000 * i).encode(),
            f"{mpn}.kicad_sym": f'(kicad_symbol_lib (version 20211014) (symbol "{mpn}" '
                                f'(pin passive line (at 0 0 0) (length 2.54) (name "A") (number "1"))))\n'.encode(),
            f"{mpn}.kicad_mod": f'(footprint "{mpn}" (pad 1 smd rect (at 0 0) (size 1 1) (layers F.Cu)))\n'.encode(),
        }
        loose = []
        for name, data in files.items():
            path = folder / name
            path.write_bytes(data)
            loose.append(path)
        bundle = folder / f"bundle_{mpn}.zip"
        with zipfile.ZipFile(bundle, "w", zipfile.ZIP_STORED) as z:
            for name, data in files.items():
                z.writestr(f"lib/{name}", data)
        fixtures[mpn] = {
            "bundle": bundle,
            "loose": loose,
            "sha": {name: hashlib.sha256(data).hexdigest() for name, data in files.items()},
        }
    return fixtures


class Run:
    def __init__(self, args):
        self.kestrel = args.kestrel
        self.rng = random.Random(args.seed)
        self.work = Path(tempfile.mkdtemp(prefix="kestrel-crash-"))
        self.library = self.work / "library"
        self.home = self.work / "home"
        self.library.mkdir()
        (self.home / ".config" / "kestrel").mkdir(parents=True)
        self.fixtures = make_fixtures(self.work / "fixtures")
        companions = Path(self.kestrel).resolve().parent / "companions" / "bin"
        self.env = dict(os.environ)
        self.env.update({
            "KESTREL_LIB": str(self.library),
            "HOME": str(self.home),
            "TMPDIR": str(self.work / "tmp"),
            "PATH": f"{companions}:/usr/bin:/bin",
        })
        for name in ("VELM_PROXY_HOST", "VELM_CONTAINER_SLUG", "VSCODE_PROXY_URI", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        (self.work / "tmp").mkdir()
        self.kills = 0
        self.completed = 0
        self.failed = []
        self.durations = {}
        # What completed operations left, checked at the end.
        self.expect_files = {}  # path -> sha256
        self.expect_chain = set()  # (mpn, source, outcome)
        self.expect_projects = {}  # name -> set of mpns
        self.expect_creds = set()
        self.counter = 0
        self.stage_entries = {}

    # -- running kestrel ---------------------------------------------------

    def start(self, argv):
        return subprocess.Popen([self.kestrel] + argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

    def run(self, argv, timeout=120):
        return subprocess.run([self.kestrel] + argv, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def read_chain(self, mpn):
        try:
            doc = json.loads((self.library / mpn / "info.json").read_text())
        except (OSError, ValueError):
            return set()
        chain = doc.get("fetched_via_chain", []) if isinstance(doc, dict) else []
        return {(e.get("source"), e.get("outcome")) for e in chain if isinstance(e, dict)}

    def setup(self):
        """Every chip imported once, undisturbed; the stage vocabulary learnt."""
        for mpn in MPNS:
            done = self.run(["import", str(self.fixtures[mpn]["bundle"]), "--mpn", mpn, "--no-validate"])
            if done.returncode != 0:
                sys.exit(f"crash_test: the undisturbed import of {mpn} failed:\n{done.stdout}{done.stderr}")
            self.expect_import(mpn, all_kinds=True)
        probe = MPNS[0]
        for stage in STAGES:
            before = self.read_chain(probe)
            self.run(["heartbeat", probe, stage])
            new = self.read_chain(probe) - before
            self.stage_entries[stage] = next(iter(new)) if new else None
            if new:
                self.expect_chain.add((probe,) + next(iter(new)))

    def expect_import(self, mpn, all_kinds=False, names=None):
        shas = self.fixtures[mpn]["sha"]
        for name in names if names is not None else shas:
            self.expect_files[self.library / mpn / name] = shas[name]

    # -- operations ----------------------------------------------------------
    # Each returns (argv, on_success) where on_success records its result.

    def op_import(self):
        mpn = self.rng.choice(MPNS)
        if self.rng.random() < 0.5:
            return (["import", str(self.fixtures[mpn]["bundle"]), "--mpn", mpn, "--no-validate",
                     "--source-url", f"https://example.com/{self.counter}"],
                    lambda: self.expect_import(mpn))
        path = self.rng.choice(self.fixtures[mpn]["loose"])
        return (["import", str(path), "--mpn", mpn, "--no-validate"],
                lambda: self.expect_import(mpn, names=[path.name]))

    def op_heartbeat(self):
        mpn = self.rng.choice(MPNS)
        stage = self.rng.choice(STAGES)
        entry = self.stage_entries.get(stage)
        return (["heartbeat", mpn, stage],
                lambda: entry and self.expect_chain.add((mpn,) + entry))

    def op_probe(self):
        mpn = self.rng.choice(MPNS)
        return (["mfr-probe", mpn, "--no-open"], lambda: None)

    def op_project_create(self):
        name = f"p{self.counter}"
        return (["project", "create", name, "--description", "crash"],
                lambda: self.expect_projects.setdefault(name, set()))

    def op_project_add(self):
        if not self.expect_projects:
            return self.op_project_create()
        name = self.rng.choice(sorted(self.expect_projects))
        mpn = self.rng.choice(MPNS)
        return (["project", "add", name, mpn], lambda: self.expect_projects[name].add(mpn))

    def op_creds(self):
        host = f"host{self.counter}.example.com"
        return (["creds", "save", host, "user", "secret"], lambda: self.expect_creds.add(host))

    def op_surface(self):
        return (["dashboard", "set-surface", self.rng.choice(["skiff", "webview"])], lambda: None)

    def op_thumbnails(self):
        return (["thumbnails", "--mpn", self.rng.choice(MPNS), "--force"], lambda: None)

    def op_validate(self):
        return (["validate", self.rng.choice(MPNS)], lambda: None)

    OPS = [(op_import, 6), (op_heartbeat, 3), (op_probe, 1), (op_project_create, 2), (op_project_add, 2),
           (op_creds, 2), (op_surface, 1), (op_thumbnails, 1), (op_validate, 1)]
    # Operations whose own failure is a fault (the others may fail by design
    # on these fixtures, e.g. validation without a real datasheet).
    MUST_SUCCEED = {"import", "heartbeat", "project", "creds", "dashboard"}

    def kill_delay(self, kind):
        seen = self.durations.get(kind, [0.3])
        typical = sorted(seen)[len(seen) // 2]
        return self.rng.uniform(0.0, typical * 1.2)

    def round(self):
        ops, weights = zip(*self.OPS)
        running = []
        now = time.monotonic()
        for _ in range(self.rng.randint(1, 3)):
            self.counter += 1
            argv, on_success = self.rng.choices(ops, weights)[0](self)
            kill_at = None if self.rng.random() < 0.2 else now + self.kill_delay(argv[0])
            running.append({"argv": argv, "ok": on_success, "proc": self.start(argv), "began": now,
                            "kill_at": kill_at})
        while running:
            now = time.monotonic()
            for item in list(running):
                proc = item["proc"]
                if proc.poll() is not None:
                    self.finished(item)
                    running.remove(item)
                elif item["kill_at"] is not None and now >= item["kill_at"]:
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    proc.wait()
                    proc.stderr.close()
                    self.kills += 1
                    running.remove(item)
                elif now - item["began"] > 300:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    self.failed.append((item["argv"], "hung for 300 s"))
                    running.remove(item)
            time.sleep(0.002)

    def finished(self, item):
        proc = item["proc"]
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        kind = item["argv"][0]
        self.durations.setdefault(kind, []).append(time.monotonic() - item["began"])
        if proc.returncode == 0:
            self.completed += 1
            item["ok"]()
        elif kind in self.MUST_SUCCEED:
            self.failed.append((item["argv"], err.strip().splitlines()[-1:] or [f"exit {proc.returncode}"]))

    # -- checks --------------------------------------------------------------

    def json_files(self):
        for top in (self.library, self.home / ".config" / "kestrel"):
            for path in top.rglob("*.json"):
                if path.is_file() and not TEMP_NAME.search(path.name):
                    yield path

    def unparseable(self):
        bad = []
        for path in self.json_files():
            try:
                json.loads(path.read_bytes())
            except ValueError:
                bad.append(str(path.relative_to(self.work)))
        return bad

    def leftovers(self):
        return sorted(p.name for p in self.library.rglob("*") if TEMP_NAME.search(p.name))

    def lost(self):
        lost = []
        for path, sha in self.expect_files.items():
            try:
                if hashlib.sha256(path.read_bytes()).hexdigest() != sha:
                    lost.append(f"{path.relative_to(self.work)} changed")
            except OSError:
                lost.append(f"{path.relative_to(self.work)} missing")
        chains = {mpn: self.read_chain(mpn) for mpn in MPNS}
        for mpn, source, outcome in sorted(self.expect_chain):
            if (source, outcome) not in chains[mpn]:
                lost.append(f"ledger entry {source}/{outcome} of {mpn}")
        try:
            projects = json.loads((self.home / ".config" / "kestrel" / "projects.json").read_text())
        except (OSError, ValueError):
            projects = {}
        listed = projects.get("projects", {}) if isinstance(projects, dict) else {}
        for name, mpns in sorted(self.expect_projects.items()):
            held = listed.get(name) if isinstance(listed, dict) else None
            if held is None:
                lost.append(f"project {name}")
                continue
            chips = set(held.get("mpns", [])) if isinstance(held, dict) else set()
            for mpn in sorted(mpns - chips):
                lost.append(f"chip {mpn} of project {name}")
        try:
            creds = json.loads((self.home / ".config" / "kestrel" / "credentials.json").read_text())
        except (OSError, ValueError):
            creds = []
        hosts = {c.get("host") for c in creds if isinstance(c, dict)} if isinstance(creds, list) else set()
        lost += [f"credential {h}" for h in sorted(self.expect_creds - hosts)]
        return lost

    def counted_leftovers(self):
        """Temporary names in what `/api/library`, `list` and `gate` report."""
        named = set()
        for argv in (["list"], ["gate"]):
            out = self.run(argv)
            for word in re.split(r"[\s,;:()\[\]\"']+", out.stdout + out.stderr):
                if TEMP_NAME.search(word):
                    named.add(f"{argv[0]}: {word}")
        for text in self.library_strings():
            if TEMP_NAME.search(text.rsplit("/", 1)[-1]):
                named.add(f"/api/library: {text}")
        return sorted(named)

    def library_strings(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        server = subprocess.Popen([self.kestrel, "serve", "--port", str(port)], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        try:
            for _ in range(200):
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/library", timeout=10) as reply:
                        doc = json.loads(reply.read())
                    break
                except OSError:
                    time.sleep(0.05)
            else:
                sys.exit("crash_test: the dashboard server did not answer /api/library")
        finally:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()
        strings = []

        def walk(value):
            if isinstance(value, str):
                strings.append(value)
            elif isinstance(value, dict):
                for key, item in value.items():
                    strings.append(key)
                    walk(item)
            elif isinstance(value, list):
                for item in value:
                    walk(item)

        walk(doc)
        return strings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kills", type=int, default=30, help="how many writers to kill (default 30)")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock, printed)")
    parser.add_argument("--kestrel", default=os.environ.get("KESTREL_BIN") or str(ROOT / "build" / "kestrel"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder for inspection")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = int(time.time())
    if os.environ.get("KESTREL_IN_NAMESPACE") != "1" or not os.path.ismount("/tmp"):
        sys.exit("crash_test: heartbeats write fixed files under /tmp; run it in a private namespace "
                 "(scripts/test.sh, or nsrun /usr/bin/python3 scripts/crash_test.py)")

    run = Run(args)
    print(f"seed: {args.seed}", flush=True)
    began = time.monotonic()
    try:
        run.setup()
        while run.kills < args.kills:
            run.round()
        unparseable = run.unparseable()
        lost = run.lost()
        leftovers = run.leftovers()
        counted = run.counted_leftovers()
    finally:
        if not args.keep:
            shutil.rmtree(run.work, ignore_errors=True)
    print(f"kills: {run.kills}")
    print(f"completed operations: {run.completed}")
    print(f"failed operations: {len(run.failed)}")
    checked = len(run.expect_files) + len(run.expect_chain) + len(run.expect_creds) + sum(
        1 + len(mpns) for mpns in run.expect_projects.values())
    print(f"results checked: {checked}")
    print(f"lost: {len(lost)}")
    print(f"unparseable: {len(unparseable)}")
    print(f"leftovers on disk: {len(leftovers)}")
    print(f"counted leftovers: {len(counted)}")
    print(f"seconds: {time.monotonic() - began:.0f}")
    for title, items in (("failed", run.failed), ("lost", lost), ("unparseable", unparseable),
                         ("counted", counted)):
        for item in items[:20]:
            print(f"  {title}: {item}")
    if args.keep:
        print(f"work folder kept: {run.work}")
    if counted and not (run.failed or lost or unparseable):
        print("only check failed: leftovers of killed writers are counted as chip files (the inventory must "
              "ignore temporary names)")
    return 0 if not (run.failed or lost or unparseable or counted) else 1


if __name__ == "__main__":
    sys.exit(main())
