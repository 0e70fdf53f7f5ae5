"""arbiter check on real symbol/footprint pairs from Debian's KiCad libraries,
and on copies of them edited the way converters get pinouts wrong."""

import json
import subprocess

import pytest

import kicad_lib as k

# (library, symbol): an op-amp in SOIC-8, LDOs in SOT-23-5 and SOT-223, a
# QFN with exposed pad, a BGA.
OPAMP = ("Amplifier_Operational", "AD8001AR")
LDO = ("Regulator_Linear", "AP2112K-3.3")
LDO_TAB = ("Regulator_Linear", "AMS1117-3.3")
QFN = ("MCU_Microchip_ATmega", "ATmega328P-M")
BGA = ("Audio", "TLV320AIC23BxQE")

_libraries = {}


def library(name):
    if name not in _libraries:
        _libraries[name] = k.SymbolLibrary(f"{k.SYMBOLS}/{name}.kicad_sym")
    return _libraries[name]


def make_chip(tmp_path, part, sym_edit=None, fp_edit=None, info=None):
    lib_name, name = part
    lib = library(lib_name)
    d = tmp_path / name
    d.mkdir()
    sym = lib.library_text(name)
    fp = k.read_footprint(lib.footprint(name))
    (d / f"{name}.kicad_sym").write_text(sym_edit(sym) if sym_edit else sym)
    (d / f"{name}.kicad_mod").write_text(fp_edit(fp) if fp_edit else fp)
    if info is not None:
        (d / "info.json").write_text(json.dumps(info))
    return d


def check(arbiter_bin, d, *extra):
    p = subprocess.run([arbiter_bin, "check", str(d), *extra], capture_output=True, text=True, timeout=60)
    r = json.loads((d / f"{d.name}-arbiter.result.json").read_text())
    return p, r


def axis(r, name):
    return next(a for a in r["axes"] if a["axis"] == name)


def hints(r, action):
    return [h for h in r["hints"] if h["action"] == action]


@pytest.mark.parametrize("part,status,kinds", [
    (OPAMP, "golden", []),
    (LDO, "golden", []),
    (LDO_TAB, "golden_with_variants", ["repeated_pad_number"]),  # the tab shares pin 2's number
    (QFN, "golden_with_variants", ["stacked_pins"]),            # hidden GND/VCC pins stacked
    (BGA, "golden", []),
])
def test_matching_pairs_agree(arbiter_bin, tmp_path, part, status, kinds):
    d = make_chip(tmp_path, part)
    p, r = check(arbiter_bin, d)
    assert (r["status"], r["exit_code"], p.returncode) == (status, 0, 0), r["summary"]
    assert [v["kind"] for v in r["variants"]] == kinds
    assert r["mpn"] == part[1]
    assert r["sources_compared"] == [f"{part[1]}.kicad_sym", f"{part[1]}.kicad_mod"]
    assert r["sources_missing"] == [f"{part[1]}-symbol.extracted.json"]
    assert p.stdout == f"arbiter: {part[1]} {status}: {r['summary']}\n"
    assert not hints(r, "refetch_library_source")


def test_exposed_pad_missing_from_the_symbol_is_a_variant(arbiter_bin, tmp_path):
    d = make_chip(tmp_path, QFN, sym_edit=lambda t: k.remove_numbered(t, "pin", "33"))
    _, r = check(arbiter_bin, d)
    assert r["status"] == "golden_with_variants"
    assert {v["kind"]: v["members"] for v in r["variants"]}["exposed_pad"] == ["33"]


