#!/usr/bin/env bash
# `veltran serve` and `veltran retrieve` as processes, against what a
# hostile client or a hostile environment does: lines nested far too deep,
# keys named twice, an access log at a file-size limit, start-up under
# an address-space limit, SIGTERM among slow clients, and file descriptors
# running out.
#   tests/serve/hostile.sh VELTRAN
set -uo pipefail
veltran=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/serve/scratch.sh
. "$(dirname "$0")/scratch.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cp "$here/examples/helpdesk.case" "$work/kb.case"

# retrieve: each line is answered with an error object, and the run goes on.
python3 - > "$work/queries" << 'PY'
print('{"id": ' + '[' * 60000 + ']' * 60000 + ', "problem": {"model": "laser"}}')
print('{"a":' * 170000 + '1' + '}' * 170000)
print('{"id": 3, "problem": {"model": "laser"}, "problem": {"model": "inkjet"}}')
print('{"id": 4, "problem": {"model": "laser", "symptom": "jam", "pages": 1e400}}')
print('{"id": 5, "problem": {"model": "laser", "symptom": "jam"}}')
PY
"$veltran" retrieve "$work/kb.case" "$work/queries" > "$work/answers" 2> "$work/retrieve.err"
code=$?
[ "$code" -lt 128 ] || fail "retrieve died with $code: $(tail -2 "$work/retrieve.err")"
[ "$(wc -l < "$work/answers")" = 5 ] || fail "retrieve answered $(wc -l < "$work/answers") lines of 5"
grep -q '^{"id":null,"error":"line 1: nested deeper than 1024 levels"}$' "$work/answers" || fail "deep arrays: $(sed -n 1p "$work/answers")"
grep -q '^{"id":null,"error":"line 2: nested deeper than 1024 levels"}$' "$work/answers" || fail "deep objects: $(sed -n 2p "$work/answers")"
grep -q 'line 3: the key \\"problem\\" appears twice in one object' "$work/answers" || fail "key twice: $(sed -n 3p "$work/answers")"
grep -q 'line 4: number overflow' "$work/answers" || fail "huge number: $(sed -n 4p "$work/answers")"
sed -n 5p "$work/answers" | grep -q '"retrieved":' || fail "a good line after the bad ones: $(sed -n 5p "$work/answers")"

# import: a key twice in a row is an error naming it.
printf '[{"model": "laser", "pages": 3, "model": "inkjet", "advice": "x"}]\n' > "$work/dup.json"
"$veltran" import "$work/dup.json" -o "$work/dup.case" > /dev/null 2> "$work/import.err"
grep -q 'the key "model" appears twice in one object' "$work/import.err" || fail "import of a key twice: $(cat "$work/import.err")"

