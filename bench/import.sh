#!/usr/bin/env bash
# Whole-process figures for `veltran import` on a generated CSV of 1,000,000
# rows (or the sizes given) and five columns: two enumerations, two numbers
# and a solution text; then the shell's start-up on the case file it wrote.
#   bench/import.sh [ROWS...]
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000)
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 --target veltran > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" > /dev/null 2> "$work/err" || { cat "$work/err"; exit 1; }
  read -r wall peak < <(tail -n 1 "$work/time")
  printf '  %-34s %8.2f s %10.1f MB\n' "$1" "$wall" "$(echo "$peak / 1024" | bc -l)"
}
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(7); print "kind,colour,size,price,advice"
    split("pump valve motor fan hose", k, " ")
    split("red green blue black white grey pink brown cyan teal", c, " ")
    for (i = 1; i <= n; i++)
      printf "%s,%s,%d,%.2f,\"advice %d, with care\"\n", k[1 + i % 5], c[1 + int(rand() * 10)],
             int(rand() * 1000), rand() * 500, i % 20
  }' > "$work/data.csv"
  echo "$n rows, $(stat -c %s "$work/data.csv" | awk '{printf "%.1f", $1 / 1048576}') MB of CSV:"
  measure "LC_ALL=C wc -l" env LC_ALL=C wc -l "$work/data.csv"
  measure "veltran import" "$build/veltran" import "$work/data.csv" -o "$work/kb.case"
  tail -n 1 "$work/err"
  printf '4\n' > "$work/quit"
  measure "veltran start-up on the result" sh -c "'$build/veltran' '$work/kb.case' < '$work/quit'"
done
