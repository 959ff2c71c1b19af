#!/bin/sh
# Starts the tray program; without a display, says so.
BUILD=$1
if [ -x "$BUILD/src/korvid" ]; then
  exec "$BUILD/src/korvid"
fi
data=${XDG_DATA_HOME:-$HOME/.local/share}/Plovantis/Korvid/MessData.dat
exec "$BUILD/tools/korvidctl" dump-data "$data"
