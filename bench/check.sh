#!/usr/bin/env bash
# `veltran check` beside the shell's start-up on the same generated case file:
# wall time and peak memory of each (best of three runs), and their ratios.
#   bench/check.sh [CASES]      default 1000000
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-1000000}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 --target veltran > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(bench/casefile.sh "$n")" "$work/kb.case"  # generated once, kept
printf '4\n' > "$work/quit"
best() {  # label command... ; sets wall and peak (the best of three runs)
  wall=999999
  peak=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" > /dev/null 2>&1 || true
    read -r w p < <(tail -n 1 "$work/time")
    if (($(echo "$w < $wall" | bc -l))); then wall=$w; fi
    if ((p > peak)); then peak=$p; fi
  done
  printf '  %-28s %8.2f s %10.1f MB\n' "$1" "$wall" "$(echo "$peak / 1024" | bc -l)"
}
echo "$n cases, $(($(stat -L -c %s "$work/kb.case") / 1048576)) MB:"
best "veltran start-up (choice 4)" sh -c "'$build/veltran' '$work/kb.case' < '$work/quit'"
shellwall=$wall
shellpeak=$peak
best "veltran check" "$build/veltran" check "$work/kb.case"
printf '  check / start-up: time %.2f, memory %.2f\n' "$(echo "$wall / $shellwall" | bc -l)" \
  "$(echo "$peak / $shellpeak" | bc -l)"
