"""pictor once / scan on a small library in a temporary folder."""

import json
import os
import pathlib
import shutil
import subprocess
import time

import pytest

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[2]
MODELS = REPO / "companions" / "render3d" / "tests" / "fixtures"
VIEWS = [f"-3d-iso{a}{s}.png" for a in ("", "-xup", "-yup", "-xdown", "-ydown", "-zdown") for s in ("", "-lg")]


@pytest.fixture(scope="session")
def pictor():
    path = pathlib.Path(os.environ.get("KESTREL_COMPANION_BIN", REPO / "build" / "companions" / "bin")) / "pictor"
    if not path.exists():
        pytest.fail(f"pictor is not built at {path}")
    return path


@pytest.fixture
def lib(tmp_path):
    root = tmp_path / "library"
    root.mkdir()
    return root


def chip(lib, mpn, model="dimple-box.step"):
    d = lib / mpn
    d.mkdir()
    if model:
        shutil.copy(MODELS / model, d / f"{mpn}.step")
    return d


def run(pictor, lib, *args):
    env = dict(os.environ, KESTREL_LIB=str(lib))
    res = subprocess.run([str(pictor), *args], env=env, capture_output=True, text=True)
    return res.returncode, res.stdout.splitlines()


def errors(d):
    p = d / ".thumb-errors.json"
    return json.loads(p.read_text()) if p.exists() else None


def age(path, seconds):
    t = time.time() - seconds
    os.utime(path, (t, t))


def age_previews(d, seconds=100):
    for p in d.glob("*.png"):
        age(p, seconds)


@pytest.mark.parametrize("model,axis", [("dimple-box.step", "z"), ("dimple-box-yup.step", "y")])
def test_once_renders_the_view_set_and_index(pictor, lib, model, axis):
    d = chip(lib, "KX1", model)
    code, lines = run(pictor, lib, "once", "KX1")
    assert code == 0, lines
    assert f"OK: 3d → {d / 'KX1-3d-iso.png'}" in lines
    assert "SKIP: sym no KX1.kicad_sym" in lines and "SKIP: fp no KX1.kicad_mod" in lines
    for suffix in VIEWS:
        assert (d / f"KX1{suffix}").is_file(), suffix
    thumbs = json.loads((d / "KX1-thumbs.json").read_text())
    assert thumbs["thumbnails"]["threeD"]["inferredSourceUpAxis"] == axis
    assert errors(d) is None


def test_freshness_source_and_pending_marker(pictor, lib):
    d = chip(lib, "KX1")
    assert run(pictor, lib, "once", "KX1")[0] == 0
    iso = d / "KX1-3d-iso.png"
    skip = f"SKIP: 3d up to date → {iso}"
    ok = f"OK: 3d → {iso}"
    assert skip in run(pictor, lib, "once", "KX1")[1]
    # A newer source, a marker newer than the previews, and --force each draw again.
    age_previews(d)
    age(d / "KX1.step", 50)
    assert ok in run(pictor, lib, "once", "KX1")[1]
    age_previews(d)
    (d / ".thumb-pending").write_text("")
    age(d / ".thumb-pending", 50)
    assert ok in run(pictor, lib, "once", "KX1")[1]
    # The marker stays, but once the previews are newer it no longer forces work.
    assert (d / ".thumb-pending").exists()
    assert skip in run(pictor, lib, "once", "KX1")[1]
    assert ok in run(pictor, lib, "once", "KX1", "--force")[1]
    # An index of the wrong shape is redrawn, never trusted or fatal.
    for broken in ('{"thumbnails": {"threeD": {"source_signature": 5}}}', '[1, 2]', '{"thumbnails": 3}', 'not json'):
        (d / "KX1-thumbs.json").write_text(broken)
        assert ok in run(pictor, lib, "once", "KX1")[1]
    # A lost view makes the set stale.
    (d / "KX1-3d-iso-zdown-lg.png").unlink()
    assert ok in run(pictor, lib, "once", "KX1")[1]
    # So does a replacement model that kept an older date than the previews.
    shutil.copy2(MODELS / "dimple-box-yup.step", d / "KX1.step")
    age(d / "KX1.step", 1000)
    assert ok in run(pictor, lib, "once", "KX1")[1]
    assert json.loads((d / "KX1-thumbs.json").read_text())["thumbnails"]["threeD"]["inferredSourceUpAxis"] == "y"
    assert skip in run(pictor, lib, "once", "KX1")[1]


