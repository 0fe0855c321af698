#!/usr/bin/env bash
# `veltran serve` killed (SIGKILL) at random moments while clients on
# loopback add cases, in a folder that is read-only to it while the case
# file itself is writable: every start (the server's and the shell's, still
# without write access to the folder) works, and the file holds every case
# answered 201 exactly once. Bounded: ROUNDS rounds, each of a few hundred
# additions at most and under a second of serving.
#   tests/serve/killed_readonly.sh VELTRAN [ROUNDS]
set -uo pipefail
veltran=$(realpath "$1")
rounds=${2:-20}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
folder=$work/cases
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null; done
  wait 2> /dev/null
  chmod 755 "$folder" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Root overrides permission bits: its runs here go without the capabilities
# that do so, as any other user's would.
asuser=()
if [ "$(id -u)" = 0 ]; then
  asuser=(setpriv --bounding-set=-dac_override,-dac_read_search,-fowner)
fi

mkdir "$folder"
cp "$here/examples/helpdesk.case" "$folder/kb.case"
chmod 644 "$folder/kb.case"
chmod 555 "$folder"
if "${asuser[@]}" touch "$folder/probe" 2> /dev/null; then
  echo "the folder cannot be made read-only here; nothing to test"
  echo "0 passed, 1 failed"
  exit 1
fi

# start: the server on a free port of 127.0.0.1; sets pid and port.
start() {
  : > "$work/err"
  "${asuser[@]}" "$veltran" serve "$folder/kb.case" --port 0 --quiet 2> "$work/err" &
  pid=$!
  pids+=("$pid")
  port=
  for _ in $(seq 1 200); do
    port=$(sed -n '1s/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  return 1
}

# post BODY: prints the status of POST /cases (000 without a connection).
post() {
  local answer
  { exec 3<> "/dev/tcp/127.0.0.1/$port"; } 2> /dev/null || { echo 000; return; }
  printf 'POST /cases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "${#1}" "$1" >&3 2> /dev/null
  answer=$(cat <&3 2> /dev/null)
  exec 3<&-
  answer=${answer#HTTP/1.1 }
  answer=${answer%% *}
  echo "${answer:-000}"
}

# Whether the case file carries the record of an append in progress.
recorded() {
  python3 -c 'import os, sys; os.getxattr(sys.argv[1], "user.veltran.pending")' "$folder/kb.case" 2> /dev/null
}

answered=0
interrupted=0
for round in $(seq 1 "$rounds"); do
  start || { fail "round $round: the server does not start: $(cat "$work/err")"; break; }
  clients=()
  for c in 1 2 3 4; do
    (for i in $(seq 1 150); do
       name=r${round}c${c}n$i
       status=$(post '{"name": "'"$name"'", "text": "case instance x is model = laser; symptom = noisy; pages = '"$i"'; solution is advice = '\''Oil the rollers'\''; end;"}')
       [ "$status" = 201 ] && echo "$name"
       [ "$status" = 000 ] && break
       [ "$status" = 201 ] || echo "round $round: $name answered $status" >&2
     done > "$work/answered$c" 2> "$work/other$c") &
    clients+=($!)
  done
  sleep "0.$((RANDOM % 60 + 5))"
  kill -KILL "$pid"
  wait "$pid" 2> /dev/null
  wait "${clients[@]}"
  recorded && interrupted=$((interrupted + 1))
  cat "$work"/other* | head -3 | while read -r line; do fail "$line"; done
  [ -e "$folder/kb.case.pending" ] && fail "round $round: a file beside the case file in a read-only folder"

  # The shell starts on the file, still without write access to the folder.
  if ! printf '4\n' | "${asuser[@]}" timeout 30 "$veltran" "$folder/kb.case" > "$work/shell.out" 2>&1; then
    fail "round $round: the shell does not start after SIGKILL: $(tail -3 "$work/shell.out")"
    break
  fi
  recorded && fail "round $round: the record of the killed append is still there after a start"
  for name in $(cat "$work"/answered*); do
    answered=$((answered + 1))
    [ "$(grep -c "^case instance $name is$" "$folder/kb.case")" = 1 ] || fail "round $round: $name answered 201 and not in the file once"
  done
done

[ "$answered" -gt 0 ] || fail "no addition was answered 201"
echo "$answered additions answered 201 in $rounds rounds; $interrupted kills landed inside an append"
if [ "$failures" = 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed"
exit 1
