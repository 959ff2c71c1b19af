#!/bin/sh
# A send's failure comes after the user went on: OK in the compose dialog,
# then the schedule board opened at once from the tray. When the failure is
# known (the PC is not there: seconds later), its box stands above the board, kept
# there by the window manager as a window transient for it, not at the
# bottom of the stacking order where it could be seen only once the board
# was closed.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
COMPOSE_DRIVER=${COMPOSE_DRIVER:?COMPOSE_DRIVER must name the compose_driver program}
. "$(dirname "$0")/lib/desktop.sh"

# 10.99.0.1 is on a wire where nobody answers the address lookup: the
# connection fails a few seconds later (the PC is not up).
ip link add kvv0 type veth peer name kvv1 2>/dev/null && ip addr add 10.99.0.5/24 dev kvv0 \
    && ip link set kvv0 up && ip link set kvv1 up || skip "cannot make a wire where nobody answers"
"$COMPOSE_DRIVER" --write-group-book "$WORK/AtenaData.dat" 10.99.0.1 || fail "cannot write the address book"

start_desktop 1024x768 trayer bottom right
start_korvid
find_tray_icon

titled() { # the visible windows named $1
    xdotool search --onlyvisible --name "$1" 2>/dev/null
}
tray_menu() { # the tray's main menu, then keys $@
    xdotool mousemove "$TX" "$TY" click 3
    wait_menu_open || fail "the tray menu did not open"
    xdotool key "$@"
}

tray_menu Down Down Return
wait_for '[ -n "$(titled "メッセージ作成")" ]' 100 || fail "the compose dialog did not open"
compose=$(titled "メッセージ作成" | head -1)
xdotool windowactivate --sync "$compose"
xdotool type --delay 30 "会議の件です"
# Tab to the tree, its second line: 田中 under 総務部; OK.
xdotool key Tab Down Down
sleep 0.3
xdotool key Return
wait_for '[ -z "$(titled "メッセージ作成")" ]' 50 || fail "the compose dialog did not close on OK"
tray_menu Down Return
wait_for '[ -n "$(titled "スケジュール")" ]' 100 || fail "the board did not open"
board=$(titled "スケジュール" | head -1)
xdotool windowactivate --sync "$board" 2>/dev/null
wait_for '[ -n "$(titled "^Korvid$")" ]' 300 || fail "no failure box came"
box=$(titled "^Korvid$" | head -1)
sleep 0.5

transient=$(xprop -id "$box" WM_TRANSIENT_FOR)
echo "box $box, board $board: $transient"
order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, / /g')
rank() { # the place of window $1 in the stacking order, bottom first
    n=0
    for w in $order; do
        n=$((n + 1))
        [ $((w)) -eq $(($1)) ] && { echo $n; return; }
    done
    echo 0
}
echo "stacking: box at $(rank "$box"), board at $(rank "$board")"
[ "$(rank "$box")" -gt "$(rank "$board")" ] || fail "the failure box stands below the board"
case "$transient" in *"$(printf '0x%x' "$board")"*) ;; *) fail "the box is not transient for the board: $transient" ;; esac
stop_korvid
echo "PASSED: the failure box stands above the board opened after OK"
