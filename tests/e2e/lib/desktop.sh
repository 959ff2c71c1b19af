# Shared by the desktop tests: a private X desktop (Xvfb, openbox and, when
# asked, trayer as the panel) in a network namespace of its own, so that port
# 7789 is ours, and helpers to run korvid on it and look at its windows.
# Sourced; needs KORVID and KORVIDCTL set. Exits 77 (skipped) where the
# desktop cannot be made.

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    [ -f "$WORK/korvid.log" ] && sed 's/^/korvid: /' "$WORK/korvid.log"
    exit 1
}

for tool in Xvfb openbox xdotool xwininfo xprop xev ss; do
    command -v $tool >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps.sh build)"
done
[ -x "$KORVID" ] || fail "korvid is not built: $KORVID"
[ -x "$KORVIDCTL" ] || fail "korvidctl is not built: $KORVIDCTL"

# A network namespace of our own (as root, or through a user namespace): a
# Korvid in use on this machine holds port 7789.
if [ -z "${KORVID_DESKTOP_NETNS:-}" ]; then
    for how in "-n" "-rn"; do
        if unshare $how true 2>/dev/null; then
            KORVID_DESKTOP_NETNS=1 exec unshare $how "$0" "$@"
        fi
    done
    ss -ltnH 'sport = :7789' 2>/dev/null | grep -q 7789 \
        && skip "no network namespace can be made and port 7789 is taken"
else
    ip link set lo up 2>/dev/null || skip "cannot bring up the loopback of the namespace"
fi

