#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: the glue as the package installs it, set up as the integration guide says.
#
# Usage: installed_test.sh BUILD-DIR
#
# Builds the Debian package from BUILD-DIR with cpack and installs it with
# apt-get into a private view of this machine: a mount namespace in which
# /usr, /etc and /var are overlays whose changes go to a scratch directory,
# so nothing on the machine itself changes. There the systemd units must pass
# `systemd-analyze verify`, the glue's manual pages must render without
# warnings and name every option, and the commands of the integration
# guide's fbb set-up run as written: an fbb configuration from Debian's
# sample and the guide's port.sys, the BBS's first start (Y to each question)
# and a start as usual, each stopped with the guide's commands (the view has
# a process namespace of its own), two servers with a directory each, the
# BBS's server runs, the
# checker in every server directory, a test user, the units' drop-in files, a
# kept request fed back, a stale lock removed by the documented cron command
# in cron's environment, a hold file handed over, the timer enabled. Then the
# sysop's guide's bulletin hold, report, rotation, upgrade and backup blocks
# and the README's try-out, taken from the documents and run as written, with
# no terminal (lines that need a running systemd left out). Last, the guide's
# uninstall commands run as written, and nothing the package or the set-up put
# in /etc, /usr, /var/lib, /var/cache or /lib/systemd may be left.
#
# Exit 0 pass, 1 fail, 77 skip (not root, no mount namespace or overlay).

set -u
. "$(dirname -- "$0")/common.sh"

BUILD=$(cd -- "${1:?usage: installed_test.sh BUILD-DIR}" && pwd)

skip() {
  printf 'SKIP: installed_test: %s\n' "$*"
  exit 77
}

[ "$(id -u)" = 0 ] || skip "needs root for the mount namespace"
for tool in cpack dpkg-deb unshare systemd-analyze man groff; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done
if ! command -v xfbbd >/dev/null 2>&1; then
  printf 'installed_test: installing Debian package fbb\n'
  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y fbb) >/dev/null 2>&1 ||
    skip "apt-get install fbb failed"
fi
make_scratch installed
unshare -m -p -f --mount-proc true 2>/dev/null || skip "no mount and process namespace here"

cpack --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1 || {
  cat "$SCRATCH/cpack.log"
  fail "cpack could not build the package"
  finish installed_test
}

# The rest runs in the private view, as root, in a script of its own.
cat >"$SCRATCH/inside.sh" <<'INSIDE'
set -u
. "$TESTS_DIR/common.sh"
SCRATCH=$1
trap 'printf "%s %s\n" "$checks" "$failures" >"$SCRATCH/counts"' EXIT
t=$SCRATCH/overlay
mkdir -p "$t" && mount -t tmpfs tmpfs "$t" || { fail "tmpfs"; exit 1; }
for d in usr etc var; do
  mkdir -p "$t/$d.up" "$t/$d.work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$t/$d.up,workdir=$t/$d.work" "/$d" ||
    { echo "SKIP-OVERLAY"; exit 0; }
done
unset TALVORIN_GLUE_CONF
ip link set lo up 2>/dev/null
# Root's home, where the guides' commands put a backup and a try-out directory, is the view's own.
mount -t tmpfs tmpfs /root || { fail "tmpfs on /root"; exit 1; }
export HOME=/root
guide=/usr/share/doc/talvorin/bbs-integration.md
sysop_guide=/usr/share/doc/talvorin/sysop-guide.md
# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local tries=$(($1 * 5))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}
# block DOC MARK: the first ```sh block after the line of DOC that begins with MARK, as written.
block() {
  awk -v mark="$2" 'index($0, mark) == 1 { on = 1; next }
    on && /^```sh$/ { code = 1; next } code && /^```$/ { exit } on && code' "$1"
}
# run_block LABEL DOC MARK: runs that block with sh -e, without a terminal, in / (or IN_DIR); its output
# goes to $SCRATCH/LABEL.log. Lines that begin with one of the words in SKIP_LINES are left out
# (systemctl needs a running systemd, which this view has not).
run_block() {
  local label=$1 script=$SCRATCH/$1.sh
  block "$2" "$3" >"$script"
  [ -n "${SKIP_LINES:-}" ] && sed -i -E "/^(${SKIP_LINES// /|}) /d" "$script"
  check "$label: the guide's block is there" test -s "$script"
  (cd "${IN_DIR:-/}" && sh -e "$script") </dev/null >"$SCRATCH/$label.log" 2>&1
  local status=$?
  check "$label: the guide's block runs: $(tail -3 "$SCRATCH/$label.log")" test "$status" = 0
}

