#!/usr/bin/env bash
# Sets up, builds, and runs every test: the unit tests and the black-box suite.
# The suite runs in a private mount namespace with its own /tmp, because the
# heartbeat files under /tmp are fixed paths shared by every kestrel process.
# A checkout that itself lives under /tmp is mounted back into that private
# /tmp at the same path, so it runs from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

if [ -n "${KESTREL_IN_NAMESPACE:-}" ]; then
  exec ctest --test-dir build --output-on-failure
fi

# Runs inside the new namespace: $1 is the checkout. Descriptor 3 holds the
# checkout open across the mount, so it can be bound back when /tmp hides it.
in_namespace='
  set -e
  root=$1
  exec 3<"$root"
  mount -t tmpfs tmpfs /tmp
  case $root in
    /tmp/*)
      mkdir -p "$root"
      mount --no-canonicalize --bind /proc/self/fd/3 "$root"
      ;;
  esac
  exec 3<&-
  cd "$root"
  export KESTREL_IN_NAMESPACE=1
  exec ctest --test-dir build --output-on-failure
'
# As root a mount namespace is enough; otherwise a user namespace maps us to
# root inside it.
for flags in "-m" "-r -m"; do
  # shellcheck disable=SC2086
  if unshare $flags --propagation private true 2>/dev/null; then
    # shellcheck disable=SC2086
    exec unshare $flags --propagation private bash -c "$in_namespace" test.sh "$PWD"
  fi
done
echo "scripts/test.sh: cannot make a private /tmp (unshare refused); the black-box suite will refuse to run" >&2
exec ctest --test-dir build --output-on-failure
