#!/usr/bin/env bash
# Start-up at scale: the shell started on generated case files of 1, 4 and 10
# million cases and quit at the menu, beside `LC_ALL=C wc -w` on the same
# file, with wall, user and system time, peak memory and minor page faults
# of each run (from /usr/bin/time). Each figure is the median of RUNS runs,
# with the lowest and highest beside it; the last lines give the ratios the
# start-up is held to (largest over smallest size, start-up over wc -w, peak
# memory over the file). Then one consultation with weights on the largest
# file, timed from the end of its start-up.
#
#   bench/scale.sh [options] [SIZES...]
#     RUNS=5            runs of each measurement (default 3)
#     NOTHP=1           every veltran run without transparent huge pages
#                       (prctl PR_SET_THP_DISABLE in the child), which is
#                       how the shell behaves on a machine whose huge pages
#                       are used up
#     COLD=1            the file is dropped from the page cache before each
#                       run (posix_fadvise DONTNEED); default: warm, the file
#                       is read once with cat before the runs
#     PIN="taskset -c 3"  a prefix for every measured command
#     CASES=DIR         where the generated files are kept (default
#                       build-bench/cases; they are made once and reused)
#     BUILD=DIR         the Release build (default build-bench)
#     VELTRAN=FILE      measure this veltran binary instead of building one
#                       (for instance a build of an earlier commit)
#
# Generating the 10-million-case file takes a few minutes the first time.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 4000000 10000000)
runs=${RUNS:-3}
build=${BUILD:-build-bench}
cases=${CASES:-build-bench/cases}
pin=${PIN:-}
binary=${VELTRAN:-$build/veltran}
if [ -z "${VELTRAN:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAN_TESTS=OFF > /dev/null
  cmake --build "$build" -j 4 --target veltran > /dev/null
fi
mkdir -p "$cases"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '4\n' > "$work/quit"
# Kind pump, colour red, size 5, owner, parts, a description, no advice,
# weights yes, no case added, quit.
printf '1\n1\n1\n5\nTaylor\n[nut bolt];\nrattle at power up.\n\nyes\nno\n4\n' > "$work/consult"

# A command run with transparent huge pages turned off for it (and its
# children): PR_SET_THP_DISABLE is kept across exec.
cat > "$work/nothp.py" <<'EOF'
import ctypes, os, sys
ctypes.CDLL(None, use_errno=True).prctl(41, 1, 0, 0, 0)
os.execvp(sys.argv[1], sys.argv[1:])
EOF
cat > "$work/evict.py" <<'EOF'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)
EOF
veltranrun=("$binary")
[ "${NOTHP:-0}" = 1 ] && veltranrun=(python3 "$work/nothp.py" "$binary")

prepare() {  # file
  if [ "${COLD:-0}" = 1 ]; then python3 "$work/evict.py" "$1"; else cat "$1" > /dev/null; fi
}

# Runs a command RUNS times; prints "wall user sys peakMB faults" medians and
# spreads, and keeps the medians in the variables med_wall, med_user, ...
measure() {  # label stdin file command...
  local label=$1 input=$2 file=$3
  shift 3
  : > "$work/all"
  for ((r = 0; r < runs; ++r)); do
    prepare "$file"
    /usr/bin/time -f "%e %U %S %M %R" -o "$work/time" $pin "$@" < "$input" > "$work/out" 2> "$work/err" || {
      echo "  $label failed:" >&2
      tail -n 3 "$work/err" >&2
      return 1
    }
    tail -n 1 "$work/time" >> "$work/all"
  done
  python3 - "$label" "$work/all" > "$work/line" <<'EOF'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[2]) if l.strip()]
cols = list(zip(*rows))
med = [statistics.median(c) for c in cols]
def spread(i, fmt):
    return fmt % med[i] + " (" + fmt % min(cols[i]) + "-" + fmt % max(cols[i]) + ")"
print("  %-26s wall %s  user %s  sys %s  peak %s MB  faults %s" % (
    sys.argv[1], spread(0, "%.2f"), spread(1, "%.2f"), spread(2, "%.2f"),
    "%.0f" % (med[3] / 1024), "%.0f" % med[4]))
print("MED %f %f %f %f" % (med[0], med[1], med[2], med[3] / 1024))
EOF
  grep -v '^MED' "$work/line"
  read -r _ med_wall med_user med_sys med_peak < <(grep '^MED' "$work/line")
}

