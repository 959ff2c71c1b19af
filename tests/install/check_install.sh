#!/bin/sh
# cmake --install puts a desktop program's files where a desktop finds them:
# both programs, the menu entry, the login entry in /etc/xdg/autostart, the
# AppStream metainfo, the icon theme's sizes and the manual pages; the
# desktop entries are valid and start nothing once korvid is gone (the login
# entry stays behind as a conffile), the metainfo and the manual pages pass
# their linters where installed, and the programs answer --version and
# --help, and refuse what they do not know, without a display.
# Usage: check_install.sh BUILD_DIR
set -u
BUILD=${1:?usage: check_install.sh BUILD_DIR}
WORK=$(mktemp -d /tmp/korvid-install.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

DESTDIR="$WORK" cmake --install "$BUILD" --prefix /usr > "$WORK/install.log" 2>&1 \
    || fail "cmake --install: $(cat "$WORK/install.log")"
for f in usr/bin/korvid usr/bin/korvidctl usr/share/applications/korvid.desktop \
    etc/xdg/autostart/korvid.desktop usr/share/icons/hicolor/scalable/apps/korvid.svg \
    usr/share/man/man1/korvid.1 usr/share/man/man1/korvidctl.1 \
    usr/share/metainfo/example.plovantis.korvid.metainfo.xml; do
    [ -f "$WORK/$f" ] || fail "$f is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
    png=$WORK/usr/share/icons/hicolor/${size}x${size}/apps/korvid.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    # The PNG header's width: bytes 16-19, big-endian.
    width=$(od -An -tu1 -j16 -N4 "$png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    [ "$width" -eq "$size" ] || fail "the ${size}x${size} icon is $width pixels wide"
done
[ -x "$WORK/usr/bin/korvid" ] && [ -x "$WORK/usr/bin/korvidctl" ] || fail "the programs are not executable"
# The TLS module is found beside the installed programs: the first id makes the key with it.
mkdir -p "$WORK/home"
XDG_DATA_HOME="$WORK/home" "$WORK/usr/bin/korvidctl" id 2>"$WORK/id.log" | grep -Eq '^([A-Z2-7]{4}-){8}[A-Z2-7]$' \
    || fail "the installed korvidctl id makes no key: $(cat "$WORK/id.log")"

for entry in usr/share/applications/korvid.desktop etc/xdg/autostart/korvid.desktop; do
    grep -qx 'Exec=korvid' "$WORK/$entry" || fail "$entry does not start korvid"
    # A login entry left by a removed package must not start anything.
    grep -qx 'TryExec=korvid' "$WORK/$entry" || fail "$entry has no TryExec=korvid"
    grep -q '^Name\[ja\]=' "$WORK/$entry" || fail "$entry has no Japanese name"
    if command -v desktop-file-validate >/dev/null 2>&1; then
        desktop-file-validate "$WORK/$entry" || fail "$entry is not a valid desktop entry"
    fi
done
grep -qx 'X-GNOME-Autostart-enabled=true' "$WORK/etc/xdg/autostart/korvid.desktop" \
    || fail "the login entry cannot be switched off the usual way"

env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$WORK/usr/bin/korvid" --version > "$WORK/version" 2>&1 \
    || fail "korvid --version failed: $(cat "$WORK/version")"
[ "$(cat "$WORK/version")" = "korvid $(sed -n 's/^project(Korvid VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] \
    || fail "korvid --version said: $(cat "$WORK/version")"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$WORK/usr/bin/korvid" --help > "$WORK/help" 2>&1 \
    || fail "korvid --help failed"
grep -q -- '--version' "$WORK/help" && grep -q 7789 "$WORK/help" || fail "korvid --help: $(cat "$WORK/help")"
# Anything that is neither korvid's nor Qt's is refused with the help on
# stderr and status 2, still without a display; Qt's options (and their
# values) are let through to the option that follows them.
while IFS='|' read -r status args; do
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$WORK/usr/bin/korvid" $args \
        > "$WORK/out" 2> "$WORK/err"
    rc=$?
    [ $rc -eq "$status" ] || fail "korvid $args exited $rc, not $status: $(cat "$WORK/err")"
    [ "$status" -eq 0 ] && continue
    [ ! -s "$WORK/out" ] && grep -q '^korvid: ' "$WORK/err" && grep -q -- '--version' "$WORK/err" \
        || fail "korvid $args did not answer with the help on stderr: $(cat "$WORK/out" "$WORK/err")"
done <<CASES
2|--bogus
2|bogus
2|-display
2|--platform=offscreen
2|-style=fusion -reverse --bogus
0|-display :0 --platform offscreen --version
CASES
# The screenshots' addresses are checked only where the network is: --no-net.
if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate --no-net "$WORK/usr/share/metainfo/example.plovantis.korvid.metainfo.xml" \
        > "$WORK/appstream" 2>&1 || fail "the metainfo: $(cat "$WORK/appstream")"
    grep -q '^[EW]:' "$WORK/appstream" && fail "the metainfo: $(cat "$WORK/appstream")"
fi
if command -v mandoc >/dev/null 2>&1; then
    mandoc -Tlint -Wstyle "$WORK"/usr/share/man/man1/korvid*.1 > "$WORK/mandoc" 2>&1 \
        || fail "mandoc -Tlint: $(cat "$WORK/mandoc")"
fi
if command -v man >/dev/null 2>&1; then
    for page in korvid korvidctl; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$WORK/usr/share/man/man1/$page.1" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page.1: $warnings"
    done
fi
echo "PASSED: installed as a desktop program"