def test_bad_model_is_recorded_and_cleared_on_success(pictor, lib):
    d = chip(lib, "KX1", model=None)
    (d / "KX1.step").write_text("<!DOCTYPE html><html><body>denied</body></html>")
    (d / ".thumb-errors.json").write_text(json.dumps({"fp": "old reason"}))
    code, lines = run(pictor, lib, "once", "KX1")
    assert code == 1
    assert lines == ["SKIP: sym no KX1.kicad_sym", "SKIP: fp no KX1.kicad_mod",
                     "ERROR: 3d KX1.step is an HTML page, not a STEP model"]
    # The other kinds went on; a kind with nothing to draw loses its old reason.
    assert errors(d) == {"3d": "KX1.step is an HTML page, not a STEP model"}
    assert not any(d.glob("*.png")) and not (d / "KX1-thumbs.json").exists()
    shutil.copy(MODELS / "dimple-box.step", d / "KX1.step")
    assert run(pictor, lib, "once", "KX1")[0] == 0
    assert errors(d) == {}


@pytest.mark.parametrize("args,code,line", [
    (["once", ".."], 2, 'ERROR: invalid MPN ".."'),
    (["once", "a/b"], 2, 'ERROR: invalid MPN "a/b"'),
    (["once", ""], 2, 'ERROR: invalid MPN ""'),
    (["once", "NOPE"], 1, "ERROR: library/NOPE/ does not exist"),
])
def test_once_refuses_bad_names_and_missing_chips(pictor, lib, args, code, line):
    got, lines = run(pictor, lib, *args)
    assert got == code
    assert lines and lines[0].startswith(line)


def test_scan_visits_chip_folders_only(pictor, lib, tmp_path):
    chip(lib, "B1")
    chip(lib, "A1", model=None)
    (lib / ".cache").mkdir()
    (lib / "stray.txt").write_text("x")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (lib / "LINK").symlink_to(elsewhere)
    code, lines = run(pictor, lib, "scan")
    assert code == 0, lines
    assert [l for l in lines if l.startswith("CHIP: ")] == ["CHIP: A1", "CHIP: B1"]
    assert lines[-1] == "DONE: 2 chips, 1 written, 5 skipped, 0 failed"
    assert not any(elsewhere.iterdir())


def test_all_three_kinds_and_a_broken_symbol(pictor, lib):
    example = REPO / "examples" / "kx1200a-ldo"
    d = lib / "KX1200A"
    d.mkdir()
    for ext in ("kicad_sym", "kicad_mod", "step"):
        shutil.copy(example / f"KX1200A.{ext}", d)
    code, lines = run(pictor, lib, "once", "KX1200A")
    assert code == 0, lines
    assert lines == [f"OK: sym → {d / 'KX1200A-symbol.svg'}", f"OK: fp → {d / 'KX1200A-footprint.svg'}",
                     f"OK: 3d → {d / 'KX1200A-3d-iso.png'}"]
    for name in ("KX1200A-symbol.svg", "KX1200A-footprint.svg"):
        assert "<svg" in (d / name).read_text()

    # A cut-off symbol file fails alone; its old drawing stays, the others go on.
    text = (example / "KX1200A.kicad_sym").read_text()
    (d / "KX1200A.kicad_sym").write_text(text[: len(text) // 2])
    code, lines = run(pictor, lib, "once", "KX1200A", "--force")
    assert code == 1
    assert lines[0].startswith("ERROR: sym ") and lines[1:] == [
        f"OK: fp → {d / 'KX1200A-footprint.svg'}", f"OK: 3d → {d / 'KX1200A-3d-iso.png'}"]
    assert list(errors(d)) == ["sym"]
    assert not list(d.glob(".*tmp*")) and not list(d.glob("*.tmp*"))
