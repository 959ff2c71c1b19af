#!/bin/sh
# A long day's stream: korvid with a data file of 10,000 records, 36 of them
# notes that take every slot of its 1024x768 screen, receives COUNT (20,000)
# messages sent one after another at RATE (250) a second, half of them
# undated, each on a note refused for want of a slot and kept on the board.
# The figure is korvid's CPU per message (all its threads) over the last
# BLOCK (1,000) messages against the first BLOCK:
#   stream20k_last_vs_first ratio=X goal<=1.2
# Runs in a network namespace of its own (port 7789 and loopback sources).
# STREAM_PERF=FILE records a profile of korvid during the stream (perf).
# Usage: bench/stream.sh BUILD_DIR
set -eu

BUILD=${1:?usage: bench/stream.sh BUILD_DIR}
KORVID=$BUILD/src/korvid
SENDER=$BUILD/bench/bench_stream_sender
MAKE_DATA=$BUILD/bench/make_bench_data
COUNT=${STREAM_COUNT:-20000}
RATE=${STREAM_RATE:-250}
BLOCK=${STREAM_BLOCK:-1000}
for prog in "$KORVID" "$SENDER" "$MAKE_DATA"; do
    [ -e "$prog" ] || { echo "stream.sh: $prog is not built" >&2; exit 1; }
done
KORVID=$(cd "$(dirname "$KORVID")" && pwd)/korvid
SENDER=$(cd "$(dirname "$SENDER")" && pwd)/$(basename "$SENDER")

if unshare -n true 2> /dev/null; then
    NETNS="unshare -n"
elif unshare -rn true 2> /dev/null; then
    NETNS="unshare -rn"
else
    echo "stream.sh: no network namespace to run in" >&2
    exit 1
fi

WORK=$(mktemp -d /tmp/korvid-stream.XXXXXX)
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
"$MAKE_DATA" "$WORK/MessData.dat" 10000 36

# Inside the namespace: loopback up, korvid started, the port awaited (with
# a deadline), then the stream; korvid is ended by its id.
STREAM_PERF=${STREAM_PERF:-}
export WORK KORVID SENDER COUNT RATE BLOCK STREAM_PERF
status=0
env HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
    XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" TZ=Asia/Tokyo \
    QT_QPA_PLATFORM="offscreen:configfile=$WORK/screen.json" \
    $NETNS sh -c '
        ip link set lo up
        "$KORVID" 2> "$WORK/stderr" &
        pid=$!
        tries=0
        until ss -ltn | grep -q ":7789 "; do
            tries=$((tries + 1))
            if [ $tries -gt 300 ] || ! kill -0 $pid 2> /dev/null; then
                echo "stream.sh: korvid did not listen" >&2
                kill $pid 2> /dev/null
                exit 1
            fi
            sleep 0.1
        done
        status=0
        perf=""
        if [ -n "$STREAM_PERF" ]; then
            perf record -g -F 999 -o "$STREAM_PERF" -p $pid 2> "$WORK/perf.log" &
            perf=$!
        fi
        "$SENDER" $pid 7789 "$COUNT" "$RATE" "$BLOCK" > "$WORK/figures" || status=$?
        [ -z "$perf" ] || { kill -INT $perf; wait $perf || true; }
        kill -TERM $pid
        wait $pid || true
        exit $status' || status=$?
if [ $status -ne 0 ]; then
    echo "stream.sh: the stream failed (exit $status)" >&2
    cat "$WORK/stderr" >&2
    exit 1
fi
line=$(cat "$WORK/figures")
first=${line#stream_first_us=}
first=${first%% *}
last=${line#*stream_last_us=}
echo "stream: korvid's CPU per message ${first} us over the first $BLOCK, ${last} us over the last $BLOCK of $COUNT at $RATE/s" >&2
awk -v f="$first" -v l="$last" -v n="$COUNT" 'BEGIN {
    printf "stream%dk_last_vs_first ratio=%.2f goal<=1.2\n", n / 1000, l / f }'
