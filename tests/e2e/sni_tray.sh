#!/bin/sh
# The tray through D-Bus, as KDE and GNOME's AppIndicator extension have it:
# with a StatusNotifierItem host on a private session bus (and no XEmbed
# tray), korvid's icon registers with its tip, its picture and the main menu;
# the menu's 設定 opens the settings dialog, and a left click (Activate)
# opens the help menu, whose first item opens the about box.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
SNI_HOST=${SNI_HOST:?SNI_HOST must name the sni_host program}
. "$(dirname "$0")/lib/desktop.sh"
command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is not installed"
[ -x "$SNI_HOST" ] || fail "sni_host is not built: $SNI_HOST"

start_desktop 1024x768
dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" > "$WORK/dbus.log" 2>&1 &
DESKTOP_PIDS="$DESKTOP_PIDS $!"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus"
wait_for '[ -S "$WORK/bus" ]' 50 || fail "the session bus did not start"
"$SNI_HOST" watch > "$WORK/watch.log" 2>&1 &
DESKTOP_PIDS="$DESKTOP_PIDS $!"
wait_for 'grep -q watching "$WORK/watch.log"' 50 || fail "the host did not start: $(cat "$WORK/watch.log")"

start_korvid
wait_for 'grep -q registered "$WORK/watch.log"' 100 || fail "korvid's icon did not register with the host"
"$SNI_HOST" show > "$WORK/item" 2>&1 || fail "cannot read the item: $(cat "$WORK/item")"
cat "$WORK/item"
grep -qx "tooltip 右クリックでメニュー表示　送信者：山田" "$WORK/item" || fail "the tip is wrong"
grep -q "^icon 48 px" "$WORK/item" || fail "the icon is missing or not drawn at 48 px"
grep -q "^icon 48 px, 0 opaque" "$WORK/item" && fail "the icon is empty"
expected="menu スケジュール
menu 送　　　　信
menu 未送信メッセージ (0) (disabled)
menu 設　　　　定
menu 宛先の編集
menu 終　　　　了"
[ "$(grep '^menu ' "$WORK/item")" = "$expected" ] || fail "the main menu is not as in the tray"

# The host's menu: 設定 opens the settings dialog.
"$SNI_HOST" click "設　　　　定" || fail "the host could not pick 設定"
wait_for '[ -n "$(xdotool search --onlyvisible --name "環境設定")" ]' 100 || fail "設定 from the host opened no dialog"
dlg=$(xdotool search --onlyvisible --name "環境設定")
xdotool windowactivate --sync "$dlg" key Escape
wait_for '[ -z "$(xdotool search --onlyvisible --name "環境設定" 2>/dev/null)" ]' 100 || fail "環境設定 did not close"

# A left click: the help menu at the pointer; Return picks its first item.
sleep 0.6 # past the double-click interval: an activation soon after a press would end a double click
xdotool mousemove 500 400
"$SNI_HOST" activate || fail "the host could not activate the icon"
wait_menu_open || fail "activating the icon opened no help menu"
xdotool key Down Return
wait_for '[ -n "$(xdotool search --onlyvisible --name "ﾊﾞｰｼﾞｮﾝ情報" 2>/dev/null)" ]' 100 || fail "the help menu did not open the about box"
stop_korvid
echo "PASSED: icon, tip and main menu through the host; 設定 and the help menu work"
