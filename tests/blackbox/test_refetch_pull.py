"""kestrel refetch and kestrel pull: the source page, the Downloads watch, the
ledger outcomes, the landing folder and the import that follows."""

import json
import zipfile

import pytest

from bridge_helpers import bridge_calls, compact, heartbeat_stages

STEP = b"ISO-10303-21;\nHEADER;\n"


def chain(kenv, mpn):
    info = kenv.lib / mpn / "info.json"
    if not info.exists():
        return []
    return [(e["source"], e["outcome"], e["note"]) for e in json.loads(info.read_text()).get("fetched_via_chain", [])]


def desktop_file(kenv, name="part.step", data=STEP):
    f = kenv.root / "desktop" / name
    f.parent.mkdir(exist_ok=True)
    f.write_bytes(data)
    return f


def bridge_that_pulls(kenv, landed, saved, watch=None):
    """A bridge whose watch reports `landed` and whose pull_file 'copies' it to `saved`."""
    saved.parent.mkdir(parents=True, exist_ok=True)
    kenv.fake("velm-desktop", [
        {"match": ["browser_open_window"], "stdout": "{}"},
        {"match": ["desktop_watch_files"], "stdout": watch if watch is not None else
         json.dumps({"files": [{"path": landed}]})},
        {"match": ["pull_file"], "stdout": json.dumps({"files": [{"path": str(saved)}]}),
         "write_file": [str(saved), STEP.decode()]},
        {"exit": 1},
    ])


@pytest.mark.parametrize("mpn, source, url", [
    ("AB 12", "SnapEDA", "https://www.snapeda.com/search/?q=AB%2012&active=part"),
    ("X/+1", "mouser", None),  # unsafe MPN: no chip folder can exist
    ("AB12", "DigiKey", "https://www.digikey.com/en/products/result?keywords=AB12"),
    ("AB12", "cse_ul", "https://componentsearchengine.com/search/AB12"),
    ("AB12", "LCSC", "https://www.lcsc.com/search?q=AB12"),
    ("AB12", "arrow", "https://www.arrow.com/en/categories/connectors?q=AB12"),
    ("AB12", "mouser", "https://www.mouser.com/c/?q=AB12"),
])
def test_url_only_prints_the_page_and_records_one_entry(kenv, mpn, source, url):
    if url is None:
        r = kenv.run("refetch", mpn, "--format", "step", "--source", source, "--url-only")
        assert r.returncode == 1 and r.stderr == f"Error: no chip directory at {kenv.lib / mpn}\n"
        return
    kenv.chip(mpn)
    r = kenv.run("refetch", mpn, "--format", "kicad_sym", "--source", source, "--url-only")
    assert r.returncode == 0, r.stderr
    slug = {"snapeda": "snapmagic", "lcsc": "lcsc"}.get(source.lower(), source.lower())
    assert r.stdout.splitlines() == [f"OK: refetch {mpn} format=kicad_sym source={slug}", f"URL: {url}"]
    assert chain(kenv, mpn) == [(slug, "refetch_url_resolved", f"format=kicad_sym, url={url}")]
    assert kenv.calls("velm-desktop") == [] and kenv.calls("curl") == []


def test_refetch_refusals_before_anything_opens(kenv):
    kenv.chip("ZZTOP9")
    r = kenv.run("refetch", "ZZTOP9", "--format", "step", "--source", "Octopart")
    assert r.returncode == 1 and r.stderr == 'Error: unknown source slug "octopart"\n'
    r = kenv.run("refetch", "ZZTOP9", "--format", "step", "--source", "manufacturer")
    assert r.returncode == 1
    assert r.stderr == ("Error: could not infer manufacturer for ZZTOP9; pass an explicit URL via --source "
                        "mouser/digikey/etc.\n")
    assert kenv.calls("velm-desktop") == [] and chain(kenv, "ZZTOP9") == []


