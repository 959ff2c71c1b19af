#!/bin/sh
# Installs the Debian packages that building, testing and running need,
# skipping those already present (the desktop tests' Xvfb, openbox, xfwm4,
# weston and XWayland, trayer, X tools and session bus, the accessibility bus
# and its Python reader, the iCalendar parser, python3 for the peers of the
# reliability tests, and an Avahi daemon for the DNS-SD test, among them).
# Usage: install-deps.sh [build|run|fuzz|shots|deb]
set -e
PKGS="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev qt6-svg-dev qt6-translations-l10n libgl-dev libxcb1-dev libavahi-client-dev libssl-dev openssl
      fonts-ipafont-gothic
      fonts-liberation2 iproute2 procps
      xvfb openbox xfwm4 weston xwayland trayer xdotool x11-utils dbus-daemon dbus-bin at-spi2-core python3-pyatspi
      avahi-daemon desktop-file-utils python3 python3-icalendar
      appstream mandoc"
case "$1" in
  fuzz)  PKGS="$PKGS clang libclang-rt-14-dev" ;;
  shots) PKGS="$PKGS imagemagick" ;;
  deb)   PKGS="$PKGS dpkg-dev lintian" ;;
esac
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
