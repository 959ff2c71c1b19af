#!/bin/sh
# Under weston (headless, korvid through its XWayland) notes keep the slot
# grid: three messages make three notes down the right-hand column, where
# the X server has them and where they are saved. Weston started again on a
# wider screen, whose slots lie elsewhere, korvid brings them back where
# they were saved.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
for tool in weston Xwayland; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed (scripts/install-deps.sh build)"; exit 77; }
done
. "$(dirname "$0")/lib/desktop.sh"

# start_weston WIDTHxHEIGHT: weston headless with its XWayland; DISPLAY is
# XWayland's once weston's X window manager runs there. WESTON is weston.
start_weston() {
    rm -f "$WORK/weston.log"
    weston --backend=headless-backend.so --use-pixman --xwayland --width="${1%x*}" --height="${1#*x}" \
        --socket=wayland-korvid-test --log="$WORK/weston.log" > "$WORK/weston.out" 2>&1 &
    WESTON=$!
    DESKTOP_PIDS="$DESKTOP_PIDS $WESTON"
    wait_for 'grep -q "xserver listening on display" "$WORK/weston.log" 2>/dev/null' 300 \
        || skip "weston with XWayland does not start here: $(cat "$WORK/weston.log" "$WORK/weston.out" 2>/dev/null)"
    export DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$WORK/weston.log" | head -1)
    # XWayland starts with its first client; the window manager just after.
    wait_for 'wm=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n "s/.*window id # //p"); [ -n "$wm" ] && xprop -id "$wm" _NET_WM_NAME 2>/dev/null | grep -q "Weston WM"' 300 \
        || skip "weston's X window manager does not run here: $(cat "$WORK/weston.log")"
}

stop_weston() {
    kill "$WESTON"
    wait "$WESTON" 2>/dev/null
}

# Under weston a note is an ordinary window; the box about the missing tray
# is a dialog.
weston_notes() {
    for w in $(visible_windows); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -v _NET_WM_WINDOW_TYPE_DIALOG \
            | grep -q _NET_WM_WINDOW_TYPE_NORMAL && echo "$w"
    done
}
note_rects() {
    real_rects $(weston_notes) | sort -t, -k2n
}

# Slots fill the right-hand column from the top: the rectangles of the
# first $3 slots of a screen $1 wide, for notes of the size of window $2.
slot_rects() {
    eval "$(xdotool getwindowgeometry --shell "$2")"
    i=0
    while [ $i -lt "$3" ]; do
        echo "$(($1 - WIDTH)),$((i * HEIGHT)),$1,$(((i + 1) * HEIGHT))"
        i=$((i + 1))
    done
}

start_weston 1280x800
start_korvid
for n in 1 2 3; do
    "$KORVIDCTL" send 127.0.0.1 "付箋 $n" --from "佐藤" > /dev/null || fail "send $n"
    wait_for '[ "$(weston_notes | wc -l)" -eq $n ]' 200 || fail "note $n was not shown"
done
slots=$(slot_rects 1280 "$(weston_notes | head -1)" 3)
wait_for '[ "$(note_rects)" = "$slots" ]' 300 \
    || fail "the notes are not on the slot grid: $(note_rects | tr '\n' ' ')(slots: $(echo $slots))"
stop_korvid
[ "$(saved_rects "$DATA" | sort -t, -k2n)" = "$slots" ] \
    || fail "the saved places are not the slots: $(saved_rects "$DATA" | tr '\n' ' ')"

stop_weston
start_weston 1600x900
start_korvid
wait_for '[ "$(weston_notes | wc -l)" -eq 3 ]' 200 || fail "the notes were not restored"
[ "$(slot_rects 1600 "$(weston_notes | head -1)" 3)" != "$slots" ] || fail "the wider screen has the same slots"
wait_for '[ "$(note_rects)" = "$slots" ]' 300 \
    || fail "the restored notes are not where they were saved: $(note_rects | tr '\n' ' ')(saved: $(echo $slots))"
stop_korvid
[ "$(saved_rects "$DATA" | sort -t, -k2n)" = "$slots" ] \
    || fail "the places saved again moved: $(saved_rects "$DATA" | tr '\n' ' ')"
echo "PASSED: under weston the notes keep the slot grid and come back where they were saved"
