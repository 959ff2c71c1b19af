#!/bin/sh
# Start-up time and peak memory of korvid with a data file of 10,000 records,
# 36 of them notes, next to an empty Qt program with a tray icon. Both run on
# the offscreen platform with one 1024x768 screen, end at their first idle
# moment and print when that was and their peak RSS so far.
# Prints: startup_10k ratio=X and idle_rss_10k ratio=X (median of RUNS runs).
# Usage: bench/startup.sh BUILD_DIR
set -eu

BUILD=${1:?usage: bench/startup.sh BUILD_DIR}
KORVID=$BUILD/src/korvid
FLOOR=$BUILD/bench/bench_qt_empty_tray
MAKE_DATA=$BUILD/bench/make_bench_data
RUNS=${RUNS:-11}
for prog in "$KORVID" "$FLOOR" "$MAKE_DATA"; do
    [ -x "$prog" ] || { echo "startup.sh: $prog is not built" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/korvid-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/screen.json" <<'JSON'
{ "screens": [ { "name": "bench", "x": 0, "y": 0, "width": 1024, "height": 768,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }
JSON
mkdir -p "$WORK/config/Plovantis" "$WORK/run"
chmod 700 "$WORK/run"
cat > "$WORK/config/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=bench
DataDir=$WORK/MessData.dat
AddressDir=$WORK/AtenaData.dat

[VersionProfile]
VerNo=1.20
PROFILE
"$MAKE_DATA" "$WORK/full.dat" 10000 36
"$MAKE_DATA" "$WORK/empty.dat" 0 0
cp "$WORK/full.dat" "$WORK/pristine.dat"

# Runs a program once; prints "microseconds-to-idle peak-kB".
run() {
    cp "$WORK/pristine.dat" "$WORK/MessData.dat"
    start=$(date +%s%N)
    line=$(HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
        XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" \
        QT_QPA_PLATFORM="offscreen:configfile=$WORK/screen.json" KORVID_QUIT_WHEN_IDLE=1 \
        timeout 60 "$1" 2>/dev/null | grep '^idle_us=')
    [ -n "$line" ] || { echo "startup.sh: $1 did not reach its idle moment" >&2; exit 1; }
    idle=${line#idle_us=}
    idle=${idle%% *}
    echo "$((idle - start / 1000)) ${line##*hwm_kb=}"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$WORK/floor" ; : > "$WORK/korvid"
run "$FLOOR" > /dev/null # warm the caches
run "$KORVID" > /dev/null
i=0
while [ $i -lt "$RUNS" ]; do
    run "$FLOOR" >> "$WORK/floor"
    run "$KORVID" >> "$WORK/korvid"
    i=$((i + 1))
done

# For the record: korvid with an empty data file (no records, no notes).
cp "$WORK/empty.dat" "$WORK/pristine.dat"
: > "$WORK/bare"
i=0
while [ $i -lt "$RUNS" ]; do
    run "$KORVID" >> "$WORK/bare"
    i=$((i + 1))
done
bare_us=$(cut -d' ' -f1 "$WORK/bare" | median)
bare_kb=$(cut -d' ' -f2 "$WORK/bare" | median)

floor_us=$(cut -d' ' -f1 "$WORK/floor" | median)
korvid_us=$(cut -d' ' -f1 "$WORK/korvid" | median)
floor_kb=$(cut -d' ' -f2 "$WORK/floor" | median)
korvid_kb=$(cut -d' ' -f2 "$WORK/korvid" | median)
echo "startup: korvid ${korvid_us} us, empty tray program ${floor_us} us (median of $RUNS)" >&2
echo "peak RSS: korvid ${korvid_kb} kB, empty tray program ${floor_kb} kB" >&2
echo "korvid with an empty data file: ${bare_us} us, ${bare_kb} kB" >&2
awk -v k="$korvid_us" -v f="$floor_us" 'BEGIN { printf "startup_10k ratio=%.2f\n", k / f }'
awk -v k="$korvid_kb" -v f="$floor_kb" 'BEGIN { printf "idle_rss_10k ratio=%.2f\n", k / f }'
