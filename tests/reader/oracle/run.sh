#!/usr/bin/env bash
# Compares the reader with a table-driven LALR(1) parser of the same grammar
# (grammar.y, built with bison) on mutated case files. Needs bison and a
# built veltranlib:
#   tests/reader/oracle/run.sh BUILD_DIR [ROUNDS] [SEED]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-100000}
seed=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bison -o "$work/grammar.cc" "$here/grammar.y"
g++ -std=c++20 -O2 -w -I"$root/src" "$work/grammar.cc" "$here/compare.cc" \
  "$build/libveltranlib.a" -o "$work/compare"
python3 "$root/bench/gencases.py" 60 > "$work/generated.case"
"$work/compare" "$seed" "$rounds" "$work/generated.case" \
  "$root"/tests/transcripts/examples/*/kb.case "$root"/tests/transcripts/reader/grammar_*/kb.case \
  "$root"/tests/transcripts/reader/range_bounds_accepted/kb.case
