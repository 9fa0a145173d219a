#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The package's talvorin-serve.service and talvorin-batch.service under a real systemd, with
# their sandboxes as shipped.
#
# Usage: systemd_sandbox_test.sh DEB [WORK-DIR [CRASH-POINTS-DIR]]
#        (as root; WORK-DIR default build-nspawn; CRASH-POINTS-DIR, the build's glue programs
#        with their crash points, default crash-points beside DEB)
#
# Not run by scripts/test.sh or ctest: it needs the network (Debian's mirror) and takes some
# minutes. It installs systemd-container and debootstrap on this machine, puts a minimal
# Debian bookworm with systemd and fbb into WORK-DIR/root, installs DEB there and sets up a
# ZORDAX server as the integration guide says (its server block is taken from the installed
# guide). A server hook run killed after handing its reply over leaves a request file
# unanswered, and a batch export file waits. Then the container boots with systemd-nspawn,
# starts talvorin-serve.service once, then talvorin-batch.service with the guide's batch
# settings, and powers off. Each unit must do its work inside its sandbox: the serve unit
# answers the request and writes fbb's import file, the activity log, the callbook's index in
# the cache directory and the glue log; the batch unit takes the export file and writes the
# reply into the batch import file.
#
# Exit 0 pass, 1 fail, 77 skip (not root, or no container can boot here).

set -u
DEB=$(realpath -- "${1:?usage: systemd_sandbox_test.sh DEB [WORK-DIR]}")
WORK=$(realpath -m -- "${2:-build-nspawn}")
CRASH_POINTS=$(realpath -m -- "${3:-$(dirname -- "$DEB")/crash-points}")
ROOT=$WORK/root

skip() {
  printf 'SKIP: systemd_sandbox_test: %s\n' "$*"
  exit 77
}
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    printf 'ok   %s\n' "$what"
  else
    printf 'FAIL %s\n' "$what"
    failures=$((failures + 1))
  fi
}