mode="page cache warm"
[ "${COLD:-0}" = 1 ] && mode="page cache cold"
[ "${NOTHP:-0}" = 1 ] && mode="$mode, no transparent huge pages" || mode="$mode, transparent huge pages as the system has them ($(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/mm/transparent_hugepage/enabled))"
echo "veltran start-up at scale: $runs runs each, median (lowest-highest); $mode"
declare -A startwall wcwall fileMB peakMB
for n in "${sizes[@]}"; do
  file="$cases/$n.case"
  if [ ! -s "$file" ]; then
    echo "  (generating $file)"
    CASES="$cases" bench/casefile.sh "$n" > /dev/null
  fi
  bytes=$(stat -c %s "$file")
  fileMB[$n]=$(echo "$bytes / 1048576" | bc -l)
  printf '%d cases, %.0f MB:\n' "$n" "${fileMB[$n]}"
  measure "LC_ALL=C wc -w" /dev/null "$file" env LC_ALL=C wc -w "$file"
  wcwall[$n]=$med_wall
  measure "veltran start-up" "$work/quit" "$file" "${veltranrun[@]}" "$file"
  startwall[$n]=$med_wall
  peakMB[$n]=$med_peak
done
echo "ratios (medians):"
first=${sizes[0]}
last=${sizes[${#sizes[@]}-1]}
for n in "${sizes[@]}"; do
  printf '  %9d cases: start-up / wc -w %.2f, peak / file %.2f' "$n" \
    "$(echo "${startwall[$n]} / ${wcwall[$n]}" | bc -l)" "$(echo "${peakMB[$n]} / ${fileMB[$n]}" | bc -l)"
  [ "$n" != "$first" ] && printf ', start-up / start-up at %d: %.2f (%.0f times the cases)' "$first" \
    "$(echo "${startwall[$n]} / ${startwall[$first]}" | bc -l)" "$(echo "$n / $first" | bc -l)"
  echo
done
# The consultation in the same run as its start-up: the time from the end of
# the start-up (the shell's "Building index structure...ok") to
# its last output (the questions, the retrieval by weights over the index's
# candidates, the repairs, the printed case), and from there to the end of
# the process (the exit, which gives the knowledge base's memory back).
cat > "$work/consult.py" <<'EOF2'
import os, subprocess, sys, time
marker = b"Building index structure...ok"
start = time.monotonic()
child = subprocess.Popen(sys.argv[2:], stdin=open(sys.argv[1], "rb"), stdout=subprocess.PIPE)
seen, last, tail = None, None, b""
while True:
    chunk = child.stdout.read1(1 << 16)
    if not chunk:
        break
    last = time.monotonic()
    if seen is None and marker in tail + chunk:
        seen = last
    tail = (tail + chunk)[-len(marker):]
_, status, usage = os.wait4(child.pid, 0)
end = time.monotonic()
if seen is None or status != 0:
    sys.exit("the consultation failed")
print("%f %f %f %f %d %f" % (end - start, seen - start, usage.ru_utime, usage.ru_stime,
                             usage.ru_maxrss, last - start))
EOF2
if [ "${CONSULT:-1}" = 1 ]; then
  file="$cases/$last.case"
  echo "consultation with weights after start-up, $last cases (the whole run; the consultation alone):"
  : > "$work/all"
  for ((r = 0; r < runs; ++r)); do
    prepare "$file"
    $pin python3 "$work/consult.py" "$work/consult" "${veltranrun[@]}" "$file" >> "$work/all"
  done
  python3 - "$work/all" <<'EOF2'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
def show(values, fmt="%.2f"):
    return fmt % statistics.median(values) + " (" + fmt % min(values) + "-" + fmt % max(values) + ")"
print("  whole run %s s, user %s, sys %s, peak %.0f MB" % (show([r[0] for r in rows]),
      show([r[2] for r in rows]), show([r[3] for r in rows]), statistics.median(r[4] for r in rows) / 1024))
print("  start-up %s s, consultation to its last output %s s, exit %s s" % (
      show([r[1] for r in rows]), show([r[5] - r[1] for r in rows]), show([r[0] - r[5] for r in rows])))
EOF2
fi
