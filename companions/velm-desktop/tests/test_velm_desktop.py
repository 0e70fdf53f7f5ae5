"""The desktop bridge against a real headless Chromium: kestrel's browser
commands end to end, lost windows, Downloads, pulls and KiCad delivery."""

import http.client
import io
import json
import os
import shutil
import subprocess
import threading
import time
import urllib.request
import zipfile
from pathlib import Path

import pytest

from conftest import BUNDLES, DENIAL, KESTREL, PDF_BYTES, free_port

KICAD_SHARE = Path("/usr/share/kicad")


def lines(result):
    return result.stdout.splitlines()


def test_scrape_commands_drive_a_real_page(desk, site):
    r = desk.kestrel("scrape", "open", "QX100", f"{site}/")
    assert r.returncode == 0, r.stderr
    assert f"OK: scrape window open at {site}/ (profile=kestrel)" in lines(r)

    r = desk.kestrel("scrape", "eval", "QX100", "document.title")
    assert '"Home"' in lines(r)
    # Promises are awaited and values come back by value, nested.
    r = desk.kestrel("scrape", "eval", "QX100",
                     "new Promise(r => setTimeout(() => r({id: document.querySelector('#msg').textContent}), 50))")
    assert '  "id": "hello"' in lines(r)

    r = desk.kestrel("scrape", "navigate", "QX100", f"{site}/second")
    assert r.returncode == 0 and f"OK: navigated to {site}/second" in lines(r)
    assert '"Second"' in lines(desk.kestrel("scrape", "eval", "QX100", "document.title"))

    # Opening again reuses the window and points it at the new address.
    assert desk.kestrel("scrape", "open", "QX100", f"{site}/").returncode == 0
    code, reply, _ = desk.bridge("browser_list_windows", {})
    assert code == 0
    assert [(w["sessionId"], w["url"]) for w in reply["windows"]] == [("kestrel-scrape", f"{site}/")]

    r = desk.kestrel("scrape", "screenshot", "QX100")
    shot = [l for l in lines(r) if l.startswith("OK: screenshot at ")][0].split(" at ", 1)[1]
    assert shot.startswith("/tmp/") and Path(shot).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    os.remove(shot)


def test_bridge_replies_for_pages(desk, site):
    """What kestrel relies on beyond the happy path: exceptions, lost
    sessions, failed navigations, presence."""
    assert desk.bridge("status")[:2] == (0, {"clients": 0})
    code, reply, _ = desk.bridge("browser_open_window",
                                 {"sessionId": "kestrel", "profile": "kestrel", "url": f"{site}/"})
    assert code == 0 and reply["ok"] and reply["loaded"]
    assert desk.bridge("status")[:2] == (0, {"clients": 1})

    cases = [
        # (operation, request, exit, reply fields, standard error)
        ("browser_eval", {"sessionId": "kestrel", "expr": "undefined"}, 0, {"result": None}, ""),
        ("browser_eval", {"sessionId": "kestrel", "expr": "Promise.reject(new TypeError('nope'))"}, 1,
         {"errorCode": "eval_exception"}, "velm-desktop: TypeError: nope\n"),
        ("browser_eval", {"sessionId": "kestrel-dashboard", "expr": "1"}, 1,
         {"errorCode": "session_not_found"}, 'velm-desktop: no window for session "kestrel-dashboard"\n'),
        ("browser_navigate", {"sessionId": "kestrel", "url": f"http://127.0.0.1:{free_port()}/"}, 1,
         {"errorCode": "navigation_failed"}, None),
        # A promise that never settles ends at its time limit instead of hanging.
        ("browser_eval", {"sessionId": "kestrel", "expr": "new Promise(() => {})", "timeoutMs": 500}, 1,
         {"errorCode": "eval_failed"}, None),
        ("browser_focus_window", {"sessionId": "kestrel"}, 0, {"ok": True}, ""),
        ("browser_screenshot", {"sessionId": "kestrel-pdf-grab"}, 1, {"errorCode": "session_not_found"}, None),
    ]
    for op, request, want_code, fields, want_err in cases:
        code, reply, err = desk.bridge(op, request)
        assert code == want_code, (op, request, err)
        assert {k: reply.get(k) for k in fields} == fields, (op, reply)
        if want_err is not None:
            assert err == want_err


