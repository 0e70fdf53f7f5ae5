#!/usr/bin/env python3
"""Writes a generated library for the scan benchmarks.

Usage: gen_library.py ROOT CHIPS

Each chip folder holds about fifteen files: the CAD files, previews and a
datasheet (sparse files of realistic names and sizes) and the JSON
documents a scan reads (info.json, stock.json, provenance, validation status,
thumbs index, extraction result, thumb errors). Every fifth chip is incomplete
(no STEP model, no footprint) and every seventh has a corrupt info.json. The
output is the same for the same arguments. ROOT must not exist yet.
"""

import json
import os
import sys

PREFIXES = ["TPS", "LM", "STM32F", "ESP32-", "BME", "MAX", "NRF52", "XYZ", "AD7", "DRV"]


def dump(path, value):
    with open(path, "w") as f:
        json.dump(value, f, indent=2, sort_keys=True)


def blob(path, size):
    # Sparse: the scan only stats these, so their size is all that matters.
    with open(path, "wb") as f:
        f.truncate(size)


def chip(root, i):
    mpn = f"{PREFIXES[i % len(PREFIXES)]}{i:06d}X"
    d = os.path.join(root, mpn)
    os.mkdir(d)
    incomplete = i % 5 == 0
    corrupt = i % 7 == 0
    info = {
        "mpn": mpn, "manufacturer": "Maker", "package": "QFN-16", "family": "regulator",
        "description": "A part used to measure the inventory scan, with a description of ordinary length.",
        "step_source": "mfr", "datasheet_url": f"https://example.invalid/{mpn}.pdf",
        "source_of_record": {"symbol": "snapmagic", "footprint": "mfr"},
        "fusion_source": "not_available" if i % 3 == 0 else "snapmagic",
        "fetched_via_chain": [
            {"at": 1700000000 + i, "note": "auto-probe", "outcome": "attempted", "source": "manufacturer"},
            {"at": 1700000100 + i, "note": "manufacturer: OK", "outcome": "OK", "source": "manufacturer"},
        ],
    }
    if corrupt:
        text = json.dumps(info, indent=2)
        with open(os.path.join(d, "info.json"), "w") as f:
            f.write(text[: len(text) // 2])
    else:
        dump(os.path.join(d, "info.json"), info)
    dump(os.path.join(d, "stock.json"), {
        "mouser": {"stock": 1000 + i, "price_breaks": [{"qty": q, "price": 1.5 / q} for q in (1, 10, 100)],
                   "fetched_at": 1700000400, "url": f"https://example.invalid/stock/{mpn}"}})
    kinds = ["pdf", "kicad_sym"] + ([] if incomplete else ["step", "kicad_mod"])
    dump(os.path.join(d, f"{mpn}-file-provenance.json"), {
        f"{mpn}.{ext}": {"content_origin": "vendor", "discovery_source": "manufacturer",
                         "fetched_at": 1700000200, "url": f"https://example.invalid/{mpn}.{ext}"}
        for ext in kinds})
    dump(os.path.join(d, f"{mpn}-validation-status.json"),
         {"arbiter_status": "golden_with_variants" if i % 2 else "golden",
          "variants": [{"kind": "exposed_pad"}], "checked_at": 1700000300})
    dump(os.path.join(d, f"{mpn}-thumbs.json"),
         {"thumbnails": {"symbol": f"{mpn}-symbol.svg", "footprint": f"{mpn}-footprint.svg",
                         "threeD": {"inferredSourceUpAxis": "y" if i % 4 == 0 else "z",
                                    "file": f"{mpn}-3d-iso.png"}}})
    dump(os.path.join(d, f"{mpn}-extraction.result.json"),
         {"verdict": "ok", "outputs": {"footprint_svg": f"library/{mpn}/{mpn}-footprint.quarry.svg",
                                       "footprint_svg_source": "datasheet"}})
    if i % 3 == 0:
        dump(os.path.join(d, ".thumb-errors.json"), {"chip3d": "no STEP model"})
    blob(os.path.join(d, f"{mpn}.pdf"), 40960)
    blob(os.path.join(d, f"{mpn}.kicad_sym"), 2048)
    blob(os.path.join(d, f"{mpn}.snapmagic.kicad_sym"), 2048)
    if not incomplete:
        blob(os.path.join(d, f"{mpn}.step"), 20480)
        blob(os.path.join(d, f"{mpn}.kicad_mod"), 2048)
        blob(os.path.join(d, f"{mpn}.IntLib"), 4096)
        blob(os.path.join(d, f"{mpn}.lbr"), 4096)
        blob(os.path.join(d, f"{mpn}-3d-iso.png"), 1024)
    blob(os.path.join(d, f"{mpn}-symbol.svg"), 512)
    blob(os.path.join(d, f"{mpn}-footprint.svg"), 512)


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(root)
    for i in range(count):
        chip(root, i)


if __name__ == "__main__":
    main()
