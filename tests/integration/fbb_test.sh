#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: Talvorin behind a real fbb BBS.
#
# Usage: fbb_test.sh PATH-TO-TALVORIN
#
# Installs Debian's fbb package when it is missing, builds a whole BBS in a
# scratch directory, and runs its daemon headless inside a network namespace
# that has nothing but loopback. Talvorin is declared as the BBS's server
# ZORDAX through talvorin-serve. Users' private messages to ZORDAX go in
# through the BBS's import file; then the test reads the BBS back, through
# its console client and its message files, and checks that every request
# was killed and answered by exactly the messages talvorin wrote (captured by
# a wrapper around the binary), byte for byte, as private messages to the
# sender, and that the server directory holds only what the sysop keeps.
#
# Exit 0 pass, 1 fail, 77 skip (no root for the install, no namespaces).

set -u
. "$(dirname -- "$0")/common.sh"

TALVORIN_BIN=${1:?usage: fbb_test.sh PATH-TO-TALVORIN}
TALVORIN_BIN=$(readlink -f -- "$TALVORIN_BIN")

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
for tool in xfbbd xfbbC unshare nsenter ip perl flock timeout; do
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

# A network namespace with loopback only, held open by a sleeping process.
unshare -n sleep 600 </dev/null >/dev/null 2>&1 &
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
  skip "cannot create a network namespace here (unshare -n)"
fi
in_ns() { nsenter -t "$HOLDER" -n "$@"; }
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
cat >"$BBS/conf/fbb.conf" <<EOF
version = FBB7.0.11
callsign = N0BBS.#TEST.USA.NOAM
ssid = 0
qraloc = JN03QL
city = Testville
name = Sysop
sysop = N0SYS
server = ZORDAX zordax Talvorin request server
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
export FBBCONF=$BBS/conf/fbb.conf

# The server directory: the glue under the server's program name, and
# Talvorin's own files. Split size 600, size limit 4000: the catalogue goes
# out in parts.
ln -s "$GLUE_DIR/talvorin-serve" "$BBS/sdir/zordax"
write_setup "$BBS/sdir" ZORDAX 600 4000
{
  printf 'Notes kept before the first record are never sent\r\n'
  for n in $(seq 1 40); do
    printf 'Subject: %d Repeater and net notes, part %d\r\n' "$n" "$n"
    printf 'Text of record %d, first line.\r\n\r\nLast line of record %d.\r\n' "$n" "$n"
  done
} >"$BBS/sdir/ZORDAX.DAT"
printf 'This is the ZORDAX request server at N0BBS.\r\nSend W for the catalogue.\r\n' >"$BBS/sdir/ZORDAX.REP"
printf 'Send a record number as the subject.\r\n' >"$BBS/sdir/REQWHAT.TRL"
printf ' 2\r\n73 from the server\r\nGood luck\r\n' >"$BBS/sdir/ROTATE.TRL"
sysop_files_before=$(cd "$BBS/sdir" && echo *)

# Every reply file talvorin writes, captured before the glue takes it.
cat >"$BBS/bin/talvorin" <<EOF
#!/bin/bash
"$TALVORIN_BIN" "\$@"
status=\$?
for f in *.OUT; do
  [ -e "\$f" ] && cat -- "\$f" >>"$SCRATCH/written.out"
done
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

# --- The daemon, with the glue's settings in its environment (the BBS hands
# its environment to the servers it runs).
: >"$SCRATCH/crash-plan"
(cd "$BBS/run" && exec env TALVORIN="$BBS/bin/talvorin" TALVORIN_GLUE_LOG="$SCRATCH/glue.log" \
  TALVORIN_GLUE_CRASH_PLAN="$SCRATCH/crash-plan" \
  nsenter -t "$HOLDER" -n xfbbd -v </dev/null >"$SCRATCH/daemon.log" 2>&1) &
DAEMON=$!
PIDS+=("$DAEMON")
for _ in $(seq 1 150); do
  grep -qa 'ready and running' "$SCRATCH/daemon.log" && break
  kill -0 "$DAEMON" 2>/dev/null || break
  sleep 0.2
done
check "daemon is up" grep -qa 'ready and running' "$SCRATCH/daemon.log" || finish fbb_test

