#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole tree) in build-fuzz/ and runs each
# for the given number of seconds (default 60), starting from its seed corpus.
# Findings land in build-fuzz/findings/<target>/.
#
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

# target name | seed corpus folder (relative to the repository)
targets=(
  "kicad_reader_fuzz|companions/kicad/fuzz/corpus"
  "companion_parsers_fuzz|companions/arbiter/fuzz/corpus"
  "content_check_fuzz|fuzz/corpus/content_check_fuzz"
  "records_fuzz|fuzz/corpus/records_fuzz"
  "base64_fuzz|fuzz/corpus/base64_fuzz"
  "http_request_fuzz|fuzz/corpus/http_request_fuzz"
  "json_fuzz|fuzz/corpus/json_fuzz"
)

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null

names=()
for entry in "${targets[@]}"; do
  names+=("${entry%%|*}")
done
nice cmake --build "$build" -j2 --target "${names[@]}"

status=0
for entry in "${targets[@]}"; do
  name="${entry%%|*}"
  seeds="$root/${entry#*|}"
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  binary="$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)"
  echo "fuzzing $name for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$findings/" "$work" "$seeds"; then
    echo "FAILED: $name (see $findings)"
    status=1
  fi
done
exit "$status"
