#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: talvorin-batch behind a real LinBPQ, set up as the integration guide's
# LinBPQ section says.
#
# Usage: bpq_test.sh PATH-TO-TALVORIN HARNESS-DIR CACHE-DIR
#
# HARNESS-DIR holds LinBPQ's source tarball and the harness that builds and drives it
# (build.sh, lib.sh, bbs.py). LinBPQ is built once into CACHE-DIR, per tarball. It runs headless
# inside a network namespace that has only a loopback, driven over its Telnet port there.
#
# The BBS starts as LinBPQ's own default, without the partner ZORDAX. The command and
# configuration blocks of the guide's LinBPQ section are taken from the guide and run as
# written, with the guide's paths moved into a scratch directory and LinBPQ's intervals
# shortened from a minute to a few seconds. Then:
#   round trip   N0RA sends `SP ZORDAX` titled W; the guide's cron command answers it; after
#                LinBPQ's import N0RA lists and reads "Accepted > W".
#   load         50 requests from 5 users, sent while the cron command runs again and again;
#                20 of its runs are killed (SIGKILL) at random moments; LinBPQ's writes to
#                the export file are slowed down (strace), so that it is still writing while
#                the glue takes the file, and it imports while the glue writes the import file.
# Every request must be answered exactly once in the BBS, and each user must read his replies.
# It prints the load as a table. TALVORIN_BPQ_SEED picks the random moments (printed).
#
# Exit 0 pass, 1 fail, 77 skip (no harness, no root, no network namespace, no strace).

set -u
. "$(dirname -- "$0")/common.sh"

TALVORIN_BIN=$(readlink -f -- "${1:?usage: bpq_test.sh PATH-TO-TALVORIN HARNESS-DIR CACHE-DIR}")
HARN=${2:?usage: bpq_test.sh PATH-TO-TALVORIN HARNESS-DIR CACHE-DIR}
CACHE=${3:?usage: bpq_test.sh PATH-TO-TALVORIN HARNESS-DIR CACHE-DIR}
BUILD=$(dirname -- "$TALVORIN_BIN")
GUIDE=$TESTS_DIR/../../docs/bbs-integration.md
EXAMPLES=$TESTS_DIR/../../examples/bbs

skip() {
  printf 'SKIP: bpq_test: %s\n' "$*"
  exit 77
}

# --- What the machine must have.
tarball=$(ls "$HARN"/linbpq-*.tar.gz 2>/dev/null | head -n 1)
[ -n "$tarball" ] && [ -f "$HARN/build.sh" ] && [ -f "$HARN/lib.sh" ] && [ -f "$HARN/bbs.py" ] ||
  skip "no LinBPQ harness with a source tarball in $HARN"
[ "$(id -u)" = 0 ] || skip "needs root for a network namespace"
for tool in python3 ip nsenter unshare strace flock sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done
unshare -n true 2>/dev/null || skip "cannot create a network namespace here (unshare -n)"

# --- LinBPQ, built once per tarball (runs of several presets share the cache).
key=$(sha256sum "$tarball" | cut -c1-16)
mkdir -p "$CACHE" && CACHE=$(cd "$CACHE" && pwd)
BPQ_BIN=$CACHE/$key/linbpq
(
  flock 9
  [ -x "$BPQ_BIN" ] || bash "$HARN/build.sh" "$tarball" "$CACHE/$key" >"$CACHE/build-$key.log" 2>&1
) 9>"$CACHE/.lock"
if [ ! -x "$BPQ_BIN" ]; then
  grep -q '^cannot install' "$CACHE/build-$key.log" &&
    skip "LinBPQ's build dependencies cannot be installed: $(tail -n 1 "$CACHE/build-$key.log")"
  tail -n 20 "$CACHE/build-$key.log"
  printf 'bpq_test: LinBPQ did not build from %s\n' "$tarball"
  exit 1
fi