[ "$(id -u)" -eq 0 ] || skip "needs root"
[ -f "$DEB" ] || { echo "no package $DEB" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -q systemd-container debootstrap >/dev/null ||
  skip "systemd-container and debootstrap cannot be installed"

if [ ! -x "$ROOT/lib/systemd/systemd" ] || [ ! -e "$ROOT/usr/sbin/fbbgetconf" ]; then
  rm -rf "$ROOT"
  mkdir -p "$WORK"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,fbb bookworm "$ROOT" \
    http://deb.debian.org/debian >"$WORK/debootstrap.log" 2>&1 ||
    skip "debootstrap failed (no network?): $(tail -1 "$WORK/debootstrap.log")"
fi
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp "$DEB" "$ROOT/tmp/talvorin.deb"
# The killed hook run is the build's, with its crash points: the package's has none.
cp "$CRASH_POINTS/talvorin-serve" "$ROOT/tmp/talvorin-serve-crash-points"
# A package installed by an earlier run goes first, with every file it left.
chroot "$ROOT" sh -c 'dpkg --purge talvorin >/dev/null 2>&1; sdir=$(fbbgetconf sdir 2>/dev/null)
  rm -rf /var/lib/talvorin /etc/talvorin /var/lib/ax25/fbb/mail/mail.in
  [ -z "$sdir" ] || rm -f "$sdir/zordax" "$sdir/qth"'
DEBIAN_FRONTEND=noninteractive chroot "$ROOT" apt-get install -y -q /tmp/talvorin.deb \
  >"$WORK/install.log" 2>&1 || { tail "$WORK/install.log"; echo "the package does not install" >&2; exit 1; }

# The guide's fbb set-up, and a hook run killed once its reply was handed over.
cat >"$ROOT/tmp/setup.sh" <<'SETUP'
set -e
sed -e 's|/var/ax25/fbb|/var/lib/ax25/fbb|g' /usr/share/doc/fbb/fbb.conf.sample >/etc/ax25/fbb/fbb.conf
mkdir -p /var/ax25 /var/lib/ax25/fbb/docs
ln -sfn /var/lib/ax25/fbb /var/ax25/fbb
sed -i -e 's/^sysop *=.*/sysop = N0SYS/' \
  -e 's/^server *=.*/server = ZORDAX zordax Talvorin request server/' /etc/ax25/fbb/fbb.conf
awk '/^\*\*The servers\.\*\*/ { on = 1; next }
  on && /^```sh$/ { code = 1; next } code && /^```$/ { exit } on && code' \
  /usr/share/doc/talvorin/bbs-integration.md >/tmp/servers.sh
(cd / && sh -e /tmp/servers.sh)
install -D -m 644 /usr/share/doc/talvorin/examples/bbs/callbook.txt /var/lib/talvorin/callbook.txt
sed -i 's|^#\(TALVORIN_CALLBOOK=/var/lib/talvorin/callbook.txt\)$|\1|' /etc/talvorin/glue.conf
printf 'SP ZORDAX < N0CALL\nW\nPlease send the catalogue.\n/EX\n' >/var/lib/ax25/fbb/l_serv01.in
env -i PATH=/usr/bin:/bin TALVORIN_GLUE_CRASH_AT=after-append \
  bash -c "cd $(fbbgetconf sdir)/ && exec -a ./zordax /tmp/talvorin-serve-crash-points /var/lib/ax25/fbb/l_serv01.in" \
  >/dev/null 2>&1 || true
# The batch set-up: the guide's settings kept aside for the second unit, and an export file.
awk '/^In `\/etc\/talvorin\/glue.conf`:/ { on = 1; next }
  on && /^```$/ { if (code) exit; code = 1; next } on && code' \
  /usr/share/doc/talvorin/bbs-integration.md >/root/batch.conf
grep -q '^TALVORIN_EXPORT=' /root/batch.conf
mkdir -p /var/lib/bbs/fwd /var/lib/bbs/mail
rm -f /var/lib/bbs/mail/mail.in
printf 'SP ZORDAX @ N0BBS < N0BAT $1_N0BBS\nW\nR:261222/0930Z @:N0BBS.#NE.MA.USA.NOAM\n\nBatch catalogue.\n/EX\n' \
  >/var/lib/bbs/fwd/ZORDAX.FWD
rm -rf /var/cache/talvorin/* /var/log/talvorin/*
SETUP
chroot "$ROOT" bash /tmp/setup.sh >"$WORK/setup.log" 2>&1 || { cat "$WORK/setup.log"; exit 1; }
check "a killed hook run left the request file" test -e "$ROOT/var/lib/talvorin/zordax/ZORDAX.IN"

# One boot: start the serve unit, then the batch unit with the guide's batch settings, then
# power off.
cat >"$ROOT/etc/systemd/system/sandbox-probe.service" <<'PROBE'
[Unit]
Description=Start talvorin-serve.service and talvorin-batch.service once, then power off
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/sh -c 'systemctl start talvorin-serve.service; echo "probe: status $?"'
ExecStart=/bin/cp /root/batch.conf /etc/talvorin/glue.conf
ExecStart=/bin/sh -c 'systemctl start talvorin-batch.service; echo "probe: batch status $?"'
ExecStopPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
PROBE
mkdir -p "$ROOT/etc/systemd/system/multi-user.target.wants"
ln -sfn /etc/systemd/system/sandbox-probe.service \
  "$ROOT/etc/systemd/system/multi-user.target.wants/sandbox-probe.service"
rm -rf "$ROOT/var/log/journal"/*
# Without a systemd on this machine: no machine registration, no scope of its own, and a
# private tmpfs for the directory that systemd-nspawn insists is one.
timeout 180 unshare -m --propagation private sh -c 'mkdir -p /run/systemd/nspawn &&
  mount -t tmpfs tmpfs /run/systemd/nspawn &&
  exec systemd-nspawn --quiet --register=no --keep-unit -D "$1" -b --console=pipe' _ "$ROOT" \
  </dev/null >"$WORK/boot.log" 2>&1
booted=$?
journal=$(journalctl -D "$ROOT/var/log/journal" --no-pager -o cat 2>/dev/null)
printf '%s\n' "$journal" >"$WORK/journal.log"
grep -q 'probe: status' <<<"$journal" ||
  skip "the container did not boot (status $booted): $(tail -1 "$WORK/boot.log")"

check "systemctl start talvorin-serve.service succeeds" grep -q 'probe: status 0' <<<"$journal"
check "the unit finished" grep -q 'Finished talvorin-serve.service' <<<"$journal"
check "nothing refused to the unit" \
  bash -c '! grep -iE "talvorin.*(denied|read-only|not writable|EROFS|EACCES)" <<<"$1"' _ "$journal"
check "the request answered: ZORDAX.IN gone" test ! -e "$ROOT/var/lib/talvorin/zordax/ZORDAX.IN"
check "the reply in fbb's import file" grep -q $'^SP N0CALL < ZORDAX\r$' "$ROOT/var/lib/ax25/fbb/mail/mail.in"
check "the sender greeted by name" grep -q $'^Hello, Mary Ann\r$' "$ROOT/var/lib/ax25/fbb/mail/mail.in"
check "the activity log" grep -q 'N0CALL W' "$ROOT/var/lib/talvorin/zordax/TALVO.LOG"
check "the callbook's index in /var/cache/talvorin" \
  bash -c 'compgen -G "$1/var/cache/talvorin/callbook-*.cdb" >/dev/null' _ "$ROOT"
check "the glue log in /var/log/talvorin" grep -q 'processing ended' "$ROOT/var/log/talvorin/glue.log"
check "systemctl start talvorin-batch.service succeeds" grep -q 'probe: batch status 0' <<<"$journal"
check "batch: the export file taken" test ! -e "$ROOT/var/lib/bbs/fwd/ZORDAX.FWD"
check "batch: the reply in the import file" \
  grep -qs $'^SP N0BAT@N0BBS.#NE.MA.USA.NOAM < ZORDAX\r$' "$ROOT/var/lib/bbs/mail/mail.in"

if [ "$failures" -ne 0 ]; then
  echo "systemd_sandbox_test: $failures failed (journal: $WORK/journal.log)"
  exit 1
fi
echo "systemd_sandbox_test: all passed"
