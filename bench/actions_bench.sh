#!/usr/bin/env bash
# Dashboard button benchmark (a measurement, not a test).
#
# On the generated library of bench/library_bench.sh (10,000 chips by default)
# with `kestrel serve` running, it measures the median of RUNS runs of:
#   validate   POST /api/validate/<MPN>: starts a background `kestrel validate`
#              and records the "dashboard kicked" heartbeat;
#   activity   GET /api/activity on its own;
#   alongside  GET /api/activity sent while a POST /api/validate/<MPN> is in
#              flight, so a press that held the server's one thread shows here.
# The background `kestrel` the server starts is a stub that exits at once, so
# only the server's own work is timed.
#
# Usage: bench/actions_bench.sh [path/to/kestrel]
#   KESTREL_BIN  the binary (default: build/kestrel beside this folder)
#   LIB          an existing library to use instead of generating one
#   CHIPS        chips to generate (default 10000)
#   RUNS         runs per measurement (default 20)
# Run it in a private /tmp (e.g. under `nsrun`): the heartbeat writes
# /tmp/kestrel-last-heartbeat.json.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
KESTREL=${1:-${KESTREL_BIN:-$HERE/../build/kestrel}}
KESTREL=$(cd "$(dirname "$KESTREL")" && pwd)/$(basename "$KESTREL")
RUNS=${RUNS:-20}
CHIPS=${CHIPS:-10000}

if [[ ! -x $KESTREL ]]; then
    echo "kestrel binary not found at $KESTREL (pass it as the first argument or set KESTREL_BIN)" >&2
    exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-actions-bench.XXXXXX")
SERVE_PID=""
cleanup() {
    if [[ -n $SERVE_PID ]]; then
        kill "$SERVE_PID" 2>/dev/null || true
        wait "$SERVE_PID" 2>/dev/null || true
    fi
    if [[ -n ${GENERATED:-} ]]; then
        rm -rf "$(dirname "$GENERATED")"
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

if [[ -z ${LIB:-} ]]; then
    echo "generating $CHIPS chips with bench/library_bench.sh ..."
    out=$(KEEP=1 RUNS=1 CHIPS=$CHIPS "$HERE/library_bench.sh" "$KESTREL")
    GENERATED=$(sed -n 's/^library kept in //p' <<<"$out")
    LIB=$GENERATED
fi
MPN=$(find "$LIB" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort | sed -n 1p)
echo "library: $LIB ($(find "$LIB" -mindepth 1 -maxdepth 1 -type d | wc -l) chips)"

# The background program the button starts: found on PATH as `kestrel`.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/kestrel"
chmod +x "$WORK/bin/kestrel"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
PATH=$WORK/bin:$PATH KESTREL_LIB=$LIB "$KESTREL" serve --port "$port" >"$WORK/serve.log" 2>&1 &
SERVE_PID=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
base=http://127.0.0.1:$port

# Median of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

curl -fs -o /dev/null "$base/api/activity"  # warm-up
for ((i = 0; i < RUNS; i++)); do
    curl -fs -o /dev/null -w '%{time_total}\n' -X POST "$base/api/validate/$MPN" >>"$WORK/validate.times"
    curl -fs -o /dev/null -w '%{time_total}\n' "$base/api/activity" >>"$WORK/activity.times"
    curl -fs -o /dev/null -X POST "$base/api/validate/$MPN" &
    press=$!
    curl -fs -o /dev/null -w '%{time_total}\n' "$base/api/activity" >>"$WORK/alongside.times"
    wait "$press"
done

for name in validate activity alongside; do
    printf '%-10s %8.2f ms   (median of %d)\n' "$name" \
        "$(median <"$WORK/$name.times" | awk '{ printf "%.2f", $1 * 1000 }')" "$RUNS"
done
hints=$(grep -c -E '^(HINT|WARN):' "$WORK/serve.log" || true)
echo "server log: $hints HINT/WARN line(s)"
