#!/bin/sh
# No tray at all (a stock GNOME session): korvid keeps receiving messages as
# notes, tells the user once, in Japanese, how to get a tray (a notice that
# closes itself when a tray comes), and puts its icon there as soon as one
# comes; the icon's menu then works.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/desktop.sh"

start_desktop 1024x768
start_korvid
"$KORVIDCTL" send 127.0.0.1 "トレイなしで届く" --from "佐藤" > /dev/null || fail "send"
wait_notes 1 || fail "the message did not come as a note"

# The word comes once a panel has had its time (15 s), in a box of its own.
hint_boxes() {
    for w in $(xdotool search --onlyvisible --name '^Korvid$' 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q DIALOG && echo "$w"
    done
}
wait_for '[ -n "$(hint_boxes)" ]' 250 || fail "the user was not told that there is no tray"
[ "$(hint_boxes | wc -l)" -eq 1 ] || fail "more than one box about the tray"

# A tray comes: the notice closes itself, the icon goes into it, and its
# main menu opens 設定.
command -v trayer >/dev/null 2>&1 || skip "trayer is not installed"
trayer --edge bottom --align right --widthtype pixel --width 60 --heighttype pixel --height 30 \
    --SetDockType true --SetPartialStrut true --transparent false --tint 0xdddddd \
    --expand false > "$WORK/trayer.log" 2>&1 &
DESKTOP_PIDS="$DESKTOP_PIDS $!"
wait_for '[ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ]' 100 || fail "trayer did not start"
TRAYER=$(xdotool search --onlyvisible --class trayer | head -1)
wait_for '[ -z "$(hint_boxes)" ]' 100 || fail "the notice stayed open after the tray came"
find_tray_icon
xdotool mousemove "$TX" "$TY" click 3
wait_menu_open || fail "the late icon opened no menu"
xdotool key Down Down Down Return
wait_for '[ -n "$(xdotool search --onlyvisible --name "環境設定")" ]' 100 || fail "the late icon's menu did not open 設定"
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name "環境設定")" key Escape
wait_for '[ -z "$(xdotool search --onlyvisible --name "環境設定" 2>/dev/null)" ]' 100 || fail "環境設定 did not close"
sleep 1 # what is checked is that nothing comes: a second box would have this second to show
[ -z "$(hint_boxes)" ] || fail "the user was told again"
stop_korvid
echo "PASSED: notes without a tray, told once, the notice gone and the icon embedded when the tray came"
