#!/bin/sh
# Writing a message at the desktop, end to end: on host A the compose dialog
# (driven like a user by compose_driver) sends to host B's address-book
# entry with the default boxes; B shows and stores the note, A keeps the TODO
# entry. Then korvidctl send --to the same name, through A's address book.
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
COMPOSE_DRIVER=${COMPOSE_DRIVER:?COMPOSE_DRIVER must name the compose_driver program}
. "$(dirname "$0")/lib/hosts.sh"

start_korvid "$NS_B" b "事務所B"
wait_listening "$NS_B" || fail "korvid in $NS_B does not listen on 7789"

make_home a "事務所A"
out=$(in_side "$NS_A" a "$COMPOSE_DRIVER" "事務所B" "$ADDR_B" "見積書を送りました" 2>&1) \
    || fail "the compose dialog on A did not send: $out"
echo "$out"
wait_record "$WORK/b/MessData.dat" "見積書を送りました" || fail "B did not store the message"

# The same name through A's address book (the profile's AddressDir).
out=$(in_side "$NS_A" a "$KORVIDCTL" send --to "事務所B" "明日伺います" --from "事務所A") \
    || fail "korvidctl send --to from A: $out"
[ "$out" = "$(printf '事務所B\t送信しました')" ] || fail "korvidctl send --to said: $out"
wait_record "$WORK/b/MessData.dat" "明日伺います" || fail "B did not store the second message"
stop_korvid b

# B: both messages as notes from A, one below the other.
json=$("$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json) || fail "dump-data B"
echo "$json"
[ "$(echo "$json" | wc -l)" -eq 2 ] || fail "B should hold two records"
echo "$json" | grep '見積書を送りました' | grep '"state":1' | grep -q '"from":"事務所A"' \
    || fail "B: the composed message is not a note from 事務所A"

# A: the default boxes also keep a TODO entry, without sender or date.
json=$("$KORVIDCTL" dump-data "$WORK/a/MessData.dat" --json) || fail "dump-data A"
echo "$json"
[ "$(echo "$json" | wc -l)" -eq 1 ] || fail "A should hold one record"
for want in '"text":"見積書を送りました"' '"state":2' '"from":""' '"start":0'; do
    case "$json" in
    *"$want"*) ;;
    *) fail "A: no $want in $json" ;;
    esac
done
echo "PASSED: composed on A, noted on B, kept as a TODO entry on A; korvidctl send --to reached B"
