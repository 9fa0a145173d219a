#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# talvorin-report's execution errors by period, behind the BBS glue as the integration guide
# sets it up: talvorin-serve linked into the BBS's server directory under each server's name,
# one server directory each for ZORDAX and QTH, the glue's settings file naming the glue's log.
# The BBS runs the glue once per message, so no ERROR.LOG entry names a request before it; the
# errors fall in two months (one on the last second of a month) and in both servers. Each
# period's report, read with the same settings file, counts the errors of that period alone.
# Usage: report_glue_errors_test.sh TALVORIN TALVORIN_REPORT
set -uo pipefail
server=$(realpath "$1")
report=$(realpath "$2")
glue=$(dirname "$server")/talvorin-serve
work=$(mktemp -d /tmp/talvorin-report-glue.XXXXXX)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
export LC_ALL=C TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0
unset TALVORIN_DIR TALVORIN_SERVER TALVORIN_GLUE_LOG TALVORIN_IMPORT TALVORIN_SYSOP TALVORIN

mkdir -p "$work/sdir" "$work/data" "$work/mail" "$work/talvorin/zordax" "$work/talvorin/qth"
for name in zordax qth; do
  ln -s "$glue" "$work/sdir/$name"
  upper=${name^^}
  printf 'N0BBS\r\n%s\r\n \r\n1500\r\n0\r\n' "$upper" >"$work/talvorin/$name/TALVORIN.CFG"
  printf 'Subject: 1 Where we are\r\nGrid JN03QL.\r\n' >"$work/talvorin/$name/$upper.DAT"
done
export TALVORIN_GLUE_CONF=$work/glue.conf
cat >"$TALVORIN_GLUE_CONF" <<EOF
TALVORIN_DIR=$work/talvorin
TALVORIN_GLUE_LOG=$work/glue.log
TALVORIN_IMPORT=$work/mail/mail.in
TALVORIN_SYSOP=N0SYS
TALVORIN=$server
EOF

# bbs_runs WHEN SERVER SUBJECT: the BBS runs the server's program on one message at WHEN.
bbs_runs() {
  printf 'SP %s < N0RA\n%s\nA request.\r\n\n/EX\n' "${2^^}" "$3" >"$work/data/l_serv01.in"
  (cd "$work/sdir" && faketime -f "$1" "./$2" "$work/data/l_serv01.in") >/dev/null 2>&1 </dev/null
}
# broken SERVER: its trailer REQWHAT.TRL cannot be read, so a W meets an execution error.
broken() { rm -f "$work/talvorin/$1/REQWHAT.TRL" && mkdir "$work/talvorin/$1/REQWHAT.TRL"; }
mended() { rmdir "$work/talvorin/$1/REQWHAT.TRL"; }

bbs_runs '2026-11-02 08:00:00' qth W
broken qth
bbs_runs '2026-11-15 10:00:00' qth W
mended qth
bbs_runs '2026-11-20 10:00:00' qth 1
broken qth
bbs_runs '2026-11-30 23:59:59' qth W
mended qth
bbs_runs '2026-12-01 00:00:01' qth W
broken zordax
bbs_runs '2026-12-03 12:00:00' zordax W
mended zordax
bbs_runs '2026-12-04 12:00:00' zordax 1
broken qth
bbs_runs '2026-12-31 18:00:00' qth W
mended qth
bbs_runs '2027-01-02 09:00:00' qth W

errors=$(grep -c '^\*\*\* Talvorin \*\*\* Execution error' "$work/talvorin/qth/ERROR.LOG")
[ "$errors" = 3 ] || fail "QTH's ERROR.LOG holds $errors errors, not 3"
grep -q 'N0RA' "$work/talvorin/qth/ERROR.LOG" &&
  fail "an ERROR.LOG entry names a request: the test does not show the glue's case"

# The errors of each period, as the JSON counts them: in QTH's directory, and over every server.
errors_of() { grep -oE '"errors":\{"count":[0-9]+,"undated":[0-9]+' | grep -oE '[0-9]+,"undated":[0-9]+'; }
expect() {
  local label=$1 want=$2
  shift 2
  got=$( (cd "${dir:-$work/talvorin/qth}" && "$report" --format json "$@") | errors_of)
  [ "$got" = "$want" ] || fail "$label: errors ${got:-none}, not $want (count,undated)"
}
expect "November" '2,"undated":0' --since 2026-11-01 --until 2026-11-30
expect "December" '1,"undated":0' --since 2026-12-01 --until 2026-12-31
expect "January" '0,"undated":0' --since 2027-01-01
expect "the last day of November" '1,"undated":0' --since 2026-11-30 --until 2026-11-30
expect "the whole log" '3,"undated":0'
dir=/ expect "every server, December" '2,"undated":0' -a --since 2026-12-01 --until 2026-12-31
dir=/ expect "every server, QTH alone" '1,"undated":0' -a --server QTH --since 12-01-2026 --until 12-31-2026

# The text report and the bulletin say the same.
text=$(cd "$work/talvorin/qth" && "$report" --since 2026-11-01 --until 2026-11-30)
grep -qx '  execution errors (ERROR.LOG): 2' <<<"$text" || fail "the text report of November"
grep -q 'not dated' <<<"$text" && fail "the text report of November leaves errors undated"
grep -qE '^    2026-11-30 23:59:59 #75 ' <<<"$text" || fail "the text report lacks the error's time"
bulletin=$(cd "$work/talvorin/qth" && "$report" --since 2026-12-01 --until 2026-12-31 --bulletin ALL)
grep -qxF $'  execution errors (ERROR.LOG): 1\r' <<<"$bulletin" || fail "the bulletin of December"

# Without the glue's log the errors have no date: left out of a period, and said to be.
sed -i '/^TALVORIN_GLUE_LOG=/d' "$TALVORIN_GLUE_CONF"
expect "November without the glue's log" '0,"undated":3' --since 2026-11-01 --until 2026-11-30
text=$(cd "$work/talvorin/qth" && "$report" --since 2026-11-01 --until 2026-11-30)
grep -qx '  not dated, so left out of the period: 3' <<<"$text" ||
  fail "the text report does not say that it left the undated errors out"

if [ "$status" = 0 ]; then
  rm -rf "$work"
else
  echo "the directory is left in $work" >&2
fi
exit "$status"
