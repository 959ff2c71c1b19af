#!/bin/sh
# A note unpinned during a run drops below an ordinary window on xfwm4, as it
# does on openbox, while another note stays pinned: xfwm4 puts a window of the
# program that is lowered just above the program's topmost window, so the
# note must leave its stacking to the _NET_WM_STATE_BELOW layer. It stays
# below after a drag, which brings it to the front while it lasts.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/desktop.sh"

DESKTOP_WM=xfwm4
start_desktop 1024x768 trayer top left
start_korvid

# An ordinary window over the top of the first note (its lower part stays
# in reach of the mouse).
xmessage -geometry 400x30+600+0 "ふつうの窓" > /dev/null 2>&1 &
DESKTOP_PIDS="$DESKTOP_PIDS $!"
wait_for '[ -n "$(xdotool search --onlyvisible --class Xmessage 2>/dev/null)" ]' 100 || fail "xmessage did not show"
other=$(xdotool search --onlyvisible --class Xmessage | head -1)

"$KORVIDCTL" send 127.0.0.1 "外す付箋" --from "佐藤" > /dev/null || fail "send"
wait_notes 1 || fail "the note was not shown"
note=$(note_windows)
"$KORVIDCTL" send 127.0.0.1 "留める付箋" --from "佐藤" > /dev/null || fail "send"
wait_notes 2 || fail "the second note was not shown"
pinned=$(note_windows | grep -vx "$note")

# Whether window $1 stands above window $2 in the window manager's stacking
# order (bottom first).
above() {
    n=0 na=0 nb=0
    for w in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
        n=$((n + 1))
        [ $((w)) -eq $(($1)) ] && na=$n
        [ $((w)) -eq $(($2)) ] && nb=$n
    done
    [ $na -gt 0 ] && [ $nb -gt 0 ] && [ $na -gt $nb ]
}
stacking() {
    xprop -root _NET_CLIENT_LIST_STACKING
    echo "unpinned $(printf 0x%x "$note"), pinned $(printf 0x%x "$pinned"), ordinary $(printf 0x%x "$other")"
}
wait_for 'above "$note" "$other"' 100 || fail "the pinned note stands below the ordinary window: $(stacking)"

# Unpin: 最前面に固定 is the sixth item of the note's menu.
eval "$(xdotool getwindowgeometry --shell "$note")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
wait_menu_open || fail "a right click on the note opened no menu"
xdotool key Down Down Down Down Down Down Return
wait_menu_closed || fail "the note's menu stayed open"

wait_for 'xprop -id "$note" _NET_WM_STATE | grep -q _NET_WM_STATE_BELOW' 100 \
    || fail "the unpinned note is not kept below: $(xprop -id "$note" _NET_WM_STATE)"
state=$(xprop -id "$note" _NET_WM_STATE)
echo "$state" | grep -q _NET_WM_STATE_ABOVE && fail "the unpinned note is still kept above: $state"
wait_for 'above "$other" "$note"' 100 || fail "the unpinned note stands above the ordinary window: $(stacking)"
above "$pinned" "$other" || fail "the pinned note dropped below the ordinary window: $(stacking)"

# Dragged, and let go.
before=$(real_rect "$note")
eval "$(xdotool getwindowgeometry --shell "$note")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 15)) mousedown 1
for step in 1 2 3 4; do
    xdotool mousemove $((X + WIDTH / 2 - 10 * step)) $((Y + HEIGHT - 15 + 10 * step))
    sleep 0.05 # the pace of a hand's drag
done
xdotool mouseup 1
wait_for '[ "$(real_rect "$note")" != "$before" ]' 100 || fail "the note was not dragged"
wait_for 'above "$other" "$note"' 100 || fail "the dragged unpinned note stands above the ordinary window: $(stacking)"

stop_korvid
echo "PASSED: on xfwm4 the unpinned note stands below an ordinary window, the pinned one above it"
