#!/usr/bin/env bash
# `veltran check` finds no error in any case file that the shell starts on:
# the case file of every transcript whose shell got past its start-up, the
# bundled examples and a generated casebase.
#   check_valid_files.sh VELTRAN SOURCEDIR
set -u
veltran=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
for dir in "$src"/tests/transcripts/*/*/; do
  [ -f "$dir/args" ] && continue  # not the shell's own start-up
  grep -q "Building index structure...ok" "$dir/stdout" 2>/dev/null || continue
  files+=("$dir/kb.case")
done
files+=("$src"/examples/*.case)
python3 "$src/bench/gencases.py" 2000 > "$work/generated.case"
files+=("$work/generated.case")

status=0
for f in "${files[@]}"; do
  cat "$f" > "$work/kb.case"
  (cd "$work" && "$veltran" check kb.case > out 2> err)
  code=$?
  last=$(tail -n 1 "$work/out")
  if [ $code -ne 0 ] || ! [[ $last =~ ^0\ errors,\ [0-9]+\ warnings?$ ]] || [ -s "$work/err" ]; then
    echo "--- $f: exit $code"
    head -n 20 "$work/out" "$work/err"
    status=1
  fi
done
echo "${#files[@]} valid case files checked"
exit $status