# --- Users' requests, as private messages to ZORDAX. The BBS takes its import
# file in at the full minute; every reply is taken in right after the server
# ran. One request comes forwarded from another BBS, with its BID and "R:"
# line, the others from local users.
{
  printf 'SP ZORDAX < N0RA\nW\nPlease send the catalogue.\n/EX\n'
  printf 'SP ZORDAX < N0RB\n12\nRecord twelve please.\n/EX\n'
  printf 'SP ZORDAX < N0RC\nI\nWhat is this server?\n/EX\n'
  printf 'SP ZORDAX < N0RD\nWIBBLE\nNo such command.\n/EX\n'
  printf 'SP ZORDAX @ N0BBS < N0RE $77_N0XYZ\nwhat\nR:261222/2223Z @:N0XYZ.#TEST.USA.NOAM #:77 $:77_N0XYZ [Elsewhere]\n\nCatalogue from afar.\n/EX\n'
} >"$BBS/mail/mail.in"
requests=5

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
# The BBS has taken in its import file and stored one message per request
# and per reply written so far.
all_in() {
  [ ! -e "$BBS/mail/mail.in" ] || return 1
  rm -rf "$SCRATCH/written" && mkdir -p "$SCRATCH/written"
  replies=$(perl "$TESTS_DIR/split_messages.pl" "$SCRATCH/written.out" "$SCRATCH/written")
  [ "$(stored_count)" -ge $((requests + replies)) ]
}
# The minute tick, then milliseconds per message.
check "the BBS took in the requests and the replies" wait_for 100 all_in

# --- The batch glue against the same BBS: requests from an export file in
# the forwarded form, replies into the BBS's import file by write-and-rename
# (a new import file here, since the BBS deleted the last one).
mkdir -p "$BBS/batch" "$BBS/fwd"
write_setup "$BBS/batch" ZORDAX 600 4000
cp "$BBS/sdir/ZORDAX.DAT" "$BBS/batch/"
{
  printf 'SP ZORDAX @ N0BBS < N0RJ $31_N0BBS\r\n7\r\n\r\nRecord seven.\r\n/EX\r\n'
  printf 'SP ZORDAX @ N0BBS < N0RK $32_N0BBS\r\nWD\r\n\r\nWhich databases?\r\n/EX\r\n'
} >"$BBS/fwd/ZORDAX.FWD"
TALVORIN="$BBS/bin/talvorin" TALVORIN_GLUE_LOG="$SCRATCH/glue.log" "$GLUE_DIR/talvorin-batch" \
  -d "$BBS/batch" -e "$BBS/fwd/ZORDAX.FWD" -i "$BBS/mail/mail.in"
check "batch: export file taken" test ! -e "$BBS/fwd/ZORDAX.FWD"

# --- Killed glue runs under the real BBS. Four more requests go in behind
# the batch replies (under the BBS's lock, as every writer of the import file
# must). The first glue run is killed after staging its reply, the third
# after appending its reply but before releasing the BBS's lock; the BBS
# reports both as server errors. The second run delivers the first reply; the
# third's lock stops the BBS from importing until a glue run (here by hand,
# as a cron line would) finishes that delivery.
printf '%s\n' after-stage none after-append >"$SCRATCH/crash-plan"
take_import_lock() { (set -C && : >"$BBS/mail/mail.lck") 2>/dev/null; }
check "the test gets the import lock" wait_for 30 take_import_lock
{
  printf 'SP ZORDAX < N0RF\n13\nRecord thirteen.\n/EX\n'
  printf 'SP ZORDAX < N0RG\nINFO\nInformation please.\n/EX\n'
  printf 'SP ZORDAX < N0RH\n40\nThe last record.\n/EX\n'
  printf 'SP ZORDAX < N0RI\nWHAT\nAfter the lock.\n/EX\n'
} >>"$BBS/mail/mail.in"
rm -f "$BBS/mail/mail.lck"
requests=9
server_errors=2
stale_glue_lock() { [ ! -s "$SCRATCH/crash-plan" ] && grep -qs '^talvorin-glue ' "$BBS/mail/mail.lck"; }
check "the third killed run left its lock on the import file" wait_for 100 stale_glue_lock
sleep 1
check "the BBS does not import past a lock" test -e "$BBS/mail/mail.in"
(cd "$BBS/sdir" && ./zordax) 2>>"$SCRATCH/glue.log"
check "a glue run without a request releases the lock" test ! -e "$BBS/mail/mail.lck"
stored_with_errors() { all_in && [ "$(stored_count)" -ge $((requests + replies + server_errors)) ]; }
check "the BBS took in the rest" wait_for 100 stored_with_errors
left=$(cd "$BBS/batch" && ls -A | sort | tr '\n' ' ')
check "batch: server directory holds only the sysop's files (has: $left)" \
  test "$left" = "TALVO.LOG TALVORIN.CFG ZORDAX.DAT ZORDAX.TRL "

