#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Killed glue runs, with the real programs: a server hook run (the BBS hands it a file of two
# requests) and a finishing run (cron's, over replies a killed run left undelivered, with a
# stale lock of a dead glue run on the import file) are each run once under strace, and then
# once for every system call of the glue process, SIGKILL ending it right at that call, as a
# reboot or the OOM killer would. Then the next runs come, as the BBS and cron would start them
# (the hook for the BBS's next request, then a finishing run), and the import file must hold the
# other server's message and one whole reply to each request, in order: nothing lost, nothing
# twice, no half message. Requests still in the BBS's file (the run was killed before it took
# them; the BBS reports a server error and keeps them) count as not yet answered. talvorin's own
# system calls are killed by reliability.kill_points.
#
#   glue_kill_points.sh path/to/talvorin      (the glue's programs with their crash points are
#                                             built in crash-points/ beside it)
#
# Prints a table: run, kill points, those not reached (the call came fewer times than in the
# traced run: a sanitizer build's start-up varies), lost, doubled, half messages, other faults.
# Skips (77) without strace, or where tracing is not allowed.

set -u
. "$(dirname -- "$0")/common.sh"

TALVORIN_BIN=$(readlink -f -- "${1:?usage: glue_kill_points.sh PATH-TO-TALVORIN}")
GLUE_DIR=$(dirname -- "$TALVORIN_BIN")/crash-points
OTHER=$'SP N0XX < N0YY\r\nOther server\r\nkept as it is\r\n/EX\r\n'
command -v strace >/dev/null || { echo "SKIP glue kill points: strace is not installed"; exit 77; }

if [ "${KILL_ONE:-}" = 1 ]; then
  # One kill point: run KIND killed at the Nth call of CALL, in a copy of the station.
  work=$2 kind=$3 call=$4 nth=$5
  d=$work/$kind-$call-$nth
  cp -a "$work/$kind-station" "$d"
  run_glue() {
    (cd "$d/sdir" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_GLUE_CONF=/nonexistent \
      TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_SYSOP=N0SYS \
      TALVORIN_GLUE_LOG="$d/glue.log" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
      "$@" </dev/null >/dev/null 2>&1)
  }
  prog=./zordax
  case $kind in
  hook) args=("$d/data/l_serv01.in") ;;
  deliver) prog=$GLUE_DIR/talvorin-deliver args=("$d/sdir/800.OUT") ;;
  *) args=() ;;
  esac
  # strace ends itself by the signal that ended the program.
  setsid bash -c 'cd "$1" && shift && exec "$@"' _ "$d/sdir" env -i PATH="$PATH" LC_ALL=C TZ=UTC \
    TALVORIN_GLUE_CONF=/nonexistent TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" \
    TALVORIN_SYSOP=N0SYS TALVORIN_GLUE_LOG="$d/glue.log" \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    strace -qq -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when="$nth" \
    "$prog" "${args[@]}" </dev/null >/dev/null 2>&1 &
  group=$!
  wait "$group" 2>/dev/null
  status=$?
  # A talvorin the killed run had started ends on its own first (signal 0 only asks).
  while kill -0 -- "-$group" 2>/dev/null; do sleep 0.02; done
  # The next runs: the sysop's delivery again (for a hold file it had not taken), the BBS's next
  # request, then cron's finishing run.
  [ "$kind" = deliver ] && run_glue "$GLUE_DIR/talvorin-deliver" "$d/sdir/800.OUT"
  run_glue ./zordax "$d/data/l_serv02.in"
  run_glue ./zordax
  without_notices "$d/mail/mail.in" "$d/replies"
  verdict=other
  # Each request's reply and the held reply count as one message each.
  got=$(grep -c $'^Not recognized > REQ-\\|^Held\r$' "$d/replies")
  if [ "$status" != 137 ] && [ "$status" != 0 ]; then
    verdict="other (status $status)"
  elif cmp -s "$d/replies" "$work/expected-$kind"; then
    verdict=ok
  elif [ "$kind" = hook ] && [ -e "$d/data/l_serv01.in" ] && cmp -s "$d/replies" "$work/expected-rest"; then
    verdict=ok
  elif [ "$got" -gt 3 ] || { [ "$kind" = deliver ] && [ "$got" -gt 2 ]; }; then
    verdict=doubled
  elif perl -e 'local $/; my $x = <STDIN>; my $h = () = $x =~ /^SP /mg; my $e = () = $x =~ m{^/EX\r$}mg;
      exit($h == $e ? 1 : 0)' <"$d/replies"; then
    verdict=half
  elif [ "$kind" = deliver ] || { [ "$got" -lt 3 ] && [ ! -e "$d/data/l_serv01.in" ]; }; then
    verdict=lost
  fi
  left=$(cd "$d/sdir" && for f in .[!.]* *; do
    { [ -e "$f" ] || [ -L "$f" ]; } && case $f in .*.notice-* | .*.bound) ;; *) printf '%s ' "$f" ;; esac
  done)
  if [ "$verdict" = ok ] && [ "$left" != "TALVO.LOG TALVORIN.CFG zordax " ]; then
    verdict=other
  fi
  # A run that went through: the call came fewer times than in the traced run (a sanitizer's
  # start-up reads vary); counted apart.
  [ "$verdict" = ok ] && [ "$status" = 0 ] && echo "$kind $call #$nth: not reached"
  if [ "$verdict" = ok ]; then
    rm -rf "$d"
  else
    printf '%s %s #%s: %s (%s; left: %s)\n' "$kind" "$call" "$nth" "$verdict" "$d" "$left"
  fi
  exit 0
fi

