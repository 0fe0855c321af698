#!/usr/bin/env bash
# Leave-one-out (`veltran evaluate`) on generated case files of 10,000 and
# 100,000 cases, at one thread and at all cores, beside the start-up alone
# (reading, checking and indexing the file), so that what the queries cost
# is the difference. Every query scores the other cases of its kind (the
# generated files index on kind, ten kinds), so the work grows with the
# square of the casebase: the pairs scored are printed with each size.
#   bench/evaluate.sh [SIZES...]     e.g. bench/evaluate.sh 10000
# With perf installed, PROFILE=1 adds the functions that take the time.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 --target veltran > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

printf '4\n' > "$work/quit"
measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" > "$work/out" 2> "$work/err" || true
  read -r wall peak < <(tail -n 1 "$work/time")
  printf '  %-46s %8.2f s %10.1f MB\n' "$1" "$wall" "$(echo "$peak / 1024" | bc -l)"
}
for n in "${sizes[@]}"; do
  python3 bench/gencases.py "$n" > "$work/kb.case"
  pairs=$(grep -o '^  kind = [a-z]*' "$work/kb.case" | sort | uniq -c |
          awk '{ p += $1 * ($1 - 1) } END { print p }')
  echo "$n cases, $pairs candidate pairs scored per target:"
  measure "start-up alone (shell, choice 4)" sh -c "'$build/veltran' '$work/kb.case' < '$work/quit'"
  for target in advice cost; do
    for threads in 1 "$cores"; do
      measure "evaluate --target $target, $threads threads" \
        "$build/veltran" evaluate "$work/kb.case" --target "$target" --threads "$threads"
    done
  done
  measure "evaluate --target advice --adapt, $cores threads" \
    "$build/veltran" evaluate "$work/kb.case" --target advice --adapt --threads "$cores"
  if [ "${PROFILE:-0}" = 1 ] && command -v perf > /dev/null; then
    perf record -q -o "$work/perf.data" "$build/veltran" evaluate "$work/kb.case" \
      --target advice --threads 1 > /dev/null 2>&1
    perf report -i "$work/perf.data" --no-children --percent-limit 3 --stdio 2> /dev/null |
      grep -E '^ +[0-9]' | sed 's/^/    /'
  fi
done
