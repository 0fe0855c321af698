#!/usr/bin/env bash
# `veltran serve` checked from outside, by a client on loopback that speaks
# HTTP through bash's /dev/tcp: every endpoint and error status, many
# clients at once, concurrent additions, a SIGKILL in the middle of
# additions after which the shell starts on the file, and SIGTERM.
#   tests/serve/outside.sh VELTRAN
set -uo pipefail
veltran=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/serve/scratch.sh
. "$(dirname "$0")/scratch.sh"
# shellcheck source=tests/serve/client.sh
. "$(dirname "$0")/client.sh"

# start FILE: the server on a free port of 127.0.0.1; sets pid and port.
start() {
  "$veltran" serve "$1" --port 0 --quiet 2> "$work/err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 200); do
    grep -q '^listening on ' "$work/err" && break
    sleep 0.05
  done
  port=$(sed -n '1s/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
  [ -n "$port" ] || { echo "no listening line: $(cat "$work/err")"; exit 1; }
}

# expect STATUS METHOD PATH [BODY]
expect() {
  local got
  got=$(http "$2" "$3" "${4:-}")
  [ "${got%%	*}" = "$1" ] || fail "$2 $3 ${4:-}: expected $1, got $got"
}

cp "$here/examples/helpdesk.case" "$work/kb.case"
start "$work/kb.case"

query='{"id": 1, "problem": {"model": "laser", "symptom": "streaks", "pages": 120, "replaced": ["toner"], "keywords": "grey lines down the page"}}'
expect 200 GET /health
expect 200 GET /definition
expect 200 GET /cases/corona
expect 404 GET /cases/nosuch
expect 404 GET /nothing
expect 405 DELETE /health
expect 405 GET /retrieve
expect 200 POST /retrieve "$query"
expect 400 POST /retrieve '{"problem": {"colour": "red"}}'
expect 400 POST /retrieve '{"problem": '
expect 201 POST /cases '{"name": "outside1", "case": {"problem": {"model": "laser", "symptom": "jam", "pages": 3}, "solution": {"advice": "Open the tray"}}}'
expect 409 POST /cases '{"name": "outside1", "text": "case instance x is symptom = jam; solution is advice = '\''x'\''; end;"}'
expect 400 POST /cases '{"name": "outside2", "case": {"problem": {"model": "laser"}, "solution": {"advice": "x"}}}'
big=$(head -c 1100000 /dev/zero | tr '\0' ' ')
expect 413 POST /retrieve "$big"

# The answer of POST /retrieve is the line veltran retrieve writes.
served=$(http POST /retrieve "$query")
[ "${served#*	}" = "$(printf '%s\n' "$query" | "$veltran" retrieve "$work/kb.case")" ] ||
  fail "POST /retrieve differs from veltran retrieve"

# Many clients at once: retrievals and additions of distinct names.
clients=()
for c in $(seq 1 8); do
  (for i in $(seq 1 10); do http POST /retrieve "$query"; done > "$work/r$c") &
  clients+=($!)
  (for i in $(seq 1 10); do
     http POST /cases '{"name": "w'"$c"'_'"$i"'", "case": {"problem": {"model": "inkjet", "symptom": "faint", "pages": '"$i"'}, "solution": {"advice": "Clean the heads"}}}'
   done > "$work/a$c") &
  clients+=($!)
done
wait "${clients[@]}"
[ "$(cut -f1 "$work"/r* | sort | uniq -c | tr -s ' ')" = " 80 200" ] || fail "retrievals: $(cut -f1 "$work"/r* | sort | uniq -c)"
[ "$(cut -f1 "$work"/a* | sort | uniq -c | tr -s ' ')" = " 80 201" ] || fail "additions: $(cut -f1 "$work"/a* | sort | uniq -c)"
expect 200 GET /health
[ "$(http GET /health)" = $'200\t{"status":"ok","cases":92}' ] || fail "health after additions: $(http GET /health)"

# SIGTERM: exit 0.
kill -TERM "$pid"
wait "$pid"
[ $? -eq 0 ] || fail "exit status after SIGTERM"

# SIGKILL in the middle of additions: the shell starts on the file, which
# holds every case answered 201 once.
start "$work/kb.case"
clients=()
for c in $(seq 1 4); do
  (for i in $(seq 1 400); do
     got=$(http POST /cases '{"name": "k'"$c"'_'"$i"'", "text": "case instance x is symptom = noisy; pages = 9; solution is advice = '\''Oil the rollers'\''; end;"}')
     [ "${got%%	*}" = 201 ] && echo "k${c}_$i"
     [ "${got%%	*}" = 000 ] && break
   done > "$work/killed$c") &
  clients+=($!)
done
sleep 0.4
kill -KILL "$pid"
wait "$pid" 2> /dev/null
wait "${clients[@]}"
printf '4\n' | "$veltran" "$work/kb.case" > "$work/shell.out" 2>&1 || fail "the shell does not start after SIGKILL: $(tail -3 "$work/shell.out")"
answered=$(cat "$work"/killed* | wc -l)
[ "$answered" -gt 0 ] || fail "no addition answered before the kill"
for name in $(cat "$work"/killed*); do
  [ "$(grep -c "^case instance $name is$" "$work/kb.case")" = 1 ] || fail "$name not in the file once"
done
for name in outside1 w1_1 w8_10; do
  [ "$(grep -c "^case instance $name is$" "$work/kb.case")" = 1 ] || fail "$name not in the file once"
done

[ "$failures" -eq 0 ] && echo "ok ($answered additions answered before the kill)"
exit $((failures > 0))