make_scratch glue-kills
work=$SCRATCH
bbs_request() { printf 'SP ZORDAX < N0RA\nREQ-%s\nRequest %s from N0RA.\r\n\n/EX\n' "$1" "$1"; }
server_request() { printf 'SP ZORDAX < N0RA \nREQ-%s\nRequest %s from N0RA.\r\n\n/EX\n' "$1" "$1"; }

# The stations: a hook's (two requests in the BBS's file, one more for the next run), and a
# finishing run's (a hook killed after talvorin left replies to 1 and 2 undelivered, and died
# holding the import file's lock; request 3 comes next).
for kind in hook finish; do
  s=$work/$kind-station
  mkdir -p "$s/sdir" "$s/data" "$s/mail"
  write_setup "$s/sdir" ZORDAX 0
  ln -s "$GLUE_DIR/talvorin-serve" "$s/sdir/zordax"
  printf '%s' "$OTHER" >"$s/mail/mail.in"
  { bbs_request 1; bbs_request 2; } >"$s/data/l_serv01.in"
  bbs_request 3 >"$s/data/l_serv02.in"
done
s=$work/finish-station
{ (cd "$s/sdir" && TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$s/mail/mail.in" TALVORIN_GLUE_CONF=/nonexistent \
  TALVORIN_GLUE_CRASH_AT=after-talvorin ./zordax "$s/data/l_serv01.in" >/dev/null 2>&1); } 2>/dev/null
printf 'talvorin-glue 2147483646 12345 %s -\n' "$(cat /proc/sys/kernel/random/boot_id)" >"$s/mail/mail.lck"
rm -f "$s/glue.log"
[ -e "$s/sdir/ZORDAX.OUT" ] && [ ! -e "$s/data/l_serv01.in" ] || { fail "finishing station not made"; finish glue_kill_points; }
# A delivery's station: a hold file for talvorin-deliver, the hook's request 3 next.
s=$work/deliver-station
mkdir -p "$s/sdir" "$s/data" "$s/mail"
write_setup "$s/sdir" ZORDAX 0
ln -s "$GLUE_DIR/talvorin-serve" "$s/sdir/zordax"
printf '%s' "$OTHER" >"$s/mail/mail.in"
HELD=$'SP N0RA < ZORDAX\r\nHeld\r\nheld reply\r\n/EX\r\n'
printf '%s' "$HELD" >"$s/sdir/800.OUT"
bbs_request 3 >"$s/data/l_serv02.in"

for n in 1 2 3; do server_request "$n"; done >"$work/all.in"
reference_replies "$TALVORIN_BIN" "$work/hook-station/sdir" "$work/all.in" "$work/all.out"
server_request 3 >"$work/rest.in"
reference_replies "$TALVORIN_BIN" "$work/hook-station/sdir" "$work/rest.in" "$work/rest.out"
{ printf '%s' "$OTHER"; cat "$work/all.out"; } >"$work/expected-all"
cp "$work/expected-all" "$work/expected-hook"
cp "$work/expected-all" "$work/expected-finish"
{ printf '%s%s' "$OTHER" "$HELD"; cat "$work/rest.out"; } >"$work/expected-deliver"
{ printf '%s' "$OTHER"; cat "$work/rest.out"; } >"$work/expected-rest"

printf '\n%-8s %11s %11s %5s %8s %14s %13s\n' run "kill points" "not reached" lost doubled \
  "half messages" "other faults"
for kind in hook finish deliver; do
  s=$work/$kind-station
  cp -a "$s" "$work/$kind-baseline"
  b=$work/$kind-baseline
  prog=./zordax
  case $kind in
  hook) args=("$b/data/l_serv01.in") ;;
  deliver) prog=$GLUE_DIR/talvorin-deliver args=("$b/sdir/800.OUT") ;;
  *) args=() ;;
  esac
  if ! (cd "$b/sdir" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_GLUE_CONF=/nonexistent \
    TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$b/mail/mail.in" TALVORIN_SYSOP=N0SYS \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    strace -qq -o "$work/$kind.trace" "$prog" "${args[@]}" </dev/null >/dev/null 2>&1) ||
    [ -e "$b/sdir/ZORDAX.IN" ] || [ -e "$b/sdir/800.OUT" ]; then
    echo "SKIP glue kill points: the glue cannot be traced here"
    exit 77
  fi
  # Every kill point of the run that went through: each system call by its name and count
  # (but the exec that starts the glue, and the exit that ends it).
  sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' "$work/$kind.trace" | grep -v '^exit_group$' |
    awk '!($1 == "execve" && !done++)' |
    awk -v kind="$kind" '{ print kind, $1, ++seen[$1] }' >"$work/$kind.points"
  KILL_ONE=1 xargs -r -P 8 -n 3 bash "$0" "$TALVORIN_BIN" "$work" <"$work/$kind.points" \
    >"$work/$kind.results"
  count=$(grep -c . "$work/$kind.points")
  checks=$((checks + count))
  for verdict in lost doubled half other; do
    eval "n_$verdict=\$(grep -c ': $verdict ' \"\$work/\$kind.results\")"
  done
  unreached=$(grep -c ': not reached$' "$work/$kind.results")
  # shellcheck disable=SC2154 # set by the eval above
  printf '%-8s %11d %11d %5d %8d %14d %13d\n' "$kind" "$count" "$unreached" "$n_lost" "$n_doubled" \
    "$n_half" "$n_other"
  if grep -qv ': not reached$' "$work/$kind.results"; then
    grep -v ': not reached$' "$work/$kind.results" | head -20
    failures=$((failures + $(grep -vc ': not reached$' "$work/$kind.results")))
  fi
  # Nearly every point must be reached, or the test proves little.
  check "$kind: kill points reached ($((count - unreached)) of $count)" test $((unreached * 20)) -le "$count"
done
echo
finish glue_kill_points
