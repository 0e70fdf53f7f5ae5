#!/usr/bin/env bash
# The library scan against the file-system floor (a measurement, not a test).
#
# For each library size, generates (once, kept) a library with
# bench/gen_library.py, builds the floor program bench/scan_floor.c, and then
# runs every measurement once per round, alternating, for RUNS rounds:
#   floor-read   the C floor: list every chip folder, stat every file, read every JSON file
#   floor-stat   the same walk without reading
#   gate         `kestrel gate` (ratio to floor-read)
#   done         `kestrel done` (ratio to floor-read)
#   heartbeat    `kestrel heartbeat <MPN> "stage"` (ratio to floor-stat)
#   list         `kestrel list` (ratio to floor-stat)
#   gate-mpn     `kestrel gate --mpn <MPN>` (one chip)
#   scan-full    the full-depth scan alone, as the listing runs it but without
#                rendering or sending rows (bench/scan_full.cpp; ratio to floor-read)
#   api-library  GET /api/library from a running `kestrel serve` (ratio to scan-full);
#                its CPU and peak memory are the server's during the request
#   api-304      the same with If-None-Match of the current tag (ratio to floor-stat)
# and prints each one's median wall time, CPU time (user+system) and peak
# resident memory, with the wall ratio. Run it inside `nsrun` (it starts a
# server and heartbeats post to the dashboard port).
#
# Usage: bench/scan_bench.sh [path/to/kestrel]
#   SIZES  library sizes (default "10000 100000")
#   RUNS   rounds (default 7)
#   DATA   where libraries and the floor binary live (default /work/benchdata)
#   BEFORE another kestrel binary (e.g. built from main) measured alongside:
#          its gate, done, heartbeat and GET /api/library, named "...-before"
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
KESTREL=$(realpath "${1:-${KESTREL_BIN:-$HERE/../build/kestrel}}")
SIZES=${SIZES:-"10000 100000"}
RUNS=${RUNS:-7}
DATA=${DATA:-/work/benchdata}
mkdir -p "$DATA"
FLOOR=$DATA/scan_floor
cc -O2 -o "$FLOOR" "$HERE/scan_floor.c"
cmake --build "$(dirname "$KESTREL")" --target scan_full_bench >/dev/null
SCAN_FULL=$(dirname "$KESTREL")/scan_full_bench
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-scan-bench.XXXXXX")
SERVER_PID=""
BEFORE_PID=""
cleanup() {
    [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null
    [[ -n $BEFORE_PID ]] && kill "$BEFORE_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
PORT=18899
MPN=LM000001X

# One timed run: appends "wall cpu peak_kib" to $WORK/<name>.
timed() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/t" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$WORK/t" | awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' >>"$WORK/$name"
}

# GET /api/library: wall from curl, CPU and peak from the server's /proc entries.
server_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat"; }
api() {
    local name=$1
    shift
    local SERVER_PID=$SERVER_PID PORT=$PORT
    if [[ $name == *-before ]]; then
        SERVER_PID=$BEFORE_PID PORT=$((PORT + 1))
    fi
    echo 5 >"/proc/$SERVER_PID/clear_refs"  # resets the peak resident size
    local before after wall
    before=$(server_ticks)
    wall=$(curl -s -o /dev/null -w '%{time_total}' "$@" "http://127.0.0.1:$PORT/api/library")
    after=$(server_ticks)
    local hz
    hz=$(getconf CLK_TCK)
    local peak
    peak=$(awk '/VmHWM/ { print $2 }' "/proc/$SERVER_PID/status")
    echo "$wall $(awk -v a="$before" -v b="$after" -v hz="$hz" 'BEGIN { printf "%.3f", (b - a) / hz }') $peak" >>"$WORK/$name"
}

for size in $SIZES; do
    LIB=$DATA/lib$((size / 1000))k
    if [[ ! -d $LIB ]]; then
        echo "generating $size chips in $LIB ..."
        /usr/bin/python3 "$HERE/gen_library.py" "$LIB" "$size"
    fi
    export KESTREL_LIB=$LIB
    rm -f "$WORK"/*
    "$KESTREL" serve --port "$PORT" >"$WORK/serve.log" 2>&1 &
    SERVER_PID=$!
    if [[ -n ${BEFORE:-} ]]; then
        "$BEFORE" serve --port $((PORT + 1)) >"$WORK/serve-before.log" 2>&1 &
        BEFORE_PID=$!
    fi
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$PORT/api/projects" && break
        sleep 0.1
    done
    sleep 0.5
    for ((run = 0; run < RUNS; run++)); do
        timed floor-read "$FLOOR" read "$LIB"
        timed gate "$KESTREL" gate
        timed floor-stat "$FLOOR" stat "$LIB"
        timed heartbeat "$KESTREL" heartbeat "$MPN" "stage"
        timed done "$KESTREL" done
        timed list "$KESTREL" list
        timed gate-mpn "$KESTREL" gate --mpn "$MPN"
        timed scan-full "$SCAN_FULL" "$LIB"
        api api-library
        tag=$(curl -s -D - -o /dev/null "http://127.0.0.1:$PORT/api/library" | awk -F': ' 'tolower($1) == "etag" { print $2 }' | tr -d '\r')
        api api-304 -H "If-None-Match: $tag"
        if [[ -n ${BEFORE:-} ]]; then
            timed gate-before "$BEFORE" gate
            timed done-before "$BEFORE" done
            timed heartbeat-before "$BEFORE" heartbeat "$MPN" "stage"
            api api-library-before
        fi
    done
    kill "$SERVER_PID" $BEFORE_PID 2>/dev/null
    wait "$SERVER_PID" $BEFORE_PID 2>/dev/null || true
    SERVER_PID="" BEFORE_PID=""
    echo "== $size chips, median of $RUNS alternating runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/python3 - "$WORK" <<'PY'
import os, statistics, sys
work = sys.argv[1]
def med(name):
    rows = [list(map(float, line.split())) for line in open(os.path.join(work, name))]
    return [statistics.median(col) for col in zip(*rows)]
names = ["floor-read", "floor-stat", "gate", "done", "heartbeat", "list", "gate-mpn", "scan-full", "api-library", "api-304",
         "gate-before", "done-before", "heartbeat-before", "api-library-before"]
m = {n: med(n) for n in names if os.path.exists(os.path.join(work, n))}
base = {"gate": "floor-read", "done": "floor-read", "heartbeat": "floor-stat", "list": "floor-stat",
        "scan-full": "floor-read", "api-library": "scan-full", "api-304": "floor-stat", "gate-before": "floor-read",
        "done-before": "floor-read", "heartbeat-before": "floor-stat", "api-library-before": "floor-read"}
print(f"{'':12} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}  ratio")
for name, (wall, cpu, peak) in m.items():
    ratio = f"{wall / m[base[name]][0]:.2f}x {base[name]}" if name in base else ""
    print(f"{name:12} {wall:8.3f} {cpu:8.3f} {peak / 1024:9.1f}  {ratio}")
PY
done
