"""kestrel-render3d and the four preview scripts, run on small models."""

import json
import shutil
import subprocess

import pytest
from PIL import Image, ImageChops, ImageStat

from conftest import FIXTURES, SCRIPTS

AXES = ["", "-xup", "-yup", "-xdown", "-ydown", "-zdown"]
PY = "/usr/bin/python3"


def run(args, env, **kw):
    return subprocess.run([str(a) for a in args], env=env, capture_output=True, text=True, **kw)


def render_set(bin_dir, env, tmp_path, model):
    out = run([bin_dir / "kestrel-render3d", "views", FIXTURES / model, tmp_path, "M"], env)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def test_view_set_sizes_centring_and_light(bin_dir, env, tmp_path):
    info = render_set(bin_dir, env, tmp_path, "dimple-box.step")
    assert len(info["files"]) == 12
    for suffix in AXES:
        for name, size in ((f"M-3d-iso{suffix}.png", (240, 180)), (f"M-3d-iso{suffix}-lg.png", (800, 600))):
            img = Image.open(tmp_path / name).convert("RGBA")
            assert img.size == size, name
            x0, y0, x1, y1 = img.getchannel("A").getbbox()
            # Centred, and filling most of the frame along one side.
            assert abs((x0 + x1) / 2 - size[0] / 2) <= size[0] * 0.02, name
            assert abs((y0 + y1) / 2 - size[1] / 2) <= size[1] * 0.02, name
            assert (x1 - x0) >= size[0] * 0.6 or (y1 - y0) >= size[1] * 0.6, name
            # Lit: the faces turned to the light are clearly brighter than the others.
            opaque = [p for p in img.getdata() if p[3] == 255]
            lum = sorted(0.3 * r + 0.59 * g + 0.11 * b for r, g, b, _ in opaque)
            assert lum[int(len(lum) * 0.9)] - lum[int(len(lum) * 0.1)] > 40, name


def test_views_differ_by_axis(bin_dir, env, tmp_path):
    render_set(bin_dir, env, tmp_path, "dimple-box.step")
    images = {s: Image.open(tmp_path / f"M-3d-iso{s}.png").convert("RGBA") for s in AXES}
    for i, a in enumerate(AXES):
        for b in AXES[i + 1:]:
            diff = ImageChops.difference(images[a], images[b]).convert("L").point(lambda v: 255 if v > 30 else 0)
            changed = diff.histogram()[255]  # the pin-1 dimple alone tells some pairs apart
            assert changed > 30, f"views {a or 'z'} and {b} look the same"

    def aspect(s):
        x0, y0, x1, y1 = images[s].getchannel("A").getbbox()
        return (x1 - x0) / (y1 - y0)

    # The flat box lies flat with z up or down and stands on end otherwise.
    for s in ("", "-zdown"):
        assert aspect(s) > 1.2
    for s in ("-xup", "-xdown", "-yup", "-ydown"):
        assert aspect(s) < aspect("")


@pytest.mark.parametrize("model,axis", [
    ("dimple-box.step", "z"), ("dimple-box-yup.step", "y"), ("standing-can.step", "z")])
def test_inferred_up_axis(bin_dir, env, tmp_path, model, axis):
    assert render_set(bin_dir, env, tmp_path, model)["inferredSourceUpAxis"] == axis


TRUNCATED = (FIXTURES / "dimple-box.step").read_bytes()[:4000]
NO_SOLIDS = b"""ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('p.step','2024-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));
ENDSEC;
DATA;
#1=CARTESIAN_POINT('',(0.0,0.0,0.0));
ENDSEC;
END-ISO-10303-21;
"""
BAD_MODELS = {
    "empty": (b"", "empty"),
    "html": (b"<!DOCTYPE html>\n<html><body>Access denied</body></html>\n", "HTML"),
    "truncated": (TRUNCATED, "truncated"),
    "no-solids": (NO_SOLIDS, "no solids"),
    "not-step": (b"solid cube\nendsolid cube\n", "not a STEP file"),
    "too-large": (None, "too large"),  # a sparse 300 MB file
}


