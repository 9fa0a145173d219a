#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs every target, all at once, for the given number of seconds each (default 10). Every
# input runs the server twice, on the files just written and on the same files settled, so that
# the cached database image and trailers answer too; the two runs leaving different files is a
# finding.
#
#   scripts/fuzz.sh [seconds] [build directory]     e.g. scripts/fuzz.sh 600
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/ and grows a working corpus
# in <build directory>/corpus/<target>/. A crash, leak, hang or sanitizer report fails the
# script; the input that caused it is left as <build directory>/findings/<target>/crash-* (or
# leak-*, timeout-*). Fix it, and keep the input in fuzz/corpus/<target>/ as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-10}
build=$(realpath -m "${2:-build-fuzz}")
targets=(request setup split_table rotate_trailer database callbook)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "${TALVORIN_TEST_JOBS:-$(nproc)}" >/dev/null

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  # The seeds come first on the command line, so a regression case is run again every time;
  # new inputs go to the working corpus only.
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$build/findings/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$build/findings/$target.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $target: ${runs:-?} executions, no finding"
  else
    failed=1
    echo "fuzz $target: FINDING, see $log and $build/findings/$target/"
    grep -m 5 -E 'ERROR|runtime error|SUMMARY' "$log" | sed 's/^/  /' || true
  fi
done
exit "$failed"
