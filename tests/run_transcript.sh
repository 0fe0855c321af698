#!/usr/bin/env bash
# Runs one transcript: the shell on a copy of kb.case in a fresh folder, with
# the scripted input; standard output, the error stream, the exit code and
# (where given) the case file afterwards must match byte for byte.
#   run_transcript.sh VELTRAN DIR
set -u
veltran=$(realpath "$1")
dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The content, not the mode: the folder may be read-only.
cat "$dir/kb.case" > "$work/kb.case"
if [ -x "$dir/setup" ]; then (cd "$work" && "$dir/setup") || exit 1; fi
args=(kb.case)
[ -f "$dir/args" ] && mapfile -t args < "$dir/args"
(cd "$work" && timeout 30 "$veltran" "${args[@]}" < "$dir/input" > stdout 2> stderr)
code=$?
echo "$code" > "$work/exit"

status=0
compare() {  # expected actual label
  if ! cmp -s "$1" "$2"; then
    echo "--- $3 differs (expected, actual):"
    diff -u --label expected --label actual "$1" "$2" | head -n 80
    status=1
  fi
}
compare "$dir/stdout" "$work/stdout" stdout
compare "$dir/stderr" "$work/stderr" stderr
compare "$dir/exit" "$work/exit" "exit code"
if [ -f "$dir/kb.after" ]; then
  compare "$dir/kb.after" "$work/kb.case" "case file afterwards"
else
  compare "$dir/kb.case" "$work/kb.case" "case file (must be unchanged)"
fi
exit $status
