#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: Talvorin behind a real fbb BBS.
#
# Usage: fbb_test.sh PATH-TO-TALVORIN
#
# Installs Debian's fbb package when it is missing, builds a whole BBS in a
# scratch directory, and runs its daemon headless inside a network namespace
# that has nothing but loopback (and a mount namespace of its own). Three
# servers are declared through talvorin-serve, each with its own server
# directory: ZORDAX, QTH and CLUB. Users' private messages to them go in
# through the BBS's import file, through these drills:
#   two servers       requests to ZORDAX and QTH, each answered as itself;
#   talvorin killed   talvorin dies of SIGKILL in the middle of a reply;
#   execution error   QTH's trailer file cannot be read;
#   read-only dir     CLUB's server directory is read-only to the BBS;
#   killed glue runs  glue runs killed after staging and after appending;
#   stale lock        the last killed run leaves the BBS's mail.lck behind,
#                     while more requests wait in the import file;
#   batch glue        requests from an export file, replies by rename.
# The sysop then does what the glue's notices say: runs the documented cron
# command, mends the causes and feeds the kept requests back. The test reads
# the BBS back, through its console client and its message files, and checks
# that every request was answered exactly once, under its own server's
# address, by exactly the messages talvorin wrote (captured by a wrapper
# around the binary), byte for byte; that the kept ones were reported to the
# sysop in the BBS; that the server directories hold only what the sysop
# keeps. It prints the drills as a table.
#
# Exit 0 pass, 1 fail, 77 skip (no root for the install, no namespaces).

set -u
. "$(dirname -- "$0")/common.sh"

TALVORIN_BIN=${1:?usage: fbb_test.sh PATH-TO-TALVORIN}
TALVORIN_BIN=$(readlink -f -- "$TALVORIN_BIN")
# The glue's programs with their crash points are built in crash-points/ beside talvorin.
GLUE_DIR=$(dirname -- "$TALVORIN_BIN")/crash-points

skip() {
  printf 'SKIP: fbb_test: %s\n' "$*"
  exit 77
}

# --- What the machine must have.
if ! command -v xfbbd >/dev/null 2>&1; then
  [ "$(id -u)" = 0 ] || skip "the fbb package is not installed and installing it needs root"
  printf 'fbb_test: installing Debian package fbb\n'
  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y fbb) >/dev/null 2>&1 ||
    skip "apt-get install fbb failed"
fi
for tool in xfbbd xfbbC unshare nsenter ip perl flock timeout cc; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done

make_scratch fbb
BBS=$SCRATCH/bbs
PIDS=()

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${PIDS[@]}"; do
    # SIGTERM stops xfbbd within half a second; then make sure.
    timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap cleanup EXIT

# A network namespace with loopback only and a mount namespace of its own,
# held open by a sleeping process.
unshare -n -m sleep 900 </dev/null >/dev/null 2>&1 &
HOLDER=$!
PIDS+=("$HOLDER")
for _ in $(seq 1 50); do
  [ -e "/proc/$HOLDER/ns/net" ] && [ "$(readlink "/proc/$HOLDER/ns/net")" != "$(readlink /proc/$$/ns/net)" ] && break
  kill -0 "$HOLDER" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$HOLDER" 2>/dev/null ||
  [ "$(readlink "/proc/$HOLDER/ns/net")" = "$(readlink /proc/$$/ns/net)" ]; then
  rm -rf -- "$SCRATCH"
  skip "cannot create network and mount namespaces here (unshare -n -m)"
fi
in_ns() { nsenter -t "$HOLDER" -n "$@"; }
in_bbs_ns() { nsenter -t "$HOLDER" -n -m "$@"; }
in_ns ip link set lo up || skip "cannot bring up loopback in the namespace"
if [ "$(in_ns ip -o link show | grep -cv ': lo:')" != 0 ] &&
  in_ns ip -o addr show | grep -v ' lo ' | grep -q inet; then
  fail "the test namespace has an address besides loopback"
  finish fbb_test
fi