@pytest.mark.parametrize("part,sym_edit,fp_edit,pins_without_pad,pads_without_pin,suspect", [
    # a footprint that lost a pad
    (OPAMP, None, lambda t: k.remove_numbered(t, "pad", "5"), ["5"], [], "kicad_mod"),
    # a pad renumbered to a number the symbol lacks
    (LDO, None, lambda t: k.renumber_pad(t, "3", "6"), ["3"], ["6"], "kicad_mod"),
    # a BGA ball moved to a row that does not exist
    (BGA, None, lambda t: k.renumber_pad(t, "B2", "K2"), ["B2"], ["K2"], "kicad_mod"),
    # a symbol that lost a pin
    (OPAMP, lambda t: k.remove_numbered(t, "pin", "8"), None, [], ["8"], "kicad_sym"),
], ids=["missing-pad", "renumbered-pad", "bga-ball", "missing-pin"])
def test_divergent_pairs_name_exactly_the_differing_pins(arbiter_bin, tmp_path, part, sym_edit, fp_edit,
                                                         pins_without_pad, pads_without_pin, suspect):
    d = make_chip(tmp_path, part, sym_edit, fp_edit,
                  info={"fetched_via_chain": [{"source": "manufacturer", "outcome": "OK", "at": 1},
                                              {"source": "snapmagic", "outcome": "attempted", "at": 2}]})
    p, r = check(arbiter_bin, d, "--json-only")
    assert (r["status"], r["exit_code"], p.returncode, p.stdout) == ("divergent", 3, 3, "")
    a = axis(r, "symbol_vs_footprint")
    assert (a["pins_without_pad"], a["pads_without_pin"]) == (pins_without_pad, pads_without_pin)
    [h] = hints(r, "refetch_library_source")
    assert h["format"] == suspect and h["suspect"] == f"{part[1]}.{suspect}"
    assert h["suggested_sources"] == ["snapmagic", "mouser", "digikey", "arrow", "cse_ul", "lcsc"]
    for n in pins_without_pad + pads_without_pin:
        assert n in h["notes"]


def extracted(d, pins):
    (d / f"{d.name}-symbol.extracted.json").write_text(json.dumps(
        {"schema_version": "1", "mpn": d.name, "pins": [{"number": n, "name": m} for n, m in pins]}))


LDO_TABLE = [("1", "VIN"), ("2", "GND"), ("3", "EN"), ("4", "NC"), ("5", "VOUT")]


@pytest.mark.parametrize("table,status,expect", [
    (LDO_TABLE, "golden", {}),
    # names written differently: only a variant
    ([("1", "IN"), ("2", "GND"), ("3", "~{EN}"), ("4", "N/C"), ("5", "VOUT")], "golden_with_variants",
     {"renamed": ["1", "4"]}),
    # the datasheet puts VIN and EN the other way round: a wrong pinout
    ([("1", "EN"), ("2", "GND"), ("3", "VIN"), ("4", "NC"), ("5", "VOUT")], "divergent", {"swapped": ["1", "3"]}),
    # the datasheet has a pin the symbol lacks
    (LDO_TABLE + [("6", "BYP")], "divergent", {"only_in_datasheet": ["6"]}),
], ids=["same", "renamed", "swapped", "extra-pin"])
def test_against_the_datasheet_table(arbiter_bin, tmp_path, table, status, expect):
    d = make_chip(tmp_path, LDO)
    extracted(d, table)
    _, r = check(arbiter_bin, d)
    assert r["status"] == status, r["summary"]
    a = axis(r, "symbol_vs_datasheet")
    for key, value in expect.items():
        assert a[key] == value
    assert f"{d.name}-symbol.extracted.json" in r["sources_compared"]
    if "swapped" in expect:
        [h] = hints(r, "refetch_library_source")
        assert h["format"] == "kicad_sym" and "1 is VIN in the symbol, EN in the datasheet" in h["notes"]
    if "only_in_datasheet" in expect:
        # Symbol and footprint agree, so the extraction is the suspect.
        assert [h["action"] for h in r["hints"]] == ["rerun_quarry_with_stronger_model", "human_review"]


