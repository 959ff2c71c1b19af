#!/bin/sh
# Notes keep their places across restarts on a real window manager: korvid
# starts with 45 saved notes under openbox, waits, and is ended by SIGTERM,
# again and again. After every cycle the saved rectangles must be where the
# windows really were (as the X server says) and where they were saved
# before, but for the one note dragged in that cycle, which must be where the
# drag took it.
# Usage: restore_loop.sh (CYCLES, default 20; WAIT, seconds korvid runs
# once its notes hold still, default 1)
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
CYCLES=${CYCLES:-20}
WAIT=${WAIT:-1}
NOTES=45
. "$(dirname "$0")/lib/desktop.sh"

start_desktop 1280x1024 trayer top right

# The notes: 45 messages received, one slot each.
start_korvid
i=0
while [ $i -lt $NOTES ]; do
    "$KORVIDCTL" send 127.0.0.1 "付箋 $i" --from "佐藤" > /dev/null || fail "send $i"
    i=$((i + 1))
done
wait_notes $NOTES || fail "not all $NOTES notes were shown"
stop_korvid
saved_rects "$DATA" | sort > "$WORK/before"
[ "$(wc -l < "$WORK/before")" -eq $NOTES ] || fail "$NOTES notes were not saved"

failures=0
cycle=1
while [ $cycle -le "$CYCLES" ]; do
    start_korvid
    wait_notes $NOTES || fail "cycle $cycle: not all notes were restored"
    find_tray_icon
    notes=$(visible_windows | grep -vx "$((icon))") # no window but the notes and the icon
    # The window manager has placed them all once two looks agree.
    real_rects $notes | sort > "$WORK/real"
    wait_for 'real_rects $notes | sort > "$WORK/again"; cmp -s "$WORK/real" "$WORK/again" || { mv "$WORK/again" "$WORK/real"; false; }' 100 \
        || fail "cycle $cycle: the notes do not hold still"
    sleep "$WAIT" # the run itself: korvid in use for a while before it is ended
    # One note dragged by the middle, in steps as a hand does.
    w=$(echo "$notes" | sed -n "$((cycle % NOTES + 1))p")
    from=$(real_rect "$w")
    eval "$(xdotool getwindowgeometry --shell "$w")"
    dx=-37 dy=23
    xdotool mousemove $((X + 115)) $((Y + 40)) mousedown 1
    for step in 1 2 3 4; do
        xdotool mousemove $((X + 115 + dx * step / 4)) $((Y + 40 + dy * step / 4))
        sleep 0.05 # the pace of a hand's drag, part of what is tested
    done
    xdotool mouseup 1
    xdotool mousemove 5 1000
    want=$(echo "$from" | awk -F, -v dx=$dx -v dy=$dy '{ printf "%d,%d,%d,%d\n", $1 + dx, $2 + dy, $3 + dx, $4 + dy }')
    wait_for '[ "$(real_rect "$w")" = "$want" ]' 100
    to=$(real_rect "$w")
    stop_korvid
    saved_rects "$DATA" | sort > "$WORK/after"

    bad=""
    cmp -s "$WORK/real" "$WORK/before" || bad="$bad; restored away from their saved places: $(diff "$WORK/before" "$WORK/real" | grep '^[<>]' | tr '\n' ' ')"
    [ "$to" = "$want" ] || bad="$bad; the dragged note went from $from to $to, not $want"
    grep -v "^$from\$" "$WORK/before" > "$WORK/expected"
    echo "$want" >> "$WORK/expected"
    sort -o "$WORK/expected" "$WORK/expected"
    cmp -s "$WORK/after" "$WORK/expected" || bad="$bad; saved: $(diff "$WORK/expected" "$WORK/after" | grep '^[<>]' | tr '\n' ' ')"
    if [ -n "$bad" ]; then
        echo "cycle $cycle FAILED$bad"
        failures=$((failures + 1))
    else
        echo "cycle $cycle: $NOTES notes where they were saved, drag saved"
    fi
    cp "$WORK/after" "$WORK/before"
    cycle=$((cycle + 1))
done
[ $failures -eq 0 ] || fail "$failures of $CYCLES cycles lost a note's place"
echo "PASSED: $CYCLES cycles, 0 failures"
