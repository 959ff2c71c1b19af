#!/bin/sh
# Fault injection on the outbox: workstation A keeps N messages for B while B
# is off, and its korvid sends them again on a short schedule while B is
# started and killed (SIGKILL) at random moments, the wire between them goes
# down and up, and A's korvid is killed and started again now and then.
# The messages are kept in waves while B is down, the first before B ever
# runs; A is stopped as B stores a wave and killed once B has stored what it
# had sent, so some answers are never read: those messages are sent again.
# Once all is up again A's outbox must empty, and B's data file must hold
# every message exactly once: a retry of a message B stored but whose
# acknowledgement was lost must not make a second record.
# Usage: outbox_chaos.sh [N]  (KORVID and KORVIDCTL name the programs)
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u
N=${1:-50}
KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/../e2e/lib/hosts.sh"

# A's retries come quickly; the real schedule is minutes.
RETRY_MS=300
ROUNDS=$((N / 2))
[ "$ROUNDS" -ge 6 ] || ROUNDS=6
SETTLE_SECONDS=120
EVENTS=$WORK/events
: > "$EVENTS"

rand() { # 0..$1-1
    echo $(( $(od -An -N2 -tu2 /dev/urandom) % $1 ))
}
nap() { # up to $1 ms
    ms=$(rand "$1")
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
}
note() {
    echo "$(date +%T.%N | cut -c1-12) $*" >> "$EVENTS"
}
# Running, not a zombie (kill -0 takes an unwaited dead child for alive).
alive() {
    [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}
# Fails unless side $1's korvid (PID $2) still runs, naming how it ended.
check_alive() {
    alive "$2" && return 0
    wait "$2"
    chaos_fail "$1's korvid ended by itself with status $? (128+N: signal N)"
}
chaos_fail() {
    echo "events:"
    cat "$EVENTS"
    fail "$@"
}

make_home a "事務所A"
make_home b "事務所B"

# Both runs of a side write one log; killed runs' lines stay.
start_a() {
    in_side "$NS_A" a env KORVID_OUTBOX_RETRY_MS="$RETRY_MS" "$KORVID" >> "$WORK/a/korvid.log" 2>&1 &
    PID_a=$!
    note "start A ($PID_a)"
}
start_b() {
    in_side "$NS_B" b "$KORVID" >> "$WORK/b/korvid.log" 2>&1 &
    PID_b=$!
    note "start B ($PID_b)"
}
KILLS_A=0
KILLS_B=0
FLAPS=0
kill_a() {
    kill -KILL "$PID_a" 2>/dev/null
    wait "$PID_a" 2>/dev/null
    PID_a=
    KILLS_A=$((KILLS_A + 1))
    note "killed A"
}
kill_b() {
    kill -KILL "$PID_b" 2>/dev/null
    wait "$PID_b" 2>/dev/null
    PID_b=
    KILLS_B=$((KILLS_B + 1))
    note "killed B"
}
# The wire down for a while, from either end, and up again.
flap() {
    if [ "$(rand 2)" -eq 0 ]; then ns=$NS_A dev=$IF_A; else ns=$NS_B dev=$IF_B; fi
    ip -n "$ns" link set "$dev" down || chaos_fail "cannot take $dev down"
    note "link $dev down"
    nap 900
    ip -n "$ns" link set "$dev" up || chaos_fail "cannot bring $dev up"
    note "link $dev up"
    FLAPS=$((FLAPS + 1))
}

# Keeps messages $1..$2 for B; B must be down and the wire up, so that
# each send is refused at once.
KEPT=0
keep() {
    i=$1
    while [ "$i" -le "$2" ]; do
        out=$(in_side "$NS_A" a "$KORVIDCTL" send "$ADDR_B" "保留-$i" --keep 2>&1)
        case "$out" in
        *"1 件を未送信メッセージに残しました"*) KEPT=$((KEPT + 1)) ;;
        *) chaos_fail "message $i was not kept: $out" ;;
        esac
        i=$((i + 1))
    done
    note "kept $1..$2"
}

# B's journal grows by each message B stores, before B answers.
JOURNAL_B=$WORK/b/MessData.dat.journal
journal_mark() {
    stat -c '%i %s %y' "$JOURNAL_B" 2>/dev/null
}
# Waits up to 3 s for B's journal to change from mark $1.
wait_journal_change() {
    i=0
    while [ $i -lt 300 ]; do
        [ "$(journal_mark)" != "$1" ] && return 0
        sleep 0.01
        i=$((i + 1))
    done
    return 1
}
# Waits up to 3 s until B's journal has not changed for 0.3 s.
wait_journal_still() {
    i=0 still=0 last=$(journal_mark)
    while [ $i -lt 30 ] && [ $still -lt 3 ]; do
        sleep 0.1
        now=$(journal_mark)
        if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0 last=$now; fi
        i=$((i + 1))
    done
}

