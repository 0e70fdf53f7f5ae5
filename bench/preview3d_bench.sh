#!/usr/bin/env bash
# 3D preview benchmark (a measurement, not a test).
#
# For every example chip with a STEP model, times on one core (taskset):
#   3d    kestrel-render3d views: read and mesh the model, draw the twelve
#         views (six up axes, small and large) and write the PNG files;
#   full  pictor once --force on a copy of the chip's bundle: the symbol and
#         footprint SVGs plus the twelve 3D views and the index files, the
#         whole preview set of a chip.
# Prints the median and the worst of RUNS runs per part, in milliseconds, both
# as wall-clock time and as processor time (user + system). On a busy machine
# the wall clock includes waiting for a core; the processor time does not.
# Goal: a chip's full preview set in under 1 s on one core.
#
# Usage: bench/preview3d_bench.sh [path/to/companions/bin]
#   RUNS   timed runs per part and measurement (default 7)
#   CPU    the core to pin to (default 0)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
BIN=${1:-$REPO/build/companions/bin}
RUNS=${RUNS:-7}
CPU=${CPU:-0}
for tool in kestrel-render3d pictor; do
    if [[ ! -x $BIN/$tool ]]; then
        echo "$tool not found in $BIN (build it, or pass the folder as the first argument)" >&2
        exit 2
    fi
done
pin=()
if command -v taskset >/dev/null 2>&1; then
    pin=(taskset -c "$CPU")
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-preview-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Runs a command, output discarded; prints "<wall ms> <cpu ms>".
timed() {
    local log=$WORK/time.log
    /usr/bin/time -o "$log" -f "%e %U %S" "$@" >/dev/null
    awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' "$log"
}

# median and worst of the numbers on standard input
summary() { sort -n | awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; printf "median %6.0f ms  worst %6.0f ms", m, v[NR]}'; }

# report <part> <what> <command...>: RUNS timed runs, one summary line
report() {
    local part=$1 what=$2 wall=() cpu=() w c
    shift 2
    for _ in $(seq "$RUNS"); do
        read -r w c < <(timed "$@")
        wall+=("$w")
        cpu+=("$c")
    done
    printf '%-10s %-5s %-36s %s\n' "$part" "$what" "$(printf '%s\n' "${wall[@]}" | summary)" \
        "$(printf '%s\n' "${cpu[@]}" | summary)"
}

printf '%-10s %-5s %-36s %s\n' part what "wall clock" "processor time (over $RUNS runs, one core)"
for step in "$REPO"/examples/*/*.step; do
    bundle=$(dirname "$step")
    mpn=$(basename "$step" .step)
    out=$WORK/views/$mpn
    mkdir -p "$out"
    report "$mpn" 3d "${pin[@]}" "$BIN/kestrel-render3d" views "$step" "$out" "$mpn"

    lib=$WORK/library
    mkdir -p "$lib/$mpn"
    cp "$bundle"/* "$lib/$mpn/"
    report "$mpn" full env KESTREL_LIB="$lib" "${pin[@]}" "$BIN/pictor" once "$mpn" --force
done
