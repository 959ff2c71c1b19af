#!/bin/sh
# Two workstations on one wire: two network namespaces joined by a veth pair,
# each running korvid on port 7789. korvidctl sends a message from each side
# to the other; after SIGTERM each receiver's data file holds the message as
# a note record with its note's rectangle.
# Needs root (ip netns); exits 77 (skipped) where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    for side in a b; do
        [ -f "$WORK/$side/korvid.log" ] && sed "s/^/korvid $side: /" "$WORK/$side/korvid.log"
    done
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is not installed"
command -v ss >/dev/null 2>&1 || skip "ss (iproute2) is not installed"
[ -x "$KORVID" ] || fail "korvid is not built: $KORVID"
[ -x "$KORVIDCTL" ] || fail "korvidctl is not built: $KORVIDCTL"

NS_A=korvid_e2e_a_$$
NS_B=korvid_e2e_b_$$
IF_A=kva$$
IF_B=kvb$$
ADDR_A=10.231.77.1
ADDR_B=10.231.77.2
WORK=$(mktemp -d /tmp/korvid-e2e.XXXXXX)
PID_A=
PID_B=

cleanup() {
    for pid in $PID_A $PID_B; do
        kill -KILL "$pid" 2>/dev/null
    done
    ip netns del "$NS_A" 2>/dev/null
    ip netns del "$NS_B" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$NS_A" 2>/dev/null || skip "cannot make a network namespace (ip netns add failed)"
ip netns add "$NS_B" 2>/dev/null || skip "cannot make a second network namespace"
ip link add "$IF_A" type veth peer name "$IF_B" 2>/dev/null || skip "cannot make a veth pair"
ip link set "$IF_A" netns "$NS_A" && ip link set "$IF_B" netns "$NS_B" \
    || skip "cannot move the veth ends into the namespaces"
ip -n "$NS_A" addr add "$ADDR_A/24" dev "$IF_A" && ip -n "$NS_A" link set "$IF_A" up \
    && ip -n "$NS_A" link set lo up || fail "cannot set up $NS_A"
ip -n "$NS_B" addr add "$ADDR_B/24" dev "$IF_B" && ip -n "$NS_B" link set "$IF_B" up \
    && ip -n "$NS_B" link set lo up || fail "cannot set up $NS_B"

# Starts korvid in namespace $1 with a home of its own under $WORK/$2 and a
# profile of a returning user named $3; prints nothing, sets PID_<side>.
start_korvid() {
    ns=$1 side=$2 sender=$3
    home=$WORK/$side
    mkdir -p "$home/config/Plovantis" "$home/run"
    chmod 700 "$home/run"
    cat > "$home/config/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=$sender
DataDir=$home/MessData.dat
AddressDir=$home/AtenaData.dat

[VersionProfile]
VerNo=1.20
PROFILE
    ip netns exec "$ns" env HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
        QT_QPA_PLATFORM=offscreen "$KORVID" > "$home/korvid.log" 2>&1 &
    eval "PID_$side=\$!"
}

# Waits up to 15 s until korvid listens on 7789 in namespace $1.
wait_listening() {
    i=0
    while [ $i -lt 150 ]; do
        ip netns exec "$1" ss -ltnH 'sport = :7789' 2>/dev/null | grep -q 7789 && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# Waits up to 15 s until data file $1 holds text $2.
wait_record() {
    i=0
    while [ $i -lt 150 ]; do
        "$KORVIDCTL" dump-data "$1" --json 2>/dev/null | grep -q "$2" && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

start_korvid "$NS_A" a "事務所A"
start_korvid "$NS_B" b "事務所B"
wait_listening "$NS_A" || fail "korvid in $NS_A does not listen on 7789"
wait_listening "$NS_B" || fail "korvid in $NS_B does not listen on 7789"

out=$(ip netns exec "$NS_B" "$KORVIDCTL" send "$ADDR_A" "会議は10時から" --from "事務所B" \
    --date 2030-06-24 --start 10:00 --end 11:30) || fail "send from B to A: $out"
[ "$out" = "送信しました" ] || fail "send from B to A said: $out"
out=$(ip netns exec "$NS_A" "$KORVIDCTL" send "$ADDR_B" "了解しました" --from "事務所A") \
    || fail "send from A to B: $out"

wait_record "$WORK/a/MessData.dat" "会議は10時から" || fail "A did not store the message"
wait_record "$WORK/b/MessData.dat" "了解しました" || fail "B did not store the message"

# SIGTERM ends each program the normal way: exit status 0, data file written.
for side in a b; do
    eval "pid=\$PID_$side"
    kill -TERM "$pid"
    wait "$pid"
    rc=$?
    eval "PID_$side="
    [ $rc -eq 0 ] || fail "korvid $side ended with status $rc after SIGTERM"
done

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