# Every file, directory and link where a package or its set-up leaves things,
# with a link's target. Left out: the package manager's own records and
# caches, and the BBS's configuration and data, which the guide's fbb set-up
# makes and which belong to fbb.
snapshot() {
  find -H /etc /usr /var/lib /var/cache /lib/systemd \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/man \
    -o -path /var/cache/debconf -o -path /var/cache/ldconfig -o -path /etc/ld.so.cache \
    -o -path /etc/ax25 -o -path /var/lib/ax25 -o -path /var/lib/logrotate \) -prune -o \
    -printf '%y %p %l\n' | sort
}
snapshot >"$SCRATCH/before"

# --- Installed as the README says.
(cd "$SCRATCH/out" && DEBIAN_FRONTEND=noninteractive apt-get install -y ./talvorin_*.deb) \
  >"$SCRATCH/apt-install.log" 2>&1
check "apt-get installs the package: $(tail -3 "$SCRATCH/apt-install.log")" \
  test "$(dpkg-query -W -f='${Status}' talvorin)" = "install ok installed"

# --- The package's files.
for c in talvorin talvorin-serve talvorin-batch talvorin-deliver; do
  check "/usr/bin/$c installed" test -x "/usr/bin/$c"
done
units=(/usr/lib/systemd/system/talvorin-{serve,batch}.{service,timer})
for u in "${units[@]}"; do check "$u installed" test -f "$u"; done
out=$(systemd-analyze verify "${units[@]}" 2>&1)
check "systemd-analyze verify is clean: $out" test -z "$out"
check "the services run the installed commands" grep -q '^ExecStart=/usr/bin/talvorin-serve -a$' \
  /usr/lib/systemd/system/talvorin-serve.service
for u in serve batch; do
  check "talvorin-$u.service runs as root, as Debian's fbb runs its servers" \
    bash -c '! grep -q "^User=" "$1"' _ /usr/lib/systemd/system/talvorin-$u.service
  check "talvorin-$u.service runs sandboxed" grep -q '^ProtectSystem=strict$' \
    /usr/lib/systemd/system/talvorin-$u.service
done
for c in talvorin-serve talvorin-batch talvorin-deliver; do
  page=$(man -w "$c" 2>/dev/null)
  check "man $c finds the page" test -n "$page"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ= man --warnings "$c" 2>&1 >/dev/null)
  check "man $c renders without warnings: $warnings" test -z "$warnings"
  rendered=$(LC_ALL=C MANWIDTH=80 man "$c" 2>/dev/null | col -b)
  for opt in $("/usr/bin/$c" --help | grep -oE '^  -[a-z]' | tr -d ' '); do
    grep -q -- "^ *$opt\b" <<<"$rendered" || fail "man $c does not explain $opt"
  done
  check "talvorin(1) names $c(8)" bash -c 'man talvorin 2>/dev/null | col -b | grep -q "$1(8)"' _ "$c"
done

# --- The integration guide's fbb set-up, as written (as root).
run_block fbb-setup "$guide" 'As root:'
sed -i -e 's/^sysop *=.*/sysop = N0SYS/' -e 's/^server *=.*/server = ZORDAX zordax Talvorin request server\nserver = QTH qth Talvorin QTH server/' \
  /etc/ax25/fbb/fbb.conf
# The servers: the guide's block, taken from the installed guide and run as written.
awk '/^\*\*The servers\.\*\*/ { on = 1; next }
  on && /^```sh$/ { code = 1; next } code && /^```$/ { exit } on && code' \
  /usr/share/doc/talvorin/bbs-integration.md >"$SCRATCH/servers.sh"
check "the guide's server block links the glue" grep -q 'ln -s /usr/bin/talvorin-serve zordax' "$SCRATCH/servers.sh"
(cd / && sh -e "$SCRATCH/servers.sh") >"$SCRATCH/servers.log" 2>&1
status=$?  # taken before the label's command substitution, which would set $? to its own
check "the guide's server block runs: $(tail -3 "$SCRATCH/servers.log")" test "$status" = 0
sdir=$(fbbgetconf sdir)
check "the server link in fbb's server directory" test -L "$sdir/zordax"
# The callbook, as the sysop's guide puts it in place, named in the settings.
callbook_line=$(grep -x 'install -D -m 644 /usr/share/doc/talvorin/examples/bbs/callbook.txt /var/lib/talvorin/callbook.txt' \
  /usr/share/doc/talvorin/sysop-guide.md)