def test_refetch_end_to_end_pulls_into_the_chip_and_imports(kenv):
    d = kenv.chip("AB12")
    saved = d / "landed.step"
    bridge_that_pulls(kenv, "C:\\Users\\me\\Downloads\\AB12.step", saved)
    r = kenv.run("refetch", "AB12", "--format", "step", "--source", "mouser", "--timeout", "7")
    assert r.returncode == 0, r.stderr
    out = [l for l in r.stdout.splitlines() if l.startswith(("OK: refetch", "URL: ", "watching", "imported"))]
    assert out == ["OK: refetch AB12 format=step source=mouser", "URL: https://www.mouser.com/c/?q=AB12",
                   "watching ~/Downloads for 7s — click the source's download button to land the file",
                   "OK: refetch landed C:\\Users\\me\\Downloads\\AB12.step",
                   f"imported into {d} (+1 files)"]
    assert heartbeat_stages(kenv) == ["refetch AB12 from mouser: opening skiff"]
    assert bridge_calls(kenv) == [
        ["browser_open_window", compact({"sessionId": "kestrel-scrape", "profile": "kestrel",
                                         "url": "https://www.mouser.com/c/?q=AB12"})],
        ["desktop_watch_files", compact({"path": "Downloads", "glob": "*.step", "timeoutMs": 7000})],
        ["pull_file", compact({"filePaths": ["C:\\Users\\me\\Downloads\\AB12.step"], "saveTo": str(d)})],
    ]
    assert (d / "AB12.step").read_bytes() == STEP
    # The heartbeat's stage names the source, so the heartbeat itself records the attempt.
    assert chain(kenv, "AB12") == [("mouser", "attempted", "refetch AB12 from mouser: opening skiff"),
                                   ("mouser", "OK", "refetched step via refetch_cmd, imported 1 files")]
    assert kenv.calls("quarry") == [] and kenv.calls("pictor") == []


@pytest.mark.parametrize("fmt, glob", [("pdf", "*.pdf"), ("step", "*.step"), ("kicad_mod", "*.zip"),
                                       ("eagle", "*.zip"), ("all", "*.zip"), ("wrl", "*")])
def test_watch_pattern_by_format_and_a_missed_download(kenv, fmt, glob):
    kenv.chip("AB12")
    kenv.fake("velm-desktop", [{"match": ["browser_open_window"], "stdout": "{}"},
                               {"match": ["desktop_watch_files"], "exit": 2, "stderr": "timeout"}])
    r = kenv.run("refetch", "AB12", "--format", fmt, "--source", "digikey", "--timeout", "3")
    assert r.returncode == 1
    assert r.stderr == "Error: desktop_watch_files timed out for AB12\n"
    watch = [c for c in bridge_calls(kenv) if c[0] == "desktop_watch_files"]
    assert watch == [["desktop_watch_files", compact({"path": "Downloads", "glob": glob, "timeoutMs": 3000})]]
    assert chain(kenv, "AB12") == [
        ("digikey", "attempted", "refetch AB12 from digikey: opening skiff"),
        ("digikey", "refetch_timeout", "desktop_watch_files exit non-zero (likely user did not click within 3s)")]


def test_window_that_cannot_open_is_recorded_before_the_failure(kenv):
    kenv.chip("AB12")
    kenv.fake("velm-desktop", [{"match": ["browser_open_window"], "exit": 1, "stderr": "no window \xff\n"}])
    r = kenv.run("refetch", "AB12", "--format", "step", "--source", "arrow")
    assert r.returncode == 1
    assert r.stderr == "Error: could not open skiff window: no window \u00ff\n"
    assert chain(kenv, "AB12")[1:] == [("arrow", "refetch_failed", "could not open skiff window for AB12")]
    assert [c[0] for c in bridge_calls(kenv)] == ["browser_open_window"]


@pytest.mark.parametrize("reply", ['{"files":[]}', '{"nofiles":1}', '{"files":{"path":"x"}}',
                                   '{"files":[{"path":3}]}', '{"files":["x"]}'])
