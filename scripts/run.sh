#!/bin/sh
# Starts the tray program of the given build folder (make run).
BUILD=${1:-build}
KORVID=$BUILD/src/korvid
if [ ! -x "$KORVID" ]; then
    echo "run.sh: $KORVID is not built" >&2
    exit 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Korvid is a tray program: start it from a desktop session (X11, or Wayland with XWayland)." >&2
    exit 1
fi
exec "$KORVID"