check "the sysop's guide puts the callbook in place" test -n "$callbook_line"
sh -c "$callbook_line"
run_block callbook "$sysop_guide" '`TALVORIN_CALLBOOK`:'
sed -i 's|^#\(TALVORIN_CALLBOOK=/var/lib/talvorin/callbook.txt\)$|\1|' /etc/talvorin/glue.conf
check "fbbgetconf reads the configuration" test "$(fbbgetconf import)" = /var/lib/ax25/fbb/mail/mail.in
# The guide's port.sys: a telnet port, on which the daemon runs without AX.25.
awk 'index($0, "in `/etc/ax25/fbb/port.sys`:") == 1 { on = 1; next }
  on && /^```$/ { if (code) exit; code = 1; next } on && code' "$guide" >/etc/ax25/fbb/port.sys
check "the guide's port.sys declares a TNC" grep -q 'Telnet$' /etc/ax25/fbb/port.sys
# The BBS's first start, answered as the guide says (Y to each question), then stopped with the
# guide's commands; started as usual and stopped again.
bbs_up() { ss -ltn | grep -q ':3286 '; }  # the daemon's console port: it is at work
(yes Y | /usr/sbin/fbb -f >"$SCRATCH/fbb-first.log" 2>&1 &)
check "the BBS's first start" wait_until 60 bbs_up
run_block stop-bbs "$guide" 'Stop this BBS, and no other one on the machine'
bbs_down() { ! pidof xfbbd >/dev/null && ! pidof -x fbb >/dev/null; }
check "the guide's commands stopped the BBS's script and daemon" wait_until 10 bbs_down
/usr/sbin/fbb -l /var/log/fbb.log >/dev/null 2>&1 </dev/null
check "the BBS started as usual" wait_until 60 bbs_up
run_block stop-bbs-again "$guide" 'Stop this BBS, and no other one on the machine'
check "the guide's commands stopped it again" wait_until 10 bbs_down
import=/var/lib/ax25/fbb/mail/mail.in

# The BBS runs a server as `sh -c "cd <sdir>/ ; ./zordax <data>/l_servNN.in"`,
# with the environment Debian's start script gives it.
bbs_runs() {
  printf '%s' "$2" >/var/lib/ax25/fbb/l_serv0$3.in
  env -i PATH=${sdir%/server}/tool:/usr/sbin:/bin:/usr/bin TZ=/etc/localtime \
    sh -c "cd $sdir/ ; ./$1 /var/lib/ax25/fbb/l_serv0$3.in" \
    >/dev/null 2>&1
}
bbs_runs zordax $'SP ZORDAX < N0CALL\nW\nPlease send the catalogue.\n/EX\n' 1
check "ZORDAX: exit status 0" test $? = 0
check "ZORDAX: reply in the import file" grep -q $'^SP N0CALL < ZORDAX\r$' "$import"
check "ZORDAX: Accepted > W" grep -q $'^Accepted > W\r$' "$import"
check "ZORDAX: the sender greeted by name" grep -q $'^Hello, Mary Ann\r$' "$import"
check "ZORDAX: the callbook's index in the package's cache" \
  bash -c 'compgen -G "/var/cache/talvorin/callbook-*.cdb" >/dev/null'
check "ZORDAX: its activity log" grep -q 'N0CALL W' /var/lib/talvorin/zordax/TALVO.LOG
check "ZORDAX: the BBS's request file deleted" test ! -e /var/lib/ax25/fbb/l_serv01.in
check "the glue's log" grep -q 'Talvorin V2.12A processing ended' /var/log/talvorin/glue.log
# The checker on the directory the guide set up, as the sysop runs it there.
(cd /var/lib/talvorin/zordax && talvorin-check) >"$SCRATCH/check.txt" 2>&1
status=$?
check "talvorin-check in ZORDAX's directory exits 0: $(grep -E 'problem' "$SCRATCH/check.txt" | head -3)" \
  test "$status" = 0
check "talvorin-check in ZORDAX's directory finds nothing wrong" \
  grep -q '^Nothing wrong found\.$' "$SCRATCH/check.txt"
run_block check-zordax "$sysop_guide" "the user the BBS runs talvorin as: root for Debian"
check "the sysop's guide's check finds nothing wrong" grep -q '^Nothing wrong found\.$' \
  "$SCRATCH/check-zordax.log"
# The guide's last step of the set-up: the checker in every server directory.
run_block check-all "$guide" '**Last, check every server directory.**'
check "the checker finds nothing wrong in both server directories" \
  test "$(grep -c '^Nothing wrong found\.$' "$SCRATCH/check-all.log")" = 2
# A test user for fbb's console client, and the drop-in files of the units' sandbox and user.
run_block test-user "$guide" '**Check that it works.** Send a test request'
check "the test user in passwd.sys" grep -qx 'N0CALL 0 0 testpass' /etc/ax25/fbb/passwd.sys
# fbb's ports kept to loopback, in this view's own network namespace.
if command -v nft >/dev/null 2>&1; then
  run_block ports "$guide" "**Keep the BBS's ports to this machine.**"
  check "the rule keeps fbb's ports to loopback" \
    bash -c 'nft list ruleset | grep -q "iifname != \"lo\" tcp dport { 3286, 8028 } drop"'
else
  printf 'SKIP: installed_test: nft not found: the rules for fbb'"'"'s ports not run\n'
fi
SKIP_LINES=systemctl run_block serve-drop-in "$guide" 'has no network. If your directories are elsewhere'
check "the serve unit's drop-in file" test "$(cat /etc/systemd/system/talvorin-serve.service.d/paths.conf)" \
  = $'[Service]\nReadWritePaths=/srv/bbs'
SKIP_LINES=systemctl run_block batch-drop-in "$guide" 'user instead, with a drop-in file:'
check "the batch unit's drop-in file" test "$(cat /etc/systemd/system/talvorin-batch.service.d/user.conf)" \
  = $'[Service]\nUser=bbs'
# The monthly bulletin's hold in fbb lifted as the sysop's guide says.
run_block bulletin-hold "$sysop_guide" "Debian's fbb holds back every bulletin"
check "reject.sys holds local bulletins no more" bash -c '! grep -q "^L B " /etc/ax25/fbb/reject.sys'

# QTH answers as QTH; its W meets an execution error (its trailer cannot be
# read): kept, and the sysop of fbb.conf is told, with the command.
mkdir /var/lib/talvorin/qth/REQWHAT.TRL
printf 'Subject: 1 Where we are\r\nGrid JN03QL.\r\n' >/var/lib/talvorin/qth/QTH.DAT
bbs_runs qth $'SP QTH < N0QTH\nW\nYour catalogue.\n/EX\n' 2
check "QTH: request kept in QTH.IN.failed" test -s /var/lib/talvorin/qth/QTH.IN.failed
check "QTH: the sysop of fbb.conf told" grep -q $'^SP N0SYS < QTH\r$' "$import"
feed_back=$(grep -o 'talvorin-serve -n QTH [^[:cntrl:]]*' "$import")
check "QTH: the notice gives the command" test "$feed_back" = "talvorin-serve -n QTH /var/lib/talvorin/qth/QTH.IN.failed"
rmdir /var/lib/talvorin/qth/REQWHAT.TRL
env -i PATH=/usr/bin:/bin HOME=/root sh -c "$feed_back" >/dev/null 2>&1
check "QTH: answered as QTH after the fix" grep -q $'^SP N0QTH < QTH\r$' "$import"
check "QTH: nothing kept any more" test ! -e /var/lib/talvorin/qth/QTH.IN.failed

# A glue run killed while it held mail.lck leaves it behind, and a reply
# waiting; the documented cron line, in cron's environment, fixes both.
sed -n 's/^\*\/10 \* \* \* \* root //p' /usr/share/doc/talvorin/bbs-integration.md >"$SCRATCH/cron-command"
check "the guide's cron line" test "$(cat "$SCRATCH/cron-command")" = "/usr/bin/talvorin-serve -a"
mv "$import" "$SCRATCH/imported"
printf 'SP ZORDAX < N0LATE\nWIBBLE\nx\n/EX\n' >/var/lib/ax25/fbb/l_serv03.in
# The killed run is the build's hook with its crash points (the package's has none), run as
# the BBS runs ./zordax.
env -i PATH=/usr/bin:/bin TALVORIN_GLUE_CRASH_AT=after-append \
  bash -c "cd $sdir/ && exec -a ./zordax $CRASH_POINTS/talvorin-serve /var/lib/ax25/fbb/l_serv03.in" \
  >/dev/null 2>&1
check "a killed run left mail.lck" test -e /var/lib/ax25/fbb/mail/mail.lck
env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=/root LOGNAME=root sh -c "$(cat "$SCRATCH/cron-command")" >/dev/null 2>&1
check "cron: the stale lock removed" test ! -e /var/lib/ax25/fbb/mail/mail.lck
check "cron: the reply delivered once" test "$(grep -c '^SP N0LATE < ZORDAX' "$import")" = 1
left=$(cd /var/lib/talvorin/zordax && find . -mindepth 1 ! -name TALVO.LOG ! -name TALVORIN.CFG \
  ! -name 'ZORDAX.[DRT][AER][TPL]' ! -name REQWHAT.TRL)
check "cron: nothing left in ZORDAX's directory ($left)" test -z "$left"

# A hold file, handed over as the guide says.
printf 'SP N0HOLD < ZORDAX\r\nHeld\r\nheld reply\r\n/EX\r\n' >/var/lib/talvorin/zordax/800.OUT
talvorin-deliver /var/lib/talvorin/zordax/800.OUT >/dev/null 2>&1
check "hold file delivered" grep -q $'^SP N0HOLD < ZORDAX\r$' "$import"
check "hold file removed" test ! -e /var/lib/talvorin/zordax/800.OUT

# The batch set-up of the guide, from its cron line.
mkdir -p /var/lib/bbs/fwd /var/lib/bbs/mail /var/lib/talvorin-batch/zordax
printf 'N0BBS\r\nZORDAX\r\n \r\n1500\r\n1200\r\n' >/var/lib/talvorin-batch/zordax/TALVORIN.CFG
cat >"$SCRATCH/batch.conf" <<EOF
TALVORIN_DIR=/var/lib/talvorin-batch
TALVORIN_EXPORT=/var/lib/bbs/fwd/%N.FWD
TALVORIN_IMPORT=/var/lib/bbs/mail/mail.in
TALVORIN_SYSOP=N0SYS
TALVORIN_GLUE_LOG=/var/log/talvorin/glue.log
EOF
check "the guide's batch settings" grep -qF "$(sed -n 2,4p "$SCRATCH/batch.conf")" /usr/share/doc/talvorin/bbs-integration.md
printf 'SP ZORDAX @ N0BBS < N0FWD $1_N0BBS\r\nWIBBLE\r\n\r\nx\r\n/EX\r\n' >/var/lib/bbs/fwd/ZORDAX.FWD
batch_command=$(sed -n 's/^\*\/5 \* \* \* \* bbs //p' /usr/share/doc/talvorin/bbs-integration.md)
env -i PATH=/usr/bin:/bin HOME=/ TALVORIN_GLUE_CONF="$SCRATCH/batch.conf" sh -c "$batch_command" >/dev/null 2>&1
check "batch: export taken" test ! -e /var/lib/bbs/fwd/ZORDAX.FWD
check "batch: reply in the import file" grep -q '^SP N0FWD[@ ].*< ZORDAX' /var/lib/bbs/mail/mail.in

for c in talvorin-serve talvorin-batch talvorin-deliver; do
  check "$c --help" bash -c '"$1" --help | grep -q "^Usage: $1"' _ "$c"
done

# --- The timer enabled as the guide says. Without a running systemd only
# the enable part of `--now` can be done here.
check "the guide enables the timer" grep -qx 'systemctl enable --now talvorin-serve.timer' "$guide"
systemctl enable talvorin-serve.timer >"$SCRATCH/enable.log" 2>&1
check "the timer's enable link: $(cat "$SCRATCH/enable.log")" \
  test -e /etc/systemd/system/timers.target.wants/talvorin-serve.timer
# The cron file the guide offers instead.
printf '*/10 * * * * root /usr/bin/talvorin-serve -a\n' >/etc/cron.d/talvorin

# The batch set-up above is not the guide's fbb set-up: its directories go here.
rm -rf /var/lib/bbs /var/lib/talvorin-batch

# A request added to the BBS's import file, as the guide's check does.
run_block import-request "$guide" 'once a minute):'
check "the request in the BBS's import file" grep -q '^SP ZORDAX < N0CALL$' "$import"
# Messages appended to a request file under its lock, as the sysop's guide shows.
mkdir -p "$SCRATCH/append" && printf 'SP ZORDAX < N0NEW \r\nW\r\nx\r\n/EX\r\n' >"$SCRATCH/append/new.msg"
IN_DIR=$SCRATCH/append run_block append "$sysop_guide" 'it while you waited for the lock):'
check "the messages appended to ZORDAX.IN" cmp -s "$SCRATCH/append/new.msg" "$SCRATCH/append/ZORDAX.IN"
# Old callbook indexes removed as the sysop's guide shows.
run_block callbook-indexes "$sysop_guide" 'instance monthly from cron; the next run builds what it needs:'
check "the callbook's indexes removed" bash -c '! compgen -G "/var/cache/talvorin/callbook-*.cdb"'
# The sysop's guide's report, rotation, upgrade and backup commands, and the README's try-out.
run_block report "$sysop_guide" '`talvorin-report` turns the activity logs into figures.'
check "the report's page" grep -q '^<!DOCTYPE html>' /var/lib/talvorin/zordax/report.html
run_block rotate "$sysop_guide" 'done, and to rotate now, as root:'
check "logrotate rotated TALVO.LOG" test -e /var/lib/talvorin/zordax/TALVO.LOG.1
mkdir -p "$SCRATCH/clone/build-package" && cp "$SCRATCH"/out/talvorin_*.deb "$SCRATCH/clone/build-package/"
block "$sysop_guide" 'Install the new package the way you installed the first one' >"$SCRATCH/upgrade.sh"
(cd "$SCRATCH/clone" && sh -e "$SCRATCH/upgrade.sh") </dev/null >"$SCRATCH/upgrade.log" 2>&1
status=$?
check "the upgrade command runs in the clone: $(tail -3 "$SCRATCH/upgrade.log")" test "$status" = 0
run_block check-after-upgrade "$sysop_guide" 'and the glue'"'"'s log. Then check every server directory'
check "the checker after the upgrade: nothing wrong in both" \
  test "$(grep -c '^Nothing wrong found\.$' "$SCRATCH/check-after-upgrade.log")" = 2
run_block backup "$sysop_guide" 'Back up the settings and the server directories'
check "the backup holds the settings and the server directories" \
  bash -c 'tar -tzf /root/talvorin-backup.tar.gz | grep -qx etc/talvorin/glue.conf &&
    tar -tzf /root/talvorin-backup.tar.gz | grep -qx var/lib/talvorin/zordax/TALVORIN.CFG'
block "$TESTS_DIR/../../README.md" 'Try the installed program in a directory of your own' \
  >"$SCRATCH/try.sh"
(cd / && sh -e "$SCRATCH/try.sh") </dev/null >"$SCRATCH/try.log" 2>&1
status=$?
check "the README's try-out runs: $(tail -3 "$SCRATCH/try.log")" test "$status" = 0
check "the README's try-out answered ZORDAX and QTH" \
  bash -c 'grep -q "^SP N0CALL < ZORDAX" ~/zordax/ZORDAX.OUT && test -s ~/zordax/QTH.OUT'

# --- Uninstall: the guide's two blocks of commands, as written, with no terminal.
awk '/^## Uninstall/ { on = 1; next } /^## / { on = 0 }
  on && /^```sh$/ { code = 1; next } code && /^```$/ { code = 0; next } on && code' \
  "$guide" >"$SCRATCH/uninstall.sh"
check "the guide's uninstall purges the package" grep -qx 'apt-get purge -y talvorin' "$SCRATCH/uninstall.sh"
(cd / && sh -e "$SCRATCH/uninstall.sh") </dev/null >"$SCRATCH/uninstall.log" 2>&1
uninstalled=$?
check "the guide's uninstall commands run: $(tail -3 "$SCRATCH/uninstall.log")" test "$uninstalled" = 0
check "the package is purged" bash -c '! dpkg -s talvorin >/dev/null 2>&1'
snapshot >"$SCRATCH/after"
left=$(diff "$SCRATCH/before" "$SCRATCH/after")
check "nothing left after the purge: $left" test -z "$left"
INSIDE

status=0
# A process namespace of its own too: the guide's commands that stop the BBS look for it among
# all processes, and see only the view's.
TESTS_DIR=$TESTS_DIR CRASH_POINTS=$BUILD/crash-points unshare -m -n -p -f --mount-proc \
  bash "$SCRATCH/inside.sh" "$SCRATCH" >"$SCRATCH/inside.log" 2>&1 || status=$?
cat "$SCRATCH/inside.log"
grep -q SKIP-OVERLAY "$SCRATCH/inside.log" && skip "no overlay mounts here"
read -r inside_checks inside_failures <"$SCRATCH/counts" 2>/dev/null ||
  fail "the private view did not finish (status $status)"
checks=$((checks + ${inside_checks:-0}))
failures=$((failures + ${inside_failures:-0}))
finish installed_test
