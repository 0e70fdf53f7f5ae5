"""quarry extract against real pdftotext, on PDFs written by the tests."""

import hashlib
import json
import os
import subprocess

import pytest

from pdfgen import write_pdf

MPN = "OPA192IDR"

DATASHEET = [
    [
        "TEXAS INSTRUMENTS                                          OPA192",
        "OPAx192 36-V, Precision, Rail-to-Rail Input/Output Op Amp",
        "",
        "6 Pin Configuration and Functions",
        "                 D Package 8-Pin SOIC Top View",
        "",
        "                        Pin Functions",
        "        PIN",
        "                       I/O              DESCRIPTION",
        "   NAME        NO.",
        "   \u2013IN          2         I      Inverting input",
        "   +IN          3         I      Noninverting input",
        "   NC        1, 5, 8      \u2014      No internal connection",
        "   OUT          6         O      Output",
        "   V\u2013           4         \u2014      Negative (lowest) power supply",
        "   V+           7         \u2014      Positive (highest) power supply",
        "",
        "7 Electrical Characteristics",
    ],
    [
        "PACKAGE OPTION ADDENDUM",
        "  Orderable Device   Status   Package Type   Package Drawing   Pins   Package Qty",
        "  OPA192IDR          ACTIVE   SOIC           D                 8      2500",
        "www.ti.com                          Texas Instruments Incorporated",
    ],
]

OTHER_PART = [["TEXAS INSTRUMENTS", "LM2904 Dual Operational Amplifier", "Nothing about the chip."]]


def run(quarry_bin, *args):
    return subprocess.run([quarry_bin, "extract", *map(str, args)], capture_output=True, text=True, timeout=120)


def chip(tmp_path, mpn=MPN, info=None):
    d = tmp_path / "library" / mpn
    d.mkdir(parents=True)
    if info is not None:
        (d / "info.json").write_text(json.dumps(info))
    return d


def result(d, mpn=MPN):
    return json.loads((d / f"{mpn}-extraction.result.json").read_text())


def test_reads_pin_table_digest_and_metadata(quarry_bin, tmp_path):
    d = chip(tmp_path, info={"mpn": MPN, "manufacturer": "TI"})
    digest = write_pdf(d / f"{MPN}.pdf", DATASHEET)
    p = run(quarry_bin, d, "--force", "--json-only", "--model", "some-model")
    assert p.returncode == 0, p.stderr
    assert p.stdout == ""
    r = result(d)
    assert r["status"] == "ok" and r["exit_code"] == 0 and r["mpn"] == MPN
    assert r["datasheet_used"] == str(d / f"{MPN}.pdf")
    assert r["datasheet_sha256"] == digest
    assert r["manufacturer"] == "Texas Instruments"
    assert r["model"] == "some-model"
    hints = {h["key"]: h for h in r["hints"] if h["action"] == "update_upstream_metadata"}
    assert hints["manufacturer"]["extracted"] == "Texas Instruments" and hints["manufacturer"]["current"] == "TI"
    assert hints["package"]["extracted"] == "SOIC-8" and hints["package"]["current"] is None
    assert all(h["file"] == str(d / "info.json") for h in hints.values())
    table = json.loads((d / f"{MPN}-symbol.extracted.json").read_text())
    assert r["outputs"]["symbol_json"] == str(d / f"{MPN}-symbol.extracted.json")
    assert table["schema_version"] == "1" and table["mpn"] == MPN and table["package"] == "SOIC-8"
    got = {(p["number"], p["name"], p.get("type")) for p in table["pins"]}
    assert got == {("1", "NC", "no_connect"), ("2", "\u2013IN", "input"), ("3", "+IN", "input"),
                   ("4", "V\u2013", None), ("5", "NC", "no_connect"), ("6", "OUT", "output"),
                   ("7", "V+", None), ("8", "NC", "no_connect")}


def test_metadata_that_already_agrees_gets_no_hint_and_summary_line_is_printed(quarry_bin, tmp_path):
    d = chip(tmp_path, info={"manufacturer": "Texas Instruments", "package": "SOIC8"})
    write_pdf(d / f"{MPN}.pdf", DATASHEET)
    p = run(quarry_bin, d, "--force")
    assert p.stdout.startswith(f"quarry: {MPN} ok: ")
    assert result(d)["hints"] == []


