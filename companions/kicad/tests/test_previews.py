"""Black-box tests of velm-symbol and velm-footprint on real KiCad library
files (Debian's kicad-symbols and kicad-footprints), small hand-written
fixtures and hostile input.

The expected pin and pad numbers come from a small independent reading of the
library files here, not from the program under test."""

import json
import os
import re
import subprocess
from pathlib import Path

import pytest

SYMBOL = os.environ.get("VELM_SYMBOL", "velm-symbol")
FOOTPRINT = os.environ.get("VELM_FOOTPRINT", "velm-footprint")
FIXTURES = Path(__file__).parent / "fixtures"
SYMBOLS = Path("/usr/share/kicad/symbols")
FOOTPRINTS = Path("/usr/share/kicad/footprints")
needs_library = pytest.mark.skipif(not SYMBOLS.is_dir() or not FOOTPRINTS.is_dir(),
                                   reason="KiCad libraries are not installed")


def run(*argv):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=120)


# --- an independent reading of the files -----------------------------------

TOKEN = re.compile(r'\s*(?:(\()|(\))|"((?:[^"\\]|\\.)*)"|([^\s()"]+))', re.S)


def parse(text):
    stack = [[]]
    for m in TOKEN.finditer(text):
        if m.group(1):
            stack.append([])
        elif m.group(2):
            done = stack.pop()
            stack[-1].append(done)
        elif m.group(3) is not None:
            stack[-1].append(re.sub(r"\\(.)", r"\1", m.group(3)))
        elif m.group(4):
            stack[-1].append(m.group(4))
    return stack[0][0]


def children(node, head):
    return [c for c in node if isinstance(c, list) and c and c[0] == head]


def hidden(node):
    return "hide" in node or any(c[1:] == ["yes"] for c in children(node, "hide"))


def visible_pin_numbers(lib_path, name):
    lib = parse(lib_path.read_text())
    symbols = {s[1]: s for s in children(lib, "symbol")}
    symbol = symbols[name]
    while children(symbol, "extends"):
        symbol = symbols[children(symbol, "extends")[0][1]]
    numbers = set()
    for sub in children(symbol, "symbol"):
        style = int(sub[1].rsplit("_", 1)[1])
        for pin in children(sub, "pin"):
            if style in (0, 1) and not hidden(pin):
                numbers.add(children(pin, "number")[0][1])
    return numbers


def pad_numbers(fp_path):
    fp = parse(fp_path.read_text())
    return {p[1] for p in children(fp, "pad") if p[1] != ""}


def svg_texts(svg, css_class):
    found = re.findall(r'<text [^>]*class="%s"[^>]*>(.*?)</text>' % css_class, svg)
    return [re.sub(r"<[^>]+>", "", t) for t in found]


# --- real library files ----------------------------------------------------

REAL_SYMBOLS = [
    # (library, symbol, units drawn)
    ("Amplifier_Operational", "LM358", 3),        # op-amp: two amplifiers and a power unit
    ("Amplifier_Operational", "OPA188xxDBV", 1),  # extends another symbol
    ("74xx", "74LS00", 5),                        # four gates and a power unit
    ("MCU_ST_STM32F1", "STM32F103C8Tx", 1),      # many pins on four sides
    ("Connector_Generic", "Conn_02x05_Odd_Even", 1),  # pin names hidden
    ("power", "GND", 1),                          # power symbol, its pin hidden
]


@needs_library
@pytest.mark.parametrize("library,name,units", REAL_SYMBOLS)
def test_real_symbols_show_every_visible_pin_number(tmp_path, library, name, units):
    lib_path = SYMBOLS / f"{library}.kicad_sym"
    out = tmp_path / "s.svg"
    result = run(SYMBOL, "render", "--file", str(lib_path), "--symbol", name, "--out", str(out))
    assert result.returncode == 0, result.stderr
    svg = out.read_text()
    assert set(svg_texts(svg, "pin-number")) == visible_pin_numbers(lib_path, name)
    assert svg.count('class="unit"') == units
    if "1" in visible_pin_numbers(lib_path, name):
        assert svg.count('data-pin-one="1"') == 1


