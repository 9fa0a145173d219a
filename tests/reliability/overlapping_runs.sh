#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Overlapping runs, with real processes: a run that starts while another process holds the lock
# on the request file takes no part (no output, no file touched, the request file kept), and of
# two runs started together in one directory, the requests are answered exactly once.
#
#   overlapping_runs.sh path/to/talvorin
set -u
bin=$(realpath "$1")
. "$(dirname "$0")/station.sh"
work=$(mktemp -d /tmp/talvorin-overlap.XXXXXX)
station=$work/station
make_station "$station"
failures=0

fail() {
  echo "FAIL $1 (left in $work)"
  failures=$((failures + 1))
}

run_in() {
  (cd "$1" && env -i PATH="$PATH" LC_ALL=C TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 \
    "${@:2}" </dev/null)
}

# Every message of the reply file: its count of "SP " lines.
messages() { tr -d '\r' <"$1" | grep -c '^SP '; }

# A lock held by flock(1), the parent process of the run.
held=$work/held
cp -a "$station/." "$held"
output=$(run_in "$held" flock --exclusive ZORDAX.IN "$bin" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "locked out: exit status $rc"
[ -z "$output" ] || fail "locked out: the run wrote to the screen: $(head -c 200 <<<"$output")"
diff -r "$station" "$held" >/dev/null || fail "locked out: the run changed the directory"

# Once the lock is free, the same directory is served.
output=$(run_in "$held" "$bin" 2>&1)
[ -e "$held/ZORDAX.IN" ] && fail "after the lock: the request file was not served"
single=$(($(messages "$held/ZORDAX.OUT") + $(messages "$held/800.OUT")))
before=$(($(messages "$station/ZORDAX.OUT") + $(messages "$station/800.OUT")))
[ "$single" -gt "$before" ] || fail "after the lock: no replies written"

# Pairs of runs started together: together they answer as one run does.
for pair in $(seq 1 20); do
  dir=$work/pair-$pair
  cp -a "$station/." "$dir"
  run_in "$dir" "$bin" >"$dir.first" 2>&1 &
  run_in "$dir" "$bin" >"$dir.second" 2>&1 &
  wait
done
for pair in $(seq 1 20); do
  dir=$work/pair-$pair
  answered=$(($(messages "$dir/ZORDAX.OUT") + $(messages "$dir/800.OUT")))
  [ "$answered" -eq "$single" ] || fail "pair $pair: $answered messages, one run writes $single"
  [ -e "$dir/ZORDAX.IN" ] && fail "pair $pair: the request file was not served"
  [ -e "$dir/ERROR.LOG" ] && ! cmp -s "$station/ERROR.LOG" "$dir/ERROR.LOG" &&
    fail "pair $pair: an error was logged"
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "overlapping runs: a locked-out run took no part; 20 pairs of runs answered once each"
rm -rf "$work"