@pytest.mark.parametrize("case", sorted(BAD_MODELS))
def test_bad_models_fail_cleanly(bin_dir, env, tmp_path, case):
    data, reason = BAD_MODELS[case]
    model = tmp_path / "bad.step"
    if data is None:
        with open(model, "wb") as f:
            f.truncate(300 << 20)
    else:
        model.write_bytes(data)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    for args in (["views", model, out_dir, "M"], ["iso", model, out_dir / "x.png"],
                 ["name", model, out_dir / "n.step", "--up", "z", "--text", "M"]):
        res = run([bin_dir / "kestrel-render3d"] + args, env)
        assert res.returncode == 1, (args, res.stdout)
        lines = res.stderr.strip().splitlines()
        assert len(lines) == 1 and lines[0].startswith("error: ") and reason in lines[0], res.stderr
    assert list(out_dir.iterdir()) == []


@pytest.mark.parametrize("model,letter,axis", [("dimple-box.step", "z", 2), ("dimple-box-yup.step", "y", 1)])
def test_name_on_chip_raises_lettering_on_the_top(bin_dir, env, tmp_path, model, letter, axis):
    named = tmp_path / "M-named.step"
    res = run([PY, SCRIPTS / "occt-name-on-chip.py", FIXTURES / model, letter, "KX4410B", named, "KX 2426"], env)
    assert res.returncode == 0, res.stderr
    before = json.loads(run([bin_dir / "kestrel-render3d", "info", FIXTURES / model], env).stdout)
    after = json.loads(run([bin_dir / "kestrel-render3d", "info", named], env).stdout)
    assert after["solids"] > before["solids"] + 5  # one solid per letter at least
    top_before, top_after = before["bounds"]["max"][axis], after["bounds"]["max"][axis]
    assert top_before < top_after < top_before + 0.1
    # The other extents are unchanged: the lettering stays on the body.
    for k in range(3):
        if k != axis:
            assert after["bounds"]["max"][k] == pytest.approx(before["bounds"]["max"][k], abs=1e-6)
    png = tmp_path / "named.png"
    # kestrel runs this script under a virtual display; it must not need one.
    xvfb = ["xvfb-run", "-a"] if shutil.which("xvfb-run") and letter == "z" else []
    res = run(xvfb + [PY, SCRIPTS / "render-iso.py", named, png, letter], env)
    assert res.returncode == 0, res.stderr
    assert Image.open(png).size == (800, 600)


@pytest.mark.parametrize("argv,message", [
    (["x", "M"], "must be y or z"),
    (["z", "M"], "empty STEP"),
])
def test_name_on_chip_refuses(bin_dir, env, tmp_path, argv, message):
    model = tmp_path / "m.step"
    model.write_bytes(b"" if message == "empty STEP" else (FIXTURES / "dimple-box.step").read_bytes())
    out = tmp_path / "out.step"
    res = run([PY, SCRIPTS / "occt-name-on-chip.py", model] + argv + [out], env)
    assert res.returncode != 0
    assert message in res.stderr and len(res.stderr.strip().splitlines()) == 1
    assert not out.exists()


def test_icon_and_outline(bin_dir, env, tmp_path):
    render_set(bin_dir, env, tmp_path, "dimple-box.step")
    icon = tmp_path / "icon.png"
    res = run([PY, SCRIPTS / "occt-iso.py", tmp_path / "M-3d-iso-yup.png", icon], env)
    assert res.returncode == 0, res.stderr
    img = Image.open(icon)
    assert img.size == (64, 64) and img.getchannel("A").getbbox() is not None

    for extra, name in (([], "M-3d-outline.png"), (["--suffix", "-named", "--name", "M", "--line2", "X1"],
                                                     "M-3d-outline-named.png")):
        res = run([PY, SCRIPTS / "occt-outline.py", FIXTURES / "dimple-box.step", tmp_path, "M", "z"] + extra, env)
        assert res.returncode == 0, res.stderr
        assert Image.open(tmp_path / name).size == (480, 360)
    plain = Image.open(tmp_path / "M-3d-outline.png").convert("L")
    named = Image.open(tmp_path / "M-3d-outline-named.png").convert("L")
    # The lettering darkens the middle of the body.
    box = (190, 140, 290, 220)
    assert ImageStat.Stat(named.crop(box)).mean[0] < ImageStat.Stat(plain.crop(box)).mean[0] - 10