REAL_FOOTPRINTS = [
    "Package_DFN_QFN.pretty/QFN-16-1EP_3x3mm_P0.5mm_EP1.7x1.7mm",        # exposed pad
    "Package_BGA.pretty/BGA-100_11.0x11.0mm_Layout10x10_P1.0mm_Ball0.5mm_Pad0.4mm_NSMD",
    "Connector_PinHeader_2.54mm.pretty/PinHeader_2x05_P2.54mm_Vertical",  # through-hole
    "Package_SO.pretty/TSOP-I-32_16.4x8mm_P0.5mm",                         # the older (module form
    "Package_SO.pretty/Vishay_PowerPAK_1212-8_Dual",                       # custom pads
    "MountingHole.pretty/MountingHole_3.2mm_M3",                           # a hole without a number
]


@needs_library
@pytest.mark.parametrize("name", REAL_FOOTPRINTS)
def test_real_footprints_show_every_pad_number(tmp_path, name):
    fp_path = FOOTPRINTS / f"{name}.kicad_mod"
    out = tmp_path / "f.svg"
    result = run(FOOTPRINT, "render", "--file", str(fp_path), "--out", str(out))
    assert result.returncode == 0, result.stderr
    svg = out.read_text()
    expected = pad_numbers(fp_path)
    assert set(svg_texts(svg, "pad-number")) == expected
    assert 'class="scale-bar"' in svg
    assert svg.count('class="pin-one"') == (1 if {"1", "A1"} & expected else 0)


@needs_library
def test_a_library_draws_the_symbol_named_like_the_file_else_the_first(tmp_path):
    lib = SYMBOLS / "power.kicad_sym"
    named = tmp_path / "GND.kicad_sym"
    named.write_text(lib.read_text())
    out = tmp_path / "o.svg"
    assert run(SYMBOL, "render", "--file", str(named), "--out", str(out)).returncode == 0
    assert svg_texts(out.read_text(), "title") == ["GND"]
    first = children(parse(lib.read_text()), "symbol")[0][1]
    assert run(SYMBOL, "render", "--file", str(lib), "--out", str(out)).returncode == 0
    assert svg_texts(out.read_text(), "title") == [first]


# --- hand-written fixtures ---------------------------------------------------

def test_one_unit_on_request_and_hidden_pins_listed(tmp_path):
    out = tmp_path / "o.svg"
    result = run(SYMBOL, "render", "--file", str(FIXTURES / "edge_cases.kicad_sym"), "--unit", "2",
                 "--out", str(out))
    assert result.returncode == 0, result.stderr
    svg = out.read_text()
    assert svg.count('class="unit"') == 1
    assert sorted(svg_texts(svg, "pin-number")) == ["4", "5"]
    # Unit 1 draws pins 1 and 2; pin 3 is hidden and only listed.
    assert run(SYMBOL, "render", "--file", str(FIXTURES / "edge_cases.kicad_sym"), "--unit", "1",
               "--out", str(out)).returncode == 0
    svg = out.read_text()
    assert sorted(svg_texts(svg, "pin-number")) == ["1", "2"]
    assert svg_texts(svg, "hidden-pins") == ["hidden pins: 3 GND"]
    assert 'IN\\&quot;A' in svg  # escaped quote kept and made safe for XML


def test_names_and_numbers_hidden_by_the_symbol_stay_hidden(tmp_path):
    out = tmp_path / "o.svg"
    assert run(SYMBOL, "render", "--file", str(FIXTURES / "edge_cases.kicad_sym"), "--symbol", "GND",
               "--out", str(out)).returncode == 0
    svg = out.read_text()
    assert svg_texts(svg, "pin-number") == [] and svg_texts(svg, "pin-name") == []
    assert svg_texts(svg, "value") == ["GND"]


def test_every_pad_shape_of_the_fixtures_draws(tmp_path):
    for name, numbers in [("edge_cases.kicad_mod", {"1", "2", "3", "4", "5", "6"}),
                          ("old_module.kicad_mod", {"1", "2"})]:
        out = tmp_path / "o.svg"
        result = run(FOOTPRINT, "render", "--file", str(FIXTURES / name), "--out", str(out))
        assert result.returncode == 0, result.stderr
        svg = out.read_text()
        assert set(svg_texts(svg, "pad-number")) == numbers
        assert svg.count('class="hole"') == (3 if name == "edge_cases.kicad_mod" else 2)


