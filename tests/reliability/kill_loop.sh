#!/bin/sh
# Fault injection: messages are sent to a receiving korvid that is killed
# (SIGKILL) and started again, over and over. Afterwards every message whose
# sender was told 送信しました must be in the data file, the data file must
# load after every kill, and at most one temporary file may be left.
# Usage: kill_loop.sh KILLS  (KORVID and KORVIDCTL name the programs)
# Runs in a network namespace of its own; exits 77 (skipped) where none can
# be made.
set -u
KILLS=${1:-20}
KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}

if [ -z "${KORVID_RELIABILITY_NETNS:-}" ]; then
    for how in "-n" "-rn"; do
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
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    tail -5 "$WORK/korvid.log" 2>/dev/null
    exit 1
}

export HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
    XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=offscreen
DATA="$WORK/MessData.dat"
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
            [ "$out" = "送信しました" ] && echo "msg-$n" >> "$WORK/acked"
        ) &
    done
    # The kill falls anywhere from before the first read to after the last save.
    sleep "0.$(printf '%03d' $(( $(od -An -N2 -tu2 /dev/urandom) % 400 )))"
    kill -KILL "$PID"
    wait "$PID" 2>/dev/null
    PID=
    wait # the senders have their outcomes
    if [ -e "$DATA" ] && ! "$KORVIDCTL" dump-data "$DATA" > /dev/null 2>&1; then
        loads_failed=$((loads_failed + 1))
    fi
    start
done
kill -TERM "$PID"
wait "$PID"
PID=

acked=$(wc -l < "$WORK/acked")
"$KORVIDCTL" dump-data "$DATA" --json > "$WORK/records" || loads_failed=$((loads_failed + 1))
missing=0
while read -r text; do
    grep -q "\"text\":\"$text\"" "$WORK/records" || missing=$((missing + 1))
done < "$WORK/acked"
temporary=$(find "$WORK" -maxdepth 1 -name 'MessData.dat.*' ! -name '*.damaged-*' | wc -l)
echo "kills=$KILLS sent=$n acknowledged=$acked missing=$missing failed_loads=$loads_failed temporary_files=$temporary"
[ "$missing" -eq 0 ] || fail "$missing acknowledged messages are not in the data file"
[ "$loads_failed" -eq 0 ] || fail "the data file failed to load $loads_failed times"
[ "$temporary" -le 1 ] || fail "$temporary temporary files were left"
echo "PASSED"
