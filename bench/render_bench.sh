#!/usr/bin/env bash
# Symbol and footprint preview benchmark (a measurement, not a test).
#
# Picks PARTS real parts from Debian's KiCad libraries: each part is one
# symbol, cut out of its library into a file of its own as a chip folder holds
# it, paired with one footprint file; both are spread evenly over the
# libraries. Times `velm-symbol render` plus `velm-footprint render` per part
# (process start included, one core, warm cache) and prints the median and the
# worst time per part, and the worst part.
#
# Usage: bench/render_bench.sh [build/companions/bin]
#   PARTS  number of parts (default 200)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/companions/bin}
PARTS=${PARTS:-200}
for program in velm-symbol velm-footprint; do
    if [[ ! -x $BIN/$program ]]; then
        echo "$program not found in $BIN (build it, or pass the folder as the first argument)" >&2
        exit 2
    fi
done
if [[ ! -d /usr/share/kicad/symbols || ! -d /usr/share/kicad/footprints ]]; then
    echo "the KiCad libraries are not installed (kicad-symbols, kicad-footprints)" >&2
    exit 2
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

BIN=$BIN PARTS=$PARTS WORK=$WORK /usr/bin/python3 - <<'PY'
import os, re, statistics, subprocess, time
from pathlib import Path

bin_dir, parts, work = Path(os.environ["BIN"]), int(os.environ["PARTS"]), Path(os.environ["WORK"])
symbols_dir, footprints_dir = Path("/usr/share/kicad/symbols"), Path("/usr/share/kicad/footprints")

# Every top-level symbol without a parent, as (library header, symbol text).
candidates = []
for lib in sorted(symbols_dir.glob("*.kicad_sym")):
    text = lib.read_text()
    header = text.split("\n", 1)[0]
    blocks = re.split(r"\n(?=  \(symbol \")", text)
    for block in blocks[1:]:
        if "(extends " in block.split("\n", 1)[0]:
            continue
        body = block.rstrip()
        if block is blocks[-1]:
            body = body[: body.rfind(")")].rstrip()  # drop the library's closing parenthesis
        name = re.match(r'  \(symbol "([^"]+)"', block).group(1)
        candidates.append((name, header + "\n" + body + "\n)\n"))
footprints = sorted(footprints_dir.glob("*.pretty/*.kicad_mod"))

step_s = max(1, len(candidates) // parts)
step_f = max(1, len(footprints) // parts)
times = []
for i in range(parts):
    name, text = candidates[(i * step_s) % len(candidates)]
    fp = footprints[(i * step_f) % len(footprints)]
    sym = work / f"part{i}.kicad_sym"
    sym.write_text(text)
    start = time.perf_counter()
    a = subprocess.run([bin_dir / "velm-symbol", "render", "--file", sym, "--out", work / "s.svg"],
                       capture_output=True)
    b = subprocess.run([bin_dir / "velm-footprint", "render", "--file", fp, "--out", work / "f.svg"],
                       capture_output=True)
    elapsed = time.perf_counter() - start
    if a.returncode or b.returncode:
        print(f"FAILED {name} / {fp.name}: {(a.stderr or b.stderr).decode().strip()}")
    times.append((elapsed, f"{name} + {fp.stem}"))

values = [t for t, _ in times]
worst = max(times)
print(f"parts: {len(times)} (symbol + footprint preview each)")
print(f"median per part: {statistics.median(values) * 1000:.1f} ms")
print(f"worst per part:  {worst[0] * 1000:.1f} ms ({worst[1]})")
PY
