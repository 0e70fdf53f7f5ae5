#!/usr/bin/python3
"""Idle connection benchmark (a measurement, not a test).

Starts `kestrel serve` on a free port with an empty library and measures the
median time of RUNS requests (GET /api/activity, each on a new connection):
first with no other client, then with IDLE connections that are open but
never send a request (default 300, more than the server holds at once).
Prints both medians and the slowest request under load.

Usage: bench/idle_bench.py [path/to/kestrel]
  KESTREL_BIN  the binary (default: build/kestrel beside this folder)
  IDLE         silent connections to open (default 300)
  RUNS         requests per measurement (default 50)
"""

import http.client
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
KESTREL = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("KESTREL_BIN", str(HERE.parent / "build" / "kestrel"))
IDLE = int(os.environ.get("IDLE", "300"))
RUNS = int(os.environ.get("RUNS", "50"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed_requests(port):
    times = []
    for _ in range(RUNS):
        started = time.monotonic()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        conn.request("GET", "/api/activity", headers={"Host": f"127.0.0.1:{port}"})
        status = conn.getresponse().status
        conn.close()
        if status != 200:
            raise SystemExit(f"unexpected status {status}")
        times.append((time.monotonic() - started) * 1000)
    return times


def main():
    if not os.access(KESTREL, os.X_OK):
        raise SystemExit(f"kestrel binary not found at {KESTREL} (pass it as the first argument or set KESTREL_BIN)")
    with tempfile.TemporaryDirectory(prefix="kestrel-idle-bench.") as work:
        env = dict(os.environ, KESTREL_LIB=os.path.join(work, "library"), HOME=work)
        port = free_port()
        server = subprocess.Popen([KESTREL, "serve", "--port", str(port)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env)
        silent = []
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    break
                except OSError:
                    time.sleep(0.05)
            alone = timed_requests(port)
            silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(IDLE)]
            loaded = timed_requests(port)
        finally:
            for s in silent:
                s.close()
            server.kill()
            server.wait()
    print(f"request alone:               median {statistics.median(alone):.2f} ms over {RUNS}")
    print(f"request with {IDLE} idle open: median {statistics.median(loaded):.2f} ms, slowest {max(loaded):.2f} ms")


if __name__ == "__main__":
    main()
