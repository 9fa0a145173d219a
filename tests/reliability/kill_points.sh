#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Killed runs, with the real program: the representative station (every service, split replies,
# a hold file, the callbook) is run once under strace for every open, write, flush, truncate and
# delete of its run, and SIGKILL ends that run right at that system call, as a reboot, the OOM
# killer or a stopped unit would. A kill that lands while the kernel copies a write tears it:
# every write to a file is also cut short (tear_shim.c) after its first byte, half its bytes,
# all but its last byte, inside each send line it holds (in the call and in the address) and
# at every page boundary it crosses, and the run then killed. Every write of the progress file
# is torn after each of its bytes: a record that a full disk, a network file system or a power
# cut leaves short or torn must never make the next run answer a request again. Then the program is run again, as the BBS's next pass would, until the
# request file is gone, and what is left must be what one run that went through leaves: every
# request answered exactly once, as such a run answers it (dates, times and the rotating
# trailer line aside), no half message in the reply or hold file, no torn entry in the activity
# log, and nothing kept aside.
#
# After each kill at a system call, a second server of the same directory (the manual's
# `talvorin /:QTH`) answers its own requests before the killed server runs again: its entries
# in the shared TALVO.LOG must stay, once each, and the killed server's must neither be lost nor
# doubled.
#
# After each kill at a system call, a second time, the request file is written anew before the
# next run (cp, as a sysop or a BBS may do): rewritten in place while the killed run left it,
# made again on the inode just freed when it had deleted it. Every request of the new file
# must then be answered once, after the whole replies of the killed run.
#
# Where the test may mount a file system (as root, with mkfs.ext4 and a loop device), all of it
# runs a second time on an ext4 made with 128-byte inodes, which records no birth time, so that
# a file on an inode that comes back has the identity of the one before.
#
#   kill_points.sh path/to/talvorin
#
# Prints per file system "kill points: K, with requests lost: L, answered twice: D, half
# messages: H, torn log entries: T, other faults: O", each the number of kill points that showed
# it, and fails when any of them but K is not 0. Skips (77) without strace or a C compiler, or
# where tracing is not allowed.
set -u
bin=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
. "$here/station.sh"
fates=$here/request_fates.pl
# The second server's request: a sender that the station's requests do not hold.
qth_requests() { printf 'SP QTH < N7QTH $1_N0BBS\r\nW\r\n\r\nwhere are you?\r\n/EX\r\n'; }
calls=openat,write,pwrite64,fsync,fdatasync,ftruncate,truncate,unlink,unlinkat,rename
page=4096

# LeakSanitizer cannot work under a tracer; a sanitizer build runs without it here.
run_in() {
  (cd "$1" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_CALLBOOK="$1/CALLBOOK.TXT" \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ${TEAR:+LD_PRELOAD="$TEAR"} \
    ${TEAR_AT:+TALVORIN_TEAR_AT="$TEAR_AT" TALVORIN_TEAR_KEEP="$TEAR_KEEP"} \
    ${TEAR_LOG:+TALVORIN_TEAR_LOG="$TEAR_LOG"} "${@:2}" </dev/null >/dev/null 2>&1)
}

