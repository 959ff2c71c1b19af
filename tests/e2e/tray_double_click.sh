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
    xdotool mousemove "$TX" "$TY" click --repeat 2 --delay $delay 1
    sleep 1
    [ -z "$(about_boxes)" ] || fail "a double click ($delay ms apart) opened the about box"
    xdotool key Escape
    sleep 0.3
done

# One press, then the first item, picked by the mouse.
xdotool mousemove "$TX" "$TY" click 1
sleep 0.8
xdotool mousemove "$((TX - 60))" "$((TY + 10))" sleep 0.2 click 1
wait_for '[ -n "$(about_boxes)" ]' 30 || fail "the first item of the help menu opened no about box"
stop_korvid
echo "PASSED: a double click picks nothing from the menu it opens; a click on the item does"
