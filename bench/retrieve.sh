#!/usr/bin/env bash
# Batch retrieval: 1,000 JSON queries against a generated case file of
# 1,000,000 cases, answered by 1 thread, 2 threads and one thread per core,
# beside the start-up alone and one scripted consultation through the
# console (the one of bench/run.sh).
#   bench/retrieve.sh [CASES [QUERIES]]     e.g. bench/retrieve.sh 100000 200
set -euo pipefail
cd "$(dirname "$0")/.."
cases=${1:-1000000}
queries=${2:-1000}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 --target veltran > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(bench/casefile.sh "$cases")" "$work/kb.case"  # generated once, kept
python3 bench/genqueries.py "$queries" > "$work/queries.jsonl"
printf '1\n1\n1\n5\nTaylor\n[nut bolt];\nrattle at power up.\n\nyes\nno\n4\n' > "$work/consult"
: > "$work/none"

measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$work/time" "${@:2}" > "$work/out" 2> "$work/err" || true
  read -r wall peak < <(tail -n 1 "$work/time")
  printf '  %-40s %8.2f s %10.1f MB\n' "$1" "$wall" "$(echo "$peak / 1024" | bc -l)"
}
cat "$work/kb.case" > /dev/null  # the first run should not pay for reading the disk
cores=$(nproc)
echo "$cases cases, $queries queries, $cores cores:"
measure "start-up alone (no queries)" "$build/veltran" retrieve "$work/kb.case" "$work/none"
measure "console: start-up and one consultation" sh -c "'$build/veltran' '$work/kb.case' < '$work/consult'"
for threads in 1 2 "$cores"; do
  measure "retrieve, $threads thread(s)" "$build/veltran" retrieve --threads "$threads" \
    "$work/kb.case" "$work/queries.jsonl"
  cp "$work/out" "$work/out.$threads"
done
cmp -s "$work/out.1" "$work/out.$cores" && echo "  (the answers of 1 and $cores threads are the same bytes)"
echo "  answers: $(wc -l < "$work/out.1"), errors: $(grep -c '"error"' "$work/out.1" || true)"
