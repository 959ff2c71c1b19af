# Shared by the end-to-end scripts: two workstations on one wire, each a
# network namespace joined by a veth pair, with helpers to run korvid (or a
# program like it) in them. Sourced; needs KORVID and KORVIDCTL set.
# Exits 77 (skipped) where namespaces cannot be made.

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
PID_a=
PID_b=

cleanup() {
    for pid in $PID_a $PID_b; do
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

# Gives side $1 a home of its own under $WORK/$1 with the profile of a
# returning user named $2 (data and address files in that home).
make_home() {
    side=$1 sender=$2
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
}

# Runs a command in namespace $1 as side $2's user (its home, offscreen). It
# replaces the shell it runs in, so that a background job's PID is the
# program's own: call it in $(...) or with &.
# No system bus: the machine's own Avahi daemon must not publish the
# tests' programs on its network (DNS-SD has a test of its own).
in_side() {
    ns=$1 home=$WORK/$2
    shift 2
    exec ip netns exec "$ns" env HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
        QT_QPA_PLATFORM=offscreen DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/korvid-e2e "$@"
}

# Starts korvid in namespace $1 for side $2 of user $3; sets PID_<side>.
start_korvid() {
    make_home "$2" "$3"
    in_side "$1" "$2" "$KORVID" > "$WORK/$2/korvid.log" 2>&1 &
    eval "PID_$2=\$!"
}

# Ends side $1's korvid with SIGTERM, the normal way; fails unless it exits 0.
stop_korvid() {
    eval "pid=\$PID_$1"
    kill -TERM "$pid"
    wait "$pid"
    rc=$?
    eval "PID_$1="
    [ $rc -eq 0 ] || fail "korvid $1 ended with status $rc after SIGTERM"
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

