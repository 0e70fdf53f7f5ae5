#!/usr/bin/env bash
# Import benchmark (a measurement, not a test).
#
# Builds a 50-file vendor bundle as a zip (datasheet and other PDFs, STEP
# models, one of them compressed, a VRML model, KiCad symbol and footprint
# density variants, EAGLE and Altium libraries, and the readme, spreadsheets,
# images and other files vendors add), then times, warm cache:
#   baseline  `unzip -q` of the bundle plus `cp` of the files of kinds the
#             library keeps into a chip folder, then removal of the unpack folder;
#   import    `kestrel import bundle.zip --no-validate` into a fresh library:
#             unpack, content checks with end markers and balanced
#             S-expressions, one copy per stored name, the fetch log with a
#             sha256 per file, cleanup.
# Prints each figure (best of RUNS, wall and CPU time) and the ratios to the
# baseline; the goal for the import is at most 1.3x.
#
# Usage: bench/import_bench.sh [path/to/kestrel]
#   KESTREL_BIN  the binary (default: build/kestrel beside this folder)
#   RUNS         timed runs per measurement, best kept (default 15)
#   SCALE        multiplies the size of the big files (default 1: about 12 MB in all)
#   KEEP=1       keep the bundle and print where it is
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
KESTREL=${1:-${KESTREL_BIN:-$HERE/../build/kestrel}}
RUNS=${RUNS:-15}
SCALE=${SCALE:-1}

if [[ ! -x $KESTREL ]]; then
    echo "kestrel binary not found at $KESTREL (pass it as the first argument or set KESTREL_BIN)" >&2
    exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-bench.XXXXXX")
BUNDLE=$WORK/TPS62840YBGR-bundle.zip
cleanup() {
    if [[ ${KEEP:-0} == 1 ]]; then
        echo "bundle kept in $BUNDLE"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

# --- bundle -------------------------------------------------------------------
make_bundle() {
    /usr/bin/python3 - "$BUNDLE" "$SCALE" <<'PY'
import gzip, os, random, sys, zipfile
path, scale = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
mpn = "TPS62840YBGR"

def noise(size):
    # Compressible like real files: words and numbers, not random bytes.
    words = [b"0.125", b"LINE", b"(xy 1.27 -2.54)", b"obj", b"stream", b"#12=CARTESIAN_POINT", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])

def pdf(size):
    return b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + noise(size) + b"\ntrailer\n<<>>\n%%EOF\n"

def step(size):
    return b"ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + noise(size) + b"\nENDSEC;\nEND-ISO-10303-21;\n"

def footprint(name, pads):
    body = "".join(f'  (pad "{i}" smd rect (at {i * 0.5:.2f} 0) (size 0.3 0.8) (layers "F.Cu" "F.Paste" "F.Mask"))\n'
                   for i in range(1, pads + 1))
    return f'(footprint "{name}" (version 20221018) (generator pcbnew)\n  (layer "F.Cu")\n{body})\n'.encode()

def symbol(pins):
    body = "".join(f'      (pin passive line (at -7.62 {i * 2.54:.2f} 0) (length 2.54) (name "P{i}") (number "{i}"))\n'
                   for i in range(pins))
    return (f'(kicad_symbol_lib (version 20220914) (generator kicad_symbol_editor)\n  (symbol "{mpn}"\n'
            f'    (symbol "{mpn}_1_1"\n{body}    )\n  )\n)\n').encode()

compound = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + noise(200_000 * scale)
files = [
    (f"{mpn}/Datasheet/{mpn}_datasheet.pdf", pdf(3_000_000 * scale)),
    (f"{mpn}/Datasheet/application_note.pdf", pdf(1_200_000 * scale)),
    (f"{mpn}/Datasheet/assembly_instructions.pdf", pdf(260_000 * scale)),
    (f"{mpn}/3D/{mpn}.step", step(2_500_000 * scale)),
    (f"{mpn}/3D/{mpn}_alt.stpZ", gzip.compress(step(1_500_000 * scale))),
    (f"{mpn}/3D/{mpn}.wrl", b"#VRML V2.0 utf8\n" + noise(800_000 * scale)),
    (f"{mpn}/KiCad/{mpn}.kicad_sym", symbol(400)),
    (f"{mpn}/EAGLE/{mpn}.lbr", b'<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE eagle SYSTEM "eagle.dtd">\n'
                              b'<eagle version="9.6.2">' + noise(150_000) + b"</eagle>\n"),
    (f"{mpn}/Altium/{mpn}.SchLib", compound),
    (f"{mpn}/Altium/{mpn}.PcbLib", compound),
    (f"{mpn}/Altium/{mpn}.IntLib", compound),
    (f"{mpn}/Altium/{mpn}.LibPkg", b"[Design]\r\nVersion=1.0\r\n" + noise(4_000)),
]
for density in ("L", "N", "M"):
    files.append((f"{mpn}/KiCad/{mpn}.pretty/YBG0006-{density}.kicad_mod", footprint(f"YBG0006-{density}", 300)))
others = ["readme.txt", "license.txt", "revision_history.csv", "pinout.csv", "package_drawing.png",
          "land_pattern.png", "symbol.png", "footprint.png", "bom.xlsx", "ibis/model.ibs", "spice/model.lib",
          "spice/model.cir", "design_files/schematic.pdf.url", "design_files/gerbers.gbr", "design_files/drill.drl",
          "orcad/part.olb", "orcad/footprint.dra", "pads/part.asc", "pads/decal.d", "allegro/pad.pad",
          "cadence/part.psm", "ultra_librarian/part.bxl", "ultra_librarian/export.xml", "index.html",
          "style.css", "logo.svg", "notes.md", "checksums.sha256", "manifest.json", "eula.rtf",
          "diptrace/part.asc", "proteus/part.pdsprj", "cr8000/part.ldf", "altium/readme.txt",
          "kicad/readme.txt"]
for name in others:
    files.append((f"{mpn}/extras/{name}", noise(rng.randint(2_000, 120_000))))
files = files[:50]
assert len(files) == 50, len(files)
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in files:
        z.writestr(name, data)
PY
}

