#!/bin/sh
# DNS-SD on one wire: 3 workstations (network namespaces on one bridge), each
# with an Avahi daemon on a system bus of its own and a korvid whose address
# book is empty, so that no datagram goes out until DNS-SD has found someone.
# Each lists the other two (見つかった同僚: found, not in the book) within
# 10 s; one stopped with SIGTERM is shown 不在 within 10 s. A korvid started
# where no daemon runs says so once. Needs root, dbus-daemon and avahi-daemon;
# exits 77 (skipped) where they are missing or namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
N=3

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
    echo "FAILED: $*"
    i=1
    while [ $i -le "$N" ]; do
        [ -f "$WORK/$i/korvid.log" ] && sed "s/^/korvid $i: /" "$WORK/$i/korvid.log" | tail -5
        [ -f "$WORK/$i/home/run/korvid-presence.txt" ] && sed "s/^/presence $i: /" "$WORK/$i/home/run/korvid-presence.txt"
        i=$((i + 1))
    done
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is not installed"
command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is not installed"
command -v avahi-daemon >/dev/null 2>&1 || skip "avahi-daemon is not installed"
id avahi >/dev/null 2>&1 || skip "the avahi user is missing"
[ -x "$KORVID" ] || fail "korvid is not built: $KORVID"

TAG=$$
HUB=korvid_dnssd_hub_$TAG
WORK=$(mktemp -d /tmp/korvid-dnssd.XXXXXX)
ns() { echo "korvid_dnssd_${TAG}_$1"; }
addr() { echo "10.231.80.$1"; }
cleanup() {
    i=1
    while [ $i -le "$N" ]; do
        for f in korvid.pid avahi.pid dbus.pid; do
            [ -s "$WORK/$i/$f" ] && kill -KILL "$(cat "$WORK/$i/$f")" 2>/dev/null
        done
        ip netns del "$(ns $i)" 2>/dev/null
        i=$((i + 1))
    done
    ip netns del "$HUB" 2>/dev/null
    rm -rf "$WORK"
}
[ -n "${KEEP_DNSSD:-}" ] || trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$HUB" 2>/dev/null || skip "cannot make a network namespace (ip netns add failed)"
ip -n "$HUB" link add br0 type bridge 2>/dev/null || skip "cannot make a bridge"
ip -n "$HUB" link set br0 up
i=1
while [ $i -le "$N" ]; do
    ip netns add "$(ns $i)" || fail "cannot make namespace $i"
    ip -n "$HUB" link add "p$i" type veth peer name eth0 netns "$(ns $i)" || skip "cannot make a veth pair"
    ip -n "$HUB" link set "p$i" master br0 up
    ip -n "$(ns $i)" addr add "$(addr $i)/24" dev eth0
    ip -n "$(ns $i)" link set eth0 up
    ip -n "$(ns $i)" link set lo up
    i=$((i + 1))
done

# A system bus of the workstation's own, and its Avahi daemon on it; the
# daemon's run folder is a tmpfs of this namespace's mount namespace, so
# that the daemons do not see each other's pid file.
start_avahi() {
    d=$WORK/$1
    mkdir -p "$d"
    cat > "$d/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$d/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
BUS
    # A host name of its own: daemons of one name would spend seconds on
    # settling who is vm-2, vm-3, ... before publishing anything.
    printf '[server]\nhost-name=korvid-ws%s-%s\nuse-ipv6=no\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' \
        "$TAG" "$1" > "$d/avahi.conf"
    ip netns exec "$(ns $1)" sh -c "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon &&
        dbus-daemon --config-file='$d/bus.conf' --fork --print-pid > '$d/dbus.pid' &&
        DBUS_SYSTEM_BUS_ADDRESS=unix:path='$d/bus' avahi-daemon -f '$d/avahi.conf' --no-drop-root --no-chroot --no-rlimits -D &&
        sleep 0.3 && cat /run/avahi-daemon/pid > '$d/avahi.pid'" > "$d/avahi.log" 2>&1 \
        || skip "cannot start an Avahi daemon: $(cat "$d/avahi.log")"
}

