#!/usr/bin/env bash
# veltran maintain on generated case files (10,000 and 100,000 cases by
# default), the report alone and, on the smaller ones, with a reduction,
# at all cores, beside `veltran evaluate` on the same file: the report's
# work is the neighbours of every case, which evaluate's queries score too.
#   bench/maintain.sh [SIZES...]     e.g. bench/maintain.sh 100000
# THREADS=N sets the threads (default: all cores); REDUCE_UP_TO=N the
# largest size that is also reduced (default 10000), with each method of
# METHODS (default: competence; e.g. METHODS="competence cnn wilson"), on
# both targets. At 100,000:
#   THREADS=6 REDUCE_UP_TO=100000 METHODS="competence cnn wilson" bench/maintain.sh 100000
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 --target veltran > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
threads=${THREADS:-$(nproc)}
generator=${GENERATOR:-bench/gencases.py}  # e.g. GENERATOR=/path/to/another/gencases.py

measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" > "$work/out" 2> "$work/err" || true
  read -r wall peak < <(tail -n 1 "$work/time")
  printf '  %-48s %8.2f s %10.1f MB\n' "$1" "$wall" "$(echo "$peak / 1024" | bc -l)"
}
for n in "${sizes[@]}"; do
  python3 "$generator" "$n" > "$work/kb.case"
  echo "$n cases, $threads threads:"
  measure "evaluate --target advice" \
    "$build/veltran" evaluate "$work/kb.case" --target advice --threads "$threads"
  measure "maintain --target advice" \
    "$build/veltran" maintain "$work/kb.case" --target advice --threads "$threads"
  echo "    $(tail -n 1 "$work/out")"
  measure "maintain --target cost" \
    "$build/veltran" maintain "$work/kb.case" --target cost --threads "$threads"
  echo "    $(tail -n 1 "$work/out")"
  if [ "$n" -le "${REDUCE_UP_TO:-10000}" ]; then
    for method in ${METHODS:-competence}; do
      for target in advice cost; do
        measure "maintain --target $target --reduce --method $method" \
          "$build/veltran" maintain "$work/kb.case" --target "$target" --threads "$threads" \
          --reduce "$work/small.case" --method "$method"
        tail -n 3 "$work/out" | sed 's/^/    /'
      done
    done
  fi
done
