#!/usr/bin/env bash
# The generated case file of N cases (bench/gencases.py), made once and kept
# in CASES (default build-bench/cases) for every benchmark that asks for it;
# prints its path. Benchmarks only read it.
#   bench/casefile.sh N
set -euo pipefail
cd "$(dirname "$0")/.."
n=$1
cases=${CASES:-build-bench/cases}
mkdir -p "$cases"
file="$cases/$n.case"
if [ ! -s "$file" ]; then
  python3 bench/gencases.py "$n" > "$file.tmp" && mv "$file.tmp" "$file"
fi
realpath "$file"
