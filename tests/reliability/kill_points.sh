#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Killed runs, with the real program: the representative station (every service, split replies,
# a hold file, the callbook) is run once under strace for every open, write, flush, truncate and
# delete of its run, and SIGKILL ends that run right at that system call, as a reboot, the OOM
# killer or a stopped unit would. Then the program is run again, as the BBS's next pass would,
# until the request file is gone, and what is left must be what one run that went through
# leaves: every request answered exactly once, as such a run answers it (dates, times and the
# rotating trailer line aside), no half message in the reply or hold file, no torn entry in the
# activity log, and nothing kept aside.
#
#   kill_points.sh path/to/talvorin
#
# Prints "kill points: K, with requests lost: L, answered twice: D, half messages: H, torn log
# entries: T, other faults: O", each the number of kill points that showed it, and fails when any
# of them but K is not 0. Skips (77) without strace, or where tracing is not allowed.
set -u
bin=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
. "$here/station.sh"
fates=$here/request_fates.pl
calls=openat,write,pwrite64,fsync,fdatasync,ftruncate,truncate,unlink,unlinkat,rename

# LeakSanitizer cannot work under a tracer; a sanitizer build runs without it here.
run_in() {
  (cd "$1" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_CALLBOOK="$1/CALLBOOK.TXT" \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "${@:2}" </dev/null >/dev/null 2>&1)
}

if [ "${KILL_ONE:-}" = 1 ]; then
  # One kill point: the Nth call of one system call.
  work=$2 call=$3 nth=$4
  station=$work/station
  dir=$work/$call-$nth
  cp -a "$station/." "$dir"
  # strace ends itself by the signal that ended the program; the shell's notice of it is noise.
  run_in "$dir" strace -f -qq -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when="$nth" \
    "$bin" 2>/dev/null
  for _ in 1 2 3; do
    [ -e "$dir/ZORDAX.IN" ] || break
    run_in "$dir" "$bin"
  done
  report=$(perl "$fates" --complete --same "$station" "$work/baseline" "$dir" 2>&1)
  if [ -n "$report" ]; then
    printf '%s\n' "$report" | sed "s|^|killed at $call #$nth ($dir): |"
  else
    rm -rf "$dir"
  fi
  exit 0
fi

if ! command -v strace >/dev/null; then
  echo "SKIP kill points: strace is not installed"
  exit 77
fi
work=$(mktemp -d /tmp/talvorin-kills.XXXXXX)
station=$work/station
make_station "$station"
cp -a "$station/." "$work/baseline"
if ! run_in "$work/baseline" strace -f -qq -o "$work/baseline.trace" -e trace="$calls" "$bin" ||
  [ -e "$work/baseline/ZORDAX.IN" ]; then
  echo "SKIP kill points: the program cannot be traced here"
  rm -rf "$work"
  exit 77
fi

# Every kill point of the run that went through: each system call by its name and its count.
points=$(sed -n 's/^[0-9 ]*\([a-z0-9_]*\)(.*/\1/p' "$work/baseline.trace" |
  awk '{ print $1, ++seen[$1] }')
count=$(printf '%s\n' "$points" | grep -c .)
results=$work/results
printf '%s\n' "$points" | KILL_ONE=1 xargs -r -P "$(nproc)" -n 2 bash "$0" "$bin" "$work" >"$results"

# The number of kill points with a fault of a kind (a pattern), or with any other fault.
points_with() { grep -e "$1" "$results" | sed 's/ (.*//' | sort -u | grep -c .; }
lost=$(points_with 'requests answered$\|requests lost')
doubled=$(points_with 'answered twice')
half=$(points_with 'part of a message')
torn=$(points_with 'torn entry\|entries, for')
other=$(grep -v -e 'requests answered$\|requests lost\|answered twice\|part of a message' \
  -e 'torn entry\|entries, for' "$results" | sed 's/ (.*//' | sort -u | grep -c .)
[ -s "$results" ] && head -40 "$results"
echo "kill points: $count, with requests lost: $lost, answered twice: $doubled, half messages:" \
  "$half, torn log entries: $torn, other faults: $other"
if [ -s "$results" ]; then
  echo "the directories of the failing runs are in $work"
  exit 1
fi
rm -rf "$work"