def test_watch_reply_without_a_file_path_fails_without_a_ledger_entry(kenv, reply):
    kenv.chip("AB12")
    kenv.fake("velm-desktop", [{"match": ["browser_open_window"], "stdout": "{}"},
                               {"match": ["desktop_watch_files"], "stdout": reply}])
    r = kenv.run("refetch", "AB12", "--format", "step", "--source", "lcsc")
    assert r.returncode == 1
    assert r.stderr == "Error: desktop_watch_files returned no file path\n"
    # Only the heartbeat's own record of the attempt; the re-fetch adds nothing.
    assert [e[1] for e in chain(kenv, "AB12")] == ["attempted"]


def test_refetch_without_a_bridge_fails_with_the_start_error(kenv):
    kenv.chip("AB12")
    (kenv.bin / "velm-desktop").unlink()
    r = kenv.run("refetch", "AB12", "--format", "step", "--source", "lcsc")
    assert r.returncode == 1
    assert r.stderr == "Error: starting velm-desktop\n\nCaused by:\n    No such file or directory\n"


def test_pull_stages_beside_the_library_imports_and_runs_the_follow_ups(kenv):
    staging = kenv.root / "incoming"
    saved = staging / "ul_PQ7788.zip"
    with zipfile.ZipFile(kenv.root / "bundle.zip", "w") as z:
        z.writestr("PQ7788.step", STEP)
    kenv.fake("velm-desktop", [
        {"match": ["pull_file"], "stdout": json.dumps({"files": [{"path": str(saved)}]})}, {"exit": 1}])
    staging.mkdir()
    saved.write_bytes((kenv.root / "bundle.zip").read_bytes())
    kenv.fake("pictor", [{"stdout": "OK: 3d x\n"}])
    remote = "C:\\Users\\jdoe\\Downloads\\ul_PQ7788.zip"
    r = kenv.run("pull", remote, "--no-validate", "--content-origin", "Ultra Librarian")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[:4] == [f"pulling {remote} → {staging}", f"pulled to {saved}",
                         f"imported into {kenv.lib / 'PQ7788'}", "  + PQ7788.step"]
    assert "  thumbnails: +chip3d" in lines
    assert "running validation" not in r.stdout
    assert lines[-2:] == ['HINT: heartbeat: `kestrel heartbeat PQ7788 "pulled to incoming"`',
                          "HINT: import next: `kestrel import <path> --mpn <MPN>`"]
    assert heartbeat_stages(kenv)[0] == "imported"
    prov = json.loads((kenv.lib / "PQ7788" / "PQ7788-file-provenance.json").read_text())
    assert prov["PQ7788.step"]["content_origin"] == "Ultra Librarian"
    assert bridge_calls(kenv)[0] == ["pull_file", compact({"filePaths": [remote], "saveTo": str(staging)})]


def test_pull_without_provenance_flags_writes_none_and_validates(kenv):
    saved = kenv.root / "incoming" / "x.step"
    bridge_that_pulls(kenv, "", saved)
    r = kenv.run("pull", "D:\\x.step", "--mpn", "PQ7788")
    assert r.returncode == 0, r.stderr
    assert not (kenv.lib / "PQ7788" / "PQ7788-file-provenance.json").exists()
    assert "running validation (quarry + arbiter) — gold-dataset gate" in r.stdout.splitlines()


@pytest.mark.parametrize("lib, staging", [("/", "/tmp"), ("{root}/data/lib", "{root}/data/incoming")])
def test_pull_landing_folder_and_failures(kenv, lib, staging):
    lib = lib.format(root=kenv.root)
    staging = staging.format(root=kenv.root)
    kenv.fake("velm-desktop", [{"match": ["pull_file"], "stdout": '{"files":[]}'}])
    r = kenv.run("pull", "C:\\a.zip", KESTREL_LIB=lib)
    assert r.returncode == 1
    assert r.stdout.splitlines() == [f"pulling C:\\a.zip → {staging}"]
    assert r.stderr == 'Error: pull_file returned no path: {"files":[]}\n'
    assert bridge_calls(kenv) == [["pull_file", compact({"filePaths": ["C:\\a.zip"], "saveTo": staging})]]
