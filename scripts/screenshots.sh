#!/bin/sh
# Takes the README's screenshots into docs/screenshots/: the settings dialog
# of a first start, the tray menus open, a note with a schedule date, a long
# note scrolled, the compose dialog, the address book with its menu open,
# the schedule board with a cell being edited, a reminder's note, and with
# the panel at the top right the first notes beside it and the settings
# dialog above a screen of notes; a group send with nested members away: the
# compose tree, the summary, a failure box naming who and what, and the
# outbox window; notes of a colleague trusted by the office roster, of one
# nobody vouched for and of a plain message claiming a keyed name, the
# settings dialog with this PC's ID and the pairing code; and the board and
# compose dialog at scale 2 on a 1280x800 screen. Runs Korvid under Xvfb with openbox and
# trayer, in a home folder of its own; messages arrive through korvidctl send on loopback.
# Usage: scripts/screenshots.sh BUILD_DIR
set -eu

BUILD=${1:?usage: scripts/screenshots.sh BUILD_DIR}

# A Korvid in use on this machine holds port 7789: where the system allows
# it, the whole run moves into a network namespace of its own.
if [ -z "${KORVID_SHOTS_NETNS:-}" ] && command -v unshare >/dev/null 2>&1 \
    && command -v ip >/dev/null 2>&1; then
    for how in "-n" "-rn"; do
        if unshare $how true 2>/dev/null; then
            KORVID_SHOTS_NETNS=1 exec unshare $how "$0" "$@"
        fi
    done
fi
[ -z "${KORVID_SHOTS_NETNS:-}" ] || ip link set lo up
KORVID=$BUILD/src/korvid
KORVIDCTL=$BUILD/tools/korvidctl
OUT=$(cd "$(dirname "$0")/.." && pwd)/docs/screenshots
for tool in Xvfb openbox trayer xdotool xwininfo import convert; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool is missing: run scripts/install-deps.sh shots"; exit 1; }
done
[ -x "$KORVID" ] && [ -x "$KORVIDCTL" ] || { echo "build korvid and korvidctl first"; exit 1; }

WORK=$(mktemp -d /tmp/korvid-shots.XXXXXX)
PIDS=""
cleanup() {
    for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# A display number that is free.
n=77
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset > "$WORK/xvfb.log" 2>&1 &
PIDS="$PIDS $!"
i=0
until xwininfo -root > /dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "Xvfb did not start"; exit 1; }; sleep 0.1
done

# A quiet desktop: plain background, window manager, and a tray at the bottom right.
convert -size 1024x768 gradient:'#4d7fa8'-'#24425e' "$WORK/desktop.png"
display -window root "$WORK/desktop.png" > /dev/null 2>&1 &
PIDS="$PIDS $!"
openbox > "$WORK/openbox.log" 2>&1 &
PIDS="$PIDS $!"
trayer --edge bottom --align right --widthtype request --heighttype pixel --height 30 \
    --SetDockType true --transparent false --tint 0xdddddd --expand false > "$WORK/trayer.log" 2>&1 &
TRAYER=$!
PIDS="$PIDS $!"
sleep 1

# The path fields show the end of the paths: a home folder named like a
# user's keeps the random name of the work folder out of the pictures.
export HOME="$WORK/home/yamada"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p "$OUT"

