#!/bin/sh
# An office on one wire: N workstations (network namespaces on one bridge),
# each a headless korvid with its own home, every address book listing the
# others, presence on UDP 7789 alone. Every workstation lists every other
# within 10 s of the last start; a group send to all is acknowledged;
# korvidctl who lists the others as 在席; one stopped with SIGTERM is shown
# 不在 everywhere within 10 s, one killed -9 within two intervals, and a
# message kept for the killed one goes as soon as it is back. The
# datagrams each workstation sends a minute at idle are printed and bounded.
# Usage: presence_office.sh [N] (default 4). Needs root; exits 77 (skipped)
# where namespaces cannot be made.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
N=${1:-4}
INTERVAL=3 # seconds between hellos: short, so that the kill -9 case is quick

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
    echo "FAILED: $*"
    i=1
    while [ $i -le "$N" ]; do
        [ -f "$WORK/$i/korvid.log" ] && sed "s/^/korvid $i: /" "$WORK/$i/korvid.log" | tail -5
        [ -f "$WORK/$i/run/korvid-presence.txt" ] && sed "s/^/presence $i: /" "$WORK/$i/run/korvid-presence.txt"
        i=$((i + 1))
    done
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is not installed"
[ -x "$KORVID" ] || fail "korvid is not built: $KORVID"
[ -x "$KORVIDCTL" ] || fail "korvidctl is not built: $KORVIDCTL"

