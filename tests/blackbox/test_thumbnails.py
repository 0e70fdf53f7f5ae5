"""kestrel thumbnails: the renderer's line protocol, the local steps with their
argv and order, the whole-library run and the one-chip form."""

import json
import os
from pathlib import Path

import pytest

SCRIPTS = str(Path(__file__).resolve().parents[2] / "companions" / "scripts")


def fake_pictor(kenv, out=b"", err=b"", exit=0, kill=False):
    """A renderer writing exact bytes (CR LF, invalid UTF-8, ESC) and logging its argv."""
    path = kenv.bin / "pictor"
    path.write_text(
        "#!/usr/bin/python3\n"
        "import json, os, signal, sys\n"
        "here = os.path.dirname(os.path.abspath(__file__))\n"
        "with open(os.path.join(here, 'calls.jsonl'), 'a') as log:\n"
        "    log.write(json.dumps({'prog': 'pictor', 'argv': sys.argv[1:], 'stdin': ''}) + '\\n')\n"
        f"sys.stdout.buffer.write({out!r}); sys.stdout.flush()\n"
        f"sys.stderr.buffer.write({err!r}); sys.stderr.flush()\n"
        + ("os.kill(os.getpid(), signal.SIGKILL)\n" if kill else "")
        + f"sys.exit({exit})\n")
    path.chmod(0o755)


def report_lines(stdout):
    return [l for l in stdout.splitlines() if l.startswith("  ")]


def pad(mpn):
    return "  " + mpn.ljust(24) + " "


@pytest.mark.parametrize("out, err, exit, items, errors", [
    (b"OK: sym \xe2\x86\x92 /x/X-symbol.svg\n", b"", 0, "+symbol", []),
    (b"OK: symbol done\nOK: sym\nOK: 3dx\n", b"", 0, "", []),
    (b"OK: fp\xe2\x86\x92/x\n", b"", 0, "+footprint", []),
    (b"OK: fp\tdone\n", b"", 0, "+footprint", []),
    (b"\x1b[1;32mOK: 3d \x1b[0m\n", b"", 0, "+chip3d", []),
    (b"OK: sym a\r\nOK: sym b\r\nOK: 3d c", b"", 0, "+chip3d +symbol", []),  # CR LF, no final newline
    (b"OK: sym a\x1b[31", b"", 0, "+symbol", []),              # unterminated code: rest of the line goes
    (b"OK: \x1bsym a\n", b"", 0, "", []),                       # a lone ESC stays and spoils the prefix
    (b"ERROR: 3d no STEP file\n", b"", 0, "!chip3d", [("chip3d", "3d no STEP file")]),
    (b"ERROR: timeout\nERROR: \n", b"", 0, "!render !render", [("render", "timeout"), ("render", "")]),
    (b"ERROR:   symbolic trouble  \n", b"", 0, "!render", [("render", "symbolic trouble")]),
    (b"ERROR: symbolic \xff byte\n", b"", 0, "!symbol", [("symbol", "symbolic \ufffd byte")]),
    (b"ERROR: fp one\n", b"ERROR: sym two\n", 0, "!footprint !symbol", [("footprint", "fp one"), ("symbol", "sym two")]),
    (b"OK: sym x\n", b"boom\n", 2, "+symbol !setup", [("setup", "pictor exited Some(2): boom")]),
    (b"ERROR: fp bad\n", b"boom\n", 2, "!footprint", [("footprint", "fp bad")]),
])
def test_renderer_line_protocol(kenv, out, err, exit, items, errors):
    kenv.chip("X")
    fake_pictor(kenv, out, err, exit)
    r = kenv.run("thumbnails", "--mpn", "X")
    assert r.returncode == 0, r.stderr
    assert report_lines(r.stdout) == [pad("X") + items] + [f"    ERR {k}: {m}" for k, m in errors]
    assert [c["argv"] for c in kenv.calls("pictor")] == [["once", "X"]]


def test_renderer_ended_by_a_signal_reports_none(kenv):
    kenv.chip("X")
    fake_pictor(kenv, err=b"  dying \n", kill=True)
    r = kenv.run("thumbnails", "--mpn", "X")
    assert report_lines(r.stdout) == [pad("X") + "!setup", "    ERR setup: pictor exited None: dying"]


def test_one_chip_heartbeats_force_marker_and_padding(kenv):
    long = "A" * 30
    kenv.chip(long)
    fake_pictor(kenv, b"OK: sym x\n")
    r = kenv.run("thumbnails", "--mpn", long, "--force")
    assert r.returncode == 0, r.stderr
    assert report_lines(r.stdout) == ["  " + long + " +symbol"]
    assert (kenv.lib / long / ".thumb-pending").read_bytes() == b""
    assert 'OK: heartbeat ' + long + ' → "rendering thumbnails"' in r.stdout
    assert json.loads(Path("/tmp/kestrel-last-heartbeat.json").read_text())["stage"] == "thumbnails ready"


