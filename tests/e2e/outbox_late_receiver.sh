#!/bin/sh
# A message kept for a workstation that is off reaches it once it is on:
# korvid A, watching its outbox, sends it on its own, B holds it once and A's
# outbox empties. And a retry after a lost acknowledgement (the very same
# message, same send time, sent again once B has stored it) is answered with
# an orderly close both times and leaves one record, not two.
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/hosts.sh"

LATE="電源が入ったら読んでください"
TWICE="確認の返事は一度だけ"

# Waits up to $3 s until the outbox of side $2 (in namespace $1) lists nothing.
wait_outbox_empty() {
    i=0
    while [ $i -lt $(($3 * 10)) ]; do
        out=$(in_side "$1" "$2" "$KORVIDCTL" outbox list 2>&1) && [ -z "$out" ] && return 0
        sleep 0.1
        i=$((i + 1))
    done
    echo "outbox of $2 still lists: $out"
    return 1
}

# How many records of data file $1 have exactly text $2.
count_text() {
    "$KORVIDCTL" dump-data "$1" --json | grep -c "\"text\":\"$2\""
}

# A short retry schedule: the real one is minutes.
KORVID_OUTBOX_RETRY_MS=300
export KORVID_OUTBOX_RETRY_MS
start_korvid "$NS_A" a "事務所A"
wait_listening "$NS_A" || fail "korvid in $NS_A does not listen on 7789"

# B is off: the send finds nobody, and --keep keeps the message in A's
# outbox while A's korvid runs.
out=$(in_side "$NS_A" a "$KORVIDCTL" send "$ADDR_B" "$LATE" --keep) && fail "send to a stopped B succeeded: $out"
case "$out" in
*"1 件を未送信メッセージに残しました"*) ;;
*) fail "send to a stopped B did not keep the message: $out" ;;
esac
out=$(in_side "$NS_A" a "$KORVIDCTL" outbox list) || fail "outbox list: $out"
case "$out" in
*"	$ADDR_B	$LATE") ;;
*) fail "A's outbox does not list the kept message: $out" ;;
esac

# The same message kept by a third user on A's machine, one that runs no
# korvid: only the flushes below send it.
make_home c "事務所C"
out=$(in_side "$NS_A" c "$KORVIDCTL" send "$ADDR_B" "$TWICE" --keep)
case "$out" in
*"1 件を未送信メッセージに残しました"*) ;;
*) fail "send to a stopped B did not keep the second message: $out" ;;
esac
OUTBOX_C=$WORK/c/data/Plovantis/Korvid/Outbox.dat
cp "$OUTBOX_C" "$WORK/outbox-c.copy" || fail "no outbox file at $OUTBOX_C"

start_korvid "$NS_B" b "事務所B"
wait_listening "$NS_B" || fail "korvid in $NS_B does not listen on 7789"
wait_outbox_empty "$NS_A" a 30 || fail "A's korvid did not deliver the kept message on its own"
wait_record "$WORK/b/MessData.dat" "$LATE" || fail "B did not store the kept message"

# Delivered, then the same again as if its acknowledgement had been lost.
for try in first second; do
    [ "$try" = second ] && { cp "$WORK/outbox-c.copy" "$OUTBOX_C" || fail "cannot put the copy back"; }
    out=$(in_side "$NS_A" c "$KORVIDCTL" outbox flush) || fail "$try flush failed: $out"
    case "$out" in
    "送信しました	"*"$TWICE") ;;
    *) fail "$try flush of the same message said: $out" ;;
    esac
done
wait_outbox_empty "$NS_A" c 5 || fail "the flushed outbox is not empty"

stop_korvid a
stop_korvid b
"$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json
n=$(count_text "$WORK/b/MessData.dat" "$LATE")
[ "$n" -eq 1 ] || fail "B holds the late message $n times"
n=$(count_text "$WORK/b/MessData.dat" "$TWICE")
[ "$n" -eq 1 ] || fail "B holds the message sent twice $n times"
n=$("$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json | wc -l)
[ "$n" -eq 2 ] || fail "B holds $n records, not 2"
wait_outbox_empty "$NS_A" a 1 || fail "A's outbox is not empty after korvid ended"
echo "PASSED: the kept message reached B once it ran, and a repeated message was stored once"