# --- The BBS, all of it under $BBS.
mkdir -p "$BBS"/{conf,data/wp,data/sat,fbbdos/yapp,docs,sdir,run,bin}
for i in 0 1 2 3 4 5 6 7 8 9; do mkdir -p "$BBS/mail/mail$i" "$BBS/binmail/mail$i"; done
cp -r /etc/ax25/fbb/. "$BBS/conf/"
# As the sysop's guide says for the monthly bulletin: bulletins written on this BBS are not held
# back for the sysop (the last line of Debian's reject.sys holds every one of them).
sed -i '/^L B /d' "$BBS/conf/reject.sys"
cat >"$BBS/conf/fbb.conf" <<EOF
version = FBB7.0.11
callsign = N0BBS.#TEST.USA.NOAM
ssid = 0
qraloc = JN03QL
city = Testville
name = Sysop
sysop = N0SYS
server = ZORDAX zordax Talvorin request server
server = QTH qth Talvorin QTH server
server = CLUB club Talvorin club server
data = $BBS/data
config = $BBS/conf
messages = $BBS/mail
compressed = $BBS/binmail
fbbdos = *,*,$BBS/fbbdos,*,*,*,*,*
yapp = $BBS/fbbdos/yapp
docs = $BBS/docs
pg = /usr/lib/x86_64-linux-gnu/fbb/pg
fdir = /usr/lib/x86_64-linux-gnu/fbb/filter
sdir = $BBS/sdir
tdir = /usr/lib/x86_64-linux-gnu/fbb/tool
import = $BBS/mail/mail.in
logs = OK
test = NO
fbbfwd = OK 160
fbbcomp = OK 3
askinfo = NO
mask = 2560
security = 0 4 59
warning = 255
housekeeping = 2
timeout = 10 20
maxdownload = 0 0
localtime = 0
beacon = 8
scroll = 1500 1500 1500
fwdheader = [\$c] \$\$:\$R
maxbids = 30000
lifetime = 30
zipcode = 00000
unprotoes = 500 5 P
EOF
# One telnet "TNC" (TCP port 8028 = 1F5C hex); without a TNC line the daemon
# will not run. It and the console listen on every address of the namespace,
# which is loopback alone.
cat >"$BBS/conf/port.sys" <<'EOF'
# Com ports and TNCs
  1      1
# Com Interface Address Baud
 1   9        1F5C         0
# TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode Freq
 1   4    1   0        250   2     1     10     00/60   TUY   Telnet
EOF
printf 'N0SYS 63 1023 TESTSECRET\n' >>"$BBS/conf/passwd.sys"
# An ordinary user of the console, who reads the bulletins as every user does.
printf 'N0USR 0 0 USERSECRET\n' >>"$BBS/conf/passwd.sys"
export FBBCONF=$BBS/conf/fbb.conf

# The servers: the glue linked into the BBS's server directory under each
# program name, and one server directory each below TALVORIN_DIR, with
# Talvorin's own files. ZORDAX: split size 600, size limit 4000, so the
# catalogue goes out in parts.
SRV=$BBS/talvorin
for s in zordax qth club; do
  ln -s "$GLUE_DIR/talvorin-serve" "$BBS/sdir/$s"
  mkdir -p "$SRV/$s"
done
write_setup "$SRV/zordax" ZORDAX 600 4000
write_setup "$SRV/qth" QTH 0
write_setup "$SRV/club" CLUB 0
{
  printf 'Notes kept before the first record are never sent\r\n'
  for n in $(seq 1 40); do
    printf 'Subject: %d Repeater and net notes, part %d\r\n' "$n" "$n"
    printf 'Text of record %d, first line.\r\n\r\nLast line of record %d.\r\n' "$n" "$n"
  done
} >"$SRV/zordax/ZORDAX.DAT"
printf 'This is the ZORDAX request server at N0BBS.\r\nSend W for the catalogue.\r\n' >"$SRV/zordax/ZORDAX.REP"
printf 'Send a record number as the subject.\r\n' >"$SRV/zordax/REQWHAT.TRL"
printf ' 2\r\n73 from the server\r\nGood luck\r\n' >"$SRV/zordax/ROTATE.TRL"
printf 'Subject: 1 Where we are\r\nGrid JN03QL.\r\n' >"$SRV/qth/QTH.DAT"
printf 'QTH information.\r\n' >"$SRV/qth/QTH.REP"
printf 'Club information.\r\n' >"$SRV/club/CLUB.REP"
# Execution error drill: QTH's trailer file cannot be read.
mkdir "$SRV/qth/REQWHAT.TRL"
declare -A sysop_files
for s in zordax qth club; do sysop_files[$s]=$(cd "$SRV/$s" && echo *); done