def test_one_chip_failures(kenv):
    r = kenv.run("thumbnails", "--mpn", "NOPE")
    assert r.returncode == 1
    assert r.stderr == "Error: library/NOPE/ does not exist\n"
    # Refused before any heartbeat, so no stub folder appears for a mistyped MPN.
    assert not (kenv.lib / "NOPE").exists() and not Path("/tmp/kestrel-last-heartbeat.json").exists()
    r = kenv.run("thumbnails", "--mpn", "..")
    assert r.stderr == "Error: library/../ does not exist\n"

    kenv.chip("X")
    r = kenv.run("thumbnails", "--mpn", "X")  # no renderer installed
    assert r.returncode == 1
    assert r.stderr == ("Error: running pictor once — install with `pictor install`\n\nCaused by:\n"
                        "    No such file or directory\n")
    assert not (kenv.lib / "X" / ".thumb-pending").exists()


def test_local_steps_run_in_order_with_their_argv(kenv):
    d = kenv.chip("X", files={n: "x" for n in [
        "X.kicad_sym", "X.kicad_mod", "X-symbol.extracted.json", "X-footprint.extracted.json", "X.step",
        "X-3d-iso.png", "X.snapmagic.kicad_sym", "X.a.b.kicad_sym", "X..kicad_sym", "X.ul.kicad_mod",
        "X-footprint.ul.svg", "Y.other.kicad_sym"]}, info={"variant_marking": "REV B"})
    fake_pictor(kenv)
    for prog in ("velm-symbol", "velm-footprint"):
        kenv.fake(prog)
    kenv.fake("python3", [{"match": ["occt-name-on-chip.py"], "exit": 0}])
    kenv.fake("xvfb-run", [{"write_file": [str(d / "X-3d-iso-named.png"), "png"]}])
    r = kenv.run("thumbnails", "--mpn", "X")
    assert r.returncode == 0, r.stderr
    D, S = str(d), SCRIPTS
    calls = [[c["prog"], *c["argv"]] for c in kenv.calls() if c["prog"] not in ("curl", "velm-desktop")]
    assert calls == [
        ["pictor", "once", "X"],
        ["velm-symbol", "render", "--file", f"{D}/X.kicad_sym", "--out", f"{D}/X-symbol.svg"],
        ["velm-footprint", "render", "--file", f"{D}/X.kicad_mod", "--out", f"{D}/X-footprint.svg"],
        ["velm-symbol", "render-quarry", "--file", f"{D}/X-symbol.extracted.json", "--out", f"{D}/X-symbol.quarry.svg"],
        ["velm-footprint", "render-quarry", "--file", f"{D}/X-footprint.extracted.json", "--out",
         f"{D}/X-footprint.quarry.svg"],
        ["python3", f"{S}/occt-outline.py", f"{D}/X.step", D, "X", "z"],
        ["python3", f"{S}/occt-iso.py", f"{D}/X-3d-iso.png", f"{D}/X-3d-iso-icon.png"],
        ["python3", f"{S}/occt-name-on-chip.py", f"{D}/X.step", "z", "X", f"{D}/X-named.step", "REV B"],
        ["xvfb-run", "-a", "python3", f"{S}/render-iso.py", f"{D}/X-named.step", f"{D}/X-3d-iso-named.png", "z"],
        ["python3", f"{S}/occt-iso.py", f"{D}/X-3d-iso-named.png", f"{D}/X-3d-iso-named-icon.png"],
        ["python3", f"{S}/occt-outline.py", f"{D}/X.step", D, "X", "z", "--suffix", "-named", "--name", "X",
         "--line2", "REV B"],
        ["velm-symbol", "render", "--file", f"{D}/X.snapmagic.kicad_sym", "--out", f"{D}/X-symbol.snapmagic.svg"],
    ]

    # A made named chip and made previews are never redone; the main SVGs always are.
    (d / "X-3d-iso-named-icon.png").write_text("icon")
    (d / "X-symbol.snapmagic.svg").write_text("svg")
    (kenv.bin / "calls.jsonl").unlink()
    kenv.run("thumbnails", "--mpn", "X")
    later = [[c["prog"], *c["argv"][:2]] for c in kenv.calls() if c["prog"] not in ("curl", "velm-desktop", "pictor")]
    assert later == [["velm-symbol", "render", "--file"], ["velm-footprint", "render", "--file"],
                     ["velm-symbol", "render-quarry", "--file"], ["velm-footprint", "render-quarry", "--file"],
                     ["python3", f"{S}/occt-outline.py", f"{D}/X.step"],
                     ["python3", f"{S}/occt-iso.py", f"{D}/X-3d-iso.png"]]


