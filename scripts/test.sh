#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The full test command: installs what the build and the tests need (Debian packages), builds
# Talvorin three times (plain; with AddressSanitizer and UndefinedBehaviorSanitizer; with fault
# injection for the reliability tests), runs the tests of each, runs every fuzz target briefly,
# and ends with one summary line. Exits 0 only when everything passed.
#
#   bash scripts/test.sh [--verbose]
#
# It prints only what needs a look: each failing test with the end of its output, each skipped
# test (or skipped part of a test) with its reason, a step that failed with the end of its log,
# and last the summary line ("All tests passed: N passed, 0 failed, N skipped ..." or
# "FAILED: ..."). Everything the steps print goes to build/test.log; --verbose shows it as well.
# TALVORIN_TEST_JOBS limits the builds and tests to so many at once (default: one per core).
# For the program and its package alone, without tests: bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=false
[ "${1:-}" = --verbose ] && verbose=true

# The terminal (or the CI's output) is descriptor 3; everything else goes to the full log.
mkdir -p build
log=build/test.log
# The log is written in append mode only, so that the lines shown() adds through a second
# descriptor never overwrite the others.
exec 3>&1
: >"$log"
if $verbose; then exec > >(tee -a "$log") 2>&1; else exec >>"$log" 2>&1; fi

# Shows what the script is at on a terminal, in one line that the next overwrites; nothing
# when the output is a file or a CI's log.
progress() {
  echo "== $*"
  [ -t 3 ] && ! $verbose && printf '\r\033[K== %s' "$*" >&3
  return 0
}
# Says a line on the terminal (and in the log).
say() { shown echo "$*"; }
# Runs a command whose output goes to the terminal as well as the log.
shown() {
  if $verbose; then
    "$@"
  else
    [ -t 3 ] && printf '\r\033[K' >&3
    "$@" | tee -a "$log" >&3
  fi
}
# Runs a step whose failure ends the script: its log's end shown, then the FAILED line.
step() {
  local what=$1
  shift
  progress "$what"
  if ! "$@"; then
    local end
    end=$(tail -n 40 "$log" | sed 's/^/    /')
    $verbose || printf '%s\n' "FAILED step: $what; the end of its log:" "$end" >&3
    say "== FAILED: $what failed; full log: $log"
    exit 1
  fi
}

# The build tools (zlib for talvorin-report's compressed logs, tinycdb for the callbook's
# index), the test tools, what the package and its checks need (dpkg-dev, lintian, logrotate),
# clang for the fuzz targets, Debian's fbb BBS, which the integration test runs talvorin behind,
# e2fsprogs for the kill test's file system without birth times, and Chromium, in which the
# report's HTML page is tested; python3 for the checker's test that checks and then runs
# generated server directories, and for reading the test results at the end; nftables for the
# integration guide's rules that keep fbb's ports to the machine; what LinBPQ's build needs (its
# integration test builds it from source) and iproute2 for its namespace.
packages=(cmake g++ ninja-build libgtest-dev libbenchmark-dev zlib1g-dev libcdb-dev faketime tmux
  util-linux python3 bsdextrautils man-db groff-base dpkg-dev lintian logrotate strace clang
  libclang-rt-14-dev fbb e2fsprogs chromium nftables make libconfig-dev libpcap-dev libjansson-dev
  libminiupnpc-dev iproute2)
echo "== Debian packages needed: ${packages[*]}"
# What it installs (and a sudo prompt) is shown on the terminal as well.
step "installing the missing Debian packages" shown bash scripts/install_packages.sh "${packages[@]}"

jobs=${TALVORIN_TEST_JOBS:-$(nproc)}
results=()

# Runs the tests of a test preset, whose build directory is given, into a JUnit file that
# scripts/test_results.py reads at the end.
run_tests() {
  local label=$1 preset=$2 build=$3
  local junit=$PWD/$build/test-results.xml
  rm -f "$junit"
  progress "$label: tests"
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" || true
  results+=("$label=$junit")
}

# The builds are the presets of CMakePresets.json.
step "plain: configure" cmake --preset plain
step "plain: build (build/)" cmake --build --preset plain -j "$jobs"
run_tests plain plain build

step "sanitizer: configure" cmake --preset sanitize
step "sanitizer: build (build-sanitize/)" cmake --build --preset sanitize -j "$jobs"
run_tests sanitizer sanitize build-sanitize

# Reliability: every file operation of a representative run made to fail in turn (a build with
# fault injection and the sanitizers), and overlapping runs: the tests labelled reliability.
step "fault injection: configure" cmake --preset faults
step "fault injection: build (build-faults/)" cmake --build --preset faults -j "$jobs"
run_tests "fault injection" faults build-faults

# A short run of every fuzz target (scripts/fuzz.sh SECONDS runs them longer).
progress "fuzz targets, 12 seconds each (build-fuzz/)"
fuzz="no finding"
if ! bash scripts/fuzz.sh 12 build-fuzz; then
  fuzz="a FINDING"
  shown grep -A5 '^fuzz .*FINDING' "$log" || true
fi

counts=build/test-counts
shown python3 scripts/test_results.py "$counts" "${results[@]}"
read -r passed failed skipped <"$counts"
total="$passed passed, $failed failed, $skipped skipped (plain, sanitizer, fault injection)"
if [ "$failed" -eq 0 ] && [ "$fuzz" = "no finding" ]; then
  say "== All tests passed: $total; fuzz: $fuzz; full log: $log"
  exit 0
fi
say "== FAILED: $total; fuzz: $fuzz; full log: $log"
exit 1