make_scratch bpq
export BPQ_BIN BPQ_NODE=N0BPQ BPQ_SYSOP=N0SYS BPQ_SERVER=ZORDAX BPQ_DONTCHECKFROM=0
. "$HARN/lib.sh"
RUN=$SCRATCH/opt/linbpq
TAL=$SCRATCH/var/lib/talvorin
STRACE_PID=
# LinBPQ stopped by its process id (its pid file goes with the scratch directory): SIGTERM, and
# SIGKILL when it is still there after 20 s.
cleanup() {
  [ -n "$STRACE_PID" ] && kill "$STRACE_PID" 2>/dev/null
  [ -n "$BPQ_PID" ] && kill -TERM "$BPQ_PID" 2>/dev/null || return 0
  timeout 20 tail --pid="$BPQ_PID" -f /dev/null 2>/dev/null || kill -KILL "$BPQ_PID" 2>/dev/null
  BPQ_PID=
}
trap cleanup EXIT

# --- The guide's LinBPQ section, block by block.

# guide_block LABEL [N]: the Nth (default first) fenced block after the paragraph that begins
# with **LABEL** in the guide's LinBPQ section, with the guide's paths and the BBS's user moved
# into the scratch directory (root owns it here).
guide_block() {
  awk -v label="**$1**" -v want="${2:-1}" '
    /^## / { in_section = ($0 == "## LinBPQ") }
    !in_section { next }
    index($0, label) == 1 { on = 1; n = 0; next }
    on && /^\*\*/ && !code { on = 0 }
    on && /^```/ { if (code) { code = 0; if (++n == want) exit; next } code = 1; next }
    on && code && n + 1 == want { print }' "$GUIDE" |
    sed -e "s|/opt/linbpq|$RUN|g" -e "s|/var/lib/talvorin|$TAL|g" \
      -e "s|/var/log/talvorin|$SCRATCH/log|g" -e "s|/etc/talvorin/glue.conf|$SCRATCH/glue.conf|g" \
      -e "s|/usr/share/doc/talvorin/examples/bbs|$EXAMPLES|g" \
      -e "s|/usr/bin/talvorin-batch|$BUILD/talvorin-batch|g" -e "s|\./linbpq |$BPQ_BIN |g" \
      -e 's/-o bpq -g bpq/-o root -g root/g' -e 's/bpq:bpq/root:root/g'
}

# run_block LABEL [N]: runs a shell block of the guide in a network namespace of its own (no
# LinBPQ started from it reaches any other network).
run_block() {
  local script=$SCRATCH/block-${1// /_}-${2:-1}.sh out
  guide_block "$@" >"$script"
  out=$(cd "$SCRATCH" && unshare -n sh -e "$script" 2>&1)
  local status=$?
  [ -s "$script" ] || status="no block"
  check "the guide's block after \"$1\" runs (status $status): $(tail -n 3 <<<"$out")" \
    test "$status" = 0
}

# LinBPQ's own default setup, as a new BBS has it: the harness's, less its partner ZORDAX.
bpq_layout "$RUN" >/dev/null
python3 - "$RUN/linmail.cfg" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r'\n  ZORDAX :\n  \{.*?\n  \};', '', text, flags=re.S)
text = re.sub(r'\n  ZORDAX = "[^"]*";', '', text)
open(sys.argv[1], 'w').write(text)
EOF
check "the new BBS has no ZORDAX yet" bash -c '! grep -q ZORDAX "$1"' _ "$RUN/linmail.cfg"
rm -rf "$RUN/fwd"

# The partner: the user ZORDAX with the BBS flag (16), and the sender's call not checked.
run_block "The partner."
check "linmail.cfg has the user ZORDAX with the BBS flag" \
  grep -Eq '^  ZORDAX = "([^^]*\^){8}16\^' "$RUN/linmail.cfg"
check "linmail.cfg has DontCheckFromCall = 1" grep -q '^  DontCheckFromCall = 1;' "$RUN/linmail.cfg"

# The forwarding: ZORDAX's group inside BBSForwarding, with the intervals cut to 3 s for the
# test's sake.
guide_block "The forwarding." >"$SCRATCH/forwarding.cfg"
check "the guide's forwarding names the connect script" grep -q 'ConnectScript = "IMPORT ' \
  "$SCRATCH/forwarding.cfg"
python3 - "$RUN/linmail.cfg" "$SCRATCH/forwarding.cfg" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
block = open(sys.argv[2]).read()
block = re.sub(r'(Interval = )60;', r'\g<1>3;', block)
text = re.sub(r'(\nBBSForwarding : *\n\{\n)', lambda m: m.group(1) + block, text, count=1)
open(sys.argv[1], 'w').write(text)
EOF
check "the forwarding is in linmail.cfg" grep -q '^    TOCalls = "ZORDAX";' "$RUN/linmail.cfg"
run_block "The forwarding." 2
check "the forwarding directory exists" test -d "$RUN/fwd"

run_block "The server."
check "the server directory has its setup file" test -s "$TAL/zordax/TALVORIN.CFG"

guide_block "The glue's settings." >"$SCRATCH/glue.conf"
check "the glue's settings name the export file" \
  grep -qx "TALVORIN_EXPORT=$RUN/fwd/%N.FWD" "$SCRATCH/glue.conf"
mkdir -p "$SCRATCH/log"

# The cron line's command, run as cron runs it (its environment, the settings file).
cron_line=$(guide_block "The timer.")
cron_command=${cron_line#* * * * * * }
check "the cron line runs talvorin-batch: $cron_line" \
  test "$cron_command" = "$BUILD/talvorin-batch -a"
# glue [setsid]: one run of it (with setsid, in a session of its own, its process that of the
# glue itself).
glue() {
  (cd / && exec ${1:-} env -i PATH=/usr/bin:/bin HOME=/ SHELL=/bin/sh LOGNAME=root \
    TALVORIN_GLUE_CONF="$SCRATCH/glue.conf" $cron_command </dev/null >/dev/null 2>&1)
}

bpq_start >/dev/null 2>&1 || {
  fail "LinBPQ does not start: $(tail -n 5 "$RUN/linbpq.out")"
  finish bpq_test
}
EXPORT=$RUN/fwd/ZORDAX.FWD IMPORT=$RUN/fwd/mail.in

# send CALL TITLE...: one Telnet session of CALL, which sends each title to ZORDAX (the body
# is BODY_LINES long lines, so that an export spans several of LinBPQ's writes).
send() {
  local call=$1 title
  shift
  {
    for title in "$@"; do
      printf '%s\n' '> SP ZORDAX' '? Title' "> $title" '? Text'
      for i in $(seq 1 "${BODY_LINES:-1}"); do
        printf '> line %02d of a request for %s, the quick brown fox jumps over the lazy dog\n' "$i" "$title"
      done
      printf '%s\n' '> /EX' '? Bid:'
    done
    printf '%s\n' '> B'
  } | bpq_session "$call" >>"$SCRATCH/send-$call.txt" 2>&1
}
# listing CALL: the messages CALL lists (the sysop: every message), one line each.
listing() {
  local l=LM
  [ "$1" = N0SYS ] && l="L 1-99999"
  printf '%s\n' "> $l" '= 1' '> B' | bpq_session "$1" 2>/dev/null | grep -E '^[0-9]+ +[0-9][0-9]-'
}
bpq_has_open() {
  local f
  for f in /proc/"$BPQ_PID"/fd/*; do [ "$(readlink "$f" 2>/dev/null)" = "$1" ] && return 0; done
  return 1
}
wait_for() { # SECONDS COMMAND...: until COMMAND succeeds
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}
import_gone() { [ ! -e "$IMPORT" ]; }
export_filled() { [ -s "$EXPORT" ]; }

# --- Round trip: the users' view, as the guide shows it.
send N0RA W
check "LinBPQ exports the request" wait_for 90 export_filled
glue
check "the glue took the export file" test ! -s "$EXPORT"
check "the glue wrote the import file" test -s "$IMPORT"
check "LinBPQ imports the reply" wait_for 90 import_gone
sleep 1
check "LinBPQ's log names the import" grep -aq "Imported 1 Message(s) from $IMPORT" \
  "$RUN/logLatest_BBS.txt"
listing N0RA >"$SCRATCH/n0ra.txt"
number=$(awk '/ ZORDAX +Accepted > W$/ { print $1; exit }' "$SCRATCH/n0ra.txt")
check "N0RA lists the reply \"Accepted > W\": $(cat "$SCRATCH/n0ra.txt")" test -n "$number"
printf '%s\n' "> R ${number:-0}" '= 1' '> B' | bpq_session N0RA >"$SCRATCH/read.txt" 2>&1
check "N0RA reads the catalogue" grep -q 'The following subjects are in the' "$SCRATCH/read.txt"
listing N0SYS >"$SCRATCH/sysop.txt"
check "the sysop lists the request as forwarded: $(cat "$SCRATCH/sysop.txt")" \
  grep -Eq '^[0-9]+ +[0-9]+-[A-Za-z]+ PF +[0-9]+ ZORDAX +N0RA +W$' "$SCRATCH/sysop.txt"
check "TALVO.LOG has the request" grep -q 'N0RA' "$TAL/zordax/TALVO.LOG"

# --- Load: 50 requests from 5 users while the glue runs, 20 of its runs killed.
# Every request is to be answered here, so the daily bound of replies per address (which a
# user's ten requests after the round trip would pass) is turned off for it; the bound has
# tests of its own.
printf 'TALVORIN_BOUND_REQUESTS=0\nTALVORIN_BOUND_BYTES=0\n' >>"$SCRATCH/glue.conf"
users=(N0RA N0RB N0RC N0RD N0RE)
letters=(A B C D E)
seed=${TALVORIN_BPQ_SEED:-$((($$ + SECONDS) % 32768))}
RANDOM=$seed
# While the first user sends, LinBPQ's writes to the export file are each held 0.2 s (a traced
# LinBPQ is slow, so only then): an export of several of his messages (40 lines each, and
# LinBPQ writes 4096 bytes at a time) is still being written while the glue takes it.
strace -q -p "$BPQ_PID" -P "$EXPORT" -e trace=write -e inject=write:delay_enter=200000 \
  -o /dev/null 2>/dev/null &
STRACE_PID=$!
send_ten() { # INDEX LINES: the user's ten requests, in one session
  local titles=() k
  for k in 01 02 03 04 05 06 07 08 09 10; do titles+=("W ${letters[$1]}$k"); done
  BODY_LINES=$2 BBS_GAP=0.01 send "${users[$1]}" "${titles[@]}"
}
(
  send_ten 0 40
  kill "$STRACE_PID" 2>/dev/null
  # The others two at a time, with short requests.
  send_ten 1 5 & send_ten 2 5
  wait
  send_ten 3 5 & send_ten 4 5
  wait
) &
senders=$!
answered_all() {
  [ "$(grep -oE ' W [A-E](0[1-9]|10) \*\*' "$TAL/zordax/TALVO.LOG" | sort -u | wc -l)" = 50 ]
}
# Nothing waits: no export or import file, and in the server directory only the sysop's files,
# the log, the notices' stamps and the day's tally of replies per address.
settled() {
  [ ! -s "$EXPORT" ] && [ ! -e "$IMPORT" ] && [ -z "$(ls -A "$TAL/zordax" | grep -v -E \
    '^(TALVORIN.CFG|ZORDAX.DAT|ZORDAX.REP|REQWHAT.TRL|ZORDAX.TRL|TALVO.LOG|\.ZORDAX\.bound|\.ZORDAX\.notice-.*)$')" ]
}
kills=0 landed=0 runs=0 exporting=0 importing=0 last_ms=50
end=$((SECONDS + 240))
now_ms() { echo $(($(date +%s%N) / 1000000)); }
while [ "$SECONDS" -lt "$end" ]; do
  if ! kill -0 "$senders" 2>/dev/null && answered_all && settled; then break; fi
  bpq_has_open "$EXPORT" && exporting=$((exporting + 1))
  bpq_has_open "$IMPORT" && importing=$((importing + 1))
  runs=$((runs + 1))
  if [ "$kills" -lt 20 ] && [ $((RANDOM % 4)) = 0 ] && ! settled; then
    # Killed at a random moment of a run that has work to do (within the time the last plain
    # run took): the glue alone (the OOM killer), or with the talvorin it runs (a stopped
    # unit, a reboot).
    glue setsid &
    pid=$!
    sleep "$(printf '0.%03d' $((RANDOM % last_ms)))"
    kill -0 "$pid" 2>/dev/null && landed=$((landed + 1))
    if [ $((kills % 2)) = 0 ]; then kill -KILL -- "-$pid" 2>/dev/null; else kill -KILL "$pid" 2>/dev/null; fi
    wait "$pid" 2>/dev/null
    kills=$((kills + 1))
  else
    busy=1
    settled && busy=0
    start=$(now_ms)
    glue
    took=$(($(now_ms) - start))
    [ "$busy" = 1 ] && [ "$took" -ge 1 ] && [ "$took" -le 999 ] && last_ms=$took
  fi
  sleep 0.1
done
wait "$senders"
kill "$STRACE_PID" 2>/dev/null
STRACE_PID=
# What is left is delivered by later runs, as the timer would.
for _ in 1 2 3; do
  glue
  wait_for 20 import_gone
done

listing N0SYS >"$SCRATCH/sysop-load.txt"
requests=0 answered=0 lost=0 doubled=0 read_ok=0
for i in "${!users[@]}"; do
  u=${users[$i]}
  listing "$u" >"$SCRATCH/list-$u.txt"
  script=()
  for k in 01 02 03 04 05 06 07 08 09 10; do
    tag=${letters[$i]}$k
    requests=$((requests + 1))
    n=$(grep -cE "^[0-9]+ .* $u +(@[^ ]+ +)?ZORDAX +Accepted > W $tag\$" "$SCRATCH/sysop-load.txt")
    if [ "$n" = 0 ]; then lost=$((lost + 1)); else answered=$((answered + 1)); fi
    [ "$n" -gt 1 ] && doubled=$((doubled + n - 1))
    for m in $(awk -v t="Accepted > W $tag" '$0 ~ t"$" { print $1 }' "$SCRATCH/list-$u.txt"); do
      script+=("> R $m" "? End of Message #$m from ZORDAX")
    done
  done
  printf '%s\n' "${script[@]}" '> B' | BBS_GAP=0.05 bpq_session "$u" >"$SCRATCH/read-$u.txt" 2>&1
  read_ok=$((read_ok + $(grep -c '^Title: Accepted > W ' "$SCRATCH/read-$u.txt")))
done
refused=$(grep -ac 'NO - BID' "$RUN/logLatest_BBS.txt")
printf '\nbpq_test: load (seed %s)\n' "$seed"
printf '  %-9s %-9s %-5s %-8s %-5s %-6s %-10s %-15s %-15s %-17s\n' requests answered lost doubled \
  read kills "glue runs" "while exporting" "while importing" "copies by BID"
printf '  %-9s %-9s %-5s %-8s %-5s %-6s %-10s %-15s %-15s %-17s\n' "$requests" "$answered" \
  "$lost" "$doubled" "$read_ok" "$kills ($landed in a run)" "$runs" "$exporting" "$importing" \
  "$refused refused"
check "every request answered" test "$lost" = 0
check "no reply doubled" test "$doubled" = 0
check "every reply read by its user" test "$read_ok" = "$answered"
check "20 glue runs killed" test "$kills" = 20
check "LinBPQ exported while the glue ran" test "$exporting" -gt 0
check "LinBPQ imported while the glue ran" test "$importing" -gt 0
check "no request left in the server directory" settled
notices=$(grep -c ' N0SYS .* ZORDAX ' "$SCRATCH/sysop-load.txt")
[ "$notices" = 0 ] || grep ' N0SYS .* ZORDAX ' "$SCRATCH/sysop-load.txt"

cleanup
finish bpq_test
