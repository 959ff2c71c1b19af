#!/bin/sh
# Two workstations on one wire: two network namespaces joined by a veth pair,
# each running korvid on port 7789. korvidctl sends a message from each side
# to the other; after SIGTERM each receiver's data file holds the message as
# a note record with its note's rectangle.
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/hosts.sh"

start_korvid "$NS_A" a "事務所A"
start_korvid "$NS_B" b "事務所B"
wait_listening "$NS_A" || fail "korvid in $NS_A does not listen on 7789"
wait_listening "$NS_B" || fail "korvid in $NS_B does not listen on 7789"

out=$(ip netns exec "$NS_B" "$KORVIDCTL" send "$ADDR_A" "会議は10時から" --from "事務所B" \
    --date 2030-06-24 --start 10:00 --end 11:30) || fail "send from B to A: $out"
[ "$out" = "$(printf '%s\t送信しました' "$ADDR_A")" ] || fail "send from B to A said: $out"
out=$(ip netns exec "$NS_A" "$KORVIDCTL" send "$ADDR_B" "了解しました" --from "事務所A") \
    || fail "send from A to B: $out"

wait_record "$WORK/a/MessData.dat" "会議は10時から" || fail "A did not store the message"
wait_record "$WORK/b/MessData.dat" "了解しました" || fail "B did not store the message"

# SIGTERM ends each program the normal way: exit status 0, data file written.
stop_korvid a
stop_korvid b

check_record() {
    json=$("$KORVIDCTL" dump-data "$1" --json) || fail "dump-data $1"
    echo "$json"
    [ "$(echo "$json" | wc -l)" -eq 1 ] || fail "$1 should hold one record"
    for want in "$2" '"state":1' "\"from\":\"$3\"" '"topmost":1' "\"rect\":[$4]"; do
        case "$json" in
        *"$want"*) ;;
        *) fail "$1: no $want in $json" ;;
        esac
    done
}

# The offscreen screen is 800x600: the first note stands in the top-right slot.
check_record "$WORK/a/MessData.dat" '"text":"会議は10時から"' "事務所B" "570,0,800,80"
check_record "$WORK/b/MessData.dat" '"text":"了解しました"' "事務所A" "570,0,800,80"
echo "PASSED: each side received the other's message as a note and saved it"
