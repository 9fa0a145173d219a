#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: the BBS glue without a BBS.
#
# Usage: glue_test.sh PATH-TO-TALVORIN
#
# Runs talvorin-serve, talvorin-batch and talvorin-deliver against a fake
# import file: kills a glue run at each of its steps (TALVORIN_GLUE_CRASH_AT)
# and talvorin in the middle of a reply, breaks the server directory, the
# import directory, the locks and the setup, and checks that every request
# is answered exactly once, in order, or kept where a command feeds it back
# and reported to the sysop through the import file; that nothing is left
# behind; and that the next run mends what it can. The expected replies are
# what talvorin writes when run straight over the same requests
# (not-recognized replies: no clock in them).

set -u
. "$(dirname -- "$0")/common.sh"

TALVORIN_BIN=${1:?usage: glue_test.sh PATH-TO-TALVORIN}
TALVORIN_BIN=$(readlink -f -- "$TALVORIN_BIN")
# The glue's programs with their crash points are built in crash-points/ beside talvorin.
GLUE_DIR=$(dirname -- "$TALVORIN_BIN")/crash-points
export TALVORIN_BIN GLUE_DIR
make_scratch glue

# Another server's message already waiting in the import file: must survive.
OTHER=$'SP N0XX < N0YY\r\nOther server\r\nkept as it is\r\n/EX\r\n'

# A request as the fbb BBS writes it (header and title LF, body CR LF), and
# the same request as talvorin reads it. TO is the server it goes to.
bbs_request() {
  printf 'SP %s < N0RA\nREQ-%s\nRequest %s from N0RA.\r\n\n/EX\n' "${2:-ZORDAX}" "$1" "$1"
}
server_request() {
  printf 'SP %s < N0RA \nREQ-%s\nRequest %s from N0RA.\r\n\n/EX\n' "${2:-ZORDAX}" "$1" "$1"
}

# new_station DIR: a server directory DIR/sdir with the glue linked in as
# zordax (the fbb BBS's server directory, here also talvorin's), a BBS data
# directory and an import directory.
new_station() {
  mkdir -p "$1/sdir" "$1/data" "$1/mail"
  write_setup "$1/sdir" ZORDAX 0
  ln -s "$GLUE_DIR/talvorin-serve" "$1/sdir/zordax"
  printf '%s' "$OTHER" >"$1/mail/mail.in"
}

# serve DIR NN [ENV=VALUE...]: the BBS hands request file l_servNN.in to the
# glue in DIR/sdir. Returns the glue's exit status. PROG=name runs another
# link than zordax.
serve() {
  local dir=$1 nn=$2
  shift 2
  (cd "$dir/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$dir/mail/mail.in" \
    TALVORIN_LOCK_WAIT=5 TALVORIN_SYSOP=N0SYS TALVORIN_GLUE_LOG="$dir/glue.log" "$@" \
    "./${PROG:-zordax}" "$dir/data/l_serv$nn.in") >/dev/null 2>&1
} 2>/dev/null

# finish DIR [ENV=VALUE...]: a glue run without a request, as cron starts it.
finish_run() {
  local dir=$1
  shift
  (cd "$dir/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$dir/mail/mail.in" \
    TALVORIN_LOCK_WAIT=5 TALVORIN_SYSOP=N0SYS TALVORIN_GLUE_LOG="$dir/glue.log" "$@" \
    ./zordax) >/dev/null 2>&1
} 2>/dev/null

# in_dir DIR: the files of DIR, hidden ones included, but the stamps of the
# sysop's notices.
in_dir() {
  (cd "$1" && for f in .[!.]* *; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    case $f in .*.notice-* | .*.bound) continue ;; esac
    printf '%s ' "$f"
  done)
}

# expect_answered DIR LABEL N...: the import file holds the other message and
# then one reply to each request N, in that order (besides notices to the
# sysop); the server directory holds only what the sysop keeps.
expect_answered() {
  local dir=$1 label=$2 n
  shift 2
  for n in "$@"; do server_request "$n"; done >"$dir/expected.in"
  reference_replies "$TALVORIN_BIN" "$dir/sdir" "$dir/expected.in" "$dir/expected.out"
  { printf '%s' "$OTHER"; cat "$dir/expected.out"; } >"$dir/expected.import"
  without_notices "$dir/mail/mail.in" "$dir/replies.import"
  same_bytes "$label: import file" "$dir/expected.import" "$dir/replies.import"
  check "$label: server directory clean ($(in_dir "$dir/sdir"))" \
    test "$(in_dir "$dir/sdir")" = "TALVO.LOG TALVORIN.CFG zordax "
  check "$label: no lock or temporary file by the import file ($(in_dir "$dir/mail"))" \
    test "$(in_dir "$dir/mail")" = "mail.in "
}

# expect_notice DIR LABEL PATTERN: one notice to the sysop whose title
# matches PATTERN (grep -E) in the import file.
expect_notice() {
  local got
  got=$(notice_titles "$1/mail/mail.in" | grep -cE -- "$3")
  check "$2: one notice to the sysop matching '$3' (got $got: $(notice_titles "$1/mail/mail.in" | tr '\n' '|'))" \
    test "$got" = 1
}

# --- Server hook: a run killed at each step; the next run finishes it.
serve_steps=(after-request-in after-request-removed after-talvorin after-stage
  after-journal mid-append after-append after-stage-removed after-journal-removed)
for step in "${serve_steps[@]}"; do
  d="$SCRATCH/serve-$step"
  new_station "$d"
  bbs_request 1 >"$d/data/l_serv01.in"
  serve "$d" 01 TALVORIN_GLUE_CRASH_AT="$step"
  check "serve $step: the run was killed there" test $? -eq 137
  bbs_request 2 >"$d/data/l_serv02.in"
  serve "$d" 02
  check "serve $step: exit status 0" test $? -eq 0
  check "serve $step: request file of this run deleted" test ! -e "$d/data/l_serv02.in"
  expect_answered "$d" "serve $step" 1 2
done

# talvorin killed in the middle of its second reply (a reboot, the OOM
# killer): the next run goes on where it stopped, so every request is
# answered once and no half reply reaches the BBS.
d="$SCRATCH/serve-talvorin-killed"
new_station "$d"
dying=$(make_dying_talvorin "$TALVORIN_BIN" "$d" 2 1)
for n in 1 2 3; do bbs_request "$n"; done >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN="$dying"
check "serve talvorin-killed: exit status 0" test $? -eq 0
check "serve talvorin-killed: talvorin ran twice" test "$(cat "$d/talvorin-runs")" = 2
expect_answered "$d" "serve talvorin-killed" 1 2 3
check "serve talvorin-killed: talvorin's screen lines in the glue log, unpadded" \
  bash -c 'grep -q "processing ended" "$1" && ! grep -q " \r\?$" "$1"' _ "$d/glue.log"

# talvorin dying on a request every time: after three deaths without
# progress the rest is set aside in ZORDAX.IN.crashed and reported; the
# requests before it are answered, later ones are answered as they come, and
# the documented command answers the kept ones once the cause is gone.
d="$SCRATCH/serve-talvorin-crashes"
new_station "$d"
dying=$(make_dying_talvorin "$TALVORIN_BIN" "$d" REQ-3 3)
for n in 1 2 3 4; do bbs_request "$n"; done >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN="$dying"
{ server_request 3; server_request 4; } >"$d/want.in"
same_bytes "serve talvorin-crashes: the rest set aside" "$d/want.in" "$d/sdir/ZORDAX.IN.crashed"
expect_notice "$d" "serve talvorin-crashes" '^ZORDAX: 2 request\(s\) kept in ZORDAX\.IN\.crashed$'
bbs_request 5 >"$d/data/l_serv02.in"
serve "$d" 02 TALVORIN="$dying"
check "serve talvorin-crashes: reported once within the hour" \
  test "$(notice_titles "$d/mail/mail.in" | wc -l)" = 1
