#!/bin/sh
# Fault injection: messages are sent to a receiving korvid that is killed
# (SIGKILL) and started again, over and over, now and then while it ends. Afterwards every message whose
# sender was told 送信しました must be in the data file, the data file must
# load after every kill, and at most one temporary file may be left.
# Usage: kill_loop.sh KILLS  (KORVID and KORVIDCTL name the programs)
# With KILL_LOOP_FULL_DISK=1 the data folder is a small tmpfs that fills
# up after a few messages: an acknowledged message must then be in a file
# of its own (unsaved-*.dat, in the system's temporary folder), and the last
# run is killed too.
# Runs in a network namespace of its own (and a mount namespace for the full
# disk); exits 77 (skipped) where none can be made.
set -u
KILLS=${1:-20}
KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}

FULL_DISK=${KILL_LOOP_FULL_DISK:-}
if [ -z "${KORVID_RELIABILITY_NETNS:-}" ]; then
    hows="-n -rn"
    [ -n "$FULL_DISK" ] && hows="-nm -rnm"
    for how in $hows; do
        if unshare $how true 2>/dev/null; then
            KORVID_RELIABILITY_NETNS=1 exec unshare $how "$0" "$@"
        fi
    done
    echo "SKIPPED: cannot make a network namespace (unshare -n)"
    exit 77
fi
ip link set lo up 2>/dev/null || { echo "SKIPPED: cannot bring up lo"; exit 77; }

WORK=$(mktemp -d /tmp/korvid-kill.XXXXXX)
PID=
cleanup() {
    [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null
    [ -n "$FULL_DISK" ] && umount "$WORK/disk" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    tail -5 "$WORK/korvid.log" 2>/dev/null
    exit 1
}

export HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
    XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=offscreen \
    TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
DATA="$WORK/MessData.dat"
if [ -n "$FULL_DISK" ]; then
    # The data file, its journal and the data folder on a disk with room
    # for a few messages only.
    mkdir -p "$WORK/disk"
    mount -t tmpfs -o size=64k tmpfs "$WORK/disk" 2>/dev/null || { echo "SKIPPED: cannot mount a tmpfs"; exit 77; }
    head -c 61440 /dev/zero > "$WORK/disk/filler" 2>/dev/null
    export XDG_DATA_HOME="$WORK/disk/data"
    DATA="$WORK/disk/MessData.dat"
fi
mkdir -p "$XDG_CONFIG_HOME/Plovantis" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$XDG_CONFIG_HOME/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=受信側
DataDir=$DATA

[VersionProfile]
VerNo=1.20
PROFILE

start() {
    "$KORVID" >> "$WORK/korvid.log" 2>&1 &
    PID=$!
    i=0
    until ss -ltnH 'sport = :7789' 2>/dev/null | grep -q 7789; do
        i=$((i + 1))
        [ $i -lt 200 ] || fail "korvid does not listen on 7789"
        sleep 0.05
    done
}

: > "$WORK/acked"
n=0
loads_failed=0
start
kill_no=0
while [ $kill_no -lt "$KILLS" ]; do
    kill_no=$((kill_no + 1))
    # Five senders at once; each acknowledged text is noted.
    for j in 1 2 3 4 5; do
        n=$((n + 1))
        (
            out=$("$KORVIDCTL" send 127.0.0.1 "msg-$n" 2>/dev/null)
            [ "$out" = "127.0.0.1	送信しました" ] && echo "msg-$n" >> "$WORK/acked"
        ) &
    done
    # The kill falls anywhere from before the first read to after the last save.
    sleep "0.$(printf '%03d' $(( $(od -An -N2 -tu2 /dev/urandom) % 400 )))"
    # Every fourth time the run is asked to end first, and killed while it
    # folds its journal into the data file (or before, or after).
    if [ $((kill_no % 4)) -eq 0 ]; then
        kill -TERM "$PID"
        sleep "0.0$(printf '%02d' $(( $(od -An -N2 -tu2 /dev/urandom) % 60 )))"
    fi
    kill -KILL "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
    PID=
    wait # the senders have their outcomes
    if [ -e "$DATA" ] && ! "$KORVIDCTL" dump-data "$DATA" > /dev/null 2>&1; then
        loads_failed=$((loads_failed + 1))
    fi
    start
done
if [ -n "$FULL_DISK" ]; then
    kill -KILL "$PID" # the last run may wait on a question no one answers
else
    kill -TERM "$PID"
fi
wait "$PID"
PID=

acked=$(wc -l < "$WORK/acked")
# The data file with its journal, and the files of their own that runs on a
# full disk wrote.
: > "$WORK/records"
if [ -e "$DATA" ] || [ -e "$DATA.journal" ] || [ -z "$FULL_DISK" ]; then
    "$KORVIDCTL" dump-data "$DATA" --json >> "$WORK/records" || loads_failed=$((loads_failed + 1))
fi
for own in "$XDG_DATA_HOME"/Plovantis/Korvid/unsaved-*.dat "$TMPDIR"/unsaved-*.dat; do
    [ -e "$own" ] && "$KORVIDCTL" dump-data "$own" --json >> "$WORK/records"
done
missing=0
while read -r text; do
    grep -q "\"text\":\"$text\"" "$WORK/records" || missing=$((missing + 1))
done < "$WORK/acked"
# The journal is no leftover: it lives beside the data file.
temporary=$(find "$(dirname "$DATA")" -maxdepth 1 -name 'MessData.dat.*' ! -name '*.damaged-*' \
    ! -name '*.journal' | wc -l)
own=$(find "$XDG_DATA_HOME" "$TMPDIR" -name 'unsaved-*.dat' 2>/dev/null | wc -l)
echo "kills=$KILLS sent=$n acknowledged=$acked missing=$missing failed_loads=$loads_failed temporary_files=$temporary own_files=$own"
[ "$missing" -eq 0 ] || fail "$missing acknowledged messages are not in the data file"
[ "$loads_failed" -eq 0 ] || fail "the data file failed to load $loads_failed times"
[ "$temporary" -le 1 ] || fail "$temporary temporary files were left"
echo "PASSED"
