#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The logrotate snippet against a running server: logrotate is forced while talvorin runs are
# appending to TALVO.LOG, in a scratch server directory, and afterwards every entry of every
# run must stand whole, exactly once, in the logs. With the snippet as shipped, each run's
# entries must also stay together in one log (rotation waits for the run); with its wait taken
# out, the rename alone must still lose and cut nothing.
# Usage: logrotate_test.sh SNIPPET TALVORIN      Exit 0 pass, 1 fail, 77 skip (no logrotate).
set -euo pipefail
snippet=$1
talvorin=$(realpath "$2")
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
if [ ! -x "$logrotate" ]; then
  echo "SKIP: logrotate is not installed (apt-get install logrotate)"
  exit 77
fi
work=$(mktemp -d /tmp/talvorin-logrotate.XXXXXX)
fail() {
  echo "FAIL: $*" >&2
  echo "The server directory and the logs have been left in $work" >&2
  exit 1
}
rounds=5
requests=2000

# Runs ROUNDS runs in a fresh server directory, each forced through a rotation while it goes on.
# $1: the variant's name; $2: "wait" to keep the snippet's wait for a running run.
run_variant() {
  local variant=$1 srv=$work/$1 conf=$work/$1.conf round i
  mkdir -p "$srv"
  printf 'N0BBS\r\nZORDAX\r\n \r\n1500\r\n1200\r\n' >"$srv/TALVORIN.CFG"
  printf 'Subject: 1 Swap meet\r\nSaturday at the fire hall.\r\n' >"$srv/ZORDAX.DAT"
  printf '*** Talvorin *** Execution error # 61\r\n' >"$srv/ERROR.LOG"
  # The snippet for this directory, every rotation kept so that no entry ages out.
  awk -v logs="$srv/TALVO.LOG $srv/ERROR.LOG" -v keep="$2" '
    ended { next }
    /^}/ { print; ended = 1; next }
    /^\// { if (!done) print logs " {"; done = 1; next }
    /^\trotate / { print "\trotate 1000"; next }
    /^\tprerotate/ { skip = (keep != "wait") }
    !skip { print }
    /^\tendscript/ { skip = 0 }' "$snippet" >"$conf"
  grep -q "^$srv/TALVO.LOG" "$conf" || fail "could not point the snippet at $srv"
  for round in $(seq "$rounds"); do
    for i in $(seq "$requests"); do
      printf 'SP ZORDAX < R%dX%d %sB%d\r\n1\r\nplease\r\n/EX\r\n' "$round" "$i" '$' "$i"
    done >"$srv/ZORDAX.IN"
    (cd "$srv" && exec "$talvorin" </dev/null >/dev/null 2>&1) &
    local pid=$!
    sleep 0.05
    "$logrotate" -f -s "$work/$variant.state" "$conf" 2>"$work/$variant.logrotate.log" ||
      fail "logrotate failed: $(cat "$work/$variant.logrotate.log")"
    wait "$pid"
  done
  check_logs "$variant" "$2"
  [ ! -e "$srv/ERROR.LOG" ] || fail "$variant: ERROR.LOG was created again by the rotation"
  ls "$srv"/ERROR.LOG.* >/dev/null 2>&1 || fail "$variant: ERROR.LOG was not rotated"
}

# Every line of every log is a heading line, an entry or a separator; every entry of every
# round is there once; with the wait, each round's entries are all in one log.
check_logs() {
  local variant=$1 srv=$work/$1 log
  : >"$work/$variant.entries"
  for log in "$srv"/TALVO.LOG*; do
    case $log in
      *.gz) zcat -- "$log" ;;
      *) cat -- "$log" ;;
    esac | awk -v file="$(basename "$log")" '
      /\r$/ { sub(/\r$/, "") }
      { if (!/\r/ && length($0) == 0 || /^SP N0BBS < ZORDAX$/ || /^TALVO log >/ ||
            /^-+$/ && length($0) == 66) next }
      match($0, /  R[0-9]+X[0-9]+ 1 \*\* OK \*\*$/) { print file, substr($0, RSTART + 2); next }
      { print "TORN " file ": " $0 }'
  done >"$work/$variant.entries"
  ! grep -q '^TORN' "$work/$variant.entries" ||
    fail "$variant: a cut line in the logs: $(grep -m 1 '^TORN' "$work/$variant.entries")"
  local total unique
  total=$(wc -l <"$work/$variant.entries")
  unique=$(awk '{ print $2 }' "$work/$variant.entries" | sort -u | wc -l)
  if [ "$total" -ne $((rounds * requests)) ] || [ "$unique" -ne "$total" ]; then
    fail "$variant: $total entries ($unique different) in the logs, expected $((rounds * requests))"
  fi
  if [ "$2" = wait ]; then
    local split
    split=$(sed 's/^\([^ ]*\) \(R[0-9]*\)X.*/\1 \2/' "$work/$variant.entries" | sort -u |
      awk '{ n[$2]++ } END { for (r in n) if (n[r] > 1) print r }')
    [ -z "$split" ] || fail "$variant: the entries of round(s) $split are spread over two logs"
  fi
}

run_variant shipped wait
run_variant rename-only nowait

# The glue's log: rotated by its own stanza; the glue's next line starts it afresh.
glue_conf=$work/glue-log.conf
awk -v path="$work/glue.log" '
  /^\/var\/log\/talvorin\/glue\.log \{$/ { print path " {"; on = 1; next }
  on { print }
  on && /^}/ { on = 0 }' "$snippet" >"$glue_conf"
grep -q "^$work/glue.log {" "$glue_conf" || fail "the snippet rotates no /var/log/talvorin/glue.log"
printf '2026-12-22 10:11:12 talvorin-serve: ZORDAX: told the sysop N0SYS: x\n' >"$work/glue.log"
"$logrotate" -f -s "$work/glue.state" "$glue_conf" 2>"$work/glue.logrotate.log" ||
  fail "logrotate failed on the glue's log: $(cat "$work/glue.logrotate.log")"
[ -s "$work/glue.log.1" ] && [ ! -e "$work/glue.log" ] || fail "the glue's log was not rotated"
rm -rf "$work"
echo "logrotate: $rounds runs of $requests requests rotated while running, every entry whole and once; the glue's log rotated"
