#!/usr/bin/env bash
# Fails when a C++ source file of the repository differs from what the
# project's .clang-format makes of it; prints the files that do.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=()
while IFS= read -r -d '' f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done < <(git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc')
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted by .clang-format: %s\n' "${bad[@]}" >&2
  echo "run: git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | xargs clang-format -i" >&2
  exit 1
fi