# --- descriptions from the extractor -----------------------------------------

def test_render_quarry_symbol_places_pins_by_type_and_side(tmp_path):
    desc = {"schema_version": "1", "mpn": "OPA192IDR", "pins": [
        {"number": "1", "name": "NC", "type": "no_connect"},
        {"number": "2", "name": "-IN", "type": "input"},
        {"number": "3", "name": "+IN", "type": "input"},
        {"number": "4", "name": "V-", "type": "power_in", "side": "bottom"},
        {"number": "6", "name": "OUT", "type": "output"},
        {"number": "7", "name": "V+", "type": "power_in", "side": "top"},
        {"number": "8", "name": "~{SHDN}"},
    ]}
    src = tmp_path / "X-symbol.extracted.json"
    src.write_text(json.dumps(desc))
    out = tmp_path / "o.svg"
    result = run(SYMBOL, "render-quarry", "--file", str(src), "--out", str(out))
    assert result.returncode == 0, result.stderr
    svg = out.read_text()
    assert sorted(svg_texts(svg, "pin-number")) == ["1", "2", "3", "4", "6", "7", "8"]
    assert 'text-decoration="overline">SHDN<' in svg
    assert svg.count('data-pin-one="1"') == 1
    # Inputs sit left of the body (names start there), the output right of it.
    anchors = dict(re.findall(r'text-anchor="(\w+)"[^>]*class="pin-name"[^>]*>([^<]+)<', svg))
    assert anchors.get("start") is not None
    names = {name: anchor for anchor, name in
             re.findall(r'text-anchor="(\w+)"[^>]*class="pin-name"[^>]*>([^<]*)<', svg)}
    assert names["-IN"] == "start" and names["+IN"] == "start"
    assert names["OUT"] == "end"


def test_render_quarry_footprint_draws_every_pad(tmp_path):
    desc = {"schema_version": "1", "mpn": "X", "package": "SOIC-8", "units": "mm", "pads": [
        {"number": str(n), "shape": "roundrect" if n > 1 else "rect", "x": -2.475 if n <= 4 else 2.475,
         "y": -1.905 + 1.27 * ((n - 1) % 4), "width": 1.95, "height": 0.6} for n in range(1, 9)]}
    desc["pads"].append({"number": "EP", "shape": "circle", "x": 0, "y": 0, "width": 1, "height": 1})
    src = tmp_path / "X-footprint.extracted.json"
    src.write_text(json.dumps(desc))
    out = tmp_path / "o.svg"
    result = run(FOOTPRINT, "render-quarry", "--file", str(src), "--out", str(out))
    assert result.returncode == 0, result.stderr
    svg = out.read_text()
    assert set(svg_texts(svg, "pad-number")) == {str(n) for n in range(1, 9)} | {"EP"}
    assert svg.count('class="pin-one"') == 1
    assert svg_texts(svg, "title") == ["SOIC-8 (from the datasheet)"]


BAD_DESCRIPTIONS = [
    # (program, document, part of the error)
    (SYMBOL, "not json", "not valid JSON"),
    (SYMBOL, "[]", "not a JSON object"),
    (SYMBOL, '{"schema_version": "2", "pins": []}', "unsupported schema_version"),
    (SYMBOL, '{"schema_version": "1"}', '"pins" is missing'),
    (SYMBOL, '{"pins": [{"name": "A"}]}', 'pin 1: "number" is missing'),
    (SYMBOL, '{"pins": [{"number": "1", "type": "analog"}]}', 'pin 1: unknown type "analog"'),
    (SYMBOL, '{"pins": [{"number": "1", "side": "inside"}]}', 'pin 1: unknown side "inside"'),
    (FOOTPRINT, '{"pads": [{"number": "1", "shape": "rect", "x": 0, "y": 0, "width": -1, "height": 1}]}',
     "pad 1: width and height must be positive"),
    (FOOTPRINT, '{"pads": [{"number": "1", "shape": "star", "x": 0, "y": 0, "width": 1, "height": 1}]}',
     'pad 1: "shape" is missing'),
    (FOOTPRINT, '{"pads": [{"number": "1", "shape": "rect", "x": "0", "y": 0, "width": 1, "height": 1}]}',
     'pad 1: "x" is missing or not a number'),
    (FOOTPRINT, '{"units": "mil", "pads": []}', "unsupported units"),
]


