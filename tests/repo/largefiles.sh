#!/usr/bin/env bash
# Fails when a tracked file is larger than the limit, so that a core dump, a
# build product or a generated casebase cannot slip into a commit. Files that
# are meant to be large are listed in tests/repo/largefiles.allowed, one path
# a line.
set -euo pipefail
cd "$(dirname "$0")/../.."
limit=$((4 * 1024 * 1024))
allowed=tests/repo/largefiles.allowed
status=0
while IFS= read -r -d '' path; do
  [ -f "$path" ] || continue
  size=$(stat -c %s "$path")
  if [ "$size" -gt "$limit" ]; then
    if [ -f "$allowed" ] && grep -qxF "$path" "$allowed"; then continue; fi
    echo "tracked file over $((limit / 1024 / 1024)) MiB: $path ($size bytes)" >&2
    status=1
  fi
done < <(git ls-files -z)
exit $status