# http METHOD PATH [BODY]: the status line's code, or 000.
http() {
  local body=${3:-} answer
  { exec 3<> "/dev/tcp/127.0.0.1/$port"; } 2> /dev/null || { echo 000; return; }
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$1" "$2" "$port" "${#body}" "$body" >&3 2> /dev/null
  answer=$(head -c 12 <&3 2> /dev/null)
  exec 3<&-
  answer=${answer#HTTP/1.1 }
  echo "${answer:-000}"
}

# waitlistening ERRFILE PID: the port from the listening line, or empty
# once the process has ended.
waitlistening() {
  for _ in $(seq 1 200); do
    grep -q '^listening on ' "$1" && break
    kill -0 "$2" 2> /dev/null || break
    sleep 0.05
  done
  sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1"
}

# The access log at a file-size limit: serving goes on, lines that do not
# fit are dropped and counted, and SIGTERM still ends it with exit 0.
(
  ulimit -f 4
  exec "$veltran" serve "$work/kb.case" --port 0 2> "$work/log"
) &
pid=$!
pids+=("$pid")
port=$(waitlistening "$work/log" "$pid")
if [ -z "$port" ]; then
  fail "no listening line under a file-size limit: $(cat "$work/log")"
else
  ok=0
  for i in $(seq 1 300); do
    [ "$(http GET /health)" = "200" ] && ok=$((ok + 1))
  done
  [ "$ok" = 300 ] || fail "under a file-size limit $ok of 300 requests answered"
  kill -0 "$pid" 2> /dev/null || fail "the server ended at the file-size limit"
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || fail "exit $code after SIGTERM at the file-size limit"
  [ "$(stat -c %s "$work/log")" -le 4096 ] || fail "the log grew past the limit"
fi

# Start-up under address-space limits: either it announces and answers, or
# it says why and exits 1; it never dies of a signal, and never announces
# before it can serve. (AddressSanitizer reserves far more address space
# than any of these limits, so its build is not tried.)
if ! ldd "$veltran" 2> /dev/null | grep -q libasan; then
  for limit in 30000 60000 120000 250000 500000 1000000; do
    (
      ulimit -v "$limit"
      exec "$veltran" serve "$work/kb.case" --port 0 --quiet 2> "$work/as.err"
    ) &
    pid=$!
    pids+=("$pid")
    port=$(waitlistening "$work/as.err" "$pid")
    if [ -n "$port" ]; then
      got=$(http GET /health)
      [ "$got" = "200" ] || fail "under ulimit -v $limit: announced, then /health gave $got"
      kill -TERM "$pid"
    fi
    wait "$pid"
    code=$?
    if [ -n "$port" ]; then
      [ "$code" = 0 ] || fail "under ulimit -v $limit: exit $code after SIGTERM"
    else
      [ "$code" = 1 ] || fail "under ulimit -v $limit: exit $code: $(cat "$work/as.err")"
      grep -q '^veltran serve: \|^Error - out of memory' "$work/as.err" ||
        fail "under ulimit -v $limit: no reason given: $(cat "$work/as.err")"
    fi
  done
fi

# SIGTERM while slow, idle and never-reading clients are connected: the
# server ends within its time limits with exit 0, and a case whose body was
# still on its way is answered and stored.
cp "$here/examples/helpdesk.case" "$work/term.case"
"$veltran" serve "$work/term.case" --port 0 --quiet 2> "$work/term.err" &
pid=$!
pids+=("$pid")
port=$(waitlistening "$work/term.err" "$pid")
if [ -z "$port" ]; then
  fail "no listening line: $(cat "$work/term.err")"
else
  timeout 40 python3 - "$port" "$pid" > "$work/term.out" 2>&1 << 'PY'
import os, signal, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
host = b"Host: 127.0.0.1:%d\r\n" % port
held = []
for _ in range(30):
    s = socket.create_connection(("127.0.0.1", port)); s.send(b"GET /hea"); held.append(s)
for _ in range(30):
    held.append(socket.create_connection(("127.0.0.1", port)))
q = b'{"id": 1, "problem": {"model": "laser", "symptom": "jam"}}'
for _ in range(5):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    s.connect(("127.0.0.1", port))
    s.sendall((b"POST /retrieve HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n"
               b"Content-Length: %d\r\n\r\n" % len(q) + q) * 20)
    held.append(s)
body = b'{"name": "late", "text": "case instance x is model = laser; symptom = jam; solution is advice = \'a\'; end;"}'
slow = socket.create_connection(("127.0.0.1", port))
slow.sendall(b"POST /cases HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n"
             b"Content-Length: %d\r\n\r\n" % len(body) + body[:10])
time.sleep(0.3)
os.kill(pid, signal.SIGTERM)
for i in range(10, len(body)):
    slow.send(body[i:i + 1]); time.sleep(1.0 / len(body))
slow.settimeout(10)
print(slow.recv(12).decode())
PY
  start=$SECONDS
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || fail "exit $code after SIGTERM with slow clients"
  [ $((SECONDS - start)) -le 25 ] || fail "SIGTERM with slow clients took $((SECONDS - start)) s"
  grep -q '^HTTP/1.1 201' "$work/term.out" || fail "a case sent while stopping: $(cat "$work/term.out")"
  [ "$(grep -c '^case instance late is' "$work/term.case")" = 1 ] || fail "the case sent while stopping is not stored once"
fi

# File descriptors running out: connections beyond the limit are closed at
# once, and once they go the server answers again.
(
  ulimit -n 128
  exec "$veltran" serve "$work/kb.case" --port 0 --quiet 2> "$work/fd.err"
) &
pid=$!
pids+=("$pid")
port=$(waitlistening "$work/fd.err" "$pid")
if [ -z "$port" ]; then
  fail "no listening line under ulimit -n 128: $(cat "$work/fd.err")"
else
  timeout 30 python3 - "$port" << 'PY' || fail "opening 600 connections under ulimit -n 128 failed"
import socket, sys
port = int(sys.argv[1])
held = []
for _ in range(600):
    try:
        held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
    except OSError:
        pass
for s in held: s.close()
for _ in range(2000):
    socket.create_connection(("127.0.0.1", port)).close()
PY
  sleep 0.3
  ok=0
  for i in $(seq 1 5); do
    [ "$(http GET /health)" = "200" ] && ok=$((ok + 1))
  done
  [ "$ok" = 5 ] || fail "after the file descriptors ran out $ok of 5 requests answered"
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || fail "exit $code after SIGTERM under ulimit -n 128"
fi

[ "$failures" -eq 0 ] && echo "ok"
exit $((failures > 0))
