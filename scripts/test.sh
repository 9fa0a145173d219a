#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The full test command: installs what the build and the tests need (Debian packages), builds
# Talvorin three times (plain; with AddressSanitizer and UndefinedBehaviorSanitizer; with fault
# injection for the reliability tests), runs the tests of each, runs every fuzz target briefly,
# and ends with one summary line. Exits 0 only when everything passed.
# For the program and its package alone, without tests: bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The build tools (zlib for talvorin-report's compressed logs, tinycdb for the callbook's
# index), the test tools, what the package and its checks need (dpkg-dev, lintian, logrotate),
# clang for the fuzz targets, Debian's fbb BBS, which the integration test runs talvorin behind,
# e2fsprogs for the kill test's file system without birth times, and Chromium, in which the
# report's HTML page is tested; python3 for the checker's test that checks and then runs
# generated server directories.
packages=(cmake g++ ninja-build libgtest-dev libbenchmark-dev zlib1g-dev libcdb-dev faketime tmux
  util-linux python3 bsdextrautils man-db groff-base dpkg-dev lintian logrotate strace clang
  libclang-rt-14-dev fbb e2fsprogs chromium)
echo "== Debian packages needed: ${packages[*]}"
bash scripts/install_packages.sh "${packages[@]}"

jobs=$(nproc)
summary=()
all_tests=0
all_failed=0
all_skipped=0

# Runs the tests of a test preset, whose build directory is given, and records the counts.
run_tests() {
  local label=$1 preset=$2 build=$3
  local junit=$PWD/$build/test-results.xml
  rm -f "$junit"
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" || true
  local counts tests failed skipped
  # The counts stand in the attributes of the one <testsuite> element, a line each.
  counts=$(head -n 12 "$junit" 2>/dev/null | tr '\n\t' '  ' || true)
  tests=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$counts")
  failed=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$counts")
  skipped=$(sed -n 's/.* skipped="\([0-9]*\)".*/\1/p' <<<"$counts")
  if [ -z "$tests" ]; then
    echo "== $label: ctest wrote no results" >&2
    tests=0 failed=1 skipped=0
  fi
  all_tests=$((all_tests + tests))
  all_failed=$((all_failed + failed))
  all_skipped=$((all_skipped + skipped))
  summary+=("$label $((tests - failed - skipped))/$tests")
  echo "== $label: $((tests - failed - skipped)) passed, $failed failed, $skipped skipped"
}

# The builds are the presets of CMakePresets.json.
echo "== Plain build (build/)"
cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs"
run_tests plain plain build

echo "== Build with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/)"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
run_tests sanitizer sanitize build-sanitize

# Reliability: every file operation of a representative run made to fail in turn (a build with
# fault injection and the sanitizers), and overlapping runs: the tests labelled reliability.
echo "== Build with fault injection (build-faults/)"
cmake --preset faults >/dev/null
cmake --build --preset faults -j "$jobs"
failed_before=$all_failed
run_tests "fault injection" faults build-faults >build-faults/reliability.log
if [ "$all_failed" -eq "$failed_before" ]; then
  grep -E '^[0-9]+: (fault injection|overlapping runs|SKIP|run |full file)|^== ' \
    build-faults/reliability.log || true
else
  cat build-faults/reliability.log
fi

# A short run of every fuzz target (scripts/fuzz.sh SECONDS runs them longer).
echo "== Fuzz targets, 12 seconds each (build-fuzz/)"
fuzz="no finding"
bash scripts/fuzz.sh 12 build-fuzz || fuzz="a FINDING, see above"

passed=$((all_tests - all_failed - all_skipped))
if [ "$all_failed" -eq 0 ] && [ "$fuzz" = "no finding" ]; then
  echo "== All tests passed: $passed passed, 0 failed, $all_skipped skipped (${summary[*]}); fuzz: $fuzz"
  exit 0
fi
echo "== FAILED: $all_failed of $all_tests tests failed, $passed passed, $all_skipped skipped (${summary[*]}); fuzz: $fuzz"
exit 1
