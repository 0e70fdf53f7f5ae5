#!/usr/bin/env bash
# Desktop bridge benchmark (a measurement, not a test).
#
# Times CALLS runs of `kestrel scrape eval BENCH document.title` against a
# live page in a real headless Chromium driven by the built velm-desktop, and
# the same CALLS runs through a trivial fake bridge that answers at once. Each
# kestrel run includes its heartbeat (which itself asks the bridge to scroll a
# dashboard window), so both sides pay the same kestrel work. Prints median and
# worst wall time of each side and the ratio of the medians.
#
# Usage: bench/bridge_bench.sh [path/to/kestrel]
#   KESTREL_BIN   the binary (default: build/kestrel beside this folder)
#   VELM_BIN_DIR  folder holding velm-desktop (default: build/companions/bin)
#   CALLS         calls per side (default 200)
# Run it inside a private network namespace (`nsrun bench/bridge_bench.sh`)
# when a dashboard may be listening on port 8786.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
KESTREL=${1:-${KESTREL_BIN:-$HERE/../build/kestrel}}
VELM_BIN_DIR=${VELM_BIN_DIR:-$HERE/../build/companions/bin}
CALLS=${CALLS:-200}

for f in "$KESTREL" "$VELM_BIN_DIR/velm-desktop"; do
    if [[ ! -x $f ]]; then
        echo "not found: $f (build kestrel and velm-desktop first)" >&2
        exit 2
    fi
done

exec /usr/bin/python3 - "$KESTREL" "$VELM_BIN_DIR" "$CALLS" <<'PY'
import http.server, json, os, statistics, subprocess, sys, tempfile, threading, time
from pathlib import Path

kestrel, bin_dir, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
root = Path(tempfile.mkdtemp(prefix="bridge-bench-"))
home, lib, fake = root / "home", root / "library", root / "fake"
for d in (home, lib, fake):
    d.mkdir()

class Page(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def do_GET(self):
        body = b"<html><head><title>Bench</title></head><body>bench</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/"

(fake / "velm-desktop").write_text("#!/bin/sh\necho '{\"result\":\"Bench\"}'\n")
(fake / "velm-desktop").chmod(0o755)

def env(first):
    return {"PATH": f"{first}:/usr/local/bin:/usr/bin:/bin", "HOME": str(home), "KESTREL_LIB": str(lib),
            "KESTREL_BROWSER_HEADLESS": "1", "LANG": "C.UTF-8"}

def measure(first, count=calls):
    e = env(first)
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        r = subprocess.run([kestrel, "scrape", "eval", "BENCH", "document.title"], env=e,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
        if '"Bench"' not in r.stdout.splitlines():
            sys.exit(f"unexpected output: {r.stdout}{r.stderr}")
    return times

real_env = env(bin_dir)
try:
    opened = subprocess.run(["velm-desktop", "browser_open_window",
                             json.dumps({"sessionId": "kestrel-scrape", "profile": "kestrel", "url": url})],
                            env=real_env, capture_output=True, text=True)
    if opened.returncode != 0:
        sys.exit(f"could not open the page: {opened.stderr}")
    measure(bin_dir, 5)  # warm-up: page caches, file-system caches
    real = measure(bin_dir)
    faked = measure(str(fake))
finally:
    subprocess.run(["velm-desktop", "browser_quit", "{}"], env=real_env, capture_output=True)
    server.shutdown()
    subprocess.run(["rm", "-rf", str(root)])

def ms(x):
    return f"{x * 1000:.1f} ms"

print(f"calls per side     {calls}")
print(f"real bridge        median {ms(statistics.median(real))}  worst {ms(max(real))}")
print(f"fake bridge        median {ms(statistics.median(faked))}  worst {ms(max(faked))}")
print(f"ratio (median)     {statistics.median(real) / statistics.median(faked):.2f}x")
PY
