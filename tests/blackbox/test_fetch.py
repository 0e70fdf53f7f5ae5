"""kestrel fetch: the guided TI fetch from the product page to the imported,
validated and rendered chip, and its failure paths."""

import io
import json
import zipfile

import pytest

from bridge_helpers import bridge_calls, compact

MPN = "TPS62840YBGR"
URL = "https://www.ti.com/product/TPS62840#cad-cae-symbols"
REMOTE = "C:\\Users\\jdoe\\Downloads\\ul_TPS62840YBGR.zip"
STEP = b"ISO-10303-21;\nHEADER;\n"
FALLBACK = "fallback: drag the zip to kestrel/incoming/ and run `kestrel import`"
WATCH = ["desktop_watch_files", compact({"path": "%USERPROFILE%\\Downloads", "glob": "ul_*.zip",
                                          "timeoutMs": 300000})]
GUIDE = [
    "",
    'step 1: on the TI page, click "CAD/CAE Symbols & Footprints" → opens UL with the part loaded',
    "step 2: in UL — pick variant, check STEP + KiCAD v6+, set units to mm, click Submit",
    "step 3: kestrel will auto-pull the download (up to 5 min wait)",
    "",
    "watching desktop ~/Downloads for ul_*.zip (up to 5 min)...",
]


