#!/usr/bin/env bash
# Requests per second and p50/p99 latency of POST /retrieve on loopback
# (127.0.0.1 only) with 1, 8 and 32 clients, on the help desk example and on
# a generated case file, beside the same queries through `veltran retrieve`.
# Every run is bounded in requests and in seconds.
#   bench/serve.sh [CASES]     CASES of the generated file (default 1000000; 0: none)
set -euo pipefail
cd "$(dirname "$0")/.."
cases=${1:-1000000}
. bench/serve_common.sh

# run FILE QUERIES COUNT SECONDS
run() {
  startserver "$1"
  for clients in 1 8 32; do
    "$build/bench/bench_serve" "$port" "$2" "$clients" "$3" "$4"
  done
  stopserver
  local n
  n=$(wc -l < "$2")
  for _ in $(seq 1 $(( ($5 + n - 1) / n ))); do cat "$2"; done | head -n "$5" > "$work/retrieve.q"
  # The same queries through retrieve, less its start-up (a run without
  # queries).
  local t0 t1 startup
  t0=$(date +%s.%N)
  "$build/veltran" retrieve "$1" /dev/null > /dev/null
  t1=$(date +%s.%N)
  startup=$(echo "$t1 - $t0" | bc -l)
  for threads in 1 "$(nproc)"; do
    t0=$(date +%s.%N)
    "$build/veltran" retrieve "$1" "$work/retrieve.q" --threads "$threads" > /dev/null
    t1=$(date +%s.%N)
    printf '  veltran retrieve, %2s threads: %d queries in %.3f s after a start-up of %.2f s: %.3f ms a query\n' \
      "$threads" "$5" "$(echo "$t1 - $t0 - $startup" | bc -l)" "$startup" \
      "$(echo "($t1 - $t0 - $startup) * 1000 / $5" | bc -l)"
  done
}

cat > "$work/helpdesk.q" << 'Q'
{"id": 1, "problem": {"model": "laser", "symptom": "streaks", "pages": 120, "display": "", "replaced": ["toner"], "keywords": "grey lines down the page"}}
{"id": 2, "problem": {"model": "inkjet", "symptom": "faint", "pages": 30, "replaced": ["ink"], "keywords": "pale print after new cartridge"}}
{"id": 3, "problem": {"model": "laser", "symptom": "jam", "pages": 260, "display": "Paper jam tray 2", "keywords": "paper stuck rollers noisy"}}
{"id": 4, "problem": {"model": "thermal", "symptom": "offline", "pages": 5, "keywords": "wifi lost after sleep"}}
{"id": 5, "problem": {"model": "laser", "symptom": "blank", "pages": 80}, "constraints": {"symptom": "printquality"}, "top": 3}
Q
cp examples/helpdesk.case "$work/helpdesk.case"
echo "examples/helpdesk.case (11 cases):"
run "$work/helpdesk.case" "$work/helpdesk.q" 20000 10 2000

if [ "$cases" -gt 0 ]; then
  python3 bench/gencases.py "$cases" > "$work/big.case"
  cat > "$work/big.q" << 'Q'
{"id": 1, "problem": {"kind": "pump", "colour": "red", "size": 5, "owner": "Taylor", "parts": ["nut", "bolt"], "keywords": "rattle at power up"}}
{"id": 2, "problem": {"kind": "valve", "colour": "blue", "size": -2, "owner": "Smith", "parts": ["seal"], "keywords": "drip water leak"}}
{"id": 3, "problem": {"kind": "fan", "colour": "grey", "size": 12, "keywords": "noise vibration fast"}, "top": 3}
Q
  echo "generated file of $cases cases:"
  run "$work/big.case" "$work/big.q" 300 20 60
fi
