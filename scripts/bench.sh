#!/bin/sh
# Runs every benchmark program and ends with one "NAME ratio=X" line per
# figure. Each bench program prints its own ratio lines; bench/*.sh scripts
# do the same for measurements of whole programs. A program that fails is
# named at the end (its figures are missing) and the exit status is 1.
# Usage: scripts/bench.sh BUILD_DIR
set -eu
BUILD=$(cd "${1:?usage: scripts/bench.sh BUILD_DIR}" && pwd)
cd "$(dirname "$0")/.."
out=$(mktemp)
one=$(mktemp)
trap 'rm -f "$out" "$one"' EXIT
failed=""
for prog in "$BUILD"/bench/bench_core_* "$BUILD"/bench/bench_net_* "$BUILD"/bench/bench_ui_* bench/*.sh; do
  [ -x "$prog" ] || continue
  echo "== $prog" >&2
  case $prog in
  *.sh) set -- "$prog" "$BUILD" ;;
  *) set -- "$prog" ;;
  esac
  if "$@" > "$one"; then
    cat "$one" >&2
    cat "$one" >> "$out"
  else
    cat "$one" >&2
    failed="$failed $(basename "$prog")"
  fi
done
echo "---- figures (ratio = measured / floor)"
grep -E '^[a-z0-9_]+ ratio=' "$out" || true
if [ -n "$failed" ]; then
  echo "---- failed:$failed" >&2
  exit 1
fi