VIEWS = ["X-3d-iso.png", "X-3d-iso-xup.png", "X-3d-iso-yup.png", "X-3d-iso-xdown.png", "X-3d-iso-ydown.png",
         "X-3d-iso-zdown.png"]


@pytest.mark.parametrize("info, view, letter", [
    ({}, "X-3d-iso.png", "z"),
    ({"chosen_up_axis": "xdown"}, "X-3d-iso-xdown.png", None),
    ({"chosen_up_axis": "-x"}, "X-3d-iso-xdown.png", None),
    ({"chosen_up_axis": "Y"}, "X-3d-iso.png", "y"),       # view compared exactly, letter lower-cased
    ({"chosen_up_axis": "yup"}, "X-3d-iso-yup.png", "y"),
    ({"chosen_up_axis": "+Z"}, "X-3d-iso.png", "z"),
    ({"chosen_up_axis": "zdown"}, "X-3d-iso-zdown.png", None),
    ({"chosen_up_axis": ""}, "X-3d-iso.png", None),
    ({"chosen_up_axis": 5}, "X-3d-iso.png", "z"),          # not a string: z
    ("[1]", "X-3d-iso.png", "z"),                          # not an object: z
])
def test_up_axis_chooses_the_view_and_the_named_chip_letter(kenv, info, view, letter):
    d = kenv.chip("X", files={n: "x" for n in ["X.step", *VIEWS]}, info=info)
    fake_pictor(kenv)
    kenv.fake("python3", [{"match": ["occt-name-on-chip.py"], "exit": 1}])
    kenv.fake("xvfb-run")
    kenv.run("thumbnails", "--mpn", "X")
    py = [c["argv"] for c in kenv.calls("python3")]
    up = info.get("chosen_up_axis", "z") if isinstance(info, dict) and isinstance(info.get("chosen_up_axis"), str) else "z"
    assert py[0] == [f"{SCRIPTS}/occt-outline.py", str(d / "X.step"), str(d), "X", up]
    assert py[1] == [f"{SCRIPTS}/occt-iso.py", str(d / view), str(d / "X-3d-iso-icon.png")]
    named = [a for a in py if a[0].endswith("occt-name-on-chip.py")]
    assert named == ([[f"{SCRIPTS}/occt-name-on-chip.py", str(d / "X.step"), letter, "X", str(d / "X-named.step")]]
                     if letter else [])
    # A naming script that fails stops the chain before the render.
    assert kenv.calls("xvfb-run") == []
    assert len(py) == 2 + len(named)


def test_whole_library_skips_files_dot_folders_links_and_odd_names(kenv):
    kenv.chip("A")
    kenv.chip("B")
    (kenv.lib / "notes.txt").write_text("x")
    (kenv.lib / ".cache").mkdir()
    os.symlink(kenv.lib / "A", kenv.lib / "LINK")
    os.mkdir(os.fsencode(kenv.lib) + b"/bad\xff")
    kenv.fake("pictor", [{"match": ["A"], "stdout": "OK: sym x\nOK: fp y\n"},
                         {"match": ["B"], "exit": 2, "stderr": "boom\n"}])
    r = kenv.run("thumbnails")
    assert r.returncode == 0, r.stderr
    out = r.stdout.splitlines()
    assert out[0] == "rendering thumbnails for every chip in library/..."
    assert sorted(out[1:4]) == sorted([pad("A") + "+footprint +symbol", pad("B") + "!setup",
                                       "    ERR setup: pictor exited Some(2): boom"])
    assert out[4:] == ["", "OK: 2 chips processed — 2 generated, 0 skipped (up-to-date), 1 errors",
                       "HINT: open the dashboard to see them: `kestrel dashboard ensure`"]
    assert sorted(c["argv"][1] for c in kenv.calls("pictor")) == ["A", "B"]
    assert kenv.calls("curl") == []  # no heartbeats in this form


def test_whole_library_without_renderer_reports_setup_for_every_chip(kenv):
    kenv.chip("A")
    r = kenv.run("thumbnails")
    assert r.returncode == 0
    assert r.stdout.splitlines()[1:3] == [pad("A") + "!setup",
                                          "    ERR setup: running pictor once — install with `pictor install`"]
    r = kenv.run("thumbnails", KESTREL_LIB=str(kenv.root / "missing"))
    assert r.stdout.splitlines()[1:] == ["", "OK: 0 chips processed — 0 generated, 0 skipped (up-to-date), 0 errors",
                                         "HINT: open the dashboard to see them: `kestrel dashboard ensure`"]