# The glue's settings file, as /etc/talvorin/glue.conf would be: the same
# for the BBS's glue runs and for the sysop's commands. No TALVORIN_SYSOP:
# the sysop's call comes from the BBS's configuration.
GLUE_CONF=$SCRATCH/glue.conf
cat >"$GLUE_CONF" <<EOF
TALVORIN_DIR=$SRV
TALVORIN=$BBS/bin/talvorin
TALVORIN_GLUE_LOG=$SCRATCH/glue.log
FBBCONF=$FBBCONF
EOF

# Every reply file talvorin completes, captured before the glue takes it:
# what the runs over one request file appended to the reply file, once a run
# has answered it completely (a killed run's complete replies stay, its half
# reply is cut off by the run after it). talvorin is killed in the middle of
# its reply to record 12, once.
dying=$(make_dying_talvorin "$TALVORIN_BIN" "$SCRATCH" 'Text of record 12,' once) ||
  skip "cannot build the test's kill shim"
mkdir -p "$SCRATCH/captured"
cat >"$BBS/bin/talvorin" <<EOF
#!/bin/bash
name=\${1#/?}
mark="$SCRATCH/captured/\$(pwd | tr / _)"
[ -e "\$mark" ] || stat -c %s "\$name.OUT" >"\$mark" 2>/dev/null || echo 0 >"\$mark"
"$dying" "\$@"
status=\$?
if [ ! -e "\$name.IN" ]; then
  [ -e "\$name.OUT" ] && tail -c +\$((\$(cat "\$mark") + 1)) "\$name.OUT" >>"$SCRATCH/written.out"
  rm -f "\$mark"
fi
[ "\$status" -gt 128 ] && kill -\$((status - 128)) \$\$
exit \$status
EOF
chmod +x "$BBS/bin/talvorin"
: >"$SCRATCH/written.out"

# --- First start: the daemon asks on standard input before creating each
# missing data file, and asks forever at end of input, so it gets "Y" until
# it is up, and is then stopped.
mkfifo "$SCRATCH/answers"
yes Y >"$SCRATCH/answers" 2>/dev/null &
PIDS+=("$!")
(cd "$BBS/run" && exec nsenter -t "$HOLDER" -n xfbbd -i -v <"$SCRATCH/answers" >"$SCRATCH/first-start.log" 2>&1) &
first=$!
PIDS+=("$first")
for _ in $(seq 1 300); do
  grep -qa 'Starting multitasking\|ready and running' "$SCRATCH/first-start.log" && break
  [ "$(stat -c %s "$SCRATCH/first-start.log")" -gt 5000000 ] && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.2
done
kill -TERM "$first" 2>/dev/null
timeout 5 tail --pid="$first" -f /dev/null || kill -KILL "$first" 2>/dev/null
wait "$first" 2>/dev/null
check "first start created the data files" test -s "$BBS/data/dirmes.sys" || finish fbb_test

# Read-only drill: CLUB's server directory, as the BBS sees it.
ro_drill=1
if ! in_bbs_ns mount --bind "$SRV/club" "$SRV/club" ||
  ! in_bbs_ns mount -o remount,bind,ro "$SRV/club"; then
  ro_drill=0
  printf 'SKIP: fbb_test: no read-only mount for the CLUB drill\n'
fi

# --- The daemon, with the glue's settings file and the test's crash plan in
# its environment (the BBS hands its environment to the servers it runs).
: >"$SCRATCH/crash-plan"
(cd "$BBS/run" && exec env TALVORIN_GLUE_CONF="$GLUE_CONF" \
  TALVORIN_GLUE_CRASH_PLAN="$SCRATCH/crash-plan" \
  nsenter -t "$HOLDER" -n -m xfbbd -v </dev/null >"$SCRATCH/daemon.log" 2>&1) &
DAEMON=$!
PIDS+=("$DAEMON")
for _ in $(seq 1 150); do
  grep -qa 'ready and running' "$SCRATCH/daemon.log" && break
  kill -0 "$DAEMON" 2>/dev/null || break
  sleep 0.2
done
check "daemon is up" grep -qa 'ready and running' "$SCRATCH/daemon.log" || finish fbb_test

# The drills, by sender: "drill|server|sender" per request.
drill_requests=(
  "two servers|ZORDAX|N0RA" "two servers|ZORDAX|N0RC" "two servers|ZORDAX|N0RD"
  "two servers|ZORDAX|N0RE" "two servers|QTH|N0QA"
  "talvorin killed|ZORDAX|N0RB"
  "execution error|QTH|N0QB"
  "killed glue runs|ZORDAX|N0RF" "killed glue runs|ZORDAX|N0RG" "killed glue runs|ZORDAX|N0RH"
  "stale lock|ZORDAX|N0RI" "stale lock|ZORDAX|N0RJ" "stale lock|ZORDAX|N0RK"
  "batch glue|ZORDAX|N0BJ" "batch glue|ZORDAX|N0BK"
)
[ "$ro_drill" = 1 ] && drill_requests+=("read-only server directory|CLUB|N0CA" "read-only server directory|CLUB|N0CB")

# --- Users' requests, as private messages. The BBS takes its import file in
# at the full minute; every reply is taken in right after the server ran.
# One request comes forwarded from another BBS, with its BID and "R:" line,
# the others from local users.
{
  printf 'SP ZORDAX < N0RA\nW\nPlease send the catalogue.\n/EX\n'
  printf 'SP ZORDAX < N0RB\n12\nRecord twelve please.\n/EX\n'
  printf 'SP ZORDAX < N0RC\nI\nWhat is this server?\n/EX\n'
  printf 'SP ZORDAX < N0RD\nWIBBLE\nNo such command.\n/EX\n'
  printf 'SP ZORDAX @ N0BBS < N0RE $77_N0XYZ\nwhat\nR:261222/2223Z @:N0XYZ.#TEST.USA.NOAM #:77 $:77_N0XYZ [Elsewhere]\n\nCatalogue from afar.\n/EX\n'
  printf 'SP QTH < N0QA\nI\nWhere are you?\n/EX\n'
  printf 'SP QTH < N0QB\nW\nYour catalogue.\n/EX\n'
  if [ "$ro_drill" = 1 ]; then
    printf 'SP CLUB < N0CA\nI\nClub news?\n/EX\n'
    printf 'SP CLUB < N0CB\nINFO\nClub info please.\n/EX\n'
  fi
} >"$BBS/mail/mail.in"
requests=$((7 + 2 * ro_drill))
notices=0
kept_failed=0
kept_ro=0

stored_count() { find "$BBS/mail" -name 'm_*.mes' | wc -l; }
# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local tries=$(($1 * 5))
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    kill -0 "$DAEMON" 2>/dev/null || return 1
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}
# The BBS has taken in its import file and stored one message per request,
# per reply written so far and per notice and error message sent.
extra=0
all_in() {
  [ ! -e "$BBS/mail/mail.in" ] || return 1
  rm -rf "$SCRATCH/written" && mkdir -p "$SCRATCH/written"
  replies=$(perl "$TESTS_DIR/split_messages.pl" "$SCRATCH/written.out" "$SCRATCH/written")
  [ "$(stored_count)" -ge $((requests + replies + notices + extra)) ]
}
# Execution error and read-only directory: one notice each to the sysop.
notices=$((1 + ro_drill))
# The minute tick, then milliseconds per message.
check "the BBS took in the requests, the replies and the notices" wait_for 100 all_in

