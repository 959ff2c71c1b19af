#!/bin/sh
# korvidctl send to a name whose name server never answers: the outcome comes
# at the 20 s deadline, and the command ends right then, not when the lookup
# thread gives up (30 s here, a minute with the usual settings).
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/hosts.sh"

# ip netns exec puts /etc/netns/NS/resolv.conf in the place of the system's:
# a name server on the wire whose hardware address nobody has, so every query
# is sent (no failed address resolution ends it early) and none is answered.
ip -n "$NS_A" neigh add 10.231.77.9 lladdr 02:00:0a:e7:4d:09 dev "$IF_A" nud permanent \
    || fail "cannot set the name server's hardware address"
RESOLV_DIR=/etc/netns/$NS_A
mkdir -p "$RESOLV_DIR" || skip "cannot make $RESOLV_DIR"
trap 'rm -rf "$RESOLV_DIR"; cleanup' EXIT
printf 'nameserver 10.231.77.9\noptions timeout:30 attempts:1\n' > "$RESOLV_DIR/resolv.conf"

started=$(date +%s%N)
ip netns exec "$NS_A" "$KORVIDCTL" send workstation-b.example "届かないはず" --from "事務所A" \
    > "$WORK/out" 2>&1 &
send=$!
# The moment the outcome is printed, to the tenth of a second.
printed=
while kill -0 "$send" 2>/dev/null; do
    if [ -z "$printed" ] && [ -s "$WORK/out" ]; then
        printed=$(date +%s%N)
    fi
    sleep 0.1
done
ended=$(date +%s%N)
wait "$send"
status=$?
[ -n "$printed" ] || printed=$ended
out=$(cat "$WORK/out")

[ "$status" -eq 1 ] || fail "send exited $status, said: $out"
[ -n "$out" ] || fail "send printed no outcome"
case "$out" in *送信しました*) fail "an unanswered lookup was reported as sent: $out" ;; esac
ms() { echo $(( ($1 - started) / 1000000 )); }
echo "outcome at $(ms "$printed") ms, exit at $(ms "$ended") ms: $out"
[ "$(ms "$printed")" -ge 15000 ] || fail "the lookup did not hang: something answered the query"
[ "$(ms "$printed")" -lt 25000 ] || fail "the outcome came after the 20 s deadline"
[ $(( (ended - printed) / 1000000 )) -lt 1500 ] || fail "the command went on after printing its outcome"
echo "PASSED"