@pytest.fixture
def dashboard(desk):
    """kestrel's own dashboard server on its fixed port (the tests run in a
    private network namespace)."""
    server = subprocess.Popen([KESTREL, "serve", "--port", "8786"], env=desk.env, cwd=desk.home,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 15
    while True:
        try:
            http.client.HTTPConnection("127.0.0.1", 8786, timeout=1).connect()
            break
        except OSError:
            assert time.time() < deadline, "kestrel serve did not start"
            time.sleep(0.05)
    yield "http://127.0.0.1:8786/"
    server.kill()
    server.wait(timeout=10)


@pytest.mark.parametrize("loss", ["window closed by hand", "browser killed"])
def test_lost_window_comes_back_through_rescan(desk, dashboard, loss):
    r = desk.kestrel("dashboard", "ensure")
    assert f"OK: opened dashboard in skiff at {dashboard}" in lines(r), r.stdout + r.stderr
    if loss == "window closed by hand":
        desk.devtools("/json/close/" + desk.sessions()["kestrel-dashboard"]["targetId"])
    else:
        os.kill(desk.browser_pid(), 9)
    time.sleep(0.5)
    code, reply, _ = desk.bridge("browser_eval", {"sessionId": "kestrel-dashboard", "expr": "location.href"})
    assert (code, reply["errorCode"]) == (1, "session_not_found")

    # kestrel finds the window missing from the listing, asks for a rescan,
    # and the bridge opens it again where it was.
    r = desk.kestrel("dashboard", "ensure")
    assert lines(r)[-2:] == ['OK: browser_rescan recovered session "kestrel-dashboard"',
                             "OK: dashboard skiff window 'kestrel-dashboard' already open"], r.stdout
    code, reply, _ = desk.bridge("browser_eval", {"sessionId": "kestrel-dashboard", "expr": "location.href"})
    assert (code, reply) == (0, {"result": dashboard})
    # Live again: the next rescan reopens nothing.
    assert desk.bridge("browser_rescan", {})[1] == {"ok": True, "liveSessions": ["kestrel-dashboard"],
                                                      "recovered": []}


def test_skiff_pdf_fetch_uses_the_cookie_the_page_set(desk, site):
    # A plain HTTP client gets the denial page.
    with urllib.request.urlopen(f"{site}/files/QX100-ds.pdf") as plain:
        assert plain.read() == DENIAL
    (desk.lib / "QX100").mkdir()
    r = desk.kestrel("skiff-pdf-fetch", "QX100", "--page-url", f"{site}/product")
    assert r.returncode == 0, r.stdout + r.stderr
    assert f"OK: found PDF anchor: {site}/files/QX100-ds.pdf" in lines(r)
    assert (desk.lib / "QX100" / "QX100.pdf").read_bytes() == PDF_BYTES


def test_download_in_the_page_lands_in_downloads(desk, site):
    desk.downloads.mkdir()
    (desk.downloads / "ul_OLD.zip").write_bytes(b"there before")
    assert desk.bridge("browser_open_window",
                       {"sessionId": "kestrel", "profile": "kestrel", "url": f"{site}/downloads"})[0] == 0
    watch = subprocess.Popen(["velm-desktop", "desktop_watch_files",
                              json.dumps({"path": "%USERPROFILE%\\Downloads", "glob": "ul_*.zip",
                                          "timeoutMs": 20000})],
                             env=desk.env, stdout=subprocess.PIPE, text=True)
    time.sleep(0.3)
    assert desk.bridge("browser_eval", {"sessionId": "kestrel", "expr": "document.getElementById('get').click()"})[0] == 0
    reply = json.loads(watch.communicate(timeout=30)[0])
    landed = str(desk.downloads / "ul_QX100.zip")
    assert watch.returncode == 0
    assert reply["ok"] is True and reply["file"]["path"] == landed
    assert [f["path"] for f in reply["files"]] == [landed]


def test_watch_and_pull_on_the_local_desktop(desk):
    desk.downloads.mkdir()
    (desk.downloads / "old.pdf").write_bytes(b"old")

    def land_later():
        time.sleep(0.4)
        (desk.downloads / "new.pdf.crdownload").write_bytes(b"half")
        (desk.downloads / "other.zip").write_bytes(b"PK")
        time.sleep(0.4)
        (desk.downloads / "new.pdf.crdownload").rename(desk.downloads / "New.PDF")

    t = threading.Thread(target=land_later)
    t.start()
    code, reply, _ = desk.bridge("desktop_watch_files", {"path": "~/Downloads", "glob": "*.pdf", "timeoutMs": 5000})
    t.join()
    assert code == 0 and reply["file"]["path"] == str(desk.downloads / "New.PDF")

    code, reply, err = desk.bridge("desktop_watch_files", {"path": "Downloads", "glob": "*.pdf", "timeoutMs": 300})
    assert code == 1 and reply["ok"] is False and reply["_hint"] and err.count("\n") == 1

    # Pulling never replaces a different file already in the destination.
    dest = desk.home / "incoming"
    dest.mkdir()
    (dest / "New.PDF").write_bytes(b"keep me")
    code, reply, _ = desk.bridge("pull_file", {"filePaths": ["Downloads\\New.PDF"], "saveTo": str(dest)})
    assert code == 0 and reply["files"][0]["path"] == str(dest / "New-1.PDF")
    assert (dest / "New.PDF").read_bytes() == b"keep me"
    assert (dest / "New-1.PDF").read_bytes() == (desk.downloads / "New.PDF").read_bytes()

    for outside in ["/etc/hostname", "~/../../etc/hostname"]:
        code, reply, err = desk.bridge("pull_file", {"filePaths": [outside], "saveTo": str(dest)})
        assert code == 1 and "refusing" in reply["error"]

    code, reply, _ = desk.bridge("fusion_open_lbr", {"filePath": "/x.lbr"})
    assert code == 1 and "not connected" in reply["error"]


@pytest.mark.parametrize("argv, message", [
    (["browser_eval", "{not json"], "browser_eval: the request is not JSON"),
    (["browser_eval", "[1]"], "browser_eval: the request must be a JSON object"),
    (["browser_eval", '{"sessionId":"kestrel"}'], 'missing key "expr"'),
    (["browser_eval"], "browser_eval needs a request argument (a JSON object)"),
    (["browser_navigate", '{"sessionId":"kestrel","url":5}'], '"url" must be a non-empty string'),
    (["desktop_watch_files", '{"path":"Downloads","glob":"*","timeoutMs":-1}'],
     '"timeoutMs" must be a non-negative integer (milliseconds)'),
    (["pull_file", '{"filePaths":"x","saveTo":"/tmp"}'], '"filePaths" must be a non-empty array of strings'),
    (["kicad_install_library", '{"libraryName":"..","libraryPath":"/x","libraryType":"symbol"}'],
     '"libraryName" must be a plain name'),
    (["kicad_install_library", '{"libraryName":"U1","libraryPath":"/x","libraryType":"3d"}'],
     '"libraryType" must be "symbol" or "footprint"'),
    (["send_files", '{"destinationFolder":"../x","filePaths":["/x"],"targetApp":"kicad"}'],
     '"destinationFolder" and "targetApp" must be plain names'),
    (["browser_open_window", '{"sessionId":"s","profile":"../p","url":"about:blank"}'],
     '"profile" must be a plain name'),
    (["browser_teleport", "{}"], "unknown operation browser_teleport"),
])
def test_bad_requests_exit_2_with_one_line(desk, argv, message):
    r = desk.run("velm-desktop", *argv)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr == f"velm-desktop: {message}\n"


def test_velm_cli_opens_a_tab(desk, site):
    r = desk.run("velm-cli", "workspace", "tab-open", "--url", f"{site}/second", "--title", "kestrel")
    assert r.returncode == 0, r.stderr
    assert f"{site}/second" in desk.devtools("/json/list")
    bad = desk.run("velm-cli", "workspace", "tab-open", "--title", "kestrel")
    assert (bad.returncode, bad.stderr) == (2, "velm-cli: tab-open needs --url\n")


TABLE_WITH_DUPLICATES = """(sym_lib_table
  (version 7)
  (lib (name "Device")(type "KiCad")(uri "/usr/share/kicad/symbols/Device.kicad_sym")(options "")(descr "keep"))
  (lib (name "QX100")(type "KiCad")(uri "/old/a.kicad_sym")(options "")(descr ""))
  (lib (name QX100)(type KiCad)(uri /old/b.kicad_sym)(options "")(descr ""))
)
"""


def test_install_replaces_same_name_entries_and_keeps_the_rest(desk, tmp_path):
    settings = desk.home / ".config/kicad/7.0"
    settings.mkdir(parents=True)
    (desk.home / ".config/kicad/10.0-backup").mkdir()  # not a version folder
    (settings / "sym-lib-table").write_text(TABLE_WITH_DUPLICATES)
    sym = tmp_path / "QX100.kicad_sym"
    sym.write_text("(kicad_symbol_lib (version 20211014) (generator test))\n")
    code, reply, err = desk.bridge("kicad_install_library",
                                   {"libraryName": "QX100", "libraryPath": str(sym), "libraryType": "symbol"})
    assert code == 0, err
    text = (settings / "sym-lib-table").read_text()
    installed = desk.home / ".local/share/kestrel/delivered/kicad/symbols/QX100.kicad_sym"
    assert text == ("(sym_lib_table\n  (version 7)\n"
                    '  (lib (name "Device")(type "KiCad")(uri "/usr/share/kicad/symbols/Device.kicad_sym")'
                    '(options "")(descr "keep"))\n'
                    f'  (lib (name "QX100")(type "KiCad")(uri "{installed}")(options "")'
                    '(descr "Installed by kestrel"))\n)\n')
    assert installed.read_text() == sym.read_text()

    # A file that is not what it claims to be is refused before anything changes.
    code, reply, _ = desk.bridge("kicad_install_library",
                                 {"libraryName": "QX100", "libraryPath": str(sym), "libraryType": "footprint"})
    assert code == 1 and (settings / "sym-lib-table").read_text() == text


def kicad_fixture_files():
    sym = KICAD_SHARE / "symbols" / "Device.kicad_sym"
    fp = KICAD_SHARE / "footprints" / "Resistor_SMD.pretty" / "R_0603_1608Metric.kicad_mod"
    if not (sym.exists() and fp.exists()):
        pytest.skip("KiCad's library packages are not installed")
    return sym, fp


def test_deliver_to_kicad_twice_through_the_dashboard(desk):
    sym, fp = kicad_fixture_files()
    chip = desk.lib / "QX100"
    chip.mkdir()
    shutil.copy(sym, chip / "QX100.kicad_sym")
    shutil.copy(fp, chip / "QX100.kicad_mod")
    kicad = desk.home / ".config/kicad"
    (kicad / "5.1").mkdir(parents=True)
    (kicad / "6.0").mkdir()

    port = free_port()
    server = subprocess.Popen([KESTREL, "serve", "--port", str(port)],
                              env=desk.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              cwd=desk.home)
    try:
        deadline = time.time() + 15
        while True:
            try:
                http.client.HTTPConnection("127.0.0.1", port, timeout=1).connect()
                break
            except OSError:
                assert time.time() < deadline, "kestrel serve did not start"
                time.sleep(0.05)
        for _ in range(2):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            conn.request("POST", "/api/deliver", body=json.dumps({"mpn": "QX100", "target": "kicad"}),
                         headers={"Host": f"127.0.0.1:{port}", "Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read())
            conn.close()
            assert reply == {"ok": True, "target": "KiCad", "message": "Delivered symbol + footprint to KiCad."}
    finally:
        server.kill()
        server.wait(timeout=10)

    sym_table = (kicad / "6.0" / "sym-lib-table").read_text()
    fp_table = (kicad / "6.0" / "fp-lib-table").read_text()
    assert not (kicad / "5.1" / "sym-lib-table").exists()
    assert sym_table.count('(name "QX100")') == 1 and fp_table.count('(name "QX100")') == 1
    # A new table starts from KiCad's defaults, so the standard libraries stay.
    assert '(name "Device")' in sym_table or '(name Device)' in sym_table
    delivered = desk.home / ".local/share/kestrel/delivered/kicad"
    assert f'(uri "{delivered}/footprints/QX100.pretty")' in fp_table
    assert (delivered / "footprints/QX100.pretty/QX100.kicad_mod").read_bytes() == fp.read_bytes()
    assert f'(uri "{delivered}/symbols/QX100.kicad_sym")' in sym_table


def cad_bundle(mpn):
    """A vendor's CAD download: a zip holding a real KiCad symbol library and footprint."""
    sym = KICAD_SHARE / "symbols" / "Regulator_Current.kicad_sym"
    fp = KICAD_SHARE / "footprints" / "Resistor_SMD.pretty" / "R_0603_1608Metric.kicad_mod"
    if not (sym.exists() and fp.exists()):
        pytest.skip("KiCad's library packages are not installed")
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.write(sym, f"{mpn}/KiCad/{mpn}.kicad_sym")
        z.write(fp, f"{mpn}/KiCad/{mpn}.kicad_mod")
    return buf.getvalue()


def read_until(proc, prefix, timeout=60):
    """Reads kestrel's standard output up to the first line starting with
    `prefix`; False when the output ends first."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith(prefix):
            return True
    return False


@pytest.mark.parametrize("command", ["refetch", "fetch"])
def test_download_made_in_the_page_is_pulled_and_imported(desk, site, dashboard, command):
    """The vendor's page cannot load here (the browser resolves no outside
    host); the window stays open, the user goes to a download page there and
    clicks. kestrel sees the file land in Downloads, pulls it and imports it."""
    BUNDLES["ul_QX100.zip"] = cad_bundle("QX100")
    (desk.lib / "QX100").mkdir()
    if command == "refetch":
        argv, session = ["refetch", "QX100", "--format", "kicad_sym", "--source", "mouser", "--timeout", "60"], \
            "kestrel-scrape"
    else:
        argv, session = ["fetch", "QX100"], "kestrel"
    proc = subprocess.Popen([KESTREL, *argv], env=desk.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        if not read_until(proc, "watching "):
            raise AssertionError(proc.communicate(timeout=30)[1])
        time.sleep(0.5)  # the watch notes what is already there before anything lands
        assert desk.bridge("browser_navigate", {"sessionId": session, "url": f"{site}/downloads"})[0] == 0
        assert desk.bridge("browser_eval", {"sessionId": session,
                                            "expr": "document.getElementById('get').click()"})[0] == 0
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, out + err
    assert (desk.downloads / "ul_QX100.zip").exists()
    assert (desk.lib / "QX100" / "QX100.kicad_sym").read_bytes() == \
        (KICAD_SHARE / "symbols" / "Regulator_Current.kicad_sym").read_bytes()
    assert (desk.lib / "QX100" / "QX100.kicad_mod").exists()
