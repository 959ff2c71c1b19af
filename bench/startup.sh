#!/bin/sh
# Start-up time and peak memory of korvid with a data file of 10,000 records,
# 30 of them notes, next to two floors: the notes floor (the same Qt, a tray
# icon and 30 frameless 230x80 windows painting three lines of Japanese text)
# and an empty Qt program with a tray icon.
#
# Both programs run the same way: offscreen platform with one 1024x768
# screen, the same environment and home folder, in a network namespace of
# their own where one can be made (so a korvid already running here, on
# port 7789, does not get in the way), with the same idle probe preloaded.
# Time runs from just before the program is executed to its first idle
# moment, when its main loop first has nothing left to do (notes painted);
# memory is the peak RSS up to then. Runs alternate between the programs.
# Prints (medians of RUNS): startup_10k_vs_notes_floor ratio=X goal<=1.3 and
# idle_rss_10k_vs_notes_floor ratio=X goal<=1.15, then startup_10k ratio=X and
# idle_rss_10k ratio=X against the empty tray program, and
# idle_rss_100k_vs_notes_floor ratio=X goal<=1.3 (100,000 records, 30 notes).
# Usage: bench/startup.sh BUILD_DIR
set -eu

BUILD=${1:?usage: bench/startup.sh BUILD_DIR}
KORVID=$BUILD/src/korvid
FLOOR=$BUILD/bench/bench_qt_empty_tray
NOTES_FLOOR=$BUILD/bench/bench_qt_notes_floor
MAKE_DATA=$BUILD/bench/make_bench_data
PROBE=$BUILD/bench/libbench_idle_probe.so
RUNS=${RUNS:-21}
for prog in "$KORVID" "$FLOOR" "$NOTES_FLOOR" "$MAKE_DATA" "$PROBE"; do
    [ -e "$prog" ] || { echo "startup.sh: $prog is not built" >&2; exit 1; }
done
PROBE=$(cd "$(dirname "$PROBE")" && pwd)/$(basename "$PROBE")
command -v bash > /dev/null || { echo "startup.sh: needs bash (for its clock)" >&2; exit 1; }

# A network namespace of its own: as root, or through a user namespace.
NETNS=""
if unshare -n true 2> /dev/null; then
    NETNS="unshare -n"
elif unshare -rn true 2> /dev/null; then
    NETNS="unshare -rn"
else
    echo "startup.sh: no network namespace; port 7789 must be free" >&2
fi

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
"$MAKE_DATA" "$WORK/full.dat" 10000 30
"$MAKE_DATA" "$WORK/full100k.dat" 100000 30
"$MAKE_DATA" "$WORK/empty.dat" 0 0

# run PROGRAM DATA: runs it once with DATA as its data file; prints
# "microseconds-to-idle peak-kB". Every run starts from the same files: what
# korvid wrote in the run before (its journal, its reminder log) goes.
run() {
    cp "$2" "$WORK/MessData.dat"
    rm -rf "$WORK"/MessData.dat.journal* "$WORK/data"
    status=0
    line=$(env HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
        XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" \
        QT_QPA_PLATFORM="offscreen:configfile=$WORK/screen.json" \
        timeout 60 $NETNS bash -c 'export BENCH_START_US=${EPOCHREALTIME/./}
            LD_PRELOAD=$1 exec "$0"' "$1" "$PROBE" 2> "$WORK/stderr") || status=$?
    case $line in
    startup_us=*modal=0) ;;
    *modal=1)
        echo "startup.sh: $1 was waiting on a dialog at its idle moment" >&2
        cat "$WORK/stderr" >&2
        exit 1 ;;
    *)
        echo "startup.sh: $1 did not reach its idle moment (exit $status)" >&2
        cat "$WORK/stderr" >&2
        exit 1 ;;
    esac
    us=${line#startup_us=}
    kb=${line#*hwm_kb=}
    echo "${us%% *} ${kb%% *}"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$WORK/floor"
: > "$WORK/notes_floor"
: > "$WORK/korvid"
: > "$WORK/bare"
: > "$WORK/korvid100k"
run "$FLOOR" "$WORK/empty.dat" > /dev/null # warm the caches
run "$NOTES_FLOOR" "$WORK/empty.dat" > /dev/null
run "$KORVID" "$WORK/full.dat" > /dev/null
i=0
while [ $i -lt "$RUNS" ]; do
    run "$FLOOR" "$WORK/empty.dat" >> "$WORK/floor"
    run "$NOTES_FLOOR" "$WORK/empty.dat" >> "$WORK/notes_floor"
    run "$KORVID" "$WORK/full.dat" >> "$WORK/korvid"
    # For the record: korvid with an empty data file (no records, no notes).
    run "$KORVID" "$WORK/empty.dat" >> "$WORK/bare"
    run "$KORVID" "$WORK/full100k.dat" >> "$WORK/korvid100k"
    i=$((i + 1))
done

floor_us=$(cut -d' ' -f1 "$WORK/floor" | median)
notes_floor_us=$(cut -d' ' -f1 "$WORK/notes_floor" | median)
korvid_us=$(cut -d' ' -f1 "$WORK/korvid" | median)
bare_us=$(cut -d' ' -f1 "$WORK/bare" | median)
floor_kb=$(cut -d' ' -f2 "$WORK/floor" | median)
notes_floor_kb=$(cut -d' ' -f2 "$WORK/notes_floor" | median)
korvid_kb=$(cut -d' ' -f2 "$WORK/korvid" | median)
bare_kb=$(cut -d' ' -f2 "$WORK/bare" | median)
korvid100k_kb=$(cut -d' ' -f2 "$WORK/korvid100k" | median)
echo "startup: korvid ${korvid_us} us, notes floor ${notes_floor_us} us, empty tray program ${floor_us} us (median of $RUNS)" >&2
echo "peak RSS: korvid ${korvid_kb} kB, notes floor ${notes_floor_kb} kB, empty tray program ${floor_kb} kB" >&2
echo "korvid with an empty data file: ${bare_us} us, ${bare_kb} kB" >&2
echo "korvid with 100,000 records: ${korvid100k_kb} kB" >&2
# NAME MEASURED FLOOR [GOAL]: the ratio, and the goal beside it where there is one.
ratio() {
    awk -v k="$2" -v f="$3" -v name="$1" -v goal="${4:-}" 'BEGIN {
        if (goal != "") printf "%s ratio=%.2f goal<=%s\n", name, k / f, goal
        else printf "%s ratio=%.2f\n", name, k / f
    }'
}
ratio startup_10k_vs_notes_floor "$korvid_us" "$notes_floor_us" 1.3
ratio idle_rss_10k_vs_notes_floor "$korvid_kb" "$notes_floor_kb" 1.15
ratio startup_10k "$korvid_us" "$floor_us"
ratio idle_rss_10k "$korvid_kb" "$floor_kb"
ratio idle_rss_100k_vs_notes_floor "$korvid100k_kb" "$notes_floor_kb" 1.3
