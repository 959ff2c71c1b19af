#!/bin/sh
# Runs the cases of a GoogleTest program that skip as root (root reads and
# writes whatever the mode bits say, so the guards they check would pass
# untested) as the unprivileged user nobody, with a temporary folder of its
# own. Every case picked must run and pass; one that skips fails the run.
# Not root: skipped (77), as those cases then run as they are.
# Usage: as_unprivileged.sh PROGRAM GTEST_FILTER
set -u
PROGRAM=${1:?usage: as_unprivileged.sh PROGRAM GTEST_FILTER}
FILTER=${2:?usage: as_unprivileged.sh PROGRAM GTEST_FILTER}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "not root: the cases run as this user already"
command -v setpriv >/dev/null 2>&1 || skip "setpriv (util-linux) is not installed"
uid=$(id -u nobody 2>/dev/null) && gid=$(id -g nobody) || skip "there is no user nobody"

WORK=$(mktemp -d /tmp/korvid-unprivileged.XXXXXX) || fail "mktemp"
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
# A copy the user can reach, wherever the build folder is (a home of mode 700).
cp "$PROGRAM" "$WORK/program" && chmod 755 "$WORK/program" || fail "cannot copy $PROGRAM"
mkdir "$WORK/tmp" && chown "$uid:$gid" "$WORK/tmp" && chmod 700 "$WORK/tmp" || fail "cannot make the temporary folder"

wanted=$("$WORK/program" --gtest_list_tests --gtest_filter="$FILTER" | grep -c '^  ')
[ "$wanted" -gt 0 ] || fail "no case matches $FILTER"
setpriv --reuid="$uid" --regid="$gid" --clear-groups --no-new-privs -- \
    env TMPDIR="$WORK/tmp" HOME="$WORK/tmp" "$WORK/program" --gtest_filter="$FILTER" > "$WORK/out" 2>&1
status=$?
cat "$WORK/out"
[ $status -eq 0 ] || fail "the cases failed as $(id -un "$uid")"
grep -q '^\[  SKIPPED \]' "$WORK/out" && fail "a case skipped as $(id -un "$uid")"
passed=$(grep -c '^\[       OK \]' "$WORK/out")
[ "$passed" -eq "$wanted" ] || fail "$passed of $wanted cases passed"
echo "PASSED: $passed cases as $(id -un "$uid")"