if [ "${KILL_ONE:-}" = 1 ]; then
  # One kill point: the Nth call of one system call ("kill", "qth" or "anew"), or the Nth write
  # torn after K bytes ("tear").
  work=$2 how=$3 call=$4 nth=$5
  station=$work/station
  dir=$work/$how-$call-$nth
  cp -a "$station/." "$dir"
  # The inode of the request file, kept alive by a second name, comes back for a new request
  # file when the killed run has deleted it: as a file system that hands a freed inode out
  # again does, with the same birth time even, where there is one.
  [ "$how" = anew ] && ln "$dir/ZORDAX.IN" "$work/inode-$call-$nth"
  if [ "$how" = tear ]; then
    TEAR=$work/tear_shim.so TEAR_AT=$call TEAR_KEEP=$nth run_in "$dir" "$bin" 2>/dev/null
  else
    # strace ends itself by the signal that ended the program; the shell's notice of it is noise.
    run_in "$dir" strace -f -qq -o /dev/null -e trace="$call" \
      -e inject="$call":signal=KILL:when="$nth" "$bin" 2>/dev/null
  fi
  if [ "$how" = anew ]; then
    # Counted: a progress file left about the file whose inode the new one has.
    made=in-place
    [ -e "$dir/ZORDAX.IN" ] || made=inode-back
    [ -e "$dir/ZORDAX.IN.progress" ] && : >"$work/$made.$call-$nth"
    cp "$work/new/ZORDAX.IN" "$work/inode-$call-$nth"
    [ -e "$dir/ZORDAX.IN" ] || ln "$work/inode-$call-$nth" "$dir/ZORDAX.IN"
    rm "$work/inode-$call-$nth"
  fi
  if [ "$how" = qth ]; then
    qth_requests >"$dir/QTH.IN"
    run_in "$dir" "$bin" /:QTH
  fi
  for _ in 1 2 3; do
    [ -e "$dir/ZORDAX.IN" ] || break
    run_in "$dir" "$bin"
  done
  if [ "$how" = qth ]; then
    # QTH's entries, each once, taken out of the log for the judgement of ZORDAX's requests.
    report=$(perl -0777 -i -ne '
      my $qth = () = /^[^\r\n]*  N7QTH W \*\* Not recognized  \*\*\r\n-{66}\r\n/mg;
      my $all = () = /  N7QTH /g;
      print STDERR "QTH entries in TALVO.LOG: $all, $qth of them whole, not 1\n"
        unless $qth == 1 && $all == 1;
      s/^[^\r\n]*  N7QTH W \*\* Not recognized  \*\*\r\n-{66}\r\n//m;
      print' "$dir/TALVO.LOG" 2>&1)
    [ -e "$dir/QTH.IN" ] && report+="${report:+$'\n'}QTH.IN is still there"
    rm -f "$dir/QTH.OUT"
    report+=$(perl "$fates" --complete --same "$station" "$work/baseline" "$dir" 2>&1 |
      sed '1s/^/\n/')
    report=${report#$'\n'}
  elif [ "$how" = anew ]; then
    report=$(perl "$fates" --anew "$work/new-baseline" "$station" "$work/baseline" "$dir" 2>&1)
  else
    report=$(perl "$fates" --complete --same "$station" "$work/baseline" "$dir" 2>&1)
  fi
  if [ -n "${report//$'\n'/}" ]; then
    printf '%s\n' "$report" | sed "s|^|killed at $how $call #$nth ($dir): |"
  else
    rm -rf "$dir"
  fi
  exit 0
fi

if ! command -v strace >/dev/null; then
  echo "SKIP kill points: strace is not installed"
  exit 77
fi
if ! command -v cc >/dev/null; then
  echo "SKIP kill points: no C compiler for the shim that tears writes"
  exit 77
fi

# The points of every kind on the station, as lines "HOW CALL N". False when it cannot be traced.
kill_points_in() {
  local work=$1 station=$1/station
  make_station "$station"
  cc -shared -fPIC -O2 -o "$work/tear_shim.so" "$here/tear_shim.c" -ldl || return 1
  cp -a "$station/." "$work/baseline"
  if ! run_in "$work/baseline" strace -f -qq -o "$work/baseline.trace" -e trace="$calls" "$bin" ||
    [ -e "$work/baseline/ZORDAX.IN" ]; then
    return 1
  fi
  # The new request file: the station's requests from other senders.
  cp -a "$station/." "$work/new"
  sed -i 's/^\(S[PB] [^ ]* < \)/\1Q/' "$work/new/ZORDAX.IN"
  cp -a "$work/new/." "$work/new-baseline"
  run_in "$work/new-baseline" "$bin"
  # Every write to a file, with its length and offset, from a run that goes through.
  cp -a "$station/." "$work/writes"
  TEAR=$work/tear_shim.so TEAR_LOG=$work/writes.list run_in "$work/writes" "$bin"
  # Every system call by its name and its count; each once more with the request file anew.
  sed -n 's/^[0-9 ]*\([a-z0-9_]*\)(.*/\1/p' "$work/baseline.trace" |
    awk '{ n = ++seen[$1]; print "kill", $1, n; print "qth", $1, n; print "anew", $1, n }'
  awk -v page="$page" '{
    n = $1; count = $2; offset = $3; progress = $5 ~ /\.progress$/
    delete keep
    if (progress) {
      for (k = 1; k < count; ++k) keep[k]
    } else {
      keep[1]; keep[int(count / 2)]; keep[count - 1]
      if ($4 != "-") { split($4, cuts, ","); for (c in cuts) keep[cuts[c]] }
    }
    for (b = (int(offset / page) + 1) * page; b < offset + count; b += page) keep[b - offset]
    for (k in keep) if (k > 0 && k < count) print "tear", n, k
  }' "$work/writes.list"
}

# Runs every kill point in a fresh directory under BASE and prints the figures, labelled.
sweep() {
  local work label=$2 points count results
  work=$(mktemp -d "$1/talvorin-kills.XXXXXX")
  if ! points=$(kill_points_in "$work"); then
    echo "SKIP kill points: the program cannot be traced here"
    rm -rf "$work"
    return 77
  fi
  count=$(printf '%s\n' "$points" | grep -c .)
  results=$work/results
  printf '%s\n' "$points" | KILL_ONE=1 xargs -r -P "$(nproc)" -n 3 bash "$0" "$bin" "$work" \
    >"$results"
  # The number of kill points with a fault of a kind (a pattern), or with any other fault.
  points_with() { grep -e "$1" "$results" | sed 's/ (.*//' | sort -u | grep -c .; }
  local lost doubled half torn shared other
  lost=$(points_with 'requests answered$\|requests lost\|does not end in the replies')
  doubled=$(points_with 'answered twice\|or one twice')
  half=$(points_with 'part of a message')
  torn=$(points_with 'torn entry')
  shared=$(points_with 'QTH entries\|QTH.IN is still')
  other=$(grep -v -e 'requests answered$\|requests lost\|answered twice\|part of a message' \
    -e 'QTH entries\|QTH.IN is still' \
    -e 'torn entry\|entries, for\|does not end in the replies' "$results" | sed 's/ (.*//' |
    sort -u | grep -c .)
  [ -s "$results" ] && head -40 "$results"
  echo "$label: kill points: $count ($(printf '%s\n' "$points" | grep -c '^tear') torn writes," \
    "$(printf '%s\n' "$points" | grep -c '^qth') with a second server's run between," \
    "$(printf '%s\n' "$points" | grep -c '^anew') with the request file anew: rewritten in" \
    "place $(find "$work" -maxdepth 1 -name 'in-place.*' | grep -c .), made on the inode that" \
    "came back $(find "$work" -maxdepth 1 -name 'inode-back.*' | grep -c .)), with requests" \
    "lost: $lost, answered twice: $doubled, half messages: $half, torn log entries: $torn," \
    "second server's entries lost or doubled: $shared," \
    "other faults: $other"
  if [ -s "$results" ]; then
    echo "the directories of the failing runs are in $work"
    return 1
  fi
  rm -rf "$work"
}

sweep "${TMPDIR:-/tmp}" "$(stat -f -c %T "${TMPDIR:-/tmp}")"
status=$?
[ "$status" = 77 ] && exit 77

# The error trap, as the kill points meet it: ERROR.LOG names the file that failed, and is
# written whatever became of the progress record.
trap_check() {
  if [ "$2" = ok ]; then
    rm -rf "$1"
  else
    echo "FAIL error trap: $3 ($1)"
    status=1
  fi
}
one_request() { printf 'SP ZORDAX < N0CALL $1_N0BBS\r\n%s\r\n\r\nplease\r\n/EX\r\n' "$1"; }
# An information reply whose first write the file size limit stops: the reply file is to blame,
# not the information file, which is opened only after the send line is written.
dir=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-trap.XXXXXX")
make_station "$dir"
head -c 390 /dev/zero | tr '\0' x >"$dir/ZORDAX.OUT"
one_request I >"$dir/ZORDAX.IN"
rm -f "$dir/ERROR.LOG"
run_in "$dir" prlimit --fsize=400 "$bin"
grep -qx $'Last file opened ZORDAX.OUT\r' "$dir/ERROR.LOG" 2>/dev/null && result=ok || result=bad
trap_check "$dir" "$result" "a reply file that may not grow is not named in ERROR.LOG"
# The progress record cannot take ERROR.LOG's registration (the disk full for it alone): the
# entry is written all the same.
dir=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-trap.XXXXXX")
make_station "$dir"
rm "$dir/ZORDAX.TRL" && mkdir "$dir/ZORDAX.TRL"  # every reply with the trailer fails: 75
cp -a "$dir/." "$dir.traced"
run_in "$dir.traced" strace -f -qq -y -o "$dir.trace" -e trace=openat,pwrite64 "$bin"
registration=$(awk '/pwrite64\(/ { ++n; if ($0 ~ /\.progress>/) last = n }
  /openat\(.*"ERROR.LOG", O_WRONLY/ { print last; exit }' "$dir.trace")
rm -rf "$dir.traced" "$dir.trace"
run_in "$dir" strace -f -qq -o /dev/null -e trace=pwrite64 \
  -e inject=pwrite64:error=ENOSPC:when="${registration:-1}" "$bin"
[ -n "$registration" ] && grep -q $'^\\*\\*\\* Talvorin \\*\\*\\* Execution error # 75\r$' "$dir/ERROR.LOG" &&
  result=ok || result=bad
trap_check "$dir" "$result" "ERROR.LOG not written when the progress record could not be"

# The same on a file system without birth times, where one can be mounted here.
image=$(mktemp "${TMPDIR:-/tmp}/talvorin-ext4.XXXXXX")
mount_point=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-ext4-mount.XXXXXX")
if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext4 >/dev/null; then
  echo "SKIP kill points without birth times: mounting a file system needs root and mkfs.ext4"
elif ! truncate -s 64M "$image" || ! mkfs.ext4 -q -F -I 128 "$image" >/dev/null 2>&1 ||
  ! mount -o loop "$image" "$mount_point" 2>/dev/null; then
  echo "SKIP kill points without birth times: no loop device can be mounted here"
else
  chmod 1777 "$mount_point"
  if ! sweep "$mount_point" "ext4 with 128-byte inodes (no birth times)"; then
    status=1
    cp -a "$mount_point"/talvorin-kills.* "${TMPDIR:-/tmp}/"  # kept past the unmount
  fi
  umount "$mount_point"
fi
rm -f "$image"
rmdir "$mount_point"
exit "$status"
