# Shared by bench/serve.sh and bench/serve_soak.sh: a Release build with the
# benchmarks, and a server started on a free port of 127.0.0.1.
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF -DVELTRAN_BENCH=ON > /dev/null
cmake --build "$build" -j 4 --target veltran bench_serve > /dev/null
work=$(mktemp -d)
serverpid=
cleanup() {
  if [ -n "$serverpid" ]; then kill -TERM "$serverpid" 2> /dev/null || true; wait "$serverpid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# startserver FILE [OPTIONS...]: sets serverpid and port (the server listens
# on loopback only).
startserver() {
  "$build/veltran" serve "$@" --host 127.0.0.1 --port 0 --quiet 2> "$work/server.err" &
  serverpid=$!
  for _ in $(seq 1 6000); do
    if grep -q '^listening on ' "$work/server.err"; then break; fi
    if ! kill -0 "$serverpid" 2> /dev/null; then cat "$work/server.err" >&2; exit 1; fi
    sleep 0.05
  done
  port=$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.err")
  [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
}

stopserver() {
  kill -TERM "$serverpid"
  wait "$serverpid" || true
  serverpid=
}