start_a
wait_listening "$NS_A" || chaos_fail "korvid in $NS_A does not listen on 7789"
# A wave of messages before each round that kills A, the first before B
# ever runs.
A_ROUNDS=$(( (ROUNDS + 2) / 3 ))
per_wave=$(( (N + A_ROUNDS - 1) / A_ROUNDS ))
next=1

round=0
while [ $round -lt "$ROUNDS" ]; do
    round=$((round + 1))
    case $((round % 3)) in
    1)
        # B is down here: a wave to keep.
        if [ "$next" -le "$N" ]; then
            last=$((next + per_wave - 1))
            [ "$last" -le "$N" ] || last=$N
            keep "$next" "$last"
            next=$((last + 1))
        fi
        start_b
        wait_listening "$NS_B" || chaos_fail "korvid in $NS_B does not listen on 7789"
        # A stops as B stores the wave, and is killed once B has stored
        # what A sent: messages whose answer A never read are still kept,
        # to be sent again.
        wait_journal_change "$(journal_mark)" || note "B stored nothing"
        kill -STOP "$PID_a"
        note "stopped A"
        wait_journal_still
        kill_a
        nap 300
        start_a
        nap 800
        ;;
    2)
        start_b
        nap 1200
        flap
        nap 800
        ;;
    0)
        # B is killed anywhere from its start-up to well into the sends.
        start_b
        nap 2000
        ;;
    esac
    kill_b
    # A's korvid must live through all of this.
    check_alive A "$PID_a"
done

# All up again: A's outbox must empty by itself.
ip -n "$NS_A" link set "$IF_A" up && ip -n "$NS_B" link set "$IF_B" up || chaos_fail "cannot bring the wire up"
start_b
wait_listening "$NS_B" || chaos_fail "korvid in $NS_B does not listen on 7789"
note "settling"
start=$(date +%s)
left=
while :; do
    left=$(in_side "$NS_A" a "$KORVIDCTL" outbox list 2>&1) && [ -z "$left" ] && break
    [ $(($(date +%s) - start)) -lt "$SETTLE_SECONDS" ] \
        || chaos_fail "A's outbox still holds $(echo "$left" | wc -l) messages after ${SETTLE_SECONDS} s"
    check_alive A "$PID_a"
    check_alive B "$PID_b"
    sleep 0.2
done
SETTLED=$(($(date +%s) - start))

stop_korvid a
stop_korvid b
json=$("$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json) || chaos_fail "B's data file does not load"
printf '%s\n' "$json" > "$WORK/records"
delivered=0
duplicates=0
missing=0
i=1
while [ "$i" -le "$N" ]; do
    n=$(grep -c "\"text\":\"保留-$i\"" "$WORK/records")
    if [ "$n" -eq 0 ]; then
        missing=$((missing + 1))
        echo "missing: 保留-$i"
    else
        delivered=$((delivered + 1))
        [ "$n" -eq 1 ] || { duplicates=$((duplicates + n - 1)); echo "$n times: 保留-$i"; }
    fi
    i=$((i + 1))
done
records=$(grep -c '"text"' "$WORK/records")
left=$(in_side "$NS_A" a "$KORVIDCTL" outbox list 2>&1) || chaos_fail "A's outbox cannot be read: $left"
outbox=0
[ -z "$left" ] || outbox=$(printf '%s\n' "$left" | wc -l)
echo "messages=$N kept=$KEPT delivered=$delivered duplicates=$duplicates missing=$missing" \
    "records=$records left_in_outbox=$outbox kills_a=$KILLS_A kills_b=$KILLS_B link_flaps=$FLAPS" \
    "settled_in=${SETTLED}s"
[ "$duplicates" -eq 0 ] || chaos_fail "$duplicates duplicate records in B's data file"
[ "$missing" -eq 0 ] || chaos_fail "$missing messages never reached B"
[ "$records" -eq "$N" ] || chaos_fail "B holds $records records for $N messages"
[ "$outbox" -eq 0 ] || chaos_fail "A's outbox still holds $outbox messages"
echo "PASSED"
