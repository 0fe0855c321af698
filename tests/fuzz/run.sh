#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time over its seed
# corpus. A crash, a sanitizer report, a hang (timeout) or running out of
# memory fails the run. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DVELTRAN_TESTS=OFF -DVELTRAN_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" > /dev/null
cmake --build "$build" -j 4 --target fuzz_reader fuzz_dialogue fuzz_serve
for target in reader dialogue serve; do
  work=$(mktemp -d)
  cp tests/fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  maxlen=4096
  if [ "$target" = serve ]; then
    # Request bodies go up to the server's limit of 1 MiB: seeds that large
    # (nesting to the limit and past it, many keys, long numbers and texts)
    # are made here rather than kept in the repository.
    maxlen=1048577
    python3 - "$work" << 'PY'
import sys
d = sys.argv[1]
big = 1 << 20
seeds = {
    "deeparrays": b"\x01" + b'{"id": ' + b"[" * 200000 + b"]" * 200000 + b', "problem": {}}',
    "deepobjects": b"\x01" + b'{"a":' * 170000 + b"1" + b"}" * 170000,
    "deepcase": b"\x00" + b'{"name": "d", "case": {"problem": {"replaced": ' + b"[" * 1000 + b"]" * 1000 + b"}}}",
    "manykeys": b"\x00" + b'{"name": "k", "case": {"problem": {' + b",".join(b'"f%d": %d' % (i, i) for i in range(60000)) + b"}}}",
    "longnumber": b"\x01" + b'{"problem": {"model": "laser", "pages": ' + b"9" * (big - 64) + b"}}",
    "longtext": b"\x01" + b'{"problem": {"model": "laser", "keywords": "' + b"word " * ((big - 64) // 5) + b'"}}',
}
for name, data in seeds.items():
    with open(f"{d}/{name}", "wb") as f:
        f.write(data[:big + 1])
PY
  fi
  echo "fuzz_$target: $seconds s"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=$maxlen -print_final_stats=1 -artifact_prefix="$build/$target-" "$work" tests/fuzz/corpus/$target 2>&1 | tail -n 12
  rm -rf "$work"
done
