#!/usr/bin/env bash
# Proves a change of the scan left every output byte as it was: runs two
# kestrel binaries over one library and compares what they print and serve.
#
# Usage: bench/compare_outputs.sh BEFORE AFTER LIBRARY
#   BEFORE, AFTER  two kestrel binaries (e.g. one built from main)
#   LIBRARY        a library folder, e.g. from bench/gen_library.py
# Compared: `gate`, `gate --strict`, `done`, `list`, `gate --mpn` and
# `done --mpn` of a complete and an incomplete chip (output and exit status),
# and from `kestrel serve`: GET /api/library (plain, and gzip decompressed)
# and GET /api/chip/<MPN>. Prints one line per comparison; exits 1 on any
# difference. Run it inside `nsrun` when other servers may be about.
set -uo pipefail

BEFORE=$1 AFTER=$2 LIB=$3
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-compare.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$WORK"' EXIT
FAILED=0

# Chips 1 and 0 of bench/gen_library.py: complete, and incomplete with a corrupt info.json.
complete=${COMPLETE_MPN:-LM000001X}
incomplete=${INCOMPLETE_MPN:-TPS000000X}

same() {  # name file-before file-after
    if cmp -s "$2" "$3"; then
        printf '%-34s same (%s bytes)\n' "$1" "$(wc -c <"$2")"
    else
        printf '%-34s DIFFERENT\n' "$1"
        diff <(head -c 2000 "$2") <(head -c 2000 "$3") | head -10
        FAILED=1
    fi
}

run_cli() {  # label args...
    local label=$1
    shift
    for side in before after; do
        local bin=$BEFORE
        [[ $side == after ]] && bin=$AFTER
        KESTREL_LIB=$LIB "$bin" "$@" >"$WORK/$side.out" 2>&1
        echo "exit $?" >>"$WORK/$side.out"
    done
    same "$label" "$WORK/before.out" "$WORK/after.out"
}

run_cli "gate" gate
run_cli "gate --strict" gate --strict
run_cli "done" done
run_cli "list" list
run_cli "gate --mpn (complete)" gate --mpn "$complete"
run_cli "gate --mpn (incomplete)" gate --mpn "$incomplete"
run_cli "done --mpn" done --mpn "$incomplete"
run_cli "gate --mpn (absent)" gate --mpn NO-SUCH-CHIP

serve() {  # side port
    local bin=$BEFORE
    [[ $1 == after ]] && bin=$AFTER
    KESTREL_LIB=$LIB "$bin" serve --port "$2" >"$WORK/$1.log" 2>&1 &
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$2/api/projects" && return 0
        sleep 0.1
    done
    echo "server $1 did not start" >&2
    exit 2
}
serve before 18801
serve after 18802
for side in before after; do
    port=18801
    [[ $side == after ]] && port=18802
    curl -s "http://127.0.0.1:$port/api/library" >"$WORK/$side.lib"
    curl -s -H 'Accept-Encoding: gzip' "http://127.0.0.1:$port/api/library" | gunzip >"$WORK/$side.libgz"
    curl -s "http://127.0.0.1:$port/api/chip/$complete" >"$WORK/$side.chip"
done
same "GET /api/library" "$WORK/before.lib" "$WORK/after.lib"
same "GET /api/library (gzip)" "$WORK/before.libgz" "$WORK/after.libgz"
same "GET /api/library, gzip = plain" "$WORK/after.lib" "$WORK/after.libgz"
same "GET /api/chip/<MPN>" "$WORK/before.chip" "$WORK/after.chip"
exit $FAILED
