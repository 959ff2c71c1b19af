#!/bin/sh
# A group send through the real program while its members are off, and what
# happens when they come back. On A the compose dialog (driven like a user by
# compose_driver) sends to 総務部: 田中 (B's address), and under its nested
# 第二課 鈴木 (a name that leads to B) and 高橋 (10.77.0.999, an address that
# cannot be one). B is off: the summary names all three, keeps 田中 and 鈴木,
# and does not keep 高橋. The outbox's waits are long, so only a sign that B
# is back can send them: B starts and sends A a message; A then sends both
# at once, the one typed as a name too.
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
COMPOSE_DRIVER=${COMPOSE_DRIVER:?COMPOSE_DRIVER must name the compose_driver program}
. "$(dirname "$0")/lib/hosts.sh"

# The name jimusho-b leads to B on A, as an office's hosts file or name server would.
mkdir -p "/etc/netns/$NS_A" || skip "cannot give $NS_A a hosts file of its own"
printf '127.0.0.1 localhost\n%s jimusho-b\n' "$ADDR_B" > "/etc/netns/$NS_A/hosts"
trap 'rm -rf "/etc/netns/$NS_A"; cleanup' EXIT

make_home a "山田"
TEXT="総務部の皆さん、会議は三時からです"
# The book as the program writes it: a group, a nested group, three people.
"$COMPOSE_DRIVER" --write-group-book "$WORK/a/AtenaData.dat" "$ADDR_B" || fail "cannot write the address book"

in_side "$NS_A" a env KORVID_OUTBOX_RETRY_MS=600000 COMPOSE_DRIVER_UNTIL_SENT=60 \
    "$COMPOSE_DRIVER" "総務部" - "$TEXT" > "$WORK/a/driver.log" 2>&1 &
DRIVER=$!
i=0
until grep -q '^box: グループ' "$WORK/a/driver.log"; do
    i=$((i + 1)); [ $i -lt 300 ] || { cat "$WORK/a/driver.log"; fail "no summary of the group send"; }
    sleep 0.1
done
summary=$(sed -n '/^box: グループ/,/^box: /p' "$WORK/a/driver.log")
echo "$summary"
for want in "3 件のうち 0 件に送信しました" "後で再送します）：" "田中" "鈴木" "送れなかった宛先：" "高橋（宛先のアドレスが正しくありません"; do
    case "$summary" in *"$want"*) ;; *) fail "the summary does not say $want" ;; esac
done
kept=$(in_side "$NS_A" a "$KORVIDCTL" outbox list)
echo "$kept"
[ "$(echo "$kept" | grep -c "$TEXT")" -eq 2 ] || fail "A should keep two messages: $kept"
echo "$kept" | grep -q '10.77.0.999' && fail "the impossible address was kept"

# B comes back and says so with a message of its own.
start_korvid "$NS_B" b "田中"
wait_listening "$NS_B" || fail "korvid in $NS_B does not listen on 7789"
ip netns exec "$NS_B" "$KORVIDCTL" send "$ADDR_A" "戻りました" --from "田中" > /dev/null \
    || fail "B could not tell A it is back"
wait "$DRIVER"
rc=$?
cat "$WORK/a/driver.log"
[ $rc -eq 0 ] || fail "A's outbox was not emptied (status $rc)"
wait_record "$WORK/b/MessData.dat" "$TEXT" || fail "B did not store the group message"
stop_korvid b
json=$("$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json) || fail "dump-data B"
echo "$json"
[ "$(echo "$json" | grep -c "$TEXT")" -eq 2 ] || fail "B should hold the message for 田中 and for 鈴木"
echo "$json" | grep "$TEXT" | grep -q '"to":"jimusho-b"' || fail "the one typed as a name did not go"
grep -q "未送信だったメッセージを送信しました：鈴木さんへの" "$WORK/a/driver.log" \
    || fail "A did not tell that 鈴木's message went"
echo "PASSED: kept while B was off, the impossible address not kept, both sent when B was seen"