mkdir -p "$SCRATCH/written"
replies=$(perl "$TESTS_DIR/split_messages.pl" "$SCRATCH/written.out" "$SCRATCH/written")
check "talvorin answered ($replies reply messages)" test "$replies" -gt "$requests"
# A reply to a sender of another BBS goes to that BBS; this one has no route
# there and tells its sysop so, once per such message.
routed=$(grep -l '^SP [^ ]*@' "$SCRATCH"/written/*.send | wc -l)
check "BBS stored every request, reply and notice" \
  test "$(stored_count)" = $((requests + replies + routed + server_errors))

# --- Read the BBS back through its console as the sysop. Each command is sent
# once the BBS prompt for it is there; every wait has a time limit.
# more_prompts_than K FILE: the console has shown more than K prompts.
more_prompts_than() { [ "$(grep -c '(H for help) >' "$2" 2>/dev/null)" -gt "$1" ]; }
console_once() {
  local out=$1 k=0 cmd pid fifo="$SCRATCH/console.fifo" w
  shift
  rm -f "$fifo" && mkfifo "$fifo"
  nsenter -t "$HOLDER" -n timeout 60 xfbbC -c -r -h 127.0.0.1 -p 3286 -i N0SYS -w TESTSECRET \
    <"$fifo" >"$out" 2>&1 &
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
check "console lists every message" \
  test "$(wc -l <"$SCRATCH/listed.txt")" = $((requests + replies + routed + server_errors))
check "every request to ZORDAX was killed by the BBS" \
  test "$(awk '$4 == "ZORDAX"' "$SCRATCH/listed.txt" | grep -c ' [A-Z]*K[A-Z]* ')" = "$requests"
check "a SERVER ERROR posted per killed run" \
  test "$(grep -c 'SERVER ERROR' "$SCRATCH/listed.txt")" = "$server_errors"
check "one route notice to the sysop per routed reply" \
  test "$(grep -c ' N0SYS  *N0BBS .*UNKNOWN ROUTE' "$SCRATCH/listed.txt")" = "$routed"
mapfile -t reply_numbers < <(grep -E ' ZORDAX +[0-9]{4}/[0-9]{4} ' "$SCRATCH/listed.txt" | awk '{print $1}')
check "one stored message from ZORDAX per written reply" test "${#reply_numbers[@]}" = "$replies"

read_cmds=()
for n in "${reply_numbers[@]}"; do read_cmds+=("R $n"); done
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
  check "reply $i: from ZORDAX" grep -qx 'From        : ZORDAX' "$head"
  check "reply $i: to $to" grep -qx "To          : $to *" "$head"
  check "reply $i: private" grep -q '^Type/Status : P' "$head"
  tr -d '\r' <"$SCRATCH/written/$i.body" >"$SCRATCH/read/$n.want"
  same_bytes "reply $i: console shows the body" "$SCRATCH/read/$n.want" "$SCRATCH/read/$n.text"
done

# Each request answered once: one first message per sender (continuation
# parts aside), which also holds for what talvorin was made to write.
for who in N0RA N0RB N0RC N0RD N0RE N0RF N0RG N0RH N0RI N0RJ N0RK; do
  firsts=0
  for f in $(grep -l "^SP ${who}[ @]" "$SCRATCH"/written/*.send); do
    grep -q '^Talsplit #\|^Split #' "${f%.send}.title" || firsts=$((firsts + 1))
  done
  check "$who answered exactly once (got $firsts)" test "$firsts" = 1
done
check "the W catalogue was split into parts" grep -q 'Talsplit # 2' "$SCRATCH/written.out"

# --- What is left behind.
# talvorin adds its activity log, and the server's trailer file (empty).
left=$(cd "$BBS/sdir" && ls -A | sort | tr '\n' ' ')
kept=$(printf '%s\n' $sysop_files_before TALVO.LOG ZORDAX.TRL | sort | tr '\n' ' ')
check "server directory holds only the sysop's files (has: $left)" test "$left" = "$kept"
check "BBS request files deleted" test -z "$(find "$BBS/data" -name 'l_serv*')"
check "import file and lock gone" test -z "$(find "$BBS/mail" -maxdepth 1 -name 'mail.*')"

finish fbb_test
