#!/bin/sh
# Korvid's windows on a real desktop (openbox, and trayer as a panel at the
# top right that keeps its strip free): the first note stands beside the
# panel, not over the tray icon; a note's title is its sender and time, never the program's name; with the screen full of
# pinned notes, the settings dialog and the about box open above them, ask
# for no minimise or maximise button, do not stay minimised, and asking again
# brings the open one forward.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/desktop.sh"

start_desktop 1024x768 trayer top right
start_korvid
find_tray_icon
eval "$(xdotool getwindowgeometry --shell "$TRAYER")"
panel="$X,$Y,$((X + WIDTH)),$((Y + HEIGHT))"

# 1. The first note: in the top-right corner of what the panel leaves free.
"$KORVIDCTL" send 127.0.0.1 "最初の付箋" --from "佐藤" > /dev/null || fail "send"
wait_notes 1 || fail "the note was not shown"
note=$(note_windows)
rect=$(real_rect "$note")
echo "panel $panel, first note $rect"
echo "$panel $rect" | awk -F'[ ,]' '{ exit !($5 < $3 && $1 < $7 && $6 < $4 && $2 < $8) }' \
    && fail "the first note ($rect) covers the panel ($panel)"
[ "$rect" = "794,30,1024,110" ] || fail "the first note is at $rect, not beside the panel at 794,30,1024,110"

# 2. A note's title names its sender and time, not the program.
titles=$(xprop -id "$note" WM_NAME _NET_WM_NAME)
echo "$titles"
echo "$titles" | grep -q 'Korvid' && fail "the note is titled with the program's name: $titles"

# 3. The grid full of pinned notes: 4 columns of 9.
i=1
while [ $i -lt 36 ]; do
    "$KORVIDCTL" send 127.0.0.1 "付箋 $i" --from "佐藤" > /dev/null || fail "send $i"
    i=$((i + 1))
done
wait_notes 36 || fail "the 36 notes were not shown"

# The window manager's stacking order, bottom first.
stacking() {
    xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, / /g'
}
# Checks dialog window $1 ($2 names it): above every note, asking for no
# minimise or maximise button.
check_dialog() {
    win=$1 name=$2
    state=$(xprop -id "$win" _NET_WM_STATE)
    echo "$state" | grep -q _NET_WM_STATE_ABOVE || fail "$name is not kept above: $state"
    ours="$(note_windows) $win"
    top=$(for w in $(stacking); do
        for n in $ours; do [ $((w)) -eq $((n)) ] && echo "$n"; done
    done | tail -1)
    [ "$((top))" -eq "$((win))" ] || fail "$name stands below a note"
    # _MOTIF_WM_HINTS: flags, functions (all 1, minimise 8, maximise 16),
    # decorations (all 1, minimise 32, maximise 64).
    hints=$(xprop -id "$win" _MOTIF_WM_HINTS | sed 's/.*= //; s/,//g')
    set -- $hints
    [ $(($2 & 25)) -eq 0 ] && [ $(($3 & 97)) -eq 0 ] || fail "$name asks for a minimise or maximise button: $hints"
}
# Minimises window $1 through the window manager; it must come back. xev
# sees the window unmapped, so the minimise is known to have happened before
# the window is found mapped again.
check_not_lost() {
    win=$1
    xev -id "$win" -event structure -event property > "$WORK/xev" 2>&1 &
    xev=$!
    DESKTOP_PIDS="$DESKTOP_PIDS $xev"
    # xev watches once it reports a property change of ours.
    wait_for 'xprop -id "$win" -f _KORVID_TEST_MARK 8s -set _KORVID_TEST_MARK 1; grep -q _KORVID_TEST_MARK "$WORK/xev"' 100 \
        || fail "xev does not report the changes of $2"
    xdotool windowminimize "$win"
    wait_for 'grep -q UnmapNotify "$WORK/xev"' 100 || fail "the window manager did not minimise $2"
    wait_for 'xwininfo -id "$win" | grep -q IsViewable' 100 || fail "$2 stays minimised"
    kill "$xev"
}
# Opens item $2 (counted from the first enabled one) of the tray menu of
# mouse button $1.
tray_command() {
    sleep 0.6 # past the double-click interval: a press soon after the last one would end a double click
    xdotool mousemove "$TX" "$TY" click "$1"
    wait_menu_open || fail "button $1 on the tray icon opened no menu"
    i=0
    while [ $i -lt "$2" ]; do xdotool key Down; i=$((i + 1)); done
    xdotool key Return
}

# 4. The settings dialog: 設定 is the third item of the main menu.
tray_command 3 3
wait_for '[ -n "$(xdotool search --onlyvisible --name "環境設定")" ]' 100 || fail "設定 opened no dialog"
dlg=$(xdotool search --onlyvisible --name "環境設定")
check_dialog "$dlg" "環境設定"
check_not_lost "$dlg" "環境設定"
# Asked again while minimised: the open one comes back, above the notes.
xdotool windowminimize "$dlg"
tray_command 3 3
wait_for 'xwininfo -id "$dlg" | grep -q IsViewable' 100 || fail "asking again left 環境設定 minimised"
[ "$(xdotool search --onlyvisible --name "環境設定" | wc -l)" -eq 1 ] || fail "a second 環境設定 opened"
check_dialog "$dlg" "環境設定 asked again"
xdotool windowactivate --sync "$dlg" key Escape
wait_for '[ -z "$(xdotool search --onlyvisible --name "環境設定" 2>/dev/null)" ]' 100 || fail "環境設定 did not close"

# 5. The about box: the first item of the help menu.
tray_command 1 1
wait_for '[ -n "$(xdotool search --onlyvisible --name "ﾊﾞｰｼﾞｮﾝ情報" 2>/dev/null)" ]' 100 || fail "バージョン情報 opened no box"
about=$(xdotool search --onlyvisible --name "ﾊﾞｰｼﾞｮﾝ情報")
check_dialog "$about" "the about box"
check_not_lost "$about" "the about box"
xdotool windowactivate --sync "$about" key Escape

stop_korvid
echo "PASSED: the note beside the panel, not titled with the program; dialogs above the pinned notes and never lost"
