#!/usr/bin/env bash
# Retrieval on large casebases, this build beside an earlier one (by default
# main's, built from a git worktree) in the same run:
#   - one query whose constraint is an abstraction (warm: 3 of the 5
#     colours, about 600,000 candidates of 1,000,000 cases), on one
#     processor and on all, as `veltran retrieve` answers it, less the
#     start-up (a run without queries);
#   - the memory of `retrieve` with one thread and with one per core;
#   - `serve` with 1 and 32 clients (loopback only, bounded in requests and
#     seconds);
#   - `evaluate --sample 1000` on the 1,000,000 cases, and a full
#     leave-one-out of 100,000 cases;
#   - the start-up on a file in which every case has a text of its own
#     (gennumbers.py), on 1, 2, 4, 8 and all processors.
# Each beside `LC_ALL=C wc -w` on the same file.
#
#   bench/retrieval.sh
#     BEFORE=FILE   the earlier veltran binary (default: main, built into DATA)
#     DATA=DIR      generated files and main's worktree (default /tmp/veltran-retrieval)
#     GEN=DIR       where gencases.py and gennumbers.py are (default ../shared/bench)
#     QUERIES=N     queries of the one-query figure for this build (default 400;
#                   the earlier build answers a tenth as many)
set -euo pipefail
cd "$(dirname "$0")/.."
data=${DATA:-/tmp/veltran-retrieval}
gen=${GEN:-../shared/bench}
queries=${QUERIES:-400}
mkdir -p "$data"
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF -DVELTRAN_BENCH=ON > /dev/null
cmake --build "$build" -j 4 --target veltran bench_serve > /dev/null
after=$build/veltran
before=${BEFORE:-}
if [ -z "$before" ]; then
  if [ ! -d "$data/main" ]; then git worktree add --detach "$data/main" main > /dev/null; fi
  cmake -S "$data/main" -B "$data/main/build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
  cmake --build "$data/main/build" -j 4 --target veltran > /dev/null
  before=$data/main/build/veltran
fi
work=$(mktemp -d)
serverpid=
cleanup() {
  if [ -n "$serverpid" ]; then kill -TERM "$serverpid" 2> /dev/null || true; wait "$serverpid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

for f in cases1m:gencases.py:1000000 cases100k:gencases.py:100000 numbers1m:gennumbers.py:1000000; do
  IFS=: read -r name script n <<< "$f"
  [ -s "$data/$name.case" ] || python3 "$gen/$script" "$n" > "$data/$name.case"
  cat "$data/$name.case" > /dev/null
done
cores=$(nproc)
printf '4\n' > "$work/quit"
: > "$work/none"

# timed LABEL COMMAND...: wall, user and system seconds and peak MB into
# t_wall, t_user, t_sys, t_peak, and a line.
timed() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err" || {
    echo "  $label failed: $(tail -n 2 "$work/err")" >&2
    return 1
  }
  read -r t_wall t_user t_sys t_peak < <(tail -n 1 "$work/time")
  t_peak=$(echo "$t_peak / 1024" | bc)
  printf '  %-58s %7.2f s  user %6.2f  sys %5.2f  peak %6d MB\n' "$label" "$t_wall" "$t_user" "$t_sys" "$t_peak"
}

wcw() {
  timed "LC_ALL=C wc -w $(basename "$1") ($(( $(stat -c %s "$1") / 1048576 )) MB)" env LC_ALL=C wc -w "$1"
  wc_wall=$t_wall
}

echo "machine: $cores processors; $(uptime)"
echo "before: $before"
echo "after:  $after"