def bundle(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue().decode("latin-1")


def desktop(kenv, watch, title='{"result":"TPS62840 | TI.com"}', members=(("TPS62840YBGR.step", STEP),)):
    saved = kenv.root / "incoming" / "ul_TPS62840YBGR.zip"
    kenv.fake("curl", [{"match": ["api/library"], "exit": 0}, {"exit": 7}])  # a dashboard answers
    kenv.fake("velm-desktop", [
        {"match": ["browser_list_windows"], "stdout": '[{"sessionId":"kestrel-dashboard"}]'},
        {"match": ["browser_open_window"], "stdout": "{}"},
        {"match": ["document.title"], "stdout": title},
        {"match": ["desktop_watch_files"], "stdout": json.dumps(watch)},
        {"match": ["pull_file"], "stdout": json.dumps({"files": [{"path": str(saved)}]}),
         "write_file": [str(saved), bundle(members)]},
        {"stdout": "{}"},
    ])
    return saved


def main_calls(kenv):
    return [c for c in bridge_calls(kenv) if c[0] in ("browser_open_window", "browser_eval", "desktop_watch_files",
                                                       "pull_file")]


def test_fetch_end_to_end_with_a_new_project(kenv):
    saved = desktop(kenv, {"ok": True, "file": {"path": REMOTE}})
    kenv.fake("pictor", [{"stdout": "OK: 3d x\n"}])
    r = kenv.run("fetch", MPN, "--project", "Wexby")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == f"project: Wexby (added {MPN})"
    start = lines.index(f"opening {URL}")
    assert lines[start + 1:start + 2 + len(GUIDE)] == ["page title: TPS62840 | TI.com", *GUIDE]
    rest = lines[start + 2 + len(GUIDE):]
    chip = kenv.lib / MPN
    assert rest[:4] == [f"desktop has {REMOTE}", f"pulled to {saved}", f"imported into {chip}", f"  + {MPN}.step"]
    i = rest.index("running validation (quarry + arbiter) — this is the agent-to-agent gate downstream tools rely on")
    assert rest[i - 1] == "" and rest[i + 2] == (
        f"WARN: validate failed: running quarry extract: No such file or directory — re-run with "
        f"`kestrel validate {MPN}`")
    assert "  thumbnails: +chip3d" in rest
    assert lines[-2:] == [f"HINT: heartbeat the result: `kestrel heartbeat {MPN} imported`",
                          f"HINT: verify on disk: `kestrel status {MPN}`"]
    assert "OK: dashboard server already running on :8786" in lines
    assert main_calls(kenv) == [
        ["browser_open_window", compact({"sessionId": "kestrel", "profile": "kestrel", "url": URL})],
        ["browser_eval", compact({"sessionId": "kestrel", "expr": "document.title"})],
        WATCH,
        ["pull_file", compact({"filePaths": [REMOTE], "saveTo": str(kenv.root / "incoming")})],
    ]
    store = json.loads((kenv.home / ".config" / "kestrel" / "projects.json").read_text())
    assert store["active"] == "Wexby" and store["projects"]["Wexby"]["mpns"] == [MPN]
    prov = json.loads((chip / f"{MPN}-file-provenance.json").read_text())
    assert prov[f"{MPN}.step"]["discovery_source"] == "unknown" and prov[f"{MPN}.step"]["url"] == ""
    stages = [json.loads(c["argv"][c["argv"].index("-d") + 1])["stage"] for c in kenv.calls("curl")
              if "-d" in c["argv"]]
    assert stages == ["starting fetch", "imported", "thumbnails ready"]


@pytest.mark.parametrize("watch, message", [
    ({"ok": False}, "desktop_watch_files timed out: "),
    ({"ok": False, "_hint": "nobody clicked", "file": {"path": "x"}}, "desktop_watch_files timed out: nobody clicked"),
    ({"ok": "true", "file": {"path": "x"}}, "desktop_watch_files timed out: "),
    ({"ok": True}, 'desktop_watch_files returned no file.path: {"ok":true}'),
    ({"ok": True, "file": {"path": 7}}, 'desktop_watch_files returned no file.path: {"file":{"path":7},"ok":true}'),
])
def test_a_watch_without_a_landed_file_prints_the_fallback_and_fails(kenv, watch, message):
    desktop(kenv, watch)
    r = kenv.run("fetch", MPN)
    assert r.returncode == 1
    assert r.stderr == f"auto-pull failed: {message}\n{FALLBACK}\nError: {message}\n"
    assert r.stdout.splitlines()[-1] == GUIDE[-1]
    assert [c[0] for c in main_calls(kenv)] == ["browser_open_window", "browser_eval", "desktop_watch_files"]


def test_plain_watch_reply_listing_files_is_taken_as_landed_and_an_unknown_title(kenv):
    desktop(kenv, {"files": [{"path": REMOTE}]}, title='{"result":null}')
    r = kenv.run("fetch", MPN)
    assert r.returncode == 0, r.stderr
    assert "page title: (unknown)" in r.stdout.splitlines()
    assert f"desktop has {REMOTE}" in r.stdout.splitlines()


def test_import_failure_ends_without_the_fallback_lines(kenv):
    kenv.chip(MPN, info={"mpn": MPN, "fetched_via_chain": [
        {"source": "manufacturer", "outcome": "attempted", "note": None, "at": 1}]})
    desktop(kenv, {"ok": True, "file": {"path": REMOTE}},
            members=(("TPS62840YBGR.pdf", b"<!DOCTYPE html><html>denied</html>"),))
    r = kenv.run("fetch", MPN)
    assert r.returncode == 1
    assert "auto-pull failed" not in r.stderr and FALLBACK not in r.stderr
    assert r.stderr.startswith("Error: magic-byte check failed for ")
    assert "imported into" not in r.stdout


def test_a_window_that_cannot_open_ends_the_fetch_at_once(kenv):
    kenv.fake("curl", [{"match": ["api/library"], "exit": 0}, {"exit": 7}])
    kenv.fake("velm-desktop", [{"match": ["browser_list_windows"], "stdout": '[{"sessionId":"kestrel-dashboard"}]'},
                               {"match": ["browser_open_window", '"sessionId":"kestrel"'], "exit": 1,
                                "stderr": "no desktop\n"},
                               {"stdout": "{}"}])
    r = kenv.run("fetch", MPN, timeout=10)
    assert r.returncode == 1
    assert r.stderr == "Error: velm-desktop browser_open_window failed: no desktop\n"
    assert (kenv.lib / MPN).is_dir()
