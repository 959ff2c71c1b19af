#!/bin/sh
# A double click on the tray icon picks nothing: its first press opens the
# help menu under the cursor (a panel at the top right that reserves no
# strip), and the second press lands on the menu's first item. A single
# press and then a click on that item still opens the about box.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/desktop.sh"

start_desktop 1024x768 trayer top right nostrut
start_korvid
find_tray_icon

about_boxes() {
    xdotool search --onlyvisible --name "ﾊﾞｰｼﾞｮﾝ情報" 2>/dev/null
}

# Quick double clicks, as a hand and as a script make them.
for delay in 10 20 30 60 120; do
    sleep 0.6 # past the double-click interval: each pair is a double click of its own
    xdotool mousemove "$TX" "$TY" click --repeat 2 --delay $delay 1
    # The first press opens the menu; the second, right behind it, must pick
    # nothing. What is checked is that nothing comes: an about box would have
    # this second to show.
    wait_for '[ -n "$(menu_windows)" ] || [ -n "$(about_boxes)" ]' 100 \
        || fail "a double click ($delay ms apart) opened no menu"
    sleep 1
    [ -z "$(about_boxes)" ] || fail "a double click ($delay ms apart) opened the about box"
    xdotool key Escape
    wait_menu_closed || fail "Escape did not close the menu"
done

# One press, then the first item, picked by the mouse.
sleep 0.6 # past the double-click interval
xdotool mousemove "$TX" "$TY" click 1
wait_menu_open || fail "a press on the icon opened no menu"
eval "$(xdotool getwindowgeometry --shell "$(menu_windows | head -1)")"
xdotool mousemove "$((X + WIDTH / 2))" "$((Y + 10))"
sleep 0.6 # past the double-click interval: the click on the item must not end a double click
xdotool click 1
wait_for '[ -n "$(about_boxes)" ]' 100 || fail "the first item of the help menu opened no about box"
stop_korvid
echo "PASSED: a double click picks nothing from the menu it opens; a click on the item does"
