"""End to end: `kestrel validate` with the real quarry and arbiter on PATH
(no fakes), on a chip built from Debian's KiCad libraries and a datasheet PDF
written by the test."""

import json
import os
import subprocess
from pathlib import Path

import pytest

import kicad_lib as k
from pdfgen import write_pdf

HERE = Path(__file__).resolve().parent
BUILD = HERE.parents[2] / "build"
KESTREL = os.environ.get("KESTREL_BIN") or str(BUILD / "kestrel")
ARBITER = os.environ.get("ARBITER_BIN") or str(BUILD / "companions" / "bin" / "arbiter")
QUARRY = os.environ.get("QUARRY_BIN") or str(BUILD / "companions" / "bin" / "quarry")

MPN = "AP2112K-3.3"
DATASHEET = [[
    "AP2112                  600mA CMOS LDO REGULATOR WITH ENABLE",
    "",
    "Pin Descriptions",
    "  Pin Number    Pin Name     Function",
    "  1             VIN          Input voltage",
    "  2             GND          Ground",
    "  3             EN           Enable input",
    "  4             NC           No connection",
    "  5             VOUT         Regulated output voltage",
    "",
    "Ordering Information",
    "  AP2112K-3.3TRG1     SOT-23-5    3000/Tape & Reel",
    "Diodes Incorporated",
]]
EVERY_SOURCE = ["manufacturer", "snapmagic", "mouser", "digikey", "arrow", "cse_ul", "lcsc"]


def run_validate(tmp_path, library):
    env = {
        "PATH": os.pathsep.join(sorted({os.path.dirname(ARBITER), os.path.dirname(QUARRY)})) + ":/usr/bin:/bin",
        "HOME": str(tmp_path / "home"),
        "TMPDIR": str(tmp_path / "tmp"),
        "KESTREL_LIB": str(library),
        "LANG": "C.UTF-8",
    }
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return subprocess.run([KESTREL, "validate", MPN], capture_output=True, text=True, env=env, cwd=tmp_path,
                          timeout=120)



def chip(tmp_path, fp_edit=None):
    library = tmp_path / "library"
    d = library / MPN
    d.mkdir(parents=True)
    lib = k.SymbolLibrary(f"{k.SYMBOLS}/Regulator_Linear.kicad_sym")
    (d / f"{MPN}.kicad_sym").write_text(lib.library_text(MPN))
    fp = k.read_footprint(lib.footprint(MPN))
    (d / f"{MPN}.kicad_mod").write_text(fp_edit(fp) if fp_edit else fp)
    write_pdf(d / f"{MPN}.pdf", DATASHEET)
    # Every ladder source already tried, so no refetch is attempted.
    (d / "info.json").write_text(json.dumps({
        "mpn": MPN, "manufacturer": "Diodes Inc.", "package": "SOT-23-5",
        "fetched_via_chain": [{"source": s, "outcome": "empty", "at": 1, "note": None} for s in EVERY_SOURCE]}))
    return library, d


def test_matching_pair_is_golden(tmp_path):
    library, d = chip(tmp_path)
    p = run_validate(tmp_path, library)
    assert p.returncode == 0, p.stdout + p.stderr
    assert f"OK: {MPN} → GOLDEN (every source agrees)" in p.stdout.splitlines()
    status = json.loads((d / f"{MPN}-validation-status.json").read_text())
    assert status["arbiter_status"] == "golden"
    assert f"{MPN}-symbol.extracted.json" in status["sources_compared"]


def test_footprint_missing_a_pad_needs_a_human_naming_it(tmp_path):
    library, d = chip(tmp_path, fp_edit=lambda t: k.remove_numbered(t, "pad", "5"))
    p = run_validate(tmp_path, library)
    assert p.returncode == 1
    lines = p.stdout.splitlines()
    assert f"WARN: {MPN} → NEEDS_HUMAN" in lines
    # Every source was tried, so nothing could be refetched: the reason names the pins.
    assert ("    reason: 1 divergent axis hint(s) → refetch needed: ; "
            "human_review:pins without pad: 5; pads without pin: none; datasheet table has 5 pins") in lines
    assert "    last arbiter status: divergent" in lines
    status = json.loads((d / f"{MPN}-validation-status.json").read_text())
    assert status["arbiter_status"] == "divergent" and "pins without pad: 5" in status["summary"]
