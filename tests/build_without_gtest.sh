#!/usr/bin/env bash
# The shell's build does not need GoogleTest: configured where it cannot be
# found, the build has the shell and no tests, and the configure says why;
# asked for (-DVELTRAN_TESTS=ON), the tests make its absence an error; OFF
# leaves them out without a word. Only the configure step runs (seconds):
# the shell's own sources are the same in every build.
#   build_without_gtest.sh SOURCEDIR
set -u
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# configure NAME ARGS...: configures into $work/NAME; its output in $work/NAME.log
configure() {
  local name=$1
  shift
  cmake -S "$src" -B "$work/$name" -G "Unix Makefiles" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" \
    > "$work/$name.log" 2>&1
}
targets() { cmake --build "$work/$1" --target help 2>/dev/null; }

if configure auto; then
  grep -q "GoogleTest was not found: the shell is built, the tests are not" "$work/auto.log" ||
    fail "no word at configure that the tests are left out"
  targets auto | grep -qx '\.\.\. veltran' || fail "no veltran target without GoogleTest"
  if targets auto | grep -q '_tests$'; then fail "test programs without GoogleTest"; fi
else
  fail "configure without GoogleTest failed:"; cat "$work/auto.log"
fi

if configure on -DVELTRAN_TESTS=ON; then
  fail "the tests asked for, configure without GoogleTest succeeded"
fi

if configure off -DVELTRAN_TESTS=OFF; then
  if grep -q "GoogleTest" "$work/off.log"; then fail "tests off, yet a word about GoogleTest"; fi
  targets off | grep -qx '\.\.\. veltran' || fail "no veltran target with the tests off"
  if targets off | grep -q '_tests$'; then fail "test programs with the tests off"; fi
else
  fail "configure with the tests off failed:"; cat "$work/off.log"
fi

[ $status -eq 0 ] && echo "the shell's build needs no GoogleTest"
exit $status