def test_per_origin_copies_that_disagree_are_variants_naming_their_method(arbiter_bin, tmp_path):
    d = make_chip(tmp_path, OPAMP)
    name = OPAMP[1]
    fp = (d / f"{name}.kicad_mod").read_text()
    (d / f"{name}.snapmagic.kicad_mod").write_text(k.swap_pad_numbers(fp, "2", "3"))
    (d / f"{name}.manufacturer.kicad_mod").write_text(fp)
    sym = (d / f"{name}.kicad_sym").read_text()
    (d / f"{name}.cse_ul.kicad_sym").write_text(k.remove_numbered(sym, "pin", "1"))
    (d / f"{name}.lcsc.kicad_sym").write_text("(kicad_symbol_lib (version 20211014) (symbol")
    _, r = check(arbiter_bin, d)
    assert r["status"] == "golden_with_variants"
    got = {v["method"]: (v["format"], v["members"]) for v in r["variants"] if v["kind"] == "origin_copy_differs"}
    assert got == {"snapmagic": ("kicad_mod", ["2", "3"]), "cse_ul": ("kicad_sym", ["1"])}
    [failed] = hints(r, "source_parse_failed")
    assert failed["format"] == "kicad_sym" and failed["path"] == str(d / f"{name}.lcsc.kicad_sym")
    assert f"{name}.manufacturer.kicad_mod" in r["sources_compared"]


def test_stub_pin_names_ask_for_the_datasheet_symbol(arbiter_bin, tmp_path):
    d = make_chip(tmp_path, LDO, sym_edit=k.stub_pin_names)
    extracted(d, LDO_TABLE)  # names are not compared against stubs
    _, r = check(arbiter_bin, d)
    assert r["status"] == "golden"
    [h] = hints(r, "ul_symbol_has_stub_names")
    assert (h["source"], h["pin_count"]) == (f"{LDO[1]}.kicad_sym", 5)


def test_unparseable_main_file_is_fetched_again(arbiter_bin, tmp_path):
    d = make_chip(tmp_path, LDO, fp_edit=lambda t: t[: len(t) // 2])
    _, r = check(arbiter_bin, d)
    assert r["status"] == "divergent"
    [failed] = hints(r, "source_parse_failed")
    assert failed["format"] == "kicad_mod" and failed["error"]
    assert [h["format"] for h in hints(r, "refetch_library_source")] == ["kicad_mod"]


@pytest.mark.parametrize("remove,summary", [
    ("kicad_mod", "no footprint (AP2112K-3.3.kicad_mod)"),
    ("kicad_sym", "no symbol (AP2112K-3.3.kicad_sym)"),
])
def test_missing_file_is_unrecoverable(arbiter_bin, tmp_path, remove, summary):
    d = make_chip(tmp_path, LDO)
    (d / f"{d.name}.{remove}").unlink()
    p, r = check(arbiter_bin, d)
    assert (r["status"], p.returncode) == ("unrecoverable", 4)
    assert r["summary"].startswith(summary)
    assert f"{d.name}.{remove}" in r["sources_missing"]


def test_symlink_leading_out_of_the_folder_is_not_read(arbiter_bin, tmp_path):
    d = make_chip(tmp_path, LDO)
    outside = tmp_path / "elsewhere.kicad_mod"
    (d / f"{d.name}.kicad_mod").rename(outside)
    (d / f"{d.name}.kicad_mod").symlink_to(outside)
    _, r = check(arbiter_bin, d)
    [failed] = hints(r, "source_parse_failed")
    assert failed["error"] == "leads out of the chip folder"


def test_pins_the_datasheet_marks_unconnected_may_be_left_out_of_the_symbol(arbiter_bin, tmp_path):
    def drop_nc(t):
        return k.remove_numbered(k.remove_numbered(t, "pin", "1"), "pin", "5")

    d = make_chip(tmp_path, OPAMP, sym_edit=drop_nc)
    _, r = check(arbiter_bin, d)
    assert r["status"] == "divergent"  # without the datasheet nothing says the pads are unused
    extracted(d, [("1", "NC"), ("2", "\u2013IN"), ("3", "+IN"), ("4", "V\u2013"), ("5", "N/C"), ("6", "OUT"),
                  ("7", "V+"), ("8", "NC")])
    _, r = check(arbiter_bin, d)
    assert r["status"] == "golden_with_variants", r["summary"]
    kinds = {v["kind"]: v["members"] for v in r["variants"]}
    assert kinds["unconnected_pads_without_pin"] == ["1", "5"]
