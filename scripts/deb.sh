#!/bin/sh
# Builds the two programs with Debian's compiler and linker flags (from
# dpkg-buildflags, every hardening feature on: fortified functions, stack
# protector, read-only relocations bound at start) in a build folder of
# their own, and packs them into a Debian package (make deb) as debhelper
# would: installed under /usr into a staging folder, stripped, manual pages
# and changelog compressed, the shared-library dependencies found by
# dpkg-shlibdeps and the control file made by dpkg-gencontrol from
# debian/control and debian/changelog. Then lintian --pedantic, which must
# report nothing, not even an informational tag. The package is left in OUT_DIR (BUILD_DIR/deb unless
# given).
# Usage: scripts/deb.sh BUILD_DIR [OUT_DIR]
set -eu
mkdir -p "${1:?usage: scripts/deb.sh BUILD_DIR [OUT_DIR]}"
BUILD=$(cd "$1" && pwd)
OUT=${2:-$BUILD/deb}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
cd "$(dirname "$0")/.."
for tool in dpkg-buildflags dpkg-shlibdeps dpkg-gencontrol dpkg-deb lintian strip; do
    command -v $tool >/dev/null 2>&1 || { echo "deb.sh: $tool is missing: run scripts/install-deps.sh deb" >&2; exit 1; }
done

# CMake reads no CPPFLAGS: they go with the compiler's flags, as debhelper
# passes them. Build type None: the flags are Debian's alone.
export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
eval "$(dpkg-buildflags --export=sh)"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" > /dev/null
cmake --build "$BUILD" --target korvid korvidctl korvid_tls

STAGE=$OUT/korvid
rm -rf "$OUT"
mkdir -p "$STAGE"
DESTDIR="$STAGE" cmake --install "$BUILD" --prefix /usr > /dev/null

strip --strip-unneeded --remove-section=.comment --remove-section=.note "$STAGE"/usr/bin/* \
    "$STAGE"/usr/lib/*/korvid/korvid_tls.so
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
dpkg-shlibdeps -T"$OUT/substvars" "$STAGE"/usr/bin/korvid "$STAGE"/usr/bin/korvidctl "$STAGE"/usr/lib/*/korvid/korvid_tls.so
dpkg-gencontrol -pkorvid -ldebian/changelog -cdebian/control -f"$OUT/files" -T"$OUT/substvars" -P"$STAGE"
(cd "$STAGE" && find usr -type f -exec md5sum {} + | sort -k 2) > "$STAGE/DEBIAN/md5sums"
chmod 644 "$STAGE"/DEBIAN/*
dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$OUT" > /dev/null
deb=$(ls "$OUT"/korvid_*.deb)
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends Recommends Installed-Size
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb"
