#!/bin/sh
# What a screen reader gets of Korvid's windows: an AT-SPI bus of our own
# (at-spi2-core) under Xvfb, a real Korvid with accessibility on opening a
# note, the board (rows in both lists), the compose dialog, the settings
# dialog, the address book and the outbox, and each window's accessible tree
# read with pyatspi. Fails on a focusable node without a real name.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
A11Y_DRIVER=${A11Y_DRIVER:?A11Y_DRIVER must name the a11y_driver program}
. "$(dirname "$0")/lib/desktop.sh"

launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || skip "at-spi2-core is not installed (scripts/install-deps.sh build)"
command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is not installed (scripts/install-deps.sh build)"
# Debian's own Python, where python3-pyatspi is installed (not one found first on PATH).
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
"$PYTHON" -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed (scripts/install-deps.sh build)"
[ -x "$A11Y_DRIVER" ] || fail "the driver is not built: $A11Y_DRIVER"

start_desktop 1024x768

# A session bus, and the accessibility bus the launcher starts beside it.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" > "$WORK/bus.log" 2>&1 &
DESKTOP_PIDS="$DESKTOP_PIDS $!"
wait_for '[ -S "$WORK/bus" ]' 50 || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus"
"$launcher" --launch-immediately > "$WORK/atspi.log" 2>&1 &
DESKTOP_PIDS="$DESKTOP_PIDS $!"
wait_for 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress > /dev/null 2>&1' 100 \
    || fail "the accessibility bus did not start: $(cat "$WORK/atspi.log")"
dbus-send --session --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true > /dev/null 2>&1

export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$PYTHON" "$(dirname "$0")/a11y_tree.py" "$A11Y_DRIVER" > "$WORK/a11y.log" 2>&1
rc=$?
cat "$WORK/a11y.log"
[ $rc -eq 0 ] || fail "windows with unnamed focusable nodes, or windows not found"
echo "PASSED: every focusable node of the six windows has a name"
