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
cmake --build "$build" -j 4 --target fuzz_reader fuzz_dialogue
for target in reader dialogue; do
  work=$(mktemp -d)
  cp tests/fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  echo "fuzz_$target: $seconds s"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/$target-" "$work" tests/fuzz/corpus/$target 2>&1 | tail -n 12
  rm -rf "$work"
done
