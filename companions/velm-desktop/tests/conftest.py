"""Fixtures for the desktop bridge's tests: a real headless Chromium driven by
the built velm-desktop, pages served from a loopback HTTP server, and a
private HOME per test. Every test stops the browser it started."""

import json
import os
import signal
import socket
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
BUILD = HERE.parents[2] / "build"
BIN_DIR = Path(os.environ.get("VELM_BIN_DIR") or BUILD / "companions" / "bin")
KESTREL = os.environ.get("KESTREL_BIN") or str(BUILD / "kestrel")

PDF_BYTES = b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"
DENIAL = b"<!DOCTYPE html><html><body>Access denied</body></html>"
# Download bodies by file name, set by the tests that need real content.
BUNDLES = {}


def page(title, body=""):
    return f"<!DOCTYPE html><html><head><title>{title}</title></head><body>{body}</body></html>".encode()


class Handler(BaseHTTPRequestHandler):
    """The vendor site the tests browse. The datasheet answers only a client
    holding the cookie that the product page sets from its script."""

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="text/html", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/":
            self.send(200, page("Home", "<p id='msg'>hello</p>"))
        elif path == "/second":
            self.send(200, page("Second", "<p>two</p>"))
        elif path == "/product":
            self.send(200, page("Product", "<script>document.cookie='gate=passed; path=/';</script>"
                                           "<a href='/files/news.html'>News</a>"
                                           "<a href='/files/QX100-ds.pdf'>QX100 Datasheet</a>"))
        elif path.startswith("/files/") and path.endswith(".pdf"):
            if "gate=passed" in (self.headers.get("Cookie") or ""):
                self.send(200, PDF_BYTES, "application/pdf")
            else:
                self.send(200, DENIAL)
        elif path == "/downloads":
            self.send(200, page("Downloads", "<a id='get' href='/bundle/ul_QX100.zip'>Download</a>"))
        elif path.startswith("/bundle/"):
            name = path.rsplit("/", 1)[1]
            self.send(200, BUNDLES.get(name, b"PK\x03\x04 not much of a zip"), "application/zip",
                      [("Content-Disposition", f'attachment; filename="{name}"')])
        else:
            self.send(404, page("Not found"))


@pytest.fixture(scope="session")
def site():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desk:
    """One user's desktop: HOME, library, and the tools on PATH."""

    def __init__(self, root: Path):
        self.home = root / "home"
        self.lib = root / "library"
        self.downloads = self.home / "Downloads"
        for d in (self.home, self.lib, root / "bin"):
            d.mkdir(parents=True)
        # The real browser, kept off every outside host: an address that is not
        # loopback fails at once instead of reaching for the network.
        browser = root / "bin" / "chromium-loopback"
        browser.write_text('#!/bin/sh\nexec /usr/bin/chromium '
                           '"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1" "$@"\n')
        browser.chmod(0o755)
        self.env = {
            "PATH": f"{BIN_DIR}:{Path(KESTREL).parent}:/usr/local/bin:/usr/bin:/bin",
            "HOME": str(self.home),
            "KESTREL_LIB": str(self.lib),
            "KESTREL_BROWSER_HEADLESS": "1",
            "KESTREL_BROWSER": str(browser),
            "LANG": "C.UTF-8",
        }

    def run(self, *argv, timeout=90):
        return subprocess.run([str(a) for a in argv], env=self.env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def bridge(self, op, request=None, timeout=90):
        args = ["velm-desktop", op] + ([] if request is None else [
            request if isinstance(request, str) else json.dumps(request)])
        r = self.run(*args, timeout=timeout)
        try:
            reply = json.loads(r.stdout) if r.stdout.strip() else None
        except ValueError:
            reply = None
        return r.returncode, reply, r.stderr

    def kestrel(self, *args, timeout=90):
        return self.run(KESTREL, *args, timeout=timeout)

    @property
    def profile_dir(self):
        return self.home / ".local/share/kestrel/browser/kestrel"

    def devtools(self, path):
        """A GET on the browser's own DevTools HTTP endpoint (what a person
        closing a window by hand amounts to)."""
        port = (self.profile_dir / "DevToolsActivePort").read_text().split("\n")[0]
        import urllib.request
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as r:
            return r.read().decode()

    def sessions(self):
        path = self.home / ".local/state/kestrel/velm-desktop-sessions.json"
        return json.loads(path.read_text())["sessions"] if path.exists() else {}

    def browser_pid(self):
        try:
            return int(os.readlink(self.profile_dir / "SingletonLock").rsplit("-", 1)[1])
        except (OSError, ValueError):
            return None

    def stop(self):
        pid = self.browser_pid()
        self.run("velm-desktop", "browser_quit", "{}", timeout=30)
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


@pytest.fixture
def desk(tmp_path):
    d = Desk(tmp_path)
    yield d
    d.stop()
