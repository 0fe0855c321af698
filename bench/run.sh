#!/usr/bin/env bash
# Whole-process figures for start-up and for one scripted consultation with
# weights, on generated case files of 10,000, 100,000 and 1,000,000 cases,
# each beside `LC_ALL=C wc -w` on the same file (what merely reading and
# splitting the file costs).
#   bench/run.sh [SIZES...]     e.g. bench/run.sh 10000 100000
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 --target veltran > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Start-up only (choice 4 at once), then a consultation: kind pump, colour
# red, size 5, owner, parts, a description, no advice, weights yes, no case
# added.
printf '4\n' > "$work/quit"
printf '1\n1\n1\n5\nTaylor\n[nut bolt];\nrattle at power up.\n\nyes\nno\n4\n' > "$work/consult"
measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" > "$work/out" 2>&1 || true
  read -r wall peak < <(tail -n 1 "$work/time")
  printf '  %-34s %8.2f s %10.1f MB\n' "$1" "$wall" "$(echo "$peak / 1024" | bc -l)"
}
for n in "${sizes[@]}"; do
  python3 bench/gencases.py "$n" > "$work/kb.case"
  bytes=$(stat -c %s "$work/kb.case")
  echo "$n cases, $(echo "$bytes / 1048576" | bc -l | xargs printf '%.1f') MB:"
  measure "LC_ALL=C wc -w" env LC_ALL=C wc -w "$work/kb.case"
  measure "veltran start-up (choice 4)" sh -c "'$build/veltran' '$work/kb.case' < '$work/quit'"
  measure "veltran consultation with weights" sh -c "'$build/veltran' '$work/kb.case' < '$work/consult'"
done
