#!/usr/bin/env bash
# Checker benchmark (a measurement, not a test).
#
# Builds PAIRS chip folders from Debian's kicad-symbols and kicad-footprints:
# each symbol that names a footprint in its Footprint property (and whose
# footprint file exists) becomes library/<symbol>/ holding the symbol (with the
# symbols it extends) and that footprint. Then runs `arbiter check` once per
# chip, timing each run from process start to exit, and prints the median and
# worst time per chip and how the verdicts fell. Goal: under 20 ms a chip.
#
# Usage: bench/check_bench.sh [path/to/arbiter]
#   ARBITER_BIN  the binary (default: build/companions/bin/arbiter beside this folder)
#   PAIRS        number of chips (default 500)
#   KEEP=1       keep the generated library and print where it is
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ARBITER=${1:-${ARBITER_BIN:-$HERE/../build/companions/bin/arbiter}}
PAIRS=${PAIRS:-500}

if [[ ! -x $ARBITER ]]; then
    echo "arbiter binary not found at $ARBITER (pass it as the first argument or set ARBITER_BIN)" >&2
    exit 2
fi
if [[ ! -d /usr/share/kicad/symbols || ! -d /usr/share/kicad/footprints ]]; then
    echo "Debian's kicad-symbols and kicad-footprints are needed (scripts/setup.sh installs them)" >&2
    exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/arbiter-bench.XXXXXX")
cleanup() {
    if [[ ${KEEP:-0} == 1 ]]; then
        echo "library kept in $WORK/library"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

PYTHONPATH=$HERE/../companions/arbiter/tests /usr/bin/python3 - "$ARBITER" "$PAIRS" "$WORK/library" <<'PY'
import collections
import glob
import json
import os
import statistics
import subprocess
import sys
import time

import kicad_lib as k

arbiter, pairs, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(root)
chips = []
for path in sorted(glob.glob(k.SYMBOLS + "/*.kicad_sym")):
    lib = k.SymbolLibrary(path)
    for name in lib.order:
        ref = lib.footprint(name)
        if not ref or "/" in name or name in (".", "..") or not os.path.exists(k.footprint_path(ref)):
            continue
        d = os.path.join(root, name)
        if os.path.exists(d):
            continue
        os.makedirs(d)
        with open(os.path.join(d, name + ".kicad_sym"), "w") as f:
            f.write(lib.library_text(name))
        with open(os.path.join(d, name + ".kicad_mod"), "w") as f:
            f.write(k.read_footprint(ref))
        chips.append(d)
        if len(chips) == pairs:
            break
    if len(chips) == pairs:
        break

times = []
verdicts = collections.Counter()
worst = None
for d in chips:
    start = time.perf_counter()
    subprocess.run([arbiter, "check", d, "--json-only"], stdout=subprocess.DEVNULL)
    elapsed = (time.perf_counter() - start) * 1000
    times.append(elapsed)
    if worst is None or elapsed > worst[0]:
        worst = (elapsed, os.path.basename(d))
    with open(os.path.join(d, os.path.basename(d) + "-arbiter.result.json")) as f:
        verdicts[json.load(f)["status"]] += 1

print(f"chips checked:  {len(chips)}")
print(f"median per chip: {statistics.median(times):.1f} ms")
print(f"worst per chip:  {worst[0]:.1f} ms ({worst[1]})")
print("verdicts:       " + ", ".join(f"{s} {n}" for s, n in sorted(verdicts.items())))
PY