# What the sysop was told, before anything is mended.
kept_failed=$(grep -c '^SP QTH < N0QB $' "$SRV/qth/QTH.IN.failed" 2>/dev/null)
check "execution error: QTH's W kept in QTH.IN.failed" test "$kept_failed" = 1
if [ "$ro_drill" = 1 ]; then
  kept_ro=$(grep -c '^SP CLUB < N0C[AB] $' "$BBS/data/CLUB.IN.kept" 2>/dev/null)
  check "read-only server directory: CLUB's requests kept beside the BBS's file" test "$kept_ro" = 2
fi

# --- The batch glue against the same BBS: requests from an export file in
# the forwarded form, replies into the BBS's import file by write-and-rename
# (a new import file here, since the BBS deleted the last one).
mkdir -p "$BBS/batch" "$BBS/fwd"
write_setup "$BBS/batch" ZORDAX 600 4000
cp "$SRV/zordax/ZORDAX.DAT" "$BBS/batch/"
{
  printf 'SP ZORDAX @ N0BBS < N0BJ $31_N0BBS\r\n7\r\n\r\nRecord seven.\r\n/EX\r\n'
  printf 'SP ZORDAX @ N0BBS < N0BK $32_N0BBS\r\nWD\r\n\r\nWhich databases?\r\n/EX\r\n'
} >"$BBS/fwd/ZORDAX.FWD"
TALVORIN_GLUE_CONF="$GLUE_CONF" "$GLUE_DIR/talvorin-batch" \
  -d "$BBS/batch" -e "$BBS/fwd/ZORDAX.FWD" -i "$BBS/mail/mail.in"
check "batch: export file taken" test ! -e "$BBS/fwd/ZORDAX.FWD"

