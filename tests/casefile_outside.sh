#!/usr/bin/env bash
# The case file checked from outside, with the shell itself as a user runs
# it: under a file-size limit, with several shells adding cases at once, and
# with shells killed (SIGKILL) at random moments while they add cases.
#   casefile_outside.sh VELTRAN
set -u
veltran=$(realpath "$1")
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

casefile() {
  cat <<'EOF'
case definition is
  field kind type is (alpha, beta);
  field size type is number;
end;
index definition is
  index on kind;
end;
case instance c1 is
  kind = alpha;
  size = 1;
solution is
  advice = 'rest';
end;
EOF
}

# One consultation that adds the adapted case under the name $1.
adding() { printf '1\n1\n5\nyes\nyes\n%s\n' "$1"; }

# The shell starts on the file (and quits at once).
starts() { printf '4\n' | timeout 30 "$veltran" kb.case > start.out 2> start.err; }

# How many cases named $1 the file holds.
count() { grep -c "^case instance $1 is\$" kb.case; }

# --- A file-size limit just above the file: the write fails, is cut back,
# and the shell goes on. Blank lines bring the file to 10 bytes under the
# limit of 1 block (1024 bytes), so the case is cut in its middle.
casefile > kb.case
while [ "$(stat -c %s kb.case)" -lt 1014 ]; do echo >> kb.case; done
cp kb.case before.case
{ adding big; adding big; printf 'big2\n4\n'; } > input
(ulimit -f 1; timeout 30 "$veltran" kb.case < input 2> err) | cat > out
code=${PIPESTATUS[0]}
message="Error - cannot write case file kb.case (the file-size limit was reached); the case is kept for this run only"
[ "$code" = 0 ] || fail "size limit: exit $code"
cmp -s kb.case before.case || fail "size limit: the case file changed"
[ "$(cat err)" = "$(printf '%s\n%s' "$message" "$message")" ] || fail "size limit: error stream: $(cat err)"
grep -q 'Casename big already exists' out || fail "size limit: the kept case is not in the run's casebase"
[ ! -e kb.case.pending ] || fail "size limit: kb.case.pending left behind"
starts || fail "size limit: the shell does not start: $(cat start.err)"

# --- Two shells add the same name: the second to try is asked again.
casefile > kb.case
rm -f fifo
mkfifo fifo
timeout 60 "$veltran" kb.case < fifo > first.out 2> first.err &
first=$!
exec 3> fifo
printf '1\n1\n5\nyes\nyes\n' >&3
for _ in $(seq 200); do grep -q 'Enter a name for the case: ' first.out && break; sleep 0.05; done
{ adding fuserwarranty; printf '4\n'; } | timeout 30 "$veltran" kb.case > second.out 2> second.err \
  || fail "same name: the second shell failed"
printf 'fuserwarranty\nother\n4\n' >&3
exec 3>&-
wait "$first" || fail "same name: the first shell failed"
grep -q 'Enter a name for the case: Casename fuserwarranty already exists' first.out \
  || fail "same name: the name was not refused"
[ "$(count fuserwarranty)" = 1 ] || fail "same name: fuserwarranty is $(count fuserwarranty) times in the file"
[ "$(count other)" = 1 ] || fail "same name: the name asked again is missing"
[ ! -s first.err ] && [ ! -s second.err ] || fail "same name: error output"
starts || fail "same name: the shell does not start: $(cat start.err)"

# --- Many shells adding distinct names at once lose none of them.
casefile > kb.case
pids=()
for s in 1 2 3 4 5 6; do
  { for k in 1 2 3 4 5; do adding "s${s}k${k}"; done; printf '4\n'; } > "in$s"
  timeout 60 "$veltran" kb.case < "in$s" > "out$s" 2> "err$s" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "concurrent: a shell failed"; done
for s in 1 2 3 4 5 6; do
  [ ! -s "err$s" ] || fail "concurrent: shell $s: $(cat "err$s")"
  for k in 1 2 3 4 5; do [ "$(count "s${s}k${k}")" = 1 ] || fail "concurrent: s${s}k${k} lost or doubled"; done
done
starts || fail "concurrent: the shell does not start: $(cat start.err)"

# --- Shells killed at random moments: the file always starts, and holds
# every case whose addition the shell reported done (the menu after it was
# shown). Each round's shells add k1, k2, ... in order.
casefile > kb.case
for round in $(seq 20); do
  pids=()
  for s in 1 2 3; do
    { for k in $(seq 40); do adding "r${round}s${s}k${k}"; done; printf '4\n'; } > "in$s"
    "$veltran" kb.case < "in$s" > "out$s" 2> "err$s" &
    pids+=($!)
  done
  sleep "0.0$((RANDOM % 90 + 10))"
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  starts || { fail "killed: round $round: the shell does not start: $(cat start.err)"; break; }
  for s in 1 2 3; do
    done_=$(($(grep -o 'Enter choice (1,2,3 or 4): ' "out$s" | wc -l) - 1))
    for k in $(seq "$done_"); do
      [ "$k" -le 40 ] || break
      [ "$(count "r${round}s${s}k${k}")" = 1 ] || fail "killed: round $round: r${round}s${s}k${k} reported added and lost"
    done
  done
done

if [ "$failures" = 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed"
exit 1
