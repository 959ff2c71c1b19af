#!/bin/sh
# Packs the programs of a build folder into a Debian package (make deb), as
# debhelper would: installed under /usr into a staging folder, stripped,
# manual pages and changelog compressed, the shared-library dependencies
# found by dpkg-shlibdeps and the control file made by dpkg-gencontrol from
# debian/control and debian/changelog. Then lintian, which must report no
# error. The package is left in BUILD_DIR/deb/.
# Usage: scripts/deb.sh BUILD_DIR
set -eu
BUILD=$(cd "${1:?usage: scripts/deb.sh BUILD_DIR}" && pwd)
cd "$(dirname "$0")/.."
for tool in dpkg-shlibdeps dpkg-gencontrol dpkg-deb lintian strip; do
    command -v $tool >/dev/null 2>&1 || { echo "deb.sh: $tool is missing: run scripts/install-deps.sh deb" >&2; exit 1; }
done
OUT=$BUILD/deb
STAGE=$OUT/korvid
rm -rf "$OUT"
mkdir -p "$STAGE"
DESTDIR="$STAGE" cmake --install "$BUILD" --prefix /usr > /dev/null

strip --strip-unneeded --remove-section=.comment --remove-section=.note "$STAGE"/usr/bin/*
gzip -9n "$STAGE"/usr/share/man/man1/*.1
DOC=$STAGE/usr/share/doc/korvid
mkdir -p "$DOC"
cp debian/copyright "$DOC/"
gzip -9nc debian/changelog > "$DOC/changelog.gz"
find "$STAGE" -type d -exec chmod 755 {} +
find "$STAGE" -type f -exec chmod 644 {} +
chmod 755 "$STAGE"/usr/bin/*

mkdir -p "$STAGE/DEBIAN"
(cd "$STAGE" && find etc -type f | sed 's|^|/|') > "$STAGE/DEBIAN/conffiles"
echo "misc:Depends=" > "$OUT/substvars"
dpkg-shlibdeps -T"$OUT/substvars" "$STAGE"/usr/bin/korvid "$STAGE"/usr/bin/korvidctl
dpkg-gencontrol -pkorvid -ldebian/changelog -cdebian/control -f"$OUT/files" -T"$OUT/substvars" -P"$STAGE"
(cd "$STAGE" && find usr -type f -exec md5sum {} + | sort -k 2) > "$STAGE/DEBIAN/md5sums"
chmod 644 "$STAGE"/DEBIAN/*
dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$OUT" > /dev/null
deb=$(ls "$OUT"/korvid_*.deb)
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends Recommends Installed-Size
lintian --fail-on error --display-level '>=warning' "$deb"
