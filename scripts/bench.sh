#!/bin/sh
# Runs every benchmark program and ends with one "NAME ratio=X" line per
# figure. Each bench program prints its own ratio lines; bench/*.sh scripts
# do the same for measurements of whole programs.
set -e
BUILD=$1
out=$(mktemp)
for prog in "$BUILD"/bench/bench_core_*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")" >&2
  "$prog" | tee -a "$out" >&2
done
for script in bench/*.sh; do
  [ -x "$script" ] || continue
  echo "== $script" >&2
  "$script" "$BUILD" | tee -a "$out" >&2
done
echo "---- figures (ratio = measured / floor)"
grep -E '^[a-z0-9_]+ ratio=' "$out"
rm -f "$out"