big=$data/cases1m.case
echo
echo "== one query, constraint colour = warm, over 1,000,000 cases"
wcw "$big"
query='{"problem": {"colour": "red", "size": 42.5, "owner": "owner 7", "parts": ["pump", 3], "keywords": "pump leak noise"}, "constraints": {"colour": "warm"}, "top": 1, "adapt": false}'
for side in before after; do
  bin=${!side}
  n=$queries
  [ "$side" = before ] && n=$(( (queries + 9) / 10 ))
  for _ in $(seq 1 "$n"); do echo "$query"; done > "$work/q.$side"
  for cpus in 1 all; do
    pin=()
    [ "$cpus" = 1 ] && pin=(taskset -c 0)
    timed "$side: start-up alone, $cpus processor(s)" "${pin[@]}" "$bin" retrieve --threads 1 "$big" "$work/none"
    s=$t_wall
    timed "$side: start-up and $n queries, $cpus processor(s)" "${pin[@]}" "$bin" retrieve --threads 1 "$big" "$work/q.$side"
    grep -m 1 -o '"candidates":[0-9]*' "$work/out" | sed 's/^/    /' || true
    printf '    %s, %s processor(s): %.2f ms a query\n' "$side" "$cpus" "$(echo "($t_wall - $s) * 1000 / $n" | bc -l)"
  done
done

echo
echo "== retrieve's memory, 1000 generated queries, 1 thread and $cores"
python3 bench/genqueries.py 1000 > "$work/gq" 2> /dev/null || true
python3 - "$work/gq" > "$work/gq2" << 'EOF'
import json, sys
# The repository's query generator speaks of kinds; keep what the shared
# file has: colour, size, owner, parts, keywords.
for line in open(sys.argv[1]):
    q = json.loads(line)
    p = q["problem"]
    p.pop("kind", None)
    if p.get("colour") not in ("red", "orange", "yellow", "green", "blue"):
        p["colour"] = "red"
    q.pop("constraints", None)
    q.pop("answers", None)
    print(json.dumps(q))
EOF
for side in before after; do
  bin=${!side}
  for threads in 1 "$cores"; do
    timed "$side: retrieve --threads $threads" "$bin" retrieve --threads "$threads" "$big" "$work/gq2"
    cp "$work/out" "$work/gq.$side.$threads"
  done
  cmp -s "$work/gq.$side.1" "$work/gq.$side.$cores" && echo "    (the answers of 1 and $cores threads are the same bytes)"
done
cmp -s "$work/gq.before.1" "$work/gq.after.1" && echo "    (before and after answer the same bytes)"

echo
echo "== serve, 1 and 32 clients, the one query"
echo "$query" > "$work/serve.q"
for side in before after; do
  bin=${!side}
  "$bin" serve "$big" --host 127.0.0.1 --port 0 --quiet 2> "$work/server.err" &
  serverpid=$!
  for _ in $(seq 1 6000); do
    grep -q '^listening on ' "$work/server.err" && break
    kill -0 "$serverpid" 2> /dev/null || { cat "$work/server.err" >&2; exit 1; }
    sleep 0.05
  done
  port=$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.err")
  for clients in 1 32; do
    count=200
    [ "$side" = after ] && count=4000
    printf '  %s: ' "$side"
    "$build/bench/bench_serve" "$port" "$work/serve.q" "$clients" "$count" 20
  done
  kill -TERM "$serverpid"
  wait "$serverpid" || true
  serverpid=
done

echo
echo "== evaluate --sample 1000 over 1,000,000 cases, and leave-one-out of 100,000"
for side in before after; do
  bin=${!side}
  timed "$side: start-up alone (evaluate --sample 1)" "$bin" evaluate "$big" --target advice --sample 1
  timed "$side: evaluate --target advice --sample 1000" "$bin" evaluate "$big" --target advice --sample 1000
done
wcw "$data/cases100k.case"
for side in before after; do
  bin=${!side}
  timed "$side: evaluate --target advice, all 100,000, $cores threads" "$bin" evaluate "$data/cases100k.case" --target advice
  tail -n 3 "$work/out" | sed 's/^/    /'
done

echo
echo "== start-up when every case has a text of its own (gennumbers.py 1000000)"
wcw "$data/numbers1m.case"
for side in before after; do
  bin=${!side}
  for p in 1 2 4 8 "$cores"; do
    timed "$side: start-up on $p processor(s)" taskset -c "0-$((p - 1))" "$bin" "$data/numbers1m.case" < "$work/quit"
    printf '    %.2f times wc -w\n' "$(echo "$t_wall / $wc_wall" | bc -l)"
  done
done