# --- Killed glue runs under the real BBS. Four more requests go in behind
# the batch replies (under the BBS's lock, as every writer of the import file
# must). The first glue run is killed after staging its reply, the last
# after appending its reply but before releasing the BBS's lock; the BBS
# reports both as server errors. The second run delivers the first reply.
# The last one's lock stops the BBS from importing: two more requests wait
# behind it until the sysop's cron command removes it.
printf '%s\n' after-stage none none after-append >"$SCRATCH/crash-plan"
take_import_lock() { (set -C && : >"$BBS/mail/mail.lck") 2>/dev/null; }
check "the test gets the import lock" wait_for 30 take_import_lock
{
  printf 'SP ZORDAX < N0RF\n13\nRecord thirteen.\n/EX\n'
  printf 'SP ZORDAX < N0RG\nINFO\nInformation please.\n/EX\n'
  printf 'SP ZORDAX < N0RH\n40\nThe last record.\n/EX\n'
  printf 'SP ZORDAX < N0RI\nWHAT\nJust before the lock.\n/EX\n'
} >>"$BBS/mail/mail.in"
rm -f "$BBS/mail/mail.lck"
requests=$((requests + 4))
extra=2 # the two SERVER ERROR messages
# The lock of a glue run that is gone: the run killed, not one at work.
stale_glue_lock() {
  local tag pid
  read -r tag pid _ 2>/dev/null <"$BBS/mail/mail.lck" || return 1
  [ ! -s "$SCRATCH/crash-plan" ] && [ "$tag" = talvorin-glue ] && ! kill -0 "$pid" 2>/dev/null
}
check "the last killed run left its lock on the import file" wait_for 100 stale_glue_lock
{
  printf 'SP ZORDAX < N0RJ\n1\nBehind the lock.\n/EX\n'
  printf 'SP ZORDAX < N0RK\n2\nAlso behind the lock.\n/EX\n'
} >>"$BBS/mail/mail.in"
requests=$((requests + 2))
sleep 1
check "the BBS does not import past a lock" test -e "$BBS/mail/mail.in"

# --- The sysop: the documented cron command, run in cron's environment,
# removes the dead run's lock and delivers what waited; then the causes are
# mended and the kept requests fed back with the commands the notices name.
env -i PATH=/usr/bin:/bin HOME=/ TALVORIN_GLUE_CONF="$GLUE_CONF" "$GLUE_DIR/talvorin-serve" -a
check "the cron command removed the stale lock" test ! -e "$BBS/mail/mail.lck"
rmdir "$SRV/qth/REQWHAT.TRL"
env -i PATH=/usr/bin:/bin HOME=/ TALVORIN_GLUE_CONF="$GLUE_CONF" \
  "$GLUE_DIR/talvorin-serve" -n QTH "$SRV/qth/QTH.IN.failed"
if [ "$ro_drill" = 1 ]; then
  in_bbs_ns umount "$SRV/club"
  env -i PATH=/usr/bin:/bin HOME=/ TALVORIN_GLUE_CONF="$GLUE_CONF" \
    "$GLUE_DIR/talvorin-serve" -n CLUB "$BBS/data/CLUB.IN.kept"
fi
check "the BBS took in the rest" wait_for 100 all_in

