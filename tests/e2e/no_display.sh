#!/bin/sh
# Korvid started where there is no display (no DISPLAY, or one no X server
# answers on) says so in one Japanese line and ends with status 1, instead of
# Qt's abort (status 134) and its advice to reinstall.
set -u
KORVID=${KORVID:?KORVID must name the korvid program}
WORK=$(mktemp -d /tmp/korvid-nodisplay.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK" XDG_CONFIG_HOME="$WORK/.config" XDG_DATA_HOME="$WORK/.local/share" XDG_RUNTIME_DIR="$WORK"

# A display number nobody serves.
n=900
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
for display in "" ":$n"; do
    if [ -z "$display" ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$KORVID" > "$WORK/out" 2> "$WORK/err"
    else
        env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$KORVID" > "$WORK/out" 2> "$WORK/err"
    fi
    rc=$?
    cat "$WORK/err"
    [ $rc -eq 1 ] || { echo "FAILED: DISPLAY='$display' ended with status $rc, not 1"; exit 1; }
    [ "$(wc -l < "$WORK/err")" -eq 1 ] || { echo "FAILED: DISPLAY='$display' said more than one line"; exit 1; }
    grep -q '画面' "$WORK/err" || { echo "FAILED: DISPLAY='$display' did not say the display is missing"; exit 1; }
done
echo "PASSED: without a display, one line and status 1"