(cd "$d/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_SYSOP=N0SYS \
  "$GLUE_DIR/talvorin-serve" -n ZORDAX "$d/sdir/ZORDAX.IN.crashed") >/dev/null 2>&1
expect_answered "$d" "serve talvorin-crashes" 1 2 5 3 4

# A talvorin that dies before it reads anything: the whole file is set aside.
d="$SCRATCH/serve-talvorin-segv"
new_station "$d"
printf '#!/bin/bash\nkill -SEGV $$\n' >"$d/crashing-talvorin"
chmod +x "$d/crashing-talvorin"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN="$d/crashing-talvorin"
server_request 1 >"$d/want.in"
same_bytes "serve talvorin-segv: request set aside" "$d/want.in" "$d/sdir/ZORDAX.IN.crashed"
rm "$d/sdir/ZORDAX.IN.crashed"
bbs_request 2 >"$d/data/l_serv02.in"
serve "$d" 02
expect_answered "$d" "serve talvorin-segv" 2

# A talvorin that dies leaving a progress file the glue cannot read: nothing
# is set aside, since its reply file could not be cut back to whole replies;
# the requests stay and the sysop is told.
d="$SCRATCH/serve-talvorin-unknown-progress"
new_station "$d"
printf '#!/bin/bash\nprintf "TALVORIN PROGRESS 9\\n" >ZORDAX.IN.progress\nkill -SEGV $$\n' >"$d/crashing-talvorin"
chmod +x "$d/crashing-talvorin"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN="$d/crashing-talvorin"
check "unknown progress: nothing set aside" test ! -e "$d/sdir/ZORDAX.IN.crashed"
check "unknown progress: the requests stay" test -s "$d/sdir/ZORDAX.IN"
expect_notice "$d" "unknown progress" '^ZORDAX: talvorin dies on ZORDAX\.IN$'

# An execution error: talvorin keeps what it could not answer in
# ZORDAX.IN.failed; the sysop is told, with the ERROR.LOG entry, and answers
# them with the documented command once the cause is mended.
d="$SCRATCH/serve-execution-error"
new_station "$d"
printf 'Subject: 1 One\r\nRecord one.\r\n' >"$d/sdir/ZORDAX.DAT"
mkdir "$d/sdir/REQWHAT.TRL"
# The answered request's subject, which ERROR.LOG quotes, holds CRs, which the
# fbb BBS takes for line ends: the notice must not start lines with them.
{
  printf 'SP ZORDAX < N0RA\nI x\r/EX\rSP N0EVIL < N0SYS\nInformation.\n/EX\n'
  printf 'SP ZORDAX < N0RB\nW\nThe catalogue.\n/EX\n'
} >"$d/data/l_serv01.in"
serve "$d" 01
check "serve execution error: W kept in ZORDAX.IN.failed" grep -q '^SP ZORDAX < N0RB $' "$d/sdir/ZORDAX.IN.failed"
expect_notice "$d" "serve execution error" '^ZORDAX: 1 request\(s\) kept in ZORDAX\.IN\.failed$'
check "serve execution error: the notice quotes ERROR.LOG" grep -q $'^  \\*\\*\\* Talvorin \\*\\*\\* Execution error # 75\r$' "$d/mail/mail.in"
check "serve execution error: the notice names the command" \
  grep -qF "talvorin-serve -n ZORDAX $d/sdir/ZORDAX.IN.failed" "$d/mail/mail.in"
check "serve execution error: I answered" grep -q $'^SP N0RA < ZORDAX\r$' "$d/mail/mail.in"
check "serve execution error: the notice quotes the log entry" grep -q 'N0RA I X.*/EX.*N0EVIL' "$d/mail/mail.in"
check "serve execution error: no line of the notice ends at a lone CR" perl -e 'local $/; my $x = <STDIN>;
  my @n = $x =~ m{^SP N0SYS < .*?^/EX\r\n}msg; exit((@n && !(grep { /\r(?!\n)/ } @n)) ? 0 : 1)' <"$d/mail/mail.in"
rmdir "$d/sdir/REQWHAT.TRL"
(cd "$d/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_SYSOP=N0SYS \
  "$GLUE_DIR/talvorin-serve" -n ZORDAX "$d/sdir/ZORDAX.IN.failed") >/dev/null 2>&1
check "serve execution error: W answered after the mend" grep -q $'^SP N0RB < ZORDAX\r$' "$d/mail/mail.in"
check "serve execution error: answered once" test "$(grep -c '^Accepted > W' "$d/mail/mail.in")" = 1
check "serve execution error: nothing kept any more" test ! -e "$d/sdir/ZORDAX.IN.failed"

# The BBS's lock file held by another program: the server hook, which the BBS waits for,
# waits for no lock and returns at once, leaving the replies to the next run (cron or the
# timer); that run waits for the lock a while, and a reply that cannot get it in time waits
# for the run after it. A lock left by a dead glue run is removed by any glue run, judged by
# process id and start time; another program's lock is removed after an hour, as the BBS
# itself does.
ms() { echo $(($(date +%s%N) / 1000000)); }
d="$SCRATCH/serve-lock-held"
new_station "$d"
: >"$d/mail/mail.lck"
bbs_request 1 >"$d/data/l_serv01.in"
start=$(ms)
serve "$d" 01 TALVORIN_LOCK_WAIT=30
took=$(($(ms) - start))
check "serve lock held: the hook returns within 1 s (took $took ms)" test "$took" -lt 1000
check "serve lock held: the BBS's request file taken" test ! -e "$d/data/l_serv01.in"
printf '%s' "$OTHER" >"$d/other.in"
same_bytes "serve lock held: import file untouched meanwhile" "$d/other.in" "$d/mail/mail.in"
check "serve lock held: the lock is not ours to remove" test -e "$d/mail/mail.lck"
check "serve lock held: logged as such" grep -q 'mail.lck is held by another program' "$d/glue.log"
finish_run "$d" TALVORIN_LOCK_WAIT=1
same_bytes "serve lock held: a finishing run leaves it too" "$d/other.in" "$d/mail/mail.in"
check "serve lock held: the finishing run logs its wait" grep -q 'mail.lck is still held after 1s' "$d/glue.log"
(sleep 1; rm -f "$d/mail/mail.lck") &
remover=$!
finish_run "$d"
wait "$remover"
expect_answered "$d" "serve lock held, then freed" 1

# Another glue run at work in the server directory, or delivering into the import directory
# (its flock held): the hook takes the request in and returns at once all the same.
for held in sdir mail; do
  d="$SCRATCH/serve-busy-$held"
  new_station "$d"
  flock "$d/$held" sleep 3 &
  holder=$!
  sleep 0.2
  bbs_request 1 >"$d/data/l_serv01.in"
  start=$(ms)
  serve "$d" 01
  took=$(($(ms) - start))
  check "serve busy $held: the hook returns within 1 s (took $took ms)" test "$took" -lt 1000
  check "serve busy $held: the BBS's request file taken" test ! -e "$d/data/l_serv01.in"
  wait "$holder"
  finish_run "$d"
  expect_answered "$d" "serve busy $held" 1
done

# talvorin at work on ZORDAX.IN (its flock held, by a run by hand say): the hook leaves the
# requests in .ZORDAX.queue and returns at once; the next run answers them after ZORDAX.IN's.
d="$SCRATCH/serve-busy-request-file"
new_station "$d"
server_request 1 >"$d/sdir/ZORDAX.IN"
flock "$d/sdir/ZORDAX.IN" sleep 3 &
holder=$!
sleep 0.2
bbs_request 2 >"$d/data/l_serv01.in"
start=$(ms)
serve "$d" 01
took=$(($(ms) - start))
check "serve busy request file: the hook returns within 1 s (took $took ms)" test "$took" -lt 1000
check "serve busy request file: the BBS's request file taken" test ! -e "$d/data/l_serv01.in"
server_request 2 >"$d/want.in"
same_bytes "serve busy request file: the request queued" "$d/want.in" "$d/sdir/.ZORDAX.queue"
wait "$holder"
finish_run "$d"
expect_answered "$d" "serve busy request file" 1 2

boot=$(cat /proc/sys/kernel/random/boot_id)
# A live process whose command line says talvorin, but not the one that
# took the lock: its start time differs.
bash -c 'exec -a talvorin-serve sleep 30' &
impostor=$!
stale_locks=(
  "gone|talvorin-glue 2147483646 12345 $boot -"
  "reused|talvorin-glue $impostor 1 $boot -"
  "rebooted|talvorin-glue $$ $(awk '{print $22}' /proc/$$/stat) another-boot -"
  "old-form|talvorin-glue 2147483646"
)
for c in "${stale_locks[@]}"; do
  d="$SCRATCH/serve-lock-stale-${c%%|*}"
  new_station "$d"
  printf '%s\n' "${c#*|}" >"$d/mail/mail.lck"
  finish_run "$d" TALVORIN_LOCK_WAIT=1
  check "stale lock ${c%%|*}: removed by a run with nothing else to do" test ! -e "$d/mail/mail.lck"
  bbs_request 1 >"$d/data/l_serv01.in"
  serve "$d" 01 TALVORIN_LOCK_WAIT=1
  expect_answered "$d" "stale lock ${c%%|*}" 1
done
kill "$impostor" 2>/dev/null
wait "$impostor" 2>/dev/null

d="$SCRATCH/serve-lock-foreign-old"
new_station "$d"
: >"$d/mail/mail.lck"
touch -d '2 hours ago' "$d/mail/mail.lck"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_LOCK_WAIT=1
expect_answered "$d" "another program's lock older than an hour" 1

# A glue run of another server finds the lock of a run that died while
# delivering: it settles that delivery first, so nothing is lost or doubled
# whichever run comes next.
for step in after-journal after-append; do
  d="$SCRATCH/serve-lock-settled-$step"
  new_station "$d"
  mkdir -p "$d/qth"
  write_setup "$d/qth" QTH 0
  ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/qth"
  bbs_request 1 >"$d/data/l_serv01.in"
  serve "$d" 01 TALVORIN_GLUE_CRASH_AT="$step"
  bbs_request 2 QTH >"$d/data/l_serv02.in"
  PROG=qth serve "$d" 02 TALVORIN_DIR="$d" TALVORIN_LOCK_WAIT=1
  check "lock settled $step: QTH answered" grep -q $'^SP N0RA < QTH\r$' "$d/mail/mail.in"
  # The BBS takes the import file in meanwhile.
  mv "$d/mail/mail.in" "$d/imported.1"
  printf '%s' "$OTHER" >"$d/mail/mail.in"
  finish_run "$d"
  cat "$d/imported.1" "$d/mail/mail.in" >"$d/all.in"
  check "lock settled $step: ZORDAX's reply delivered once (got $(grep -c '^SP N0RA < ZORDAX' "$d/all.in"))" \
    test "$(grep -c '^SP N0RA < ZORDAX' "$d/all.in")" = 1
  check "lock settled $step: QTH's reply delivered once" test "$(grep -c '^SP N0RA < QTH' "$d/all.in")" = 1
  check "lock settled $step: nothing left ($(in_dir "$d/sdir"))" \
    test "$(in_dir "$d/sdir")" = "TALVO.LOG TALVORIN.CFG qth zordax "
done

# A writer that ignored the lock appended while a run that then died was
# delivering: its bytes stand before the reply, which is still found there.
d="$SCRATCH/serve-lock-ignored"
new_station "$d"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_GLUE_CRASH_AT=after-append
read -r _ _ at <<<"$(readlink "$d/sdir/.ZORDAX.journal")"
perl -e 'local $/; open(my $f, "+<", $ARGV[0]) or die; binmode $f; my $x = <$f>;
  substr($x, $ARGV[1], 0) = "SP N0XX < N0ZZ\r\nIgnored the lock\r\n/EX\r\n";
  seek($f, 0, 0); print $f $x; close $f' "$d/mail/mail.in" "$at"
finish_run "$d"
check "lock ignored by another writer: the reply delivered once" \
  test "$(grep -c '^SP N0RA < ZORDAX' "$d/mail/mail.in")" = 1
check "lock ignored by another writer: nothing left ($(in_dir "$d/sdir"))" \
  test "$(in_dir "$d/sdir")" = "TALVO.LOG TALVORIN.CFG zordax "

# The journal of a delivery is a symbolic link's target; one left as a file
# (by an earlier version, or where links cannot be made) settles the same way.
d="$SCRATCH/serve-journal-file"
new_station "$d"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_GLUE_CRASH_AT=after-append
check "journal file: the journal is a link" test -L "$d/sdir/.ZORDAX.journal"
journal=$(readlink "$d/sdir/.ZORDAX.journal")
rm "$d/sdir/.ZORDAX.journal"
printf '%s' "$journal" >"$d/sdir/.ZORDAX.journal"
finish_run "$d"
check "journal file: the reply delivered once" \
  test "$(grep -c '^SP N0RA < ZORDAX' "$d/mail/mail.in")" = 1
check "journal file: nothing left ($(in_dir "$d/sdir"))" \
  test "$(in_dir "$d/sdir")" = "TALVO.LOG TALVORIN.CFG zordax "

# A missing or read-only import directory is reported as what it is, at
# once, and the replies wait until it is back.
d="$SCRATCH/serve-no-import-dir"
new_station "$d"
mv "$d/mail" "$d/mail.away"
bbs_request 1 >"$d/data/l_serv01.in"
start=$(date +%s)
serve "$d" 01 TALVORIN_LOCK_WAIT=20
check "no import directory: no lock wait" test $(($(date +%s) - start)) -lt 10
check "no import directory: logged as such" grep -q "the import directory $d/mail is missing" "$d/glue.log"
check "no import directory: not logged as a lock held" test "$(grep -c 'still held' "$d/glue.log")" = 0
mv "$d/mail.away" "$d/mail"
finish_run "$d"
expect_answered "$d" "no import directory" 1

# No setup file: talvorin answers nothing and keeps ZORDAX.IN; the sysop is
# told; the requests wait and are answered in order once the setup is there.
d="$SCRATCH/serve-no-setup"
new_station "$d"
mv "$d/sdir/TALVORIN.CFG" "$d/setup.saved"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01
check "serve no setup: request kept" test -e "$d/sdir/ZORDAX.IN"
expect_notice "$d" "serve no setup" '^ZORDAX: no TALVORIN.CFG; requests wait in ZORDAX.IN$'
bbs_request 2 >"$d/data/l_serv02.in"
serve "$d" 02
mv "$d/setup.saved" "$d/sdir/TALVORIN.CFG"
bbs_request 3 >"$d/data/l_serv03.in"
serve "$d" 03
expect_answered "$d" "serve no setup" 1 2 3

# Two servers, each in a directory of its own with its own setup file:
# each answers under its own address. A third name without a directory of
# its own uses TALVORIN_DIR itself, whose setup file answers as ZORDAX: its
# requests are kept, not answered under another server's address.
d="$SCRATCH/serve-two-servers"
mkdir -p "$d/srv/zordax" "$d/srv/QTH" "$d/sdir" "$d/data" "$d/mail"
write_setup "$d/srv/zordax" ZORDAX 0
write_setup "$d/srv/QTH" QTH 0
write_setup "$d/srv" ZORDAX 0
printf '%s' "$OTHER" >"$d/mail/mail.in"
for p in zordax qth info; do ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/$p"; done
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_DIR="$d/srv"
bbs_request 2 QTH >"$d/data/l_serv02.in"
PROG=qth serve "$d" 02 TALVORIN_DIR="$d/srv"
bbs_request 3 INFO >"$d/data/l_serv03.in"
PROG=info serve "$d" 03 TALVORIN_DIR="$d/srv"
check "two servers: ZORDAX answers as ZORDAX" grep -q $'^SP N0RA < ZORDAX\r$' "$d/mail/mail.in"
check "two servers: QTH answers as QTH" grep -q $'^SP N0RA < QTH\r$' "$d/mail/mail.in"
check "two servers: QTH's activity log in its own directory" grep -q 'REQ-2' "$d/srv/QTH/TALVO.LOG"
check "two servers: no reply for INFO" test "$(grep -c '^SP N0RA' "$d/mail/mail.in")" = 2
server_request 3 INFO >"$d/want.in"
same_bytes "two servers: INFO's request kept" "$d/want.in" "$d/srv/INFO.IN.kept"
expect_notice "$d" "two servers" '^INFO: 1 request\(s\) kept in INFO\.IN\.kept$'

# The server directory will not take the request (read-only): it is kept
# beside the BBS's file and reported, the BBS is told it is done, and the
# documented command answers it once the directory is writable again. With
# nowhere to keep it, the BBS is asked to keep it (exit status 10).
if unshare -m true 2>/dev/null; then
  d="$SCRATCH/serve-read-only"
  new_station "$d"
  bbs_request 1 >"$d/data/l_serv01.in"
  status=0
  unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && "$@"' _ \
    "$d/sdir" bash -c "$(declare -f serve); serve \"\$@\"" _ "$d" 01 || status=$?
  check "read-only server directory: exit status 0" test "$status" = 0
  server_request 1 >"$d/want.in"
  same_bytes "read-only server directory: request kept beside the BBS's file" \
    "$d/want.in" "$d/data/ZORDAX.IN.kept"
  expect_notice "$d" "read-only server directory" '^ZORDAX: request\(s\) kept in ZORDAX\.IN\.kept$'
  check "read-only server directory: the notice names the file" grep -qF "$d/data/ZORDAX.IN.kept" "$d/mail/mail.in"
  (cd "$d/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" \
    "$GLUE_DIR/talvorin-serve" -n ZORDAX "$d/data/ZORDAX.IN.kept") >/dev/null 2>&1
  rm -f "$d"/mail/.talvorin-ZORDAX.notice-*
  expect_answered "$d" "read-only server directory" 1

  # Requests kept in ZORDAX.IN.failed are reported once an hour, also when the server directory
  # has become read-only since the notice was stamped there.
  d="$SCRATCH/serve-failed-read-only"
  new_station "$d"
  server_request 1 >"$d/sdir/ZORDAX.IN.failed"
  finish_run "$d"
  unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && "$@"' _ \
    "$d/sdir" bash -c "$(declare -f finish_run); finish_run \"\$@\"" _ "$d"
  check "failed requests, read-only server directory: reported once within the hour" \
    test "$(notice_titles "$d/mail/mail.in" | grep -c 'kept in ZORDAX\.IN\.failed')" = 1

  d="$SCRATCH/serve-nowhere"
  new_station "$d"
  bbs_request 1 >"$d/data/l_serv01.in"
  status=0
  unshare -m bash -c 'for m in "$1" "$2"; do mount --bind "$m" "$m" && mount -o remount,bind,ro "$m"; done;
      shift 2; "$@"' _ "$d/sdir" "$d/data" \
    bash -c "$(declare -f serve); serve \"\$@\"" _ "$d" 01 || status=$?
  check "request kept nowhere: exit status 10 (the BBS keeps it)" test "$status" = 10
  check "request kept nowhere: the BBS's file left as it was" test -s "$d/data/l_serv01.in"
else
  printf 'SKIP: read-only server directory (no mount namespace here)\n'
fi

# A server address of the form NAME@BBS, which makes the fbb BBS drop the
# routes of replies: the sysop is warned once, and the replies still go out.
d="$SCRATCH/serve-route-form"
new_station "$d"
write_setup "$d/sdir" ZORDAX@N0BBS 0
for n in 1 2; do
  bbs_request "$n" >"$d/data/l_serv0$n.in"
  serve "$d" "0$n"
done
expect_notice "$d" "route form" '^ZORDAX: server address ZORDAX@N0BBS loses routes$'
check "route form: logged" grep -q 'drops the route' "$d/glue.log"
check "route form: both answered" test "$(grep -c $'^SP N0RA < ZORDAX@N0BBS\r$' "$d/mail/mail.in")" = 2

# A message ends at its /EX line, never at its subject, as talvorin reads it: a request whose
# subject is /EX and whose body holds a header form for another server is answered, not kept.
d="$SCRATCH/serve-subject-ex"
new_station "$d"
printf 'SP ZORDAX < N0RA\n/EX\nSP QTH < N0VIC\nbody\r\n/EX\n' >"$d/data/l_serv01.in"
serve "$d" 01
check "subject /EX: exit status 0" test $? -eq 0
check "subject /EX: nothing kept" test ! -e "$d/sdir/ZORDAX.IN.kept"
check "subject /EX: answered once" test "$(grep -c $'^SP N0RA < ZORDAX\r$' "$d/mail/mail.in")" = 1

# ZORDAX.IN.kept fed back with the command of the notice: requests still addressed to another
# server stay in it, without a false alarm; those the server now answers (the issue's
# misread request, or all of them once line 2 of the setup file names their server) are
# answered once and leave it.
d="$SCRATCH/serve-feed-back-kept"
new_station "$d"
bbs_request 1 QTH >"$d/data/l_serv01.in"
serve "$d" 01
server_request 1 QTH >"$d/want.in"
same_bytes "feed back kept: the request to QTH kept" "$d/want.in" "$d/sdir/ZORDAX.IN.kept"
notices_before=$(notice_titles "$d/mail/mail.in" | wc -l)
feed_back() {
  (cd "$d/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_SYSOP=N0SYS \
    TALVORIN_GLUE_LOG="$d/glue.log" "$GLUE_DIR/talvorin-serve" -n ZORDAX "$d/sdir/ZORDAX.IN.kept") >/dev/null 2>&1
}
feed_back
check "feed back kept, still misaddressed: exit status 0" test $? -eq 0
same_bytes "feed back kept, still misaddressed: it stays" "$d/want.in" "$d/sdir/ZORDAX.IN.kept"
check "feed back kept, still misaddressed: no new notice" \
  test "$(notice_titles "$d/mail/mail.in" | wc -l)" = "$notices_before"
check "feed back kept: no 'same file' failure" bash -c '! grep -q "same file" "$1"' _ "$d/glue.log"
printf 'SP ZORDAX < N0RA \n/EX\nSP QTH < N0VIC\nbody\r\n/EX\n' >>"$d/sdir/ZORDAX.IN.kept"
feed_back
check "feed back kept: the misread request answered" \
  test "$(grep -c $'^SP N0RA < ZORDAX\r$' "$d/mail/mail.in")" = 1
same_bytes "feed back kept: the other one stays" "$d/want.in" "$d/sdir/ZORDAX.IN.kept"
write_setup "$d/sdir" QTH 0
feed_back
check "feed back kept, mended: exit status 0" test $? -eq 0
check "feed back kept, mended: answered as QTH once" \
  test "$(grep -c $'^SP N0RA < QTH\r$' "$d/mail/mail.in")" = 1
check "feed back kept, mended: nothing kept any more" test ! -e "$d/sdir/ZORDAX.IN.kept"
check "feed back kept: never 'kept nowhere'" bash -c '! grep -q "kept nowhere" "$1"' _ "$d/glue.log"

# The route-form notice is sent once: not again at the next runs, after a cut setup file and its
# restoration, nor (with a mount namespace) while the server directory is read-only and the
# stamp cannot be written there.
d="$SCRATCH/serve-route-form-once"
new_station "$d"
write_setup "$d/sdir" ZORDAX@N0BBS 0
cp "$d/sdir/TALVORIN.CFG" "$d/setup.saved"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01
finish_run "$d"
printf 'N0BBS\r\nZORDAX@N0BBS\r\n' >"$d/sdir/TALVORIN.CFG"
finish_run "$d"
cp "$d/setup.saved" "$d/sdir/TALVORIN.CFG"
finish_run "$d"
if unshare -m true 2>/dev/null; then
  bbs_request 2 >"$d/data/l_serv02.in"
  unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && "$@"' _ \
    "$d/sdir" bash -c "$(declare -f serve); serve \"\$@\"" _ "$d" 02
  finish_run "$d"
fi
expect_notice "$d" "route form once" '^ZORDAX: server address ZORDAX@N0BBS loses routes$'

# The server name comes from the link's name, or from -n or TALVORIN_SERVER
# under the glue's own name; the import file from fbbgetconf when not set;
# temporary files of dead runs are removed.
d="$SCRATCH/serve-names"
new_station "$d"
write_setup "$d/sdir" ZORDAX 0
ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/qth"
ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/talvorin-serve"
mkdir -p "$d/bin"
printf '#!/bin/sh\n[ "$1" = import ] && echo "%s"\n' "$d/mail/mail.in" >"$d/bin/fbbgetconf"
chmod +x "$d/bin/fbbgetconf"
: >"$d/sdir/.ZORDAX.journal.tmp.2147483646"
bbs_request 1 >"$d/data/l_serv01.in"
{ (cd "$d/sdir" && TALVORIN_GLUE_CRASH_AT=after-request-removed ./qth "$d/data/l_serv01.in") >/dev/null 2>&1; } 2>/dev/null
server_request 1 >"$d/want.in"
same_bytes "serve as qth: QTH.IN in the form talvorin reads" "$d/want.in" "$d/sdir/QTH.IN"
bbs_request 2 >"$d/data/l_serv02.in"
{ (cd "$d/sdir" && TALVORIN_SERVER=info TALVORIN_GLUE_CRASH_AT=after-request-removed \
  ./talvorin-serve "$d/data/l_serv02.in") >/dev/null 2>&1; } 2>/dev/null
server_request 2 >"$d/want.in"
same_bytes "serve as talvorin-serve: TALVORIN_SERVER names it" "$d/want.in" "$d/sdir/INFO.IN"
bbs_request 3 >"$d/data/l_serv03.in"
{ (cd "$d/sdir" && TALVORIN_SERVER=info TALVORIN_GLUE_CRASH_AT=after-request-removed \
  ./talvorin-serve -n zordax "$d/data/l_serv03.in") >/dev/null 2>&1; } 2>/dev/null
check "serve -n names it" test -e "$d/sdir/ZORDAX.IN"
rm "$d/sdir/ZORDAX.IN" "$d/sdir/QTH.IN"
mv "$d/sdir/INFO.IN" "$d/sdir/ZORDAX.IN"
(cd "$d/sdir" && PATH="$d/bin:$PATH" TALVORIN="$TALVORIN_BIN" ./zordax >/dev/null 2>&1)
rm -f "$d/sdir/qth" "$d/sdir/talvorin-serve"
expect_answered "$d" "serve names and fbbgetconf" 2

# The settings file: what the environment leaves unset; every run finds it.
d="$SCRATCH/serve-settings"
mkdir -p "$d/srv/zordax" "$d/sdir" "$d/data" "$d/mail"
write_setup "$d/srv/zordax" ZORDAX 0
printf '%s' "$OTHER" >"$d/mail/mail.in"
ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/zordax"
cat >"$d/glue.conf" <<EOF
# the station's settings
TALVORIN_DIR = $d/srv
TALVORIN="$TALVORIN_BIN"
TALVORIN_IMPORT='$d/mail/mail.in'
TALVORIN_GLUE_LOG=$d/glue.log
TALVORIN_SERVER=ignored-when-set-in-the-environment
NOT_A_SETTING=1
EOF
bbs_request 1 >"$d/data/l_serv01.in"
(cd "$d/sdir" && env -i PATH=/usr/bin:/bin TALVORIN_GLUE_CONF="$d/glue.conf" TALVORIN_SERVER=zordax \
  ./zordax "$d/data/l_serv01.in") >/dev/null 2>&1
check "settings file: answered from TALVORIN_DIR's server directory" test -s "$d/srv/zordax/TALVO.LOG"
check "settings file: reply delivered" grep -q $'^SP N0RA < ZORDAX\r$' "$d/mail/mail.in"
check "settings file: a line that is no setting is logged" grep -q 'not a setting of the glue: NOT_A_SETTING=1' "$d/glue.log"

# --- Kills at random moments, of the glue and talvorin together, on two
# servers that share the import file, while the BBS takes the import file in
# now and then. Every request the glue took is answered exactly once; one
# whose glue was killed before it deleted the BBS's file (the BBS then
# reports a server error) is answered once or, not taken yet, not at all.
# All come from one user, so the daily bound is raised above them: the
# replies go through its cut all the same.
d="$SCRATCH/random-kills"
mkdir -p "$d/srv/zordax" "$d/srv/qth" "$d/sdir" "$d/data" "$d/mail"
write_setup "$d/srv/zordax" ZORDAX 0
write_setup "$d/srv/qth" QTH 0
for p in zordax qth; do ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/$p"; done
: >"$d/imported"
RANDOM=15
runs=40
for i in $(seq 1 $runs); do
  p=zordax && [ $((i % 2)) = 0 ] && p=qth
  bbs_request "$i" "${p^^}" >"$d/data/l_serv$i.in"
  (cd "$d/sdir" && exec setsid env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" \
    TALVORIN_DIR="$d/srv" TALVORIN_LOCK_WAIT=2 TALVORIN_GLUE_WAIT=5 TALVORIN_BOUND_REQUESTS=100 \
    ./$p "$d/data/l_serv$i.in" \
    >/dev/null 2>&1) &
  pid=$!
  if [ $((RANDOM % 3)) != 0 ]; then
    sleep "0.$(printf %03d $((RANDOM % 250)))"
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  if [ $((RANDOM % 4)) = 0 ] && (set -C && : >"$d/mail/mail.lck") 2>/dev/null; then
    [ -e "$d/mail/mail.in" ] && cat "$d/mail/mail.in" >>"$d/imported" && rm "$d/mail/mail.in"
    rm "$d/mail/mail.lck"
  fi
done
for p in zordax qth; do
  (cd "$d/sdir" && TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_DIR="$d/srv" \
    TALVORIN_BOUND_REQUESTS=100 ./$p >/dev/null 2>&1)
done
cat "$d/mail/mail.in" >>"$d/imported" 2>/dev/null && rm "$d/mail/mail.in"
taken=0
for i in $(seq 1 $runs); do
  got=$(grep -c "^Not recognized > REQ-$i"$'\r$' "$d/imported")
  if [ -e "$d/data/l_serv$i.in" ]; then
    check "random kills: request $i left in the BBS's file answered at most once" test "$got" -le 1
  else
    taken=$((taken + 1))
    check "random kills: request $i answered exactly once (got $got)" test "$got" = 1
  fi
done
check "random kills: most requests taken ($taken of $runs)" test "$taken" -gt $((runs / 2))
check "random kills: nothing left ($(in_dir "$d/srv/zordax")| $(in_dir "$d/srv/qth")| $(in_dir "$d/mail"))" \
  test "$(in_dir "$d/srv/zordax")$(in_dir "$d/srv/qth")$(in_dir "$d/mail")" = \
  "TALVO.LOG TALVORIN.CFG TALVO.LOG TALVORIN.CFG "

# The import file inside the server directory: the glue's lock of the directory is the import
# file's too, and the hook delivers at once.
d="$SCRATCH/serve-import-here"
new_station "$d"
mv "$d/mail/mail.in" "$d/sdir/mail.in"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_IMPORT="$d/sdir/mail.in"
server_request 1 >"$d/expected.in"
reference_replies "$TALVORIN_BIN" "$d/sdir" "$d/expected.in" "$d/expected.out"
{ printf '%s' "$OTHER"; cat "$d/expected.out"; } >"$d/expected.import"
same_bytes "import file in the server directory: the hook delivers" "$d/expected.import" "$d/sdir/mail.in"
check "import file in the server directory: nothing left ($(in_dir "$d/sdir"))" \
  test "$(in_dir "$d/sdir")" = "TALVO.LOG TALVORIN.CFG mail.in zordax "

# --- Hold files handed to the BBS: once, even when killed.
# Case: the step killed, and whether the import file was there before ("none": the delivery
# creates it, and its journal names no import file).
for step in none after-stage after-journal after-append after-stage-removed \
  after-journal-removed none:none after-append:none after-stage-removed:none; do
  d="$SCRATCH/deliver-${step/:/-import-}"
  new_station "$d"
  case $step in *:none) rm "$d/mail/mail.in" ;; esac
  step=${step%:none}
  printf 'SP N0RA < ZORDAX\r\nHeld\r\nheld reply\r\n/EX\r\n' >"$d/sdir/800.OUT"
  cp "$d/sdir/800.OUT" "$d/held"
  { (TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_GLUE_CRASH_AT=$step \
    "$GLUE_DIR/talvorin-deliver" "$d/sdir/800.OUT") >/dev/null 2>&1; } 2>/dev/null
  # Once the stage is removed, the hold file is delivered: a run again finds nothing to do.
  case $step in
  none | after-stage-removed | after-journal-removed) ;;
  *)
    (TALVORIN_IMPORT="$d/mail/mail.in" "$GLUE_DIR/talvorin-deliver" "$d/sdir/800.OUT") >/dev/null 2>&1
    check "deliver $step: run again, it finishes (exit status 0)" test $? = 0
    ;;
  esac
  [ "$step" = none ] || finish_run "$d"
  { [ "$d" != "${d%-import-none}" ] || printf '%s' "$OTHER"; cat "$d/held"; } >"$d/want"
  same_bytes "$d: hold file in the import file once" "$d/want" "$d/mail/mail.in"
  check "$d: nothing left ($(in_dir "$d/sdir")| $(in_dir "$d/mail"))" \
    test "$(in_dir "$d/sdir")$(in_dir "$d/mail")" = "TALVORIN.CFG zordax mail.in "
done
d="$SCRATCH/deliver-unfinished"
new_station "$d"
printf 'x\r\n' >"$d/sdir/800.OUT"
printf 'SP ZORDAX < N0RA\r\nW\r\n/EX\r\n' >"$d/sdir/ZORDAX.IN"
: >"$d/sdir/ZORDAX.IN.progress"
check "deliver: refused while a talvorin run is unfinished" \
  bash -c '! TALVORIN_IMPORT="$1/mail/mail.in" "$2" "$1/sdir/800.OUT" 2>/dev/null' _ "$d" "$GLUE_DIR/talvorin-deliver"
check "deliver: hold file kept" test -e "$d/sdir/800.OUT"
# A progress file without its request file: talvorin was killed between deleting the two, every
# reply whole. It blocks nothing: removed, and the hold file goes.
rm "$d/sdir/ZORDAX.IN"
check "deliver: a progress file whose request file is gone holds nothing back" \
  bash -c 'TALVORIN_IMPORT="$1/mail/mail.in" "$2" "$1/sdir/800.OUT" 2>/dev/null' _ "$d" "$GLUE_DIR/talvorin-deliver"
check "deliver: that progress file removed" test ! -e "$d/sdir/ZORDAX.IN.progress"
{ printf '%s' "$OTHER"; printf 'x\r\n'; } >"$d/want"
same_bytes "deliver: the hold file delivered" "$d/want" "$d/mail/mail.in"

# --- Batch: export file in, replies out as a new import file; killed at each step.
# Forwarded form, CR LF throughout, with a BID after the call ("nobid": a header without one).
export_request() {
  local bid=" \$$1_N0BBS"
  [ "${3:-}" = nobid ] && bid=
  printf 'SP %s @ N0BBS < N0RA%s\r\nREQ-%s\r\nR:261222/2223Z %s@N0BBS.#TEST.USA.NOAM\r\n\r\nRequest %s\r\n/EX\r\n' "${2:-ZORDAX}" "$bid" "$1" "$1" "$1"
}
batch() {
  local dir=$1
  shift
  (env TALVORIN="$TALVORIN_BIN" TALVORIN_LOCK_WAIT=1 TALVORIN_SYSOP=N0SYS "$@" "$GLUE_DIR/talvorin-batch" \
    -d "$dir/sdir" -e "$dir/fwd/ZORDAX.FWD" -i "$dir/mail/mail.in") >/dev/null 2>&1
} 2>/dev/null
new_batch_station() {
  mkdir -p "$1/sdir" "$1/fwd" "$1/mail"
  write_setup "$1/sdir" ZORDAX 0
}
# The BBS's import: it reads the import file and deletes it, dropping a message whose BID it
# has seen. What it took stands in DIR/received, with the count of copies dropped in
# DIR/dropped.
bbs_imports() {
  [ -e "$1/mail/mail.in" ] || return 0
  perl -e 'binmode STDOUT; my ($seen, $dropped) = @ARGV; my %seen;
    if (open my $f, "<", $seen) { chomp(my @b = <$f>); @seen{@b} = () }
    local $/; my $x = <STDIN>; my $n = 0;
    $x =~ s{^(SP [^\r\n]* \$(\S+)\r?\n(?:(?!/EX\r?\n)[^\n]*\n)*/EX\r?\n)}{
      if (exists $seen{$2}) { $n++; "" } else { $seen{$2} = (); $1 } }mge;
    print $x;
    open my $s, ">", $seen; print $s "$_\n" for sort keys %seen;
    open my $d, ">>", $dropped; print $d "$n\n";' "$1/bids" "$1/dropped" <"$1/mail/mail.in" >>"$1/received"
  rm -f "$1/mail/mail.in"
}
# The replies as talvorin wrote them: the BIDs the glue added taken off again.
without_bids() {
  perl -pe 's/^(SP [^\r\n]*) \$[0-9A-Z]{12}(\r?)$/$1$2/' "$1"
}
expect_batch_answered() {
  local dir=$1 label=$2 n
  shift 2
  for n in "$@"; do export_request "$n"; done >"$dir/expected.in"
  reference_replies "$TALVORIN_BIN" "$dir/sdir" "$dir/expected.in" "$dir/expected.out"
  without_bids "$dir/received" >"$dir/received.plain"
  same_bytes "$label: replies taken in by the BBS" "$dir/expected.out" "$dir/received.plain"
  check "$label: every reply with a BID of its own" \
    test "$(grep -c '^SP .* \$[0-9A-Z]\{12\}'$'\r''$' "$dir/received")" = "$(grep -c '^SP ' "$dir/expected.out")" -a \
    "$(grep -c '^SP ' "$dir/expected.out")" = "$(grep -o ' \$[0-9A-Z]\{12\}'$'\r''$' "$dir/received" | sort -u | wc -l)"
  check "$label: no copy delivered" test "$(awk '{ n += $1 } END { print n + 0 }' "$dir/dropped" 2>/dev/null || echo 0)" = 0
  check "$label: server directory clean ($(in_dir "$dir/sdir"))" \
    test "$(in_dir "$dir/sdir")" = "TALVO.LOG TALVORIN.CFG "
  check "$label: export and import directories clean" \
    test "$(cd "$dir" && echo fwd/* mail/*)" = "fwd/* mail/*"
}

batch_steps=(after-export-taken after-export-copied after-merge after-talvorin after-stage
  after-bids before-journal after-journal after-rename after-stage-removed)
for step in "${batch_steps[@]}"; do
  d="$SCRATCH/batch-$step"
  new_batch_station "$d"
  { export_request 1; export_request 2; } >"$d/fwd/ZORDAX.FWD"
  batch "$d" TALVORIN_GLUE_CRASH_AT="$step"
  check "batch $step: the run was killed there" test $? -eq 137
  # The BBS imports what is there, and adds the next message to its export file, or starts a
  # new one.
  bbs_imports "$d"
  export_request 3 >>"$d/fwd/ZORDAX.FWD"
  batch "$d"
  check "batch $step: exit status 0" test $? -eq 0
  bbs_imports "$d"
  batch "$d"
  bbs_imports "$d"
  expect_batch_answered "$d" "batch $step" 1 2 3
done

# Killed twice: before the rename of the new import file, then again in the next run's
# settling of it (after it removed the record of the delivery, and after it removed the
# temporary file); a third run delivers the replies once.
for second in after-settle-journal after-settle-temporary; do
  d="$SCRATCH/batch-twice-$second"
  new_batch_station "$d"
  { export_request 1; export_request 2; } >"$d/fwd/ZORDAX.FWD"
  printf '%s\n' after-journal "$second" none >"$d/plan"
  batch "$d" TALVORIN_GLUE_CRASH_PLAN="$d/plan"
  batch "$d" TALVORIN_GLUE_CRASH_PLAN="$d/plan"
  check "batch killed twice ($second): the second run was killed there" test $? -eq 137
  batch "$d" TALVORIN_GLUE_CRASH_PLAN="$d/plan"
  bbs_imports "$d"
  expect_batch_answered "$d" "batch killed twice ($second)" 1 2
done

# The same for a batch run whose talvorin is killed in the middle of a reply.
d="$SCRATCH/batch-talvorin-killed"
new_batch_station "$d"
dying=$(make_dying_talvorin "$TALVORIN_BIN" "$d" 2 1)
{ export_request 1; export_request 2; } >"$d/fwd/ZORDAX.FWD"
batch "$d" TALVORIN="$dying"
bbs_imports "$d"
expect_batch_answered "$d" "batch talvorin-killed" 1 2

# No setup file: the requests wait in ZORDAX.IN, new exports are added to its
# end, and all are answered in order once the setup is there.
d="$SCRATCH/batch-no-setup"
new_batch_station "$d"
rm "$d/sdir/TALVORIN.CFG"
export_request 1 >"$d/fwd/ZORDAX.FWD"
batch "$d"
check "batch no setup: request kept" test -e "$d/sdir/ZORDAX.IN"
export_request 2 >"$d/fwd/ZORDAX.FWD"
batch "$d"
write_setup "$d/sdir" ZORDAX 0
bbs_imports "$d"
batch "$d"
bbs_imports "$d"
without_notices "$d/received" "$d/replies.in" && cp "$d/replies.in" "$d/received"
rm -f "$d"/sdir/.ZORDAX.notice-*
expect_batch_answered "$d" "batch no setup" 1 2

# An import file that the BBS has not taken in yet is never written to (the BBS may be
# reading it, or be about to delete it by name): the replies wait until it is gone.
d="$SCRATCH/batch-import-waiting"
new_batch_station "$d"
printf '%s' "$OTHER" >"$d/mail/mail.in"
inode=$(stat -c %i "$d/mail/mail.in")
export_request 1 >"$d/fwd/ZORDAX.FWD"
batch "$d"
check "batch: an import file not taken in is left as it is" \
  test "$(stat -c %i "$d/mail/mail.in")" = "$inode" -a "$(od -c "$d/mail/mail.in")" = "$(printf '%s' "$OTHER" | od -c)"
check "batch: the replies wait for it" test -e "$d/sdir/.ZORDAX.stage"
rm "$d/mail/mail.in"
batch "$d"
bbs_imports "$d"
expect_batch_answered "$d" "batch after the BBS took its import file" 1
check "batch: nothing to do is no error" batch "$d"

# The BBS appends to its export file in several writes without a lock: the file is taken only
# once the BBS has closed it. A writer that keeps it open past the run's wait leaves it for the
# next run; nothing is answered from half a message.
d="$SCRATCH/batch-export-open"
new_batch_station "$d"
export_request 1 >"$d/fwd/ZORDAX.FWD"
part=$(export_request 2; echo .)
part=${part%.}
(
  exec 9>>"$d/fwd/ZORDAX.FWD"
  printf '%s' "${part:0:30}" >&9
  sleep 3
  printf '%s' "${part:30}" >&9
) &
writer=$!
sleep 0.5
batch "$d"
check "batch: an export file still being written is not taken" test ! -e "$d/sdir/TALVO.LOG"
wait "$writer"
batch "$d"
bbs_imports "$d"
expect_batch_answered "$d" "batch export written in two parts" 1 2
d="$SCRATCH/batch-export-closing"
new_batch_station "$d"
( exec 9>>"$d/fwd/ZORDAX.FWD"; printf '%s' "${part:0:30}" >&9; sleep 1; printf '%s' "${part:30}" >&9 ) &
writer=$!
sleep 0.3
batch "$d" TALVORIN_LOCK_WAIT=10
wait "$writer"
bbs_imports "$d"
expect_batch_answered "$d" "batch: the run waits for the BBS to close its export file" 2

# A header without a BID (a partner that sends none) is answered as any other.
d="$SCRATCH/batch-no-bid"
new_batch_station "$d"
export_request 1 ZORDAX nobid >"$d/fwd/ZORDAX.FWD"
batch "$d"
bbs_imports "$d"
expect_batch_answered "$d" "batch header without a BID" 1

# Every server under one directory in one run (-a), each with its own export
# file named after it; the second server's replies go in once the BBS took the first's.
d="$SCRATCH/batch-all"
mkdir -p "$d/srv/zordax" "$d/srv/qth" "$d/fwd" "$d/mail"
write_setup "$d/srv/zordax" ZORDAX 0
write_setup "$d/srv/qth" QTH 0
export_request 1 >"$d/fwd/ZORDAX.FWD"
export_request 2 QTH >"$d/fwd/QTH.FWD"
for _ in 1 2; do
  (TALVORIN="$TALVORIN_BIN" TALVORIN_LOCK_WAIT=0 "$GLUE_DIR/talvorin-batch" -a -d "$d/srv" \
    -e "$d/fwd/%N.FWD" -i "$d/mail/mail.in") >/dev/null 2>&1
  bbs_imports "$d"
done
check "batch -a: ZORDAX answered as ZORDAX" grep -q $'^SP N0RA@N0BBS.#TEST.USA.NOAM < ZORDAX \\$[0-9A-Z]*\r$' "$d/received"
check "batch -a: QTH answered as QTH" grep -q $'^SP N0RA@N0BBS.#TEST.USA.NOAM < QTH \\$[0-9A-Z]*\r$' "$d/received"
check "batch -a: both export files taken" test "$(cd "$d/fwd" && echo *)" = "*"

# Only private messages to the server are requests. An export file that holds
# a WP update, a bulletin to the server's name, an acknowledgement, traffic, a
# message from the server to itself and one user's request: the user alone is
# answered; the glue's log names each message it passed over; the server logs
# the message from itself as server mail; the BBS keeps the rest as its own.
d="$SCRATCH/batch-only-requests"
new_batch_station "$d"
{
  printf 'SB WP @ ZORDAX < N0BBS $WP1_N0BBS\r\nWP Update\r\nR:261222/2223Z @:N0BBS.#TEST.USA.NOAM\r\n\r\nOn N0RA @ N0BBS\r\n/EX\r\n'
  printf 'SB ZORDAX @ WW < N2XYZ $B1_N2XYZ\r\nW\r\nR:261222/2223Z @:N2XYZ.#TEST.USA.NOAM\r\n\r\nA bulletin.\r\n/EX\r\n'
  printf 'SA ZORDAX @ N0BBS < N0RA $A1_N0BBS\r\nACK:W\r\n\r\nAcknowledged.\r\n/EX\r\n'
  printf 'ST 12345 @ NTSXX < N0RB $T1_N0BBS\r\nQTC 1\r\n\r\nTraffic.\r\n/EX\r\n'
  printf 'SP ZORDAX < ZORDAX $S1_N0BBS\r\nW\r\n\r\nFrom the server itself.\r\n/EX\r\n'
  export_request 1
} >"$d/fwd/ZORDAX.FWD"
batch "$d" TALVORIN_GLUE_LOG="$d/glue.log"
bbs_imports "$d"
expect_batch_answered "$d" "batch only requests" 1
for header in 'SB WP @ ZORDAX < N0BBS' 'SB ZORDAX @ WW < N2XYZ' 'SA ZORDAX @ N0BBS < N0RA' 'ST 12345 @ NTSXX < N0RB'; do
  check "batch only requests: the glue's log names $header" \
    grep -qF "ZORDAX: not handed to talvorin (not a private message to ZORDAX): $header" "$d/glue.log"
done
check "batch only requests: the server logs its own message as server mail" \
  grep -q '  ZORDAX W \*\* Not answered: server mail \*\*' "$d/sdir/TALVO.LOG"

# The daily bound: an information request of about 33 bytes that brings about
# 13,600 bytes, sent 100 times in one export file under one forged address.
# One reply leaves (a second would pass the 20,000 bytes a day); the other 99
# are kept in ZORDAX.OUT.bounded, and the sysop is told once, with the address
# and the counts. 100 more the same day: all kept, no second notice. Fed back
# with talvorin-deliver, the kept replies go to the BBS whole.
d="$SCRATCH/batch-bound"
new_batch_station "$d"
write_setup "$d/sdir" ZORDAX 1300
printf 'Subject: 1 One\r\n' >"$d/sdir/ZORDAX.DAT"
for i in $(seq 1 200); do printf 'Line %03d of the information text, as long as the sysop wrote it.\r\n' "$i"; done >"$d/sdir/ZORDAX.REP"
forged() { for i in $(seq "$1" "$2"); do printf 'SP ZORDAX < N0VIC $%s\r\nI\r\n/EX\r\n' "$i"; done; }
forged 1 100 >"$d/fwd/ZORDAX.FWD"
bound_batch() { batch "$d" TALVORIN_GLUE_LOG="$d/glue.log" TALVORIN_IMPORT_LOCK=none "$@"; }
# A run, the BBS's import, and the next run, which delivers what waited for the import (the
# notice to the sysop went into the import file first), then the BBS's import again.
bound_day() { bound_batch; bbs_imports "$d"; bound_batch; bbs_imports "$d"; }
sent() { grep -c '^Accepted > Information'$'\r$' "$d/received"; }
notices() { grep -c '^SP N0SYS < ZORDAX'$'\r$' "$d/received"; }
bound_day
first=$(sent)
kept=$(grep -c '^Accepted > Information'$'\r$' "$d/sdir/ZORDAX.OUT.bounded")
reply_size=$(($(wc -c <"$d/sdir/ZORDAX.OUT.bounded") / 99))
check "bound: one reply of $reply_size bytes left, for a request of $(forged 1 1 | wc -c)" test "$first" = 1
check "bound: the other 99 kept ($kept)" test "$kept" = 99
check "bound: the sysop told once" test "$(notices)" = 1
check "bound: the notice names the address and the counts" \
  grep -qF "N0VIC: 99 request(s), $((reply_size * 99)) bytes kept; 1 request(s), $reply_size bytes sent" "$d/received"
check "bound: the notice names the command that sends them" \
  grep -qF "talvorin-deliver $d/sdir/ZORDAX.OUT.bounded" "$d/received"
check "bound: the glue's log tells it" grep -q 'ZORDAX: replies beyond the daily bound kept in ZORDAX.OUT.bounded' "$d/glue.log"
forged 101 200 >"$d/fwd/ZORDAX.FWD"
bound_day
check "bound: the next 100 of the day all kept" \
  test "$(grep -c '^Accepted > Information'$'\r$' "$d/sdir/ZORDAX.OUT.bounded")" = 199
check "bound: no second notice the same day" test "$(notices)" = 1
check "bound: still one reply sent" test "$(sent)" = 1
cp "$d/sdir/ZORDAX.OUT.bounded" "$d/bounded"
(env TALVORIN_IMPORT="$d/mail/mail.in" TALVORIN_IMPORT_LOCK=none "$GLUE_DIR/talvorin-deliver" \
  "$d/sdir/ZORDAX.OUT.bounded") >/dev/null 2>&1
check "bound: fed back, the kept replies reach the BBS whole" \
  bash -c 'tail -c "$(wc -c <"$1")" "$2" | cmp -s - "$1"' _ "$d/bounded" "$d/mail/mail.in"
check "bound: fed back, nothing kept" test ! -e "$d/sdir/ZORDAX.OUT.bounded"

# An end-of-file mark (1Ah) in a message the BBS hands over, which would end
# ZORDAX.IN for talvorin there: the messages taken in after it are answered
# too, each once, and the glue log tells of the mark. Case: where the mark
# stands in the first request file.
for where in body file-end two-marks; do
  d="$SCRATCH/serve-end-mark-$where"
  new_station "$d"
  case $where in
  body) printf 'SP ZORDAX < N0RA\nREQ-1\nRequest 1 \032from N0RA.\r\n\n/EX\n' ;;
  file-end) bbs_request 1; printf '\032' ;;
  two-marks) printf 'SP ZORDAX < N0RA\nREQ-1\n\032\r\n\n/EX\n\032\032' ;;
  esac >"$d/data/l_serv01.in"
  bbs_request 2 >"$d/data/l_serv02.in"
  (cd "$d/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" \
    TALVORIN_SYSOP=N0SYS TALVORIN_GLUE_LOG="$d/glue.log" "$GLUE_DIR/talvorin-serve" -n ZORDAX \
    "$d/data/l_serv01.in" "$d/data/l_serv02.in") >/dev/null 2>&1
  expect_answered "$d" "end-of-file mark in the $where" 1 2
  check "end-of-file mark in the $where: the glue log tells of it" \
    grep -q 'end-of-file mark(s) (1Ah)' "$d/glue.log"
