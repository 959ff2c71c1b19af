#!/bin/sh
# Runs every fuzz target for the given number of seconds, each with its own corpus.
set -e
BUILD=$1; SECONDS_EACH=${2:-60}
for target in "$BUILD"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz-corpus/$name
  mkdir -p "$corpus"
  [ -d "tests/fuzz/seeds/$name" ] && cp -n tests/fuzz/seeds/$name/* "$corpus"/ 2>/dev/null || true
  echo "== $name for ${SECONDS_EACH}s"
  "$target" -max_total_time="$SECONDS_EACH" -max_len=4096 "$corpus"
done