TAG=$$
HUB=korvid_office_hub_$TAG
WORK=$(mktemp -d /tmp/korvid-office.XXXXXX)
cleanup() {
    i=1
    while [ $i -le "$N" ]; do
        eval "pid=\${PID_$i:-}"
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
        ip netns del "korvid_office_${TAG}_$i" 2>/dev/null
        i=$((i + 1))
    done
    ip netns del "$HUB" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ns() { echo "korvid_office_${TAG}_$1"; }
addr() { echo "10.231.78.$1"; }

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

# One string of the address file: its length in a byte, then its bytes.
str() { printf "\\$(printf %03o ${#1})%s" "$1"; }
# Side $1's address book: a group "office" holding every other workstation.
make_book() {
    me=$1
    {
        printf "\\$(printf %03o "$N")\\000\\000\\000"
        str ""; str "office"; str "ROOT"; str "27010409:00:00"
        j=1
        while [ $j -le "$N" ]; do
            if [ $j -ne "$me" ]; then
                str "$(addr $j)"; str "ws$j"; str "27010409:00:00"; str "27010409:00:$(printf %02d $j)"
            fi
            j=$((j + 1))
        done
    } > "$WORK/$me/AtenaData.dat"
}

make_home() {
    home=$WORK/$1
    mkdir -p "$home/config/Plovantis" "$home/run"
    chmod 700 "$home/run"
    cat > "$home/config/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=ws$1
DataDir=$home/MessData.dat
AddressDir=$home/AtenaData.dat

[VersionProfile]
VerNo=1.20

[PresenceProfile]
Announce=yes
Browse=yes
Interval=$INTERVAL
PROFILE
    make_book "$1"
}

# No system bus: the machine's own Avahi daemon must not publish the
# tests' programs on its network (DNS-SD has a test of its own).
in_side() {
    side=$1
    home=$WORK/$side
    shift
    exec ip netns exec "$(ns $side)" env HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
        QT_QPA_PLATFORM=offscreen DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/korvid-e2e "$@"
}

now_ms() { date +%s%3N; }

# How many of the others side $1's korvid shows as $2.
count_state() {
    f=$WORK/$1/run/korvid-presence.txt
    [ -f "$f" ] || { echo 0; return; }
    grep -c "	$2	" "$f"
}
# Whether side $1 shows the address $2 as $3.
shows() {
    grep -q "^$2	$3	" "$WORK/$1/run/korvid-presence.txt" 2>/dev/null
}

# Waits until cond (a shell command) holds, up to $1 ms; prints the ms taken.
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

i=1
while [ $i -le "$N" ]; do
    make_home $i
    in_side $i "$KORVID" > "$WORK/$i/korvid.log" 2>&1 &
    eval "PID_$i=\$!"
    i=$((i + 1))
done
last_start=$(now_ms)

everyone_listed() {
    i=1
    while [ $i -le "$N" ]; do
        [ "$(count_state $i 在席)" -eq $((N - 1)) ] || return 1
        i=$((i + 1))
    done
}
# Stopping is not the time's: the limit runs from the last start.
wait_ms 10000 everyone_listed >/dev/null || fail "not every workstation lists every other within 10 s"
echo "all $N workstations list the other $((N - 1)) as 在席 $(($(now_ms) - last_start)) ms after the last start"

# A group send from ws1 to all the others, each acknowledged.
t0=$(now_ms)
out=$(in_side 1 "$KORVIDCTL" send --to office "全員へ：会議は10時から" --from ws1) || fail "group send: $out"
echo "$out"
[ "$(echo "$out" | grep -c 送信しました)" -eq $((N - 1)) ] || fail "not every member acknowledged the group send"
echo "group send to $((N - 1)) workstations acknowledged in $(($(now_ms) - t0)) ms"

out=$(in_side 1 "$KORVIDCTL" who) || fail "korvidctl who: $out"
echo "$out"
[ "$(echo "$out" | grep -c '	在席$')" -eq $((N - 1)) ] || fail "korvidctl who does not list the others as 在席"

# Datagrams sent at idle, from the kernel's count of each namespace over
# five intervals, each rate over the time between its own two readings (with
# 100 namespaces, reading them all takes a second or two). The bound allows
# one more round than the window holds: the rounds' timers drift against it.
udp_out() { ip netns exec "$(ns $1)" awk '/^Udp:/ { n++; if (n == 2) print $5 }' /proc/net/snmp; }
ROUNDS=5
i=1
while [ $i -le "$N" ]; do eval "before_$i=$(udp_out $i) since_$i=$(now_ms)"; i=$((i + 1)); done
sleep $((INTERVAL * ROUNDS)) # the measurement window itself
worst_milli=0 # datagrams per known host per interval, in thousandths
i=1
while [ $i -le "$N" ]; do
    eval "b=\$before_$i t=\$since_$i"
    sent=$(($(udp_out $i) - b))
    ms=$(($(now_ms) - t))
    milli=$((sent * INTERVAL * 1000 * 1000 / ms / (N - 1)))
    [ "$milli" -gt "$worst_milli" ] && worst_milli=$milli worst_sent=$sent worst_ms=$ms
    i=$((i + 1))
done
echo "idle: at most $((worst_sent * 60000 / worst_ms)) datagrams per workstation per minute ($worst_sent in $worst_ms ms):" \
    "$(awk "BEGIN { printf \"%.2f\", $worst_milli / 1000 }") per known host per interval" \
    "($((N - 1)) known hosts, interval ${INTERVAL} s)"
[ "$worst_milli" -le $((2000 * (ROUNDS + 1) / ROUNDS)) ] || fail "more than 2 datagrams per known host per interval at idle"

# SIGTERM: the goodbye shows it 不在 at once.

eval "kill -TERM \$PID_$N"
eval "wait \$PID_$N"
eval "PID_$N="
gone_everywhere() {
    i=1
    while [ $i -lt "$N" ]; do
        [ "$3" = "$i" ] || shows $i "$1" "$2" || return 1
        i=$((i + 1))
    done
}
ms=$(wait_ms 10000 gone_everywhere "$(addr $N)" 不在 none) || fail "ws$N stopped is not shown 不在 everywhere within 10 s"
echo "ws$N stopped with SIGTERM: shown 不在 everywhere after $ms ms"

# kill -9: no goodbye; the silence shows it within two intervals.
victim=$((N - 1))
eval "kill -KILL \$PID_$victim; wait \$PID_$victim 2>/dev/null; PID_$victim="
ms=$(wait_ms $((2 * INTERVAL * 1000 + 500)) gone_everywhere "$(addr $victim)" 不在 "$victim") \
    || fail "ws$victim killed is not shown 不在 within two intervals"
echo "ws$victim killed -9: shown 不在 everywhere after $ms ms (interval ${INTERVAL} s)"

# Kept for the killed one, the message goes as soon as it is back: its
# hello at start, not the outbox's next try (minutes away), sends it.
out=$(in_side 1 "$KORVIDCTL" send "$(addr $victim)" "戻ったら連絡ください" --from ws1 --keep)
case "$out" in *送信しました*) fail "a send to a stopped workstation was acknowledged: $out" ;; esac
in_side 1 "$KORVIDCTL" outbox | grep -q "戻ったら連絡ください" || fail "the message was not kept"
in_side $victim "$KORVID" >> "$WORK/$victim/korvid.log" 2>&1 &
eval "PID_$victim=\$!"
delivered() {
    "$KORVIDCTL" dump-data "$WORK/$victim/MessData.dat" --json 2>/dev/null | grep -q "戻ったら連絡ください"
}
ms=$(wait_ms 10000 delivered) || fail "the kept message did not go when ws$victim came back"
echo "a message kept for ws$victim delivered $ms ms after it started again"

out=$(in_side 1 "$KORVIDCTL" who --wait 500) || fail "korvidctl who: $out"
echo "$out"
echo "$out" | grep -q "^ws$N	$(addr $N)	不在$" || fail "korvidctl who does not show ws$N as 不在"
echo "PASSED: $N workstations found each other, and saw two of them leave"