# --- measurements -------------------------------------------------------------
KEPT_KINDS=(-iname '*.pdf' -o -iname '*.step' -o -iname '*.stp' -o -iname '*.stpz' -o -iname '*.wrl'
            -o -iname '*.kicad_sym' -o -iname '*.kicad_mod' -o -iname '*.lbr' -o -iname '*.schlib'
            -o -iname '*.pcblib' -o -iname '*.intlib' -o -iname '*.libpkg')

bench_baseline() {
    local unpack=$WORK/unpack dest=$WORK/copied
    rm -rf "$dest" && mkdir -p "$dest"
    unzip -q -o "$BUNDLE" -d "$unpack"
    find "$unpack" -type f \( "${KEPT_KINDS[@]}" \) -exec cp -t "$dest" {} +
    rm -rf "$unpack"
}

bench_import() {
    rm -rf "$WORK/library"
    KESTREL_LIB=$WORK/library TMPDIR=$WORK "$KESTREL" import "$BUNDLE" --no-validate >/dev/null
}

# Best wall time and best CPU time (user + system, children included) of RUNS
# runs of `bench_$1`, in seconds, after one warm-up run. On a busy machine the
# CPU time is the steadier figure.
best_times() {
    local fn=bench_$1 best_wall="" best_cpu="" out wall cpu
    "$fn"
    for ((run = 0; run < RUNS; run++)); do
        out=$( { TIMEFORMAT='%R %U %S'; time "$fn" >/dev/null 2>&1; } 2>&1 )
        wall=$(awk '{ printf "%.4f", $1 }' <<<"$out")
        cpu=$(awk '{ printf "%.4f", $2 + $3 }' <<<"$out")
        if [[ -z $best_wall ]] || awk -v e="$wall" -v b="$best_wall" 'BEGIN { exit !(e < b) }'; then
            best_wall=$wall
        fi
        if [[ -z $best_cpu ]] || awk -v e="$cpu" -v b="$best_cpu" 'BEGIN { exit !(e < b) }'; then
            best_cpu=$cpu
        fi
    done
    echo "$best_wall $best_cpu"
}

# --- run ----------------------------------------------------------------------
make_bundle
unpacked=$(unzip -l "$BUNDLE" | tail -1 | awk '{ print $1 }')
echo "bundle: 50 files, $(stat -c %s "$BUNDLE") bytes zipped, $unpacked bytes unpacked"

read -r base_wall base_cpu <<<"$(best_times baseline)"
read -r imp_wall imp_cpu <<<"$(best_times import)"
printf '%-10s wall %7.3f s   cpu %7.3f s\n' baseline "$base_wall" "$base_cpu"
printf '%-10s wall %7.3f s   cpu %7.3f s\n' import "$imp_wall" "$imp_cpu"
awk -v w="$imp_wall" -v bw="$base_wall" -v c="$imp_cpu" -v bc="$base_cpu" \
    'BEGIN { printf "import/baseline: wall %.2fx, cpu %.2fx (goal: at most 1.30x)\n", w / bw, c / bc }'
