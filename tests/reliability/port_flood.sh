#!/bin/sh
# Port 7789 under abuse, while a colleague keeps sending to it.
#   port_flood.sh flood [CONNECTIONS]  (10000) connections of every kind from
#       127.0.0.2 ... 127.0.0.51: idle, one byte a second, garbage, over 1 KB,
#       and messages. Every colleague message must be acknowledged within 2 s,
#       every acknowledged message stored, and korvid's descriptors and memory
#       bounded.
#   port_flood.sh pump [SECONDS]  (20) one peer writes to korvid as fast as it
#       can, never reading: the colleague's worst latency may grow by 0.1 s at
#       most, and every one of its messages must be stored.
#   port_flood.sh strangers [HOSTS]  (200) HOSTS IPv4 strangers and HOSTS
#       addresses of one IPv6 /64 each hold 4 idle connections: every send of a
#       colleague in the address book must still be acknowledged within 2 s.
# The peers are port_flood.py, beside this script. KORVID and KORVIDCTL name
# the programs; FLOOD_CONCURRENCY (700 connections open at once), FLOOD_SEED
# (printed, to run a flood again) and PUMP_CONNECTIONS (2) change the peers. Runs in a network namespace of its own; exits 77 (skipped)
# where none can be made.
set -u
MODE=${1:-flood}
case "$MODE" in
    flood) AMOUNT=${2:-10000} ;;
    pump) AMOUNT=${2:-20} ;;
    strangers) AMOUNT=${2:-200} ;;
    *) echo "usage: $0 flood [CONNECTIONS] | pump [SECONDS] | strangers [HOSTS]" >&2; exit 2 ;;
esac
KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
HERE=$(cd "$(dirname "$0")" && pwd)

# A mount namespace too, for a tmpfs to hold the data: the latencies are the
# receiver's, not those of a disk that other programs keep busy.
if [ -z "${KORVID_RELIABILITY_NETNS:-}" ]; then
    for how in -nm -rnm -n -rn; do
        if unshare $how true 2>/dev/null; then
            KORVID_RELIABILITY_NETNS=1 exec unshare $how "$0" "$@"
        fi
    done
    echo "SKIPPED: cannot make a network namespace (unshare -n)"
    exit 77
fi
ip link set lo up 2>/dev/null || { echo "SKIPPED: cannot bring up lo"; exit 77; }

WORK=$(mktemp -d /tmp/korvid-flood.XXXXXX)
PID=
cleanup() {
    [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null
    umount "$WORK/data" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    tail -5 "$WORK/korvid.log" 2>/dev/null
    exit 1
}

export HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data/xdg" \
    XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=offscreen \
    TMPDIR="$WORK/tmp"
mkdir -p "$WORK/data" "$TMPDIR"
if mount -t tmpfs -o size=256m tmpfs "$WORK/data" 2>/dev/null; then
    echo "data on a tmpfs"
else
    echo "data on disk (no tmpfs could be mounted): flush times enter the latencies"
fi
DATA="$WORK/data/MessData.dat"
mkdir -p "$XDG_CONFIG_HOME/Plovantis" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$XDG_CONFIG_HOME/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=受信側
DataDir=$DATA

[VersionProfile]
VerNo=1.20
PROFILE

if [ "$MODE" = strangers ]; then
    # One /64 on the loopback, and the colleague in the address book.
    ip -6 addr add fd00:77::1/128 dev lo 2>/dev/null && ip -6 route add local fd00:77:0:1::/64 dev lo 2>/dev/null \
        || { echo "SKIPPED: cannot give the loopback an IPv6 /64"; exit 77; }
    mkdir -p "$XDG_DATA_HOME/Plovantis/Korvid"
    { printf '\001\000\000\000\013127.0.0.200\011colleague\004ROOT\01627010409:00:00'; } \
        > "$XDG_DATA_HOME/Plovantis/Korvid/AtenaData.dat"
fi
"$KORVID" >> "$WORK/korvid.log" 2>&1 &
PID=$!
i=0
until ss -ltnH 'sport = :7789' 2>/dev/null | grep -q 7789; do
    i=$((i + 1))
    [ $i -lt 400 ] || fail "korvid does not listen on 7789 within 20 s"
    kill -0 "$PID" 2>/dev/null || fail "korvid ended at its start"
    sleep 0.05
done

python3 "$HERE/port_flood.py" "$MODE" "$PID" "$WORK" "$AMOUNT"
peers=$?
[ -e "$WORK/must_store" ] || fail "the peers ended early (exit status $peers)"

# Asked to end, korvid folds its journal into the data file; the records are
# read back as korvidctl reads a data file with its journal.
kill -TERM "$PID"
i=0
while kill -0 "$PID" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 600 ] || fail "korvid does not end within 30 s of SIGTERM"
    sleep 0.05
done
wait "$PID"
status=$?
PID=
[ "$status" -eq 0 ] || fail "korvid ended with status $status (a crash, or no clean end on SIGTERM)"
"$KORVIDCTL" dump-data "$DATA" --json > "$WORK/records" || fail "the data file does not load"
python3 "$HERE/port_flood.py" stored "$WORK/records" "$WORK/must_store"
stored=$?
[ "$peers" -eq 0 ] && [ "$stored" -eq 0 ] || exit 1
echo "PASSED"