mkdir -p "$SCRATCH/written"
replies=$(perl "$TESTS_DIR/split_messages.pl" "$SCRATCH/written.out" "$SCRATCH/written")
check "talvorin answered ($replies reply messages)" test "$replies" -gt "$requests"
check "talvorin was killed once and run again" grep -q 'talvorin died of signal 9' "$SCRATCH/glue.log"
# A reply to a sender of another BBS goes to that BBS; this one has no route
# there and tells its sysop so, once per such message.
routed=$(grep -l '^SP [^ ]*@' "$SCRATCH"/written/*.send | wc -l)
total=$((requests + replies + notices + extra + routed))
check "BBS stored every request, reply and notice ($(stored_count) of $total)" test "$(stored_count)" = "$total"

# --- Read the BBS back through its console as the sysop. Each command is sent
# once the BBS prompt for it is there; every wait has a time limit.
# more_prompts_than K FILE: the console has shown more than K prompts.
more_prompts_than() { [ "$(grep -c '(H for help) >' "$2" 2>/dev/null)" -gt "$1" ]; }
# The console logs in as CONSOLE_CALL with CONSOLE_PASSWORD (the sysop's by default).
console_once() {
  local out=$1 k=0 cmd pid fifo="$SCRATCH/console.fifo" w
  shift
  rm -f "$fifo" && mkfifo "$fifo"
  nsenter -t "$HOLDER" -n timeout 60 xfbbC -c -r -h 127.0.0.1 -p 3286 -i "${CONSOLE_CALL:-N0SYS}" \
    -w "${CONSOLE_PASSWORD:-TESTSECRET}" <"$fifo" >"$out" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  exec {w}>"$fifo"
  wait_for 15 more_prompts_than 0 "$out" || k=-1
  for cmd in "$@"; do
    [ "$k" -ge 0 ] || break
    k=$((k + 1))
    # Input that arrives while the BBS is still busy after its prompt (a
    # notice of new mail, say) is dropped: a command that brings no new
    # prompt is sent again, once.
    sleep 0.5
    printf '%s\n' "$cmd" >&"$w"
    if ! wait_for 8 more_prompts_than "$k" "$out"; then
      printf '%s\n' "$cmd" >&"$w"
      wait_for 15 more_prompts_than "$k" "$out" || k=-1
    fi
  done
  if [ "$k" -lt 0 ]; then
    exec {w}>&-
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  sleep 0.5
  printf 'B\n' >&"$w"
  timeout 15 tail --pid="$pid" -f /dev/null
  exec {w}>&-
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
console() {
  console_once "$@" || { sleep 2; console_once "$@"; }
}

console "$SCRATCH/list.txt" 'L 1-999999'
# "Msg# TSLD Size To @Route From Date/Time Subject", sorted oldest first.
perl -ne 'print if /^\d+ +[A-Z]+ +\d+ /' "$SCRATCH/list.txt" | sort -n >"$SCRATCH/listed.txt"
check "console lists every message" test "$(wc -l <"$SCRATCH/listed.txt")" = "$total"
check "every request to a server was killed by the BBS" \
  test "$(awk '$4 == "ZORDAX" || $4 == "QTH" || $4 == "CLUB"' "$SCRATCH/listed.txt" | grep -c ' [A-Z]*K[A-Z]* ')" = "$requests"
check "a SERVER ERROR posted per killed glue run" \
  test "$(grep -c 'SERVER ERROR' "$SCRATCH/listed.txt")" = 2
check "one route notice to the sysop per routed reply" \
  test "$(grep -c ' N0SYS  *N0BBS .*UNKNOWN ROUTE' "$SCRATCH/listed.txt")" = "$routed"
# The sysop's notices: private messages from the server to the sysop's call.
mapfile -t notice_numbers < <(awk '$4 == "N0SYS" && $5 ~ /^(QTH|CLUB)$/ {print $1}' "$SCRATCH/listed.txt")
check "one notice to the sysop per kept drill" test "${#notice_numbers[@]}" = "$notices"
mapfile -t reply_numbers < <(grep -E ' (ZORDAX|QTH|CLUB) +[0-9]{4}/[0-9]{4} ' "$SCRATCH/listed.txt" |
  awk '$4 != "N0SYS" {print $1}')
check "one stored message from a server per written reply" test "${#reply_numbers[@]}" = "$replies"

read_cmds=()
for n in "${reply_numbers[@]}" "${notice_numbers[@]}"; do read_cmds+=("R $n"); done
console "$SCRATCH/read.txt" "${read_cmds[@]}"

# read_message N: the console's view of message N, header fields to N.head
# and the text (line ends as the console gives them) to N.text.
read_message() {
  perl -e '
    my ($n, $dir) = @ARGV;
    my $text = join "", <STDIN>;
    $text =~ /^(From        : (?:(?!^From        : ).)*?^Message #   : \Q$n\E\n.*?)\n\(This message has been read[^\n]*\n\n(.*?)\n {9}--- End of message#: \Q$n\E /ms
      or exit 1;
    open(my $h, ">", "$dir/$n.head") or die; print $h "$1\n"; close $h;
    open(my $t, ">", "$dir/$n.text") or die; print $t $2; close $t;' "$1" "$SCRATCH/read" <"$SCRATCH/read.txt"
}
mkdir -p "$SCRATCH/read"

for i in $(seq 1 "$replies"); do
  n=${reply_numbers[$((i - 1))]:-0}
  send=$(cat "$SCRATCH/written/$i.send")
  title=$(cat "$SCRATCH/written/$i.title")
  to=${send#SP }
  to=${to%% < *}
  from=${send##* < }
  # The message file as stored: the body, byte for byte.
  mes=$(printf '%s/mail/mail%s/m_%06d.mes' "$BBS" "${n: -1}" "$n")
  same_bytes "reply $i (message $n) body on disk" "$SCRATCH/written/$i.body" "$mes"
  # The message as a user reads it.
  if ! read_message "$n"; then
    fail "reply $i (message $n) not readable through the console"
    continue
  fi
  head="$SCRATCH/read/$n.head"
  check "reply $i: title \"$title\"" grep -qxF "Subject     : $title" "$head"
  check "reply $i: from $from" grep -qx "From        : $from" "$head"
  check "reply $i: to $to" grep -qx "To          : $to *" "$head"
  check "reply $i: private" grep -q '^Type/Status : P' "$head"
  tr -d '\r' <"$SCRATCH/written/$i.body" >"$SCRATCH/read/$n.want"
  same_bytes "reply $i: console shows the body" "$SCRATCH/read/$n.want" "$SCRATCH/read/$n.text"
done

# What the sysop read: the kept requests, where they are and the command that
# answers them.
notice_said() {
  local text
  text=$(for n in "${notice_numbers[@]}"; do read_message "$n" && cat "$SCRATCH/read/$n.head" "$SCRATCH/read/$n.text"; done)
  grep -qF -- "$1" <<<"$text"
}
check "notice: QTH's title" notice_said "Subject     : QTH: 1 request(s) kept in QTH.IN.failed"
check "notice: QTH's command" notice_said "talvorin-serve -n QTH $SRV/qth/QTH.IN.failed"
check "notice: QTH's ERROR.LOG entry" notice_said "*** Talvorin *** Execution error # 75"
if [ "$ro_drill" = 1 ]; then
  check "notice: CLUB's title" notice_said "Subject     : CLUB: request(s) kept in CLUB.IN.kept"
  check "notice: CLUB's cause" notice_said "CLUB.IN: Read-only file system"
  check "notice: CLUB's command" notice_said "talvorin-serve -n CLUB $BBS/data/CLUB.IN.kept"
fi

# Each request answered once, by its own server: one first message (the
# parts of a split reply aside) per sender in the BBS's list.
declare -A answered
for c in "${drill_requests[@]}"; do
  IFS='|' read -r drill server who <<<"$c"
  # From is the fifth column, or the sixth after a route.
  answered[$who]=$(awk -v to="$who" -v from="$server" '$4 == to && ($5 == from || $6 == from)' \
    "$SCRATCH/listed.txt" | grep -cv ' Talsplit # \| Split # ')
  check "$who answered exactly once by $server (got ${answered[$who]})" test "${answered[$who]}" = 1
  others=$(awk -v to="$who" -v from="$server" '$4 == to && ($5 ~ /^(ZORDAX|QTH|CLUB)$/ || $6 ~ /^(ZORDAX|QTH|CLUB)$/) &&
    $5 != from && $6 != from' "$SCRATCH/listed.txt" | wc -l)
  check "$who answered by no other server" test "$others" = 0
done
check "the W catalogue was split into parts" grep -q 'Talsplit # 2' "$SCRATCH/written.out"

# --- What is left behind.
for s in zordax qth club; do
  left=$(cd "$SRV/$s" && for f in .[!.]* *; do
    [ -e "$f" ] && case $f in .*.notice-*) ;; *) echo "$f" ;; esac
  done | sort | tr '\n' ' ')
  # talvorin adds its activity log, the trailer files of database replies
  # (empty) and, after QTH's execution error, its error log.
  case $s in
    zordax) extras="TALVO.LOG ZORDAX.TRL" ;;
    qth) extras="TALVO.LOG QTH.TRL ERROR.LOG REQWHAT.TRL" ;;
    club) extras="TALVO.LOG" && [ "$ro_drill" = 1 ] || extras="" ;;
  esac
  kept=$(printf '%s\n' ${sysop_files[$s]} $extras | sort -u | tr '\n' ' ')
  check "$s: server directory holds only the sysop's files (has: $left)" test "$left" = "$kept"
done
left=$(cd "$BBS/batch" && ls -A | sort | tr '\n' ' ')
check "batch: server directory holds only the sysop's files (has: $left)" \
  test "$left" = "TALVO.LOG TALVORIN.CFG ZORDAX.DAT ZORDAX.TRL "
check "BBS request files deleted, nothing kept" test -z "$(find "$BBS/data" -name 'l_serv*' -o -name '*.kept')"
check "import file and lock gone" test -z "$(find "$BBS/mail" -maxdepth 1 -name 'mail.*')"

# --- The drills as a table: requests, answered once, kept (and reported)
# before the sysop fed them back, lost, doubled.
printf '\n%-28s %8s %13s %17s %4s %7s\n' drill requests "answered once" "kept and reported" lost doubled
for drill in "two servers" "talvorin killed" "execution error" "read-only server directory" \
  "killed glue runs" "stale lock" "batch glue"; do
  total_d=0 once=0 lost=0 doubled=0 kept=0
  for c in "${drill_requests[@]}"; do
    IFS='|' read -r d _ who <<<"$c"
    [ "$d" = "$drill" ] || continue
    total_d=$((total_d + 1))
    case ${answered[$who]} in
      0) lost=$((lost + 1)) ;;
      1) once=$((once + 1)) ;;
      *) doubled=$((doubled + 1)) ;;
    esac
  done
  [ "$total_d" = 0 ] && continue
  case $drill in
    "execution error") kept=$kept_failed ;;
    "read-only server directory") kept=$kept_ro ;;
  esac
  printf '%-28s %8d %13d %17d %4d %7d\n' "$drill" "$total_d" "$once" "$kept" "$lost" "$doubled"
done
echo

# --- The monthly bulletin: the sysop's guide's cron line, as cron runs it on the first of the
# next month (only `date` is told that day, so the month is this one), made by talvorin-report
# and handed to the BBS by talvorin-deliver. An ordinary user then lists it with LB and reads
# it; it names no sender's call.
cron_line=$(grep -E '^15 6 1 \* \* cd /var/lib/talvorin/zordax && talvorin-report ' \
  "$TESTS_DIR/../../docs/sysop-guide.md")
check "the sysop's guide has the bulletin's cron line" test -n "$cron_line"
# What cron runs: the line after its five time fields, "\%" read as "%", in the test's tree.
bulletin_command=$(sed -e 's/^\([^ ]* \)\{5\}//' -e 's/\\%/%/g' \
  -e "s|/var/lib/talvorin|$SRV|g" <<<"$cron_line")
next_month=$(date -d "$(date +%Y-%m-01) +1 month" +%F)
# (ASAN_OPTIONS lets a sanitizer build run under faketime's preloaded library.)
env -i PATH="$GLUE_DIR:$(dirname -- "$TALVORIN_BIN"):/usr/bin:/bin" HOME=/ SHELL=/bin/sh TALVORIN_GLUE_CONF="$GLUE_CONF" \
  ASAN_OPTIONS=verify_asan_link_order=0 FAKETIME_ONLY_CMDS=date \
  faketime "$next_month 06:15:00" sh -c "$bulletin_command" >"$SCRATCH/bulletin-cron.log" 2>&1
status=$? # taken before the label's command substitution, which would set $? to its own
check "the bulletin's cron line runs: $(tail -3 "$SCRATCH/bulletin-cron.log")" test "$status" = 0
check "the bulletin handed to the BBS, its file gone" test ! -e "$SRV/zordax/report.msg"
bulletin_stored() {
  [ ! -e "$BBS/mail/mail.in" ] && grep -rlq 'Talvorin requests, ' "$BBS/mail" 2>/dev/null
}
check "the BBS took the bulletin in" wait_for 100 bulletin_stored
CONSOLE_CALL=N0USR CONSOLE_PASSWORD=USERSECRET console "$SCRATCH/user-list.txt" 'LB'
bulletin_number=$(perl -ne 'print "$1\n" if /^(\d+) +B\S* +\d+ +ALL .*Request statistics/' \
  "$SCRATCH/user-list.txt" | head -n 1)
check "an ordinary user's LB lists the bulletin to ALL" test -n "$bulletin_number"
CONSOLE_CALL=N0USR CONSOLE_PASSWORD=USERSECRET console "$SCRATCH/user-read.txt" \
  "R ${bulletin_number:-0}"
check "the user reads it: its title" grep -q "Request statistics > $(date +%Y-%m)-01 to " \
  "$SCRATCH/user-read.txt"
check "the user reads it: the requests of the month" \
  grep -qE '^  requests: [1-9][0-9]* +senders: ' "$SCRATCH/user-read.txt"
named=$(for c in "${drill_requests[@]}"; do echo "${c##*|}"; done | sort -u |
  while read -r who; do grep -qw "$who" "$SCRATCH/user-read.txt" && echo "$who"; done)
check "the bulletin names no sender's call (names: ${named:-none})" test -z "$named"

finish fbb_test