@pytest.mark.parametrize("program,document,message", BAD_DESCRIPTIONS)
def test_render_quarry_refuses_bad_descriptions(tmp_path, program, document, message):
    src = tmp_path / "bad.json"
    src.write_text(document)
    out = tmp_path / "o.svg"
    result = run(program, "render-quarry", "--file", str(src), "--out", str(out))
    assert result.returncode == 1
    assert message in result.stderr
    assert result.stderr.count("\n") == 1
    assert not out.exists()


# --- bad input -----------------------------------------------------------------

def write_bad(path, kind):
    if kind == "truncated":
        path.write_text((FIXTURES / "edge_cases.kicad_sym").read_text()[:900])
    elif kind == "unbalanced":
        path.write_text("(kicad_symbol_lib (version 20211014)))\n")
    elif kind == "binary":
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4)
    elif kind == "html":
        path.write_text("<!DOCTYPE html><html><body>Access denied</body></html>")
    elif kind == "huge":
        with open(path, "wb") as f:
            f.write(b"(kicad_symbol_lib (version 20211014)")
            f.truncate(50 * 1024 * 1024)
    elif kind == "deep":
        path.write_text("(kicad_symbol_lib " + "(a " * 200000)
    elif kind == "legacy":
        path.write_text("EESchema-LIBRARY Version 2.4\n#encoding utf-8\nDEF X U 0 40 Y Y 1 F N\nENDDEF\n")
    elif kind == "old version":
        path.write_text("(kicad_symbol_lib (version 20191123) (generator eeschema))\n")
    elif kind == "empty":
        path.write_text("")
    elif kind == "folder":
        path.mkdir()


BAD_FILES = [
    # (kind, part of the error)
    ("truncated", "is not closed"),
    ("unbalanced", "')' without a matching '('"),
    ("binary", "binary data"),
    ("html", "expected '('"),
    ("huge", "larger than the limit"),
    ("deep", "nested deeper than"),
    ("legacy", "legacy"),
    ("old version", "older than the KiCad 6 format"),
    ("empty", "empty input"),
    ("folder", "not a regular file"),
    ("missing", "No such file or directory"),
]


@pytest.mark.parametrize("program", [SYMBOL, FOOTPRINT])
@pytest.mark.parametrize("kind,message", BAD_FILES)
def test_bad_files_fail_with_one_line_and_leave_the_output_alone(tmp_path, program, kind, message):
    src = tmp_path / ("bad.kicad_sym" if program == SYMBOL else "bad.kicad_mod")
    write_bad(src, kind)
    if program == FOOTPRINT and kind in ("legacy", "old version", "unbalanced", "truncated"):
        # The footprint reader sees another document kind or the same syntax fault.
        message = {"legacy": "expected '('", "old version": "not a KiCad footprint"}.get(kind, message)
    out = tmp_path / "o.svg"
    out.write_text("previous drawing")
    result = run(program, "render", "--file", str(src), "--out", str(out))
    assert result.returncode == 1
    assert message in result.stderr, result.stderr
    assert result.stderr.count("\n") == 1
    assert out.read_text() == "previous drawing"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["o.svg"] + ([src.name] if kind != "missing" else []))


def test_usage_errors_and_unwritable_output(tmp_path):
    fixture = str(FIXTURES / "edge_cases.kicad_sym")
    cases = [
        ([SYMBOL, "render", "--file", fixture], "--out is required"),
        ([SYMBOL, "render", "--file", fixture, "--out", str(tmp_path / "o.svg"), "--unit", "7"],
         "has no unit 7"),
        ([SYMBOL, "render", "--file", fixture, "--out", str(tmp_path / "o.svg"), "--symbol", "ORPHAN"],
         "extends MISSING, which is not in the library"),
        ([SYMBOL, "render", "--file", fixture, "--out", str(tmp_path / "no" / "o.svg")], "No such file"),
        ([FOOTPRINT, "draw"], "velm-footprint: "),
    ]
    for argv, message in cases:
        result = run(*argv)
        assert result.returncode != 0, argv
        assert message in result.stderr, (argv, result.stderr)
        assert result.stderr.count("\n") == 1, result.stderr
    assert not (tmp_path / "o.svg").exists()