shot() { # name [geometry]: the whole screen, or a part of it
    import -window root "$WORK/full.png"
    if [ $# -gt 1 ]; then convert "$WORK/full.png" -crop "$2" +repage "$OUT/$1.png"
    else cp "$WORK/full.png" "$OUT/$1.png"; fi
    echo "docs/screenshots/$1.png"
}

menu_up() { # whether a menu of korvid's is up (it then has the keyboard):
    # a window the window manager does not place, taller than the tray icon
    for w in $(xdotool search --onlyvisible --class korvid 2>/dev/null); do
        info=$(xwininfo -id "$w" 2>/dev/null) || continue
        echo "$info" | grep -q 'Override Redirect State: yes' || continue
        [ "$(echo "$info" | sed -n 's/^ *Height: //p')" -gt 60 ] && return 0
    done
    return 1
}
wait_menu() {
    i=0
    until menu_up; do
        i=$((i + 1)); [ $i -lt 100 ] || { echo "no menu opened"; exit 1; }
        sleep 0.1
    done
    sleep 0.2
}

tray_command() { # X Y TITLE KEYS...: the tray menu at X,Y, KEYS in it, until TITLE opens
    cx=$1 cy=$2 title=$3
    shift 3
    for attempt in 1 2 3; do
        xdotool mousemove "$cx" "$cy" click 3
        wait_menu
        xdotool key "$@"
        i=0
        while [ $i -lt 50 ]; do
            [ -n "$(xdotool search --onlyvisible --name "$title" 2>/dev/null)" ] && return 0
            i=$((i + 1)); sleep 0.1
        done
        # The keys went astray on a busy machine: close what is open, again.
        xdotool key Escape
        sleep 0.5
    done
    echo "$title did not open from the tray menu"
    exit 1
}

start_korvid() { # LOG: korvid in the background (KPID) until it listens on 7789
    "$KORVID" > "$WORK/$1" 2>&1 &
    KPID=$!
    PIDS="$PIDS $KPID"
    i=0
    until ss -ltnH 'sport = :7789' 2>/dev/null | grep -q 7789; do
        i=$((i + 1))
        [ $i -lt 100 ] || { echo "korvid does not listen on 7789 (another copy running?)"; cat "$WORK/$1"; exit 1; }
        sleep 0.1
    done
}

# 1. A first start: the settings dialog, preset with the default files.
"$KORVID" > "$WORK/korvid1.log" 2>&1 &
first=$!
sleep 2
win=$(xdotool search --sync --onlyvisible --name '環境設定' | head -1)
xdotool windowmove "$win" 300 100 windowactivate --sync "$win"
sleep 0.5
xdotool type "yamada"
sleep 0.3
shot first_start_settings 480x660+280+60
xdotool key Escape # cancelled: Korvid ends
i=0
while kill -0 "$first" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
kill "$first" 2>/dev/null || true

# 2. A returning user: profile written, version confirmed, an address book
# of two offices (written byte by byte: a count, then four strings an entry).
mkdir -p "$XDG_CONFIG_HOME/Plovantis" "$XDG_DATA_HOME/Plovantis/Korvid"
addr_string() { # one archive string, CP932, shorter than 255 bytes
    n=$(printf '%s' "$1" | iconv -f UTF-8 -t CP932 | wc -c)
    printf "\\$(printf '%03o' "$n")"
    printf '%s' "$1" | iconv -f UTF-8 -t CP932
}
addr_entry() { # address name parent id
    for field in "$1" "$2" "$3" "$4"; do addr_string "$field"; done
}
{
    printf '\007\000\000\000'
    addr_entry "" "本社" "ROOT" "24040109:00:00"
    addr_entry "" "営業部" "24040109:00:00" "24040109:00:01"
    addr_entry "eigyo-pc01" "佐藤" "24040109:00:01" "24040109:00:02"
    addr_entry "eigyo-pc02" "鈴木" "24040109:00:01" "24040109:00:03"
    addr_entry "192.168.1.20" "総務 高橋" "24040109:00:00" "24040109:00:04"
    addr_entry "" "大阪支店" "ROOT" "24040109:00:05"
    addr_entry "osaka-pc01" "田中" "24040109:00:05" "24040109:00:06"
} > "$XDG_DATA_HOME/Plovantis/Korvid/AtenaData.dat"
cat > "$XDG_CONFIG_HOME/Plovantis/Korvid.conf" <<PROFILE
[DataProfile]
Sender=山田
DataDir=$XDG_DATA_HOME/Plovantis/Korvid/MessData.dat

[VersionProfile]
VerNo=1.20
PROFILE
start_korvid korvid2.log
sleep 1

# The tray icon is the only client of trayer: press it in the middle.
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
tx=$((X + WIDTH / 2)); ty=$((Y + HEIGHT / 2))
xdotool mousemove "$tx" "$ty" click 3
wait_menu
shot tray_menu 420x260+604+508
xdotool key Escape
sleep 0.3
xdotool mousemove "$tx" "$ty" click 1
sleep 0.8
shot tray_help_menu 420x200+604+568
xdotool key Escape
xdotool mousemove 400 400

# 3. Notes: one with a schedule date, one too long for its note, scrolled down.
"$KORVIDCTL" send 127.0.0.1 "営業会議（第2会議室）" --from "佐藤" --date 2030-06-24 --start 10:00 --end 11:30 > /dev/null
sleep 1
shot note_schedule 250x100+774+0
"$KORVIDCTL" send 127.0.0.1 "明日の出張の件です。
新幹線の切符は総務で受け取ってください。
資料は共有フォルダの「出張」にあります。
戻りは金曜日の夕方の予定です。" --from "鈴木" > /dev/null
sleep 1
# The second note stands below the first; one wheel step scrolls three lines.
xdotool mousemove 900 120 click 5
sleep 0.5
xdotool mousemove 600 400
sleep 0.3
shot note_scrolled 250x180+774+0

# 4. The compose dialog from the tray's 送信, a destination picked.
tray_command "$tx" "$ty" 'メッセージ作成' Down Down Return
win=$(xdotool search --sync --onlyvisible --name 'メッセージ作成' | head -1)
xdotool windowmove "$win" 330 180 windowactivate --sync "$win"
sleep 0.5
xdotool type --delay 60 "3時から会議です。資料をお願いします。"
# On to the tree, down to its third line: 佐藤 under 本社 > 営業部.
xdotool key Tab Down Down Down
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
shot compose_dialog "$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
xdotool key Escape
sleep 0.3
# 5. The address book, opened from the tray menu on an address file of a
# few groups and destinations, with the right-click menu open on a group.
ADDR="$XDG_DATA_HOME/Plovantis/Korvid/AtenaData.dat"
mkdir -p "$(dirname "$ADDR")"
{
    printf '\011\000\000\000'
    addr_entry "" "本社" ROOT 24061009:00:00
    addr_entry "" "総務部" 24061009:00:00 24061009:00:01
    addr_entry "pc-yamada" "山田" 24061009:00:01 24061009:00:02
    addr_entry "192.168.1.23" "鈴木" 24061009:00:01 24061009:00:03
    addr_entry "" "営業部" 24061009:00:00 24061009:00:04
    addr_entry "pc-sato" "佐藤" 24061009:00:04 24061009:00:05
    addr_entry "" "大阪支店" ROOT 24061009:00:06
    addr_entry "osaka-pc01" "田中" 24061009:00:06 24061009:00:07
    addr_entry "osaka-pc02" "高橋" 24061009:00:06 24061009:00:08
} > "$ADDR"
"$KORVIDCTL" dump-addr "$ADDR" > /dev/null || { echo "the address file of the pictures is damaged"; exit 1; }
# 宛先の編集 is the fourth of the five items of the main menu.
tray_command "$tx" "$ty" '宛名の登録' Down Down Down Down Return
win=$(xdotool search --sync --onlyvisible --name '宛名の登録' | head -1)
xdotool windowmove "$win" 300 150 windowactivate --sync "$win"
sleep 0.5
# Every group open (the book opens folded), 総務部 selected.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 40)) $((Y + 40)) click 1
xdotool key Home asterisk End asterisk Home Down
sleep 0.3
xdotool mousemove $((X + 150)) $((Y + 52)) click 3
wait_menu
shot address_book 300x375+290+125
xdotool key Escape
sleep 0.3
xdotool key Escape

# 6. The schedule board on the next May (its holidays in red), with entries
# that arrive as notes and are put on the board by a double-click each.
y=$(date +%Y); m=$(date +%-m)
if [ "$m" -lt 5 ]; then may=$y; else may=$((y + 1)); fi
steps=$(( (may - y) * 12 + 5 - m ))
register() { # text from [day start end]; the note comes below the two above
    if [ -n "${3:-}" ]; then
        "$KORVIDCTL" send 127.0.0.1 "$1" --from "$2" --date "$may-05-$3" --start "$4" --end "$5" > /dev/null
    else
        "$KORVIDCTL" send 127.0.0.1 "$1" --from "$2" > /dev/null
    fi
    sleep 1
    for y in 200 280 360; do
        xdotool mousemove 900 $y click --repeat 2 --delay 80 1
        sleep 0.4
    done
    xdotool mousemove 600 400
}
register "営業会議（第2会議室）" "佐藤" 06 10:00 11:30
register "見積書の確認" "鈴木" 06 13:30 15:00
register "来客：大阪支店 田中様" "高橋" 06 16:00 17:00
register "部内ミーティング" "佐藤" 12 09:00 10:00
register "健康診断" "総務 高橋" 20 09:30 11:00
register "月次報告の締め切り" "佐藤" 25 17:00 18:00
register "新製品の説明会" "鈴木" 25 14:00 16:00
register "交通費の精算を出す" "総務 高橋"
register "名刺の発注" "鈴木"

tray_command "$tx" "$ty" 'スケジュール表' Down Return
win=$(xdotool search --sync --onlyvisible --name 'スケジュール表' | head -1)
xdotool windowmove "$win" 90 60 windowactivate --sync "$win"
sleep 0.5
for i in $(seq "$steps"); do xdotool key Right; sleep 0.05; done
eval "$(xdotool getwindowgeometry --shell "$win")"
# Dialog units to pixels of this window: 386 x 313 units.
du_x() { echo $(( $1 * WIDTH / 386 )); }
du_y() { echo $(( $1 * HEIGHT / 313 )); }
lead=$(date -d "$may-05-01" +%w)
cell=$((lead + 6 - 1))
xdotool mousemove --window "$win" "$(du_x $((40 + 30 * (cell % 7))))" "$(du_y $((62 + 30 * (cell / 7))))" click 1
sleep 0.5
xdotool mousemove 100 700
sleep 0.3
board_geometry="$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
shot schedule_board "$board_geometry"

# A cell edited in place: a click on the selected row opens the cell clicked.
row_y=$(( $(du_y 244) + 26 + 17 * 2 )) # the third row, below the header
text_x=$(( $(du_x 14) + 130 ))
xdotool mousemove --window "$win" "$text_x" "$row_y" click 1
sleep 1
xdotool click 1
sleep 1
xdotool key End
xdotool type --delay 60 "（資料持参）"
sleep 0.3
xdotool mousemove 100 700
sleep 0.3
shot schedule_board_edit "$board_geometry"
xdotool key Escape
sleep 0.3

kill -TERM "$KPID"
wait "$KPID" || true

# 7. A reminder: an entry 20 minutes ahead, put on the board while the lead
# is 10 minutes, comes up as a note at the next start once the lead is 30.
rm -f "$XDG_DATA_HOME/Plovantis/Korvid/MessData.dat"* "$XDG_DATA_HOME/Plovantis/Korvid/Reminders.txt"
start_korvid korvid4.log
sleep 1
at=$(($(date +%s) + 20 * 60))
"$KORVIDCTL" send 127.0.0.1 "部長会議（第1会議室）" --from "佐藤" --date "$(date -d "@$at" +%Y-%m-%d)" \
    --start "$(date -d "@$at" +%H:%M)" --end "$(date -d "@$((at + 3600))" +%H:%M)" > /dev/null
sleep 1
xdotool mousemove 900 40 click --repeat 2 --delay 80 1
sleep 0.5
kill -TERM "$KPID"
wait "$KPID" || true
sed -i '/^\[DataProfile\]/a RemindMinutes=30' "$XDG_CONFIG_HOME/Plovantis/Korvid.conf"
start_korvid korvid5.log
sleep 1.5
xdotool mousemove 400 400
shot note_reminder 250x100+774+0
sed -i '/^RemindMinutes=/d' "$XDG_CONFIG_HOME/Plovantis/Korvid.conf"
kill -TERM "$KPID"
wait "$KPID" || true

# 8. The panel at the top right, keeping its strip free: a fresh start's
# first notes stand beside it, not over its tray.
# The old tray must have let go of the tray selection before the new one asks.
kill "$TRAYER"
wait "$TRAYER" 2>/dev/null || true
rm -f "$XDG_DATA_HOME/Plovantis/Korvid/MessData.dat"
trayer --edge top --align right --widthtype request --heighttype pixel --height 30 \
    --SetDockType true --SetPartialStrut true --transparent false --tint 0xdddddd \
    --expand false > "$WORK/trayer2.log" 2>&1 &
PIDS="$PIDS $!"
i=0
until [ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "the top panel did not start"; cat "$WORK/trayer2.log"; exit 1; }
    sleep 0.1
done
sleep 0.5
start_korvid korvid3.log
sleep 1
"$KORVIDCTL" send 127.0.0.1 "15時から来客があります。応接室の準備をお願いします。" --from "総務 高橋" > /dev/null
"$KORVIDCTL" send 127.0.0.1 "見積書を確認しました。" --from "鈴木" > /dev/null
"$KORVIDCTL" send 127.0.0.1 "部長会議" --from "佐藤" --date 2030-06-26 --start 13:30 --end 15:00 > /dev/null
sleep 1
xdotool mousemove 400 400
shot notes_beside_panel 500x300+524+0

# 9. The screen full of pinned notes: the settings dialog opens above them.
i=3
while [ $i -lt 36 ]; do
    "$KORVIDCTL" send 127.0.0.1 "連絡 $i" --from "営業部" > /dev/null
    i=$((i + 1))
done
sleep 2
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
tray_command "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))" '環境設定' Down Down Down Return
sleep 0.8
xdotool mousemove 400 700
shot dialog_above_notes
xdotool key Escape
sleep 0.3

kill -TERM "$KPID"
wait "$KPID" || true

# 10. A message to a group with nested members away: the compose tree with
# the nested names whole, the summary, a single failure naming colleague and
# message, then the outbox window with names, reasons and next tries. In this
# network namespace 10.20.0.12 is a PC that is not up, no name server answers
# for osaka-pc02, and 10.20.0.999 cannot be an address. A fresh start, no notes.
rm -f "$XDG_DATA_HOME/Plovantis/Korvid/MessData.dat"*
{
    printf '\006\000\000\000'
    addr_entry "" "総務部" ROOT 24061009:00:00
    addr_entry "127.0.0.1" "佐藤" 24061009:00:00 24061009:00:01
    addr_entry "" "第二課" 24061009:00:00 24061009:00:02
    addr_entry "10.20.0.12" "受付係の長谷川" 24061009:00:02 24061009:00:03
    addr_entry "osaka-pc02" "田中" 24061009:00:02 24061009:00:04
    addr_entry "10.20.0.999" "高橋" 24061009:00:02 24061009:00:05
} > "$ADDR"
"$KORVIDCTL" dump-addr "$ADDR" > /dev/null || { echo "the group's address file is damaged"; exit 1; }
start_korvid korvid4.log
sleep 2
tray_at() { # the tray icon's middle into tx, ty
    tray=$(xdotool search --onlyvisible --class trayer | head -1)
    eval "$(xdotool getwindowgeometry --shell "$tray")"
    tx=$((X + WIDTH / 2)) ty=$((Y + HEIGHT / 2))
}
wait_box() { # the first box named Korvid, moved to 250,250, into box
    i=0
    until [ -n "$(xdotool search --onlyvisible --name '^Korvid$' 2>/dev/null)" ]; do
        i=$((i + 1)); [ $i -lt 300 ] || { echo "$1 told nothing"; exit 1; }
        sleep 0.1
    done
    sleep 1
    box=$(xdotool search --onlyvisible --name '^Korvid$' | head -1)
    xdotool windowmove "$box" 250 250
    sleep 0.5
}
tray_at
tray_command "$tx" "$ty" 'メッセージ作成' Down Down Return
win=$(xdotool search --sync --onlyvisible --name 'メッセージ作成' | head -1)
xdotool windowmove "$win" 330 180 windowactivate --sync "$win"
sleep 0.5
xdotool type --delay 60 "明日の朝礼は 8 時 30 分からです。"
# The text, then Tab to the tree, its first line: the group.
xdotool key Tab Down
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
shot compose_nested "$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
xdotool key Return
wait_box "the group send"
eval "$(xdotool getwindowgeometry --shell "$box")"
shot group_summary "$((WIDTH + 40))x$((HEIGHT + 60))+$((X - 20))+$((Y - 40))"
# Esc: nothing to write again here.
xdotool windowactivate --sync "$box" key Escape
sleep 0.5

# The same colleague alone: the box names who and what; Enter keeps it.
tray_at
tray_command "$tx" "$ty" 'メッセージ作成' Down Down Return
win=$(xdotool search --sync --onlyvisible --name 'メッセージ作成' | head -1)
xdotool windowmove "$win" 330 180 windowactivate --sync "$win"
sleep 0.5
xdotool type --delay 60 "会議の件、資料を受付に置きました。"
xdotool key Tab Down Down Down Down
sleep 0.5
xdotool key Return
wait_box "the send to one colleague"
eval "$(xdotool getwindowgeometry --shell "$box")"
shot failure_box "$((WIDTH + 40))x$((HEIGHT + 60))+$((X - 20))+$((Y - 40))"
xdotool windowactivate --sync "$box" key Return
sleep 0.5

tray_at
tray_command "$tx" "$ty" '未送信メッセージ' Down Down Down Return
win=$(xdotool search --sync --onlyvisible --name '未送信メッセージ' | head -1)
xdotool windowmove "$win" 120 200 windowactivate --sync "$win"
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$win")"
shot outbox "$((WIDTH + 40))x$((HEIGHT + 60))+$((X - 20))+$((Y - 40))"
xdotool key Escape
sleep 0.3
kill -TERM "$KPID"
wait "$KPID" || true

# 11. Who is there: colleagues on loopback addresses of their own answer
# the presence datagrams (佐藤 and 田中 there, 鈴木 said goodbye, 高橋 an old
# workstation that never answers), and 伊藤, not in the book, announces
# herself. The address book with its marks and 見つかった同僚, then compose.
command -v python3 >/dev/null 2>&1 || { echo "python3 is missing: no pictures of presence"; echo "done"; exit 0; }
{
    printf '\007\000\000\000'
    addr_entry "" "本社" ROOT 24061009:00:00
    addr_entry "" "営業部" 24061009:00:00 24061009:00:01
    addr_entry "127.0.0.2" "佐藤" 24061009:00:01 24061009:00:02
    addr_entry "127.0.0.3" "鈴木" 24061009:00:01 24061009:00:03
    addr_entry "127.0.0.4" "総務 高橋" 24061009:00:00 24061009:00:04
    addr_entry "" "大阪支店" ROOT 24061009:00:05
    addr_entry "127.0.0.5" "田中" 24061009:00:05 24061009:00:06
} > "$ADDR"
"$KORVIDCTL" dump-addr "$ADDR" > /dev/null || { echo "the presence address file is damaged"; exit 1; }
python3 - > "$WORK/colleagues.log" 2>&1 <<'PY' &
import socket, struct, time
# Each colleague says hello from an address of its own every 2 s (korvid's
# own port is the machine's only 7789, so they send from any port and are
# answered there); 鈴木 then says goodbye.
def datagram(kind, name):
    n = name.encode()
    return b"KVP\x01" + bytes([kind, 0]) + struct.pack(">HI", 7789, 1) + bytes([len(n)]) + n + b"\x041.20"
colleagues = {"127.0.0.2": "佐藤", "127.0.0.3": "鈴木", "127.0.0.5": "田中", "127.0.0.6": "伊藤"}
socks = {}
for addr in colleagues:
    socks[addr] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    socks[addr].bind((addr, 0))
for n in range(60):
    for addr, s in socks.items():
        kind = 3 if addr == "127.0.0.3" and n > 0 else 1
        s.sendto(datagram(kind, colleagues[addr]), ("127.0.0.1", 7789))
    time.sleep(2)
PY
COLLEAGUES=$!
PIDS="$PIDS $COLLEAGUES"
rm -f "$XDG_DATA_HOME/Plovantis/Korvid/Outbox.dat" # an empty outbox keeps the menu's order
start_korvid korvid5.log
sleep 2
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
tx=$((X + WIDTH / 2)); ty=$((Y + HEIGHT / 2))
tray_command "$tx" "$ty" '宛名の登録' Down Down Down Down Return
win=$(xdotool search --sync --onlyvisible --name '宛名の登録' | head -1)
xdotool windowmove "$win" 300 120 windowactivate --sync "$win"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
sleep 3 # the colleagues' next hellos (every 2 s) come in meanwhile, 見つかった同僚 among them
xdotool mousemove $((X + 40)) $((Y + 40)) click 1
xdotool key Home asterisk Down Down Down Down Down asterisk Home Down Down # 本社, then 大阪支店
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
shot address_book_presence "$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
xdotool key Escape
sleep 0.3
tray_command "$tx" "$ty" 'メッセージ作成' Down Down Return
win=$(xdotool search --sync --onlyvisible --name 'メッセージ作成' | head -1)
xdotool windowmove "$win" 330 180 windowactivate --sync "$win"
sleep 1
xdotool type --delay 40 "会議室の予約をお願いします。"
xdotool key Tab Down Down Down
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
shot compose_presence "$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
xdotool key Escape
sleep 0.3
kill -TERM "$KPID"
wait "$KPID" || true
kill "$COLLEAGUES" 2>/dev/null || true

# 12. Who vouches for the sender. Two colleagues' korvidctl send over TLS
# with keys of their own (each knows this PC spoke TLS before): 総務 鈴木
# is in the office roster, 田中 is not; a third, without TLS, claims 鈴木's
# name. Each sends to an address of its own on lo, which is then also where
# it comes from (one address showing two keys would be a changed key).
# Then the settings dialog with this PC's ID, and the pairing code of
# 田中's note.
if [ -n "${KORVID_SHOTS_NETNS:-}" ]; then
rm -f "$XDG_DATA_HOME/Plovantis/Korvid/MessData.dat"* "$XDG_DATA_HOME/Plovantis/Korvid/Outbox.dat" \
    "$XDG_DATA_HOME/Plovantis/Korvid/SecureContacts.txt" "$XDG_DATA_HOME/Plovantis/Korvid/Pins.txt"
OWN_ID=$("$KORVIDCTL" id)
colleague() { # who: korvidctl as that colleague, in a home of its own
    h="$WORK/home/$1"
    shift
    HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" "$KORVIDCTL" "$@"
}
for who in suzuki:10.9.0.2 tanaka:10.9.0.3 stranger:10.9.0.4; do
    ip addr add "${who#*:}/32" dev lo
    mkdir -p "$WORK/home/${who%%:*}/.local/share/Plovantis/Korvid"
done
for who in suzuki:10.9.0.2 tanaka:10.9.0.3; do
    printf '%s\t%s\n' "$OWN_ID" "${who#*:}" > "$WORK/home/${who%%:*}/.local/share/Plovantis/Korvid/SecureContacts.txt"
done
SUZUKI_ID=$(colleague suzuki id)
# On the office's share, as an admin would put it.
ROSTER="$HOME/office-share/somu/korvid/roster.txt"
mkdir -p "$(dirname "$ROSTER")"
cat > "$ROSTER" <<ROSTER
# 本社の PC（korvidctl id で集めたもの）
$SUZUKI_ID  総務 鈴木
$OWN_ID  山田
ROSTER
printf '[ReceiveProfile]\nRosterPath=%s\n' "$ROSTER" >> "$XDG_CONFIG_HOME/Plovantis/Korvid.conf"
start_korvid korvid-trust.log
sleep 1
colleague suzuki send 10.9.0.2 "明日の朝礼は 9 時からです。" --from "総務 鈴木" > /dev/null
sleep 0.5
colleague tanaka send 10.9.0.3 "大阪の見積書を送りました。ご確認ください。" --from "田中" > /dev/null
sleep 0.5
colleague stranger send 10.9.0.4 "至急、下記の口座に振り込んでください。" --from "総務 鈴木" > /dev/null
sleep 1
xdotool mousemove 400 400
note_shot() { # name mark: the note whose title carries the mark
    w=$(xdotool search --onlyvisible --name "$2" | head -1)
    eval "$(xdotool getwindowgeometry --shell "$w")"
    shot "$1" "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
note_shot note_trusted '［✔'
note_shot note_unverified '［未確認］'
note_shot note_spoof '［⚠ なりすまし'

tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
tray_command "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))" '環境設定' Down Down Down Return
win=$(xdotool search --sync --onlyvisible --name '環境設定' | head -1)
xdotool windowmove "$win" 300 120 windowactivate --sync "$win"
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$win")"
shot settings_trust "$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
xdotool key Escape
sleep 0.3

# 田中's note: its menu's 送信者を確認 (the third item of a keyed note nobody vouched for).
w=$(xdotool search --onlyvisible --name '［未確認］' | head -1)
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
wait_menu
xdotool key Down Down Down Return
win=$(xdotool search --sync --onlyvisible --name '送信者の確認' | head -1)
xdotool windowmove "$win" 200 150 windowactivate --sync "$win"
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$win")"
shot pairing_code "$((WIDTH + 40))x$((HEIGHT + 70))+$((X - 20))+$((Y - 50))"
xdotool key Escape
sleep 0.3
kill -TERM "$KPID"
wait "$KPID" || true
sed -i '/^\[ReceiveProfile\]/,$d' "$XDG_CONFIG_HOME/Plovantis/Korvid.conf"
fi

# 13. At scale 2 on a 1280x800 screen: the board (with two entries) and the
# compose dialog stay on the screen, the board scrolling.
n2=$((n + 1))
while [ -e "/tmp/.X11-unix/X$n2" ] || [ -e "/tmp/.X$n2-lock" ]; do n2=$((n2 + 1)); done
export DISPLAY=":$n2"
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -noreset > "$WORK/xvfb2.log" 2>&1 &
PIDS="$PIDS $!"
i=0
until xwininfo -root > /dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "the second Xvfb did not start"; exit 1; }; sleep 0.1
done
convert -size 1280x800 gradient:'#4d7fa8'-'#24425e' "$WORK/desktop2.png"
display -window root "$WORK/desktop2.png" > /dev/null 2>&1 &
PIDS="$PIDS $!"
openbox > "$WORK/openbox2.log" 2>&1 &
PIDS="$PIDS $!"
trayer --edge bottom --align right --widthtype request --heighttype pixel --height 30 \
    --SetDockType true --transparent false --tint 0xdddddd --expand false > "$WORK/trayer3.log" 2>&1 &
PIDS="$PIDS $!"
sleep 1
rm -f "$XDG_DATA_HOME/Plovantis/Korvid/MessData.dat"*
QT_SCALE_FACTOR=2 start_korvid korvid6.log
sleep 1.5
today=$(date +%Y-%m-%d)
"$KORVIDCTL" send 127.0.0.1 "営業会議" --from "佐藤" --date "$today" --start 10:00 --end 11:00 > /dev/null
sleep 1
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
tx2=$((X + WIDTH / 2)) ty2=$((Y + HEIGHT / 2))
tray_command "$tx2" "$ty2" 'スケジュール表' Down Return
sleep 1
xdotool mousemove 10 790
shot scale2_board
xdotool key Escape
sleep 0.5
tray_command "$tx2" "$ty2" 'メッセージ作成' Down Down Return
sleep 1
xdotool mousemove 10 790
shot scale2_compose
xdotool key Escape
sleep 0.3
kill -TERM "$KPID"
wait "$KPID" || true
echo "done"
