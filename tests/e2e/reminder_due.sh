#!/bin/sh
# A reminder on a real desktop, on the real clock: an entry sent to a running
# Korvid with its start about two minutes ahead comes as a note, is put on
# the board with a double-click, and comes up again as a note at its
# reminder's minute (the lead set to 1 minute in the profile), not before;
# the record is then a note again in the data file, and the reminder is kept
# for the next start.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/desktop.sh"

# 1 minute: the settings dialog does not offer it, the profile takes it.
sed -i '/^\[DataProfile\]/a RemindMinutes=1' "$XDG_CONFIG_HOME/Plovantis/Korvid.conf"

start_desktop 1024x768 trayer top right
start_korvid

# A start on a whole minute, its reminder 30 to 90 s from now: time enough
# to put the note on the board first.
now=$(date +%s)
start=$(( (now / 60 + 2) * 60 ))
[ $((start - 60 - now)) -ge 30 ] || start=$((start + 60))
due=$((start - 60))
"$KORVIDCTL" send 127.0.0.1 "定例会議（第1会議室）" --from "佐藤" --date "$(date -d "@$start" +%Y-%m-%d)" \
    --start "$(date -d "@$start" +%H:%M)" --end "$(date -d "@$((start + 1800))" +%H:%M)" > /dev/null \
    || fail "send"
wait_for '[ "$(note_windows | wc -l)" -eq 1 ]' 200 || fail "the entry did not come as a note"
eval "$(xdotool getwindowgeometry --shell "$(note_windows)")"
xdotool mousemove $((X + 115)) $((Y + 40)) click --repeat 2 --delay 80 1
wait_for '[ -z "$(note_windows)" ]' 100 || fail "a double-click did not put the note on the board"
wait_for '"$KORVIDCTL" dump-data "$DATA" | grep -q "state=2 start=$(date -d "@$start" "+%Y-%m-%d %H:%M"):00"' 100 \
    || fail "the entry is not on the board: $("$KORVIDCTL" dump-data "$DATA")"
[ "$(date +%s)" -lt "$due" ] || fail "the note was put on the board only after the reminder's time"
echo "entry at $(date -d "@$start" +%T) on the board; its reminder is due at $(date -d "@$due" +%T)"

# Nothing comes before the minute...
while [ "$(date +%s)" -lt "$due" ]; do
    [ -z "$(note_windows)" ] || fail "the reminder came at $(date +%T), before $(date -d "@$due" +%T)"
    sleep 0.2
done
# ...and the note comes at it (a few seconds' grace for a loaded machine).
wait_for '[ "$(note_windows | wc -l)" -eq 1 ]' 150 || fail "no reminder by $(date +%T)"
shown=$(date +%s)
echo "the reminder's note came at $(date -d "@$shown" +%T)"
[ $((shown - due)) -le 10 ] || fail "the reminder came $((shown - due)) s late"
# The note shows before its record and the reminder's log are on disk (the
# store writes in a thread of its own): both are waited for.
wait_for '"$KORVIDCTL" dump-data "$DATA" | grep -q "state=1 start="' 100 || fail "the entry is not a note again"
wait_for '[ "$(wc -l < "$XDG_DATA_HOME/Plovantis/Korvid/Reminders.txt")" -eq 2 ]' 100 \
    || fail "the reminder was not kept: $(cat "$XDG_DATA_HOME/Plovantis/Korvid/Reminders.txt")"

# A new start brings the note back once, as it was left; no second reminder.
stop_korvid
start_korvid
wait_for '[ "$(note_windows | wc -l)" -eq 1 ]' 200 || fail "the note did not come back at the next start"
[ "$(wc -l < "$XDG_DATA_HOME/Plovantis/Korvid/Reminders.txt")" -eq 2 ] || fail "the reminder file changed"
stop_korvid
echo "PASSED: the reminder came at its minute as a note"