def test_wrong_datasheet_asks_for_the_other_pdfs_in_the_folder(quarry_bin, tmp_path):
    d = chip(tmp_path)
    write_pdf(d / f"{MPN}.pdf", OTHER_PART)
    write_pdf(d / "zz-appnote.pdf", OTHER_PART)
    write_pdf(d / f"{MPN}-datasheet.pdf", DATASHEET)
    outside = tmp_path / "outside.pdf"
    write_pdf(outside, DATASHEET)
    os.symlink(outside, d / "link.pdf")  # leads out of the folder: never offered
    (d / f"{MPN}-symbol.extracted.json").write_text("{}")  # from an earlier run
    p = run(quarry_bin, d, "--force", "--json-only")
    assert p.returncode == 3
    r = result(d)
    assert r["status"] == "needs_better_pdf"
    assert r["summary"] == f"{MPN}.pdf names neither {MPN} nor its base part OPA192"
    assert r["hints"] == [{"action": "try_alternate_pdf", "reason": r["summary"],
                           "candidates": [str(d / f"{MPN}-datasheet.pdf"), str(d / "zz-appnote.pdf")]}]
    assert not (d / f"{MPN}-symbol.extracted.json").exists()
    # The candidate, read through --pdf, is accepted; the other PDFs are offered again.
    p = run(quarry_bin, d, "--force", "--json-only", "--pdf", d / f"{MPN}-datasheet.pdf")
    assert result(d)["status"] == "ok"
    assert result(d)["datasheet_used"] == str(d / f"{MPN}-datasheet.pdf")


def test_pdf_outside_the_folder_is_read_when_named(quarry_bin, tmp_path):
    d = chip(tmp_path)
    outside = tmp_path / "elsewhere.pdf"
    write_pdf(outside, DATASHEET)
    run(quarry_bin, d, "--force", "--json-only", "--pdf", outside)
    assert result(d)["status"] == "ok" and result(d)["datasheet_used"] == str(outside)


def write_damaged(path):
    path.write_bytes(b"%PDF-1.4\n1 0 obj << /Type /Catalog >>\ngarbage\n")


def write_encrypted(path):
    write_pdf(path, DATASHEET, encrypt=True)


def write_huge(path):
    with open(path, "wb") as f:
        f.write(b"%PDF-1.4\n")
        f.truncate(200 * 1024 * 1024)  # sparse: costs no disk


def write_html(path):
    path.write_text("<!DOCTYPE html><html>Access denied</html>")


def write_image_only(path):
    write_pdf(path, [[]])


@pytest.mark.parametrize("make,reason", [
    (None, "does not exist"),
    (write_encrypted, "is encrypted (it needs a password)"),
    (write_damaged, "is damaged"),
    (write_huge, "is 200 MB, more than the 100 MB a datasheet may have"),
    (write_html, "is not a PDF (it starts like an HTML page)"),
    (write_image_only, "has no text layer"),
])
def test_unreadable_pdf(quarry_bin, tmp_path, make, reason):
    d = chip(tmp_path)
    pdf = d / f"{MPN}.pdf"
    if make:
        make(pdf)
    p = run(quarry_bin, d, "--force", "--json-only")
    r = result(d)
    assert (p.returncode, r["status"], r["exit_code"]) == (4, "unrecoverable", 4)
    assert r["summary"].startswith(f"{MPN}.pdf {reason}"), r["summary"]
    assert r["datasheet_used"] == str(pdf)
    # With another PDF beside it, that one is offered instead of giving up.
    write_pdf(d / "other.pdf", DATASHEET)
    run(quarry_bin, d, "--force", "--json-only")
    r = result(d)
    assert r["status"] == "needs_better_pdf"
    assert r["hints"][0]["candidates"] == [str(d / "other.pdf")]


def test_datasheet_link_leading_out_of_the_folder_is_not_read(quarry_bin, tmp_path):
    d = chip(tmp_path)
    outside = tmp_path / "secret.pdf"
    write_pdf(outside, DATASHEET)
    os.symlink(outside, d / f"{MPN}.pdf")
    run(quarry_bin, d, "--force", "--json-only")
    r = result(d)
    assert r["status"] == "unrecoverable"
    assert r["summary"].startswith(f"{MPN}.pdf leads out of the chip folder")
    assert "datasheet_sha256" not in r


def test_earlier_result_is_kept_without_force(quarry_bin, tmp_path):
    d = chip(tmp_path)
    (d / f"{MPN}-extraction.result.json").write_text('{"kept": true}')
    p = run(quarry_bin, d, "--json-only")
    assert p.returncode == 0 and "pass --force" in p.stdout
    assert result(d) == {"kept": True}


@pytest.mark.parametrize("name", ["..", "."])
def test_folder_without_a_usable_name_is_refused(quarry_bin, tmp_path, name):
    p = subprocess.run([quarry_bin, "extract", name, "--force", "--json-only"], cwd=tmp_path,
                       capture_output=True, text=True)
    assert p.returncode == 2 and "no usable name" in p.stderr
    assert list(tmp_path.iterdir()) == []
