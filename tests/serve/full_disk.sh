#!/usr/bin/env bash
# `veltran serve` on a case file whose file system is full (a small tmpfs in
# a mount namespace of the test's own): an addition is answered 507, nothing
# of it is kept (not served, not retrieved, not in the file, the name free),
# and the same request is answered 201 once there is room again. Loopback
# only. Exit 77 (skipped) where no mount namespace can be made.
#   tests/serve/full_disk.sh VELTRAN
set -uo pipefail
veltran=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${VELTRAN_FULLDISK_INSIDE:-}" ]; then
  VELTRAN_FULLDISK_INSIDE=1 unshare -m bash "$0" "$@"
  exit $?
fi
work=$(mktemp -d)
disk=$work/disk
mkdir "$disk"
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null
  wait 2> /dev/null
  umount "$disk" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=256k none "$disk" 2> /dev/null; then
  echo "no tmpfs can be mounted here: skipped"
  exit 77
fi
# shellcheck source=tests/serve/client.sh
. "$(dirname "$0")/client.sh"

cp "$here/examples/helpdesk.case" "$disk/kb.case"
# Blank lines up to a page's end, so that an addition needs a page of its own.
pad=$(((4096 - $(stat -c %s "$disk/kb.case") % 4096) % 4096))
[ "$pad" = 0 ] || printf '%*s' "$pad" '' | tr ' ' '\n' >> "$disk/kb.case"
cp "$disk/kb.case" "$work/before.case"
"$veltran" serve "$disk/kb.case" --port 0 --quiet 2> "$work/err" &
pid=$!
port=
for _ in $(seq 1 200); do
  port=$(sed -n '1s/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "no listening line: $(cat "$work/err")"; exit 1; }

addition='{"name": "fulldisk", "case": {"problem": {"model": "laser", "symptom": "jam", "pages": 3}, "solution": {"advice": "Open the tray"}}}'
query='{"problem": {"model": "laser", "symptom": "jam", "pages": 3}, "adapt": false}'
health=$(http GET /health)

# Fill the file system to its last byte.
dd if=/dev/zero of="$disk/filler" bs=4k 2> /dev/null
for attempt in 1 2; do
  got=$(http POST /cases "$addition")
  [ "${got%%	*}" = 507 ] || fail "full disk, attempt $attempt: expected 507, got $got"
  case "$got" in
    *"No space left on device"*"the case was not added"*) ;;
    *) fail "full disk, attempt $attempt: the error does not say why: $got" ;;
  esac
done
[ "$(http GET /cases/fulldisk)" = $'404\t{"error":"no case named fulldisk"}' ] ||
  fail "the case refused is served: $(http GET /cases/fulldisk)"
[ "$(http GET /health)" = "$health" ] || fail "health changed: $(http GET /health)"
case "$(http POST /retrieve "$query")" in
  *'"fulldisk"'*) fail "the case refused is retrieved" ;;
esac
cmp -s "$disk/kb.case" "$work/before.case" || fail "the case file changed"
[ ! -e "$disk/kb.case.pending" ] || fail "kb.case.pending left behind"

# Room again: the same request is added.
rm -f "$disk/filler"
got=$(http POST /cases "$addition")
[ "${got%%	*}" = 201 ] || fail "after the disk was freed: expected 201, got $got"
[ "$(http GET /cases/fulldisk | cut -f1)" = 200 ] || fail "the case added is not served"
[ "$(grep -c '^case instance fulldisk is$' "$disk/kb.case")" = 1 ] || fail "the case is not in the file once"
printf '4\n' | timeout 30 "$veltran" "$disk/kb.case" > "$work/shell.out" 2>&1 ||
  fail "the shell does not start on the file: $(tail -3 "$work/shell.out")"

if [ "$failures" = 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed"
exit 1