start_korvid() {
    d=$WORK/$1
    h=$d/home
    mkdir -p "$h/config/Plovantis" "$h/run"
    chmod 700 "$h/run"
    cat > "$h/config/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=机$1
DataDir=$h/MessData.dat
AddressDir=$h/AtenaData.dat

[VersionProfile]
VerNo=1.20

[PresenceProfile]
Interval=3
PROFILE
    ip netns exec "$(ns $1)" env HOME="$h" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data" \
        XDG_CACHE_HOME="$h/cache" XDG_RUNTIME_DIR="$h/run" QT_QPA_PLATFORM=offscreen \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$d/bus" "$KORVID" > "$d/korvid.log" 2>&1 &
    echo $! > "$d/korvid.pid"
}

now_ms() { date +%s%3N; }
wait_ms() {
    limit=$1
    shift
    start=$(now_ms)
    while ! "$@"; do
        [ $(($(now_ms) - start)) -gt "$limit" ] && return 1
        sleep 0.05
    done
    echo $(($(now_ms) - start))
}
shows() { grep -q "^$2	$3	" "$WORK/$1/home/run/korvid-presence.txt" 2>/dev/null; }

i=1
while [ $i -le "$N" ]; do start_avahi $i; i=$((i + 1)); done
i=1
while [ $i -le "$N" ]; do start_korvid $i; i=$((i + 1)); done

everyone_found() {
    i=1
    while [ $i -le "$N" ]; do
        j=1
        while [ $j -le "$N" ]; do
            [ $i -eq $j ] || shows $i "$(addr $j)" 在席 || return 1
            j=$((j + 1))
        done
        i=$((i + 1))
    done
}
ms=$(wait_ms 10000 everyone_found) || fail "not every workstation found every other through DNS-SD within 10 s"
echo "through DNS-SD alone, all $N workstations list the others (not in their books) after $ms ms"
grep -Eq "	在席	机2(	TLS)?$" "$WORK/1/home/run/korvid-presence.txt" || fail "the announced name did not come with the service"

# korvidctl who browses too: the others, outside its empty book.
out=$(ip netns exec "$(ns 1)" env HOME="$WORK/1/home" XDG_CONFIG_HOME="$WORK/1/home/config" \
    XDG_DATA_HOME="$WORK/1/home/data" XDG_RUNTIME_DIR="$WORK/1/home/run" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/1/bus" "$KORVIDCTL" who --wait 1500) || fail "korvidctl who: $out"
echo "$out"
[ "$(echo "$out" | grep -c '	在席$')" -eq $((N - 1)) ] || fail "korvidctl who does not list the others as 在席"

kill -TERM "$(cat "$WORK/$N/korvid.pid")"
wait "$(cat "$WORK/$N/korvid.pid")" 2>/dev/null
: > "$WORK/$N/korvid.pid"
gone() { shows 1 "$(addr $N)" 不在 && shows 2 "$(addr $N)" 不在; }
ms=$(wait_ms 10000 gone) || fail "the one stopped is not shown 不在 within 10 s"
echo "stopped with SIGTERM: shown 不在 after $ms ms"

# Without a daemon (its namespace has none on its bus), korvid says so once.
kill -KILL "$(cat "$WORK/$N/avahi.pid")"
: > "$WORK/$N/avahi.pid"
start_korvid $N
said() { grep -q "DNS-SD is not used" "$WORK/$N/korvid.log"; }
wait_ms 10000 said > /dev/null || fail "korvid did not say that no Avahi daemon runs"
[ "$(grep -c "DNS-SD" "$WORK/$N/korvid.log")" -eq 1 ] || fail "the missing daemon was said more than once"
grep "DNS-SD" "$WORK/$N/korvid.log"
echo "PASSED: DNS-SD found every workstation, saw one leave, and its absence is said once"