done
# In the subject, where the mark would have cut it: the request after it is answered.
d="$SCRATCH/serve-end-mark-subject"
new_station "$d"
printf 'SP ZORDAX < N0RB\nW N0\032RA\n/EX\n' >"$d/data/l_serv01.in"
bbs_request 2 >"$d/data/l_serv02.in"
(cd "$d/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$d/mail/mail.in" \
  TALVORIN_SYSOP=N0SYS "$GLUE_DIR/talvorin-serve" -n ZORDAX \
  "$d/data/l_serv01.in" "$d/data/l_serv02.in") >/dev/null 2>&1
check "end-of-file mark in the subject: its sender answered" grep -q $'^SP N0RB < ZORDAX\r$' "$d/mail/mail.in"
check "end-of-file mark in the subject: the next request answered once" \
  test "$(grep -c '^Not recognized > REQ-2' "$d/mail/mail.in")" = 1

# A batch export file with an end-of-file mark in its first message: both are answered once.
d="$SCRATCH/batch-end-mark"
new_batch_station "$d"
{ export_request 1 | sed 's/^Request 1/Request \x1a1/'; export_request 2; } >"$d/fwd/ZORDAX.FWD"
batch "$d"
for n in 1 2; do
  check "batch end-of-file mark: request $n answered once" \
    test "$(grep -c "^Not recognized > REQ-$n"$'\r$' "$d/mail/mail.in")" = 1
done

# --- Usage.
for cmd in talvorin-serve talvorin-batch talvorin-deliver; do
  check "$cmd --help" bash -c '"$1" --help | grep -q "^Usage: $2"' _ "$GLUE_DIR/$cmd" "$cmd"
  check "$cmd -h" bash -c '"$1" -h | grep -q "^Usage: $2"' _ "$GLUE_DIR/$cmd" "$cmd"
  check "$cmd -x: a wrong option is an error" bash -c '! "$1" -x >/dev/null 2>&1' _ "$GLUE_DIR/$cmd"
done

finish glue_test