WORK=$(mktemp -d /tmp/korvid-desktop.XXXXXX)
DESKTOP_PIDS=""
KPID=""
cleanup() {
    [ -n "$KPID" ] && kill -KILL "$KPID" 2>/dev/null
    for pid in $DESKTOP_PIDS; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export HOME="$WORK/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING
mkdir -p "$XDG_CONFIG_HOME/Plovantis" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
DATA=$WORK/MessData.dat
cat > "$XDG_CONFIG_HOME/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=山田
DataDir=$DATA
AddressDir=$WORK/AtenaData.dat

[VersionProfile]
VerNo=1.20
PROFILE

# start_desktop WIDTHxHEIGHT [trayer EDGE ALIGN [nostrut]]: Xvfb on a free
# display and the window manager (openbox, or xfwm4 when DESKTOP_WM=xfwm4),
# then trayer as a panel at that edge (top or bottom) and alignment, which
# keeps its strip of the screen free unless nostrut.
start_desktop() {
    # Xvfb takes a display no one uses and says which: other desktops may
    # be starting on this machine at the same moment.
    # -noreset: without it the server resets when its last client leaves
    # (the check below), and a client connecting during the reset fails.
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3> "$WORK/display" > "$WORK/xvfb.log" 2>&1 &
    DESKTOP_PIDS="$DESKTOP_PIDS $!"
    wait_for '[ -s "$WORK/display" ]' 100 || skip "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=":$(cat "$WORK/display")"
    xwininfo -root > /dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer"
    if [ "${DESKTOP_WM:-openbox}" = xfwm4 ]; then
        start_xfwm4
    else
        # openbox runs its --startup command once it handles requests: a window
        # mapped while it still starts (after it names itself the window
        # manager) can be left unmapped for good, as trayer was on a busy machine.
        openbox --startup "touch $WORK/openbox-ready" > "$WORK/openbox.log" 2>&1 &
        DESKTOP_PIDS="$DESKTOP_PIDS $!"
        wait_for '[ -e "$WORK/openbox-ready" ]' 300 || fail "openbox did not start: $(cat "$WORK/openbox.log")"
    fi
    if [ "${2:-}" = trayer ]; then
        command -v trayer >/dev/null 2>&1 || skip "trayer is not installed (scripts/install-deps.sh build)"
        strut=true
        [ "${5:-}" = nostrut ] && strut=false
        trayer --edge "$3" --align "$4" --widthtype pixel --width 60 --heighttype pixel --height 30 \
            --SetDockType true --SetPartialStrut $strut --transparent false --tint 0xdddddd \
            --expand false > "$WORK/trayer.log" 2>&1 &
        DESKTOP_PIDS="$DESKTOP_PIDS $!"
        wait_for '[ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ]' 300 \
            || fail "trayer did not start: $(cat "$WORK/trayer.log")"
        TRAYER=$(xdotool search --onlyvisible --class trayer | head -1)
    fi
}

# xfwm4 without its compositor or session. It reads its settings from xfconfd,
# which a session bus of its own starts (korvid is not given that bus). It has
# no start-up command: it is ready once it names itself on the root window
# (_NET_SUPPORTING_WM_CHECK) and a window mapped then is framed.
start_xfwm4() {
    command -v xfwm4 >/dev/null 2>&1 || skip "xfwm4 is not installed (scripts/install-deps.sh build)"
    command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is not installed (scripts/install-deps.sh build)"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/wm-bus" > "$WORK/wm-bus.log" 2>&1 &
    DESKTOP_PIDS="$DESKTOP_PIDS $!"
    wait_for '[ -S "$WORK/wm-bus" ]' 50 || fail "the window manager's session bus did not start"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/wm-bus" xfwm4 --compositor=off --sm-client-disable \
        > "$WORK/xfwm4.log" 2>&1 &
    DESKTOP_PIDS="$DESKTOP_PIDS $!"
    xfwm4_pid=$!
    wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' 300 \
        || skip "xfwm4 does not run here: $(cat "$WORK/xfwm4.log")"
    xmessage -geometry +0+0 probe > /dev/null 2>&1 &
    probe=$!
    wait_for 'w=$(xdotool search --onlyvisible --class Xmessage 2>/dev/null | head -1); [ -n "$w" ] && ! xwininfo -id "$w" -children | grep -q "Parent window id: .*(the root window)"' 300 \
        || fail "xfwm4 does not frame a window: $(cat "$WORK/xfwm4.log")"
    kill "$probe"
    wait_for '[ -z "$(xdotool search --onlyvisible --class Xmessage 2>/dev/null)" ]' 100
    kill -0 "$xfwm4_pid" 2>/dev/null || skip "xfwm4 ended: $(cat "$WORK/xfwm4.log")"
}

# Starts korvid in the background; KPID is its process.
start_korvid() {
    "$KORVID" > "$WORK/korvid.log" 2>&1 &
    KPID=$!
    i=0
    until ss -ltnH 'sport = :7789' 2>/dev/null | grep -q 7789; do
        i=$((i + 1)); [ $i -lt 150 ] || fail "korvid does not listen on 7789"
        kill -0 "$KPID" 2>/dev/null || fail "korvid ended at start-up"
        sleep 0.1
    done
}

# Ends korvid with SIGTERM, the normal way; fails unless it exits 0.
stop_korvid() {
    kill -TERM "$KPID"
    wait "$KPID"
    rc=$?
    KPID=""
    [ $rc -eq 0 ] || fail "korvid ended with status $rc after SIGTERM"
}

# korvid's visible windows: its notes, dialogs, open menus and tray icon.
visible_windows() {
    xdotool search --onlyvisible --pid "$KPID" 2>/dev/null
}

# The visible windows of korvid's notes (frameless tool windows).
note_windows() {
    for w in $(visible_windows); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_UTILITY && echo "$w"
    done
}

# korvid's open menus: its visible windows that stand on the root window
# unframed (a popup bypasses the window manager), tooltips left out. The tray
# icon stands in the panel, notes and dialogs in the window manager's frames.
menu_windows() {
    for w in $(visible_windows); do
        xwininfo -id "$w" -children 2>/dev/null | grep -q '^ *Parent window id: .*(the root window)' || continue
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && continue
        echo "$w"
    done
}

# Waits until a menu of korvid's is open (it then has the keyboard and the
# mouse), or until none is.
wait_menu_open() {
    wait_for '[ -n "$(menu_windows)" ]' 100
}
wait_menu_closed() {
    wait_for '[ -z "$(menu_windows)" ]' 100
}

# Waits until korvid shows $1 notes (and its tray icon).
wait_notes() {
    notes_wanted=$1
    wait_for '[ "$(visible_windows | wc -l)" -gt $notes_wanted ]' 200 \
        && wait_for '[ "$(note_windows | wc -l)" -eq $notes_wanted ]' 100
}

# The tray icon's middle: TX and TY.
find_tray_icon() {
    wait_for 'xwininfo -tree -id "$TRAYER" | grep -q "(\"korvid\" "' 300 \
        || fail "the tray icon was not embedded in the panel"
    icon=$(xwininfo -tree -id "$TRAYER" | awk '/\("korvid" / { print $1; exit }')
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    TX=$((X + WIDTH / 2)) TY=$((Y + HEIGHT / 2))
}

# "left,top,right,bottom" of window $1 where the X server has it now.
real_rect() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { printf "%d,%d,%d,%d\n", x, y, x + w, y + h }'
}

# "left,top,right,bottom" of each window named (decimal ids), one X request.
real_rects() {
    ids=""
    for w in "$@"; do ids="$ids $(printf '0x%x' "$w")"; done
    xwininfo -root -tree | awk -v ids="$ids" '
        BEGIN { n = split(ids, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
        $1 in want {
            split($(NF - 1), size, /[x+]/); split($NF, at, /\+/)
            printf "%d,%d,%d,%d\n", at[2], at[3], at[2] + size[1], at[3] + size[2]
        }'
}

# The saved rectangles of the note records of data file $1, one a line.
saved_rects() {
    "$KORVIDCTL" dump-data "$1" --json | grep '"state":1' | sed 's/.*"rect":\[\([-0-9,]*\)\].*/\1/'
}

# Waits up to $2 tenths of a second until command $1 succeeds (evaluated
# here: it sees variables, not the caller's arguments).
wait_for() {
    i=0
    while [ $i -lt "$2" ]; do
        eval "$1" && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}
