#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# talvorin-report on logs that the real server wrote: three days of runs on the example BBS
# directory with every status text, a low-memory abort and an execution error, rotated as
# logrotate leaves them (TALVO.LOG.2.gz, TALVO.LOG.1 with LF line ends, TALVO.LOG), with lines
# damaged by hand; a log that holds its heading alone. Every figure is checked against counts
# taken from the logs by grep, and no file may change.
# Usage: report_logs_test.sh TALVORIN TALVORIN_REPORT EXAMPLE_BBS_DIRECTORY
set -uo pipefail
server=$(realpath "$1")
report=$(realpath "$2")
example=$(realpath "$3")
work=$(mktemp -d /tmp/talvorin-report-test.XXXXXX)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
export LC_ALL=C TZ=UTC TALVORIN_GLUE_CONF=/nonexistent ASAN_OPTIONS=verify_asan_link_order=0
unset TALVORIN_DIR TALVORIN_SERVER

dir=$work/zordax
mkdir "$dir" && cp -a "$example/." "$dir/" && rm -f "$dir/TALVO.LOG" "$dir/ERROR.LOG"
cd "$dir" || exit 1
cp ZORDAX.IN "$work/requests" && cp QTH.IN "$work/qth"

# One run of the server at a time of day, on the example requests (or the file given).
run_at() {
  local when=$1 request=${2:-$work/requests} name=${3:-ZORDAX}
  cp "$request" "$name.IN"
  faketime -f "$when" "$server" ${4:+"$4"} >/dev/null 2>&1 </dev/null
}

# Day one: every kind, the not-recognized reply (QTH has no database), and NS: a blank
# subject while the information file is missing.
run_at '2026-11-29 08:05:00'
run_at '2026-11-29 21:40:00' "$work/qth" QTH /:QTH
mv ZORDAX.REP "$work/ZORDAX.REP"
run_at '2026-11-29 22:00:00'
mv "$work/ZORDAX.REP" ZORDAX.REP
mv TALVO.LOG TALVO.LOG.1

# Day two: a low-memory abort (the limit just above what the server needs to start).
run_at '2026-11-30 09:15:00'
big=70368744177664
probe=$(mktemp -d) && cp -a . "$probe"
free=$(cd "$probe" && cp "$work/requests" ZORDAX.IN &&
  faketime -f '2026-11-30 09:20:00' prlimit --as=$big "$server" 2>/dev/null |
  sed -n '1s/.*Mem = \([0-9][0-9]*\).*/\1/p')
rm -rf "$probe"
cp "$work/requests" ZORDAX.IN
faketime -f '2026-11-30 09:20:00' prlimit --as=$((big - ${free:-0} + 5000)) "$server" \
  >/dev/null 2>&1 </dev/null
rm -f ZORDAX.IN
gzip -9n <TALVO.LOG.1 >TALVO.LOG.2.gz && rm TALVO.LOG.1
mv TALVO.LOG TALVO.LOG.1

# Day three: an execution error (a trailer that is a directory), then normal runs again.
run_at '2026-12-01 10:00:00'
mv ZORDAX.TRL "$work/ZORDAX.TRL" && mkdir ZORDAX.TRL
run_at '2026-12-01 10:30:00'
rmdir ZORDAX.TRL && mv "$work/ZORDAX.TRL" ZORDAX.TRL
rm -f ZORDAX.IN.failed
run_at '2026-12-01 23:59:59'

# The middle log with LF line ends and a line edited by hand; the newest torn at its end.
sed -i 's/\r$//' TALVO.LOG.1
sed -i '5a edited by hand' TALVO.LOG.1
printf '12-01-2026 23:59' >>TALVO.LOG

grep -q 'aborted, not enough memory' TALVO.LOG.1 || fail "no low-memory abort made"
grep -q 'Execution error' ERROR.LOG || fail "no execution error made"

# The heading alone: a server address long enough for the end of run to keep the log.
quiet=$work/quiet
mkdir "$quiet"
printf 'N0BBS\r\nQUIET@N0BBS.#NE.MA.USA.NOAM.LONGER\r\n \r\n1500\r\n0\r\n' >"$quiet/TALVORIN.CFG"
: >"$quiet/QUIET.IN"
(cd "$quiet" && faketime -f '2026-12-01 12:00:00' "$server" /:QUIET >/dev/null 2>&1 </dev/null)
[ "$(wc -l <"$quiet/TALVO.LOG")" = 3 ] || fail "the quiet log is not a heading alone"

snapshot() { (cd "$work" && find . -printf '%p %s %T@ %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(snapshot)

# The entries, as grep finds them in every log, oldest first.
all=$( { zcat TALVO.LOG.2.gz; cat TALVO.LOG.1 TALVO.LOG; } | tr -d '\r')
entry='^[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}  [^ ]+ .* \*\* .* \*\*$'
entries=$(grep -E "$entry" <<<"$all")
count() { grep -cE -- "$1" <<<"$entries"; }

json=$("$report" --format json) || fail "the JSON report failed"
# The value of a member of the JSON object, found by its key and what stands before it.
member() { grep -oE -- "$1[0-9]+" <<<"$json" | head -n 1 | grep -oE '[0-9]+$'; }
expect() {
  local what=$1 got=$2 want=$3
  [ "$got" = "$want" ] || fail "$what: the report says '$got', grep counts '$want'"
}

expect requests "$(member '"requests":')" "$(count .)"
expect "low-memory aborts" "$(member '"low_memory_aborts":')" \
  "$(grep -c '^\*\*\* Talvorin aborted, not enough memory' <<<"$all")"
for status_text in 'OK' 'NS' 'Blank Subject' 'Not recognized '; do
  want=$(count " \\*\\* $status_text \\*\\*\$")
  [ "$want" -gt 0 ] || fail "the logs hold no status $status_text"
  expect "status '$status_text'" "$(member "\"$status_text\":")" "$want"
done
ok=' \*\* OK \*\*$'
expect catalogue "$(member '"catalogue":')" "$(count "  [^ ]+ (W|WHAT)$ok")"
expect list "$(member '"list":')" "$(count "  [^ ]+ WD$ok")"
expect information "$(member '"information":')" \
  "$(count "  [^ ]+ (I|INFO)$ok|\*\* (NS|Blank Subject) \*\*$")"
expect "not recognized" "$(member '"not_recognized":')" "$(count '\*\* Not recognized  \*\*$')"
expect "forwarded requests" "$(member '"forwarded_requests":')" "$(count '^.{21}[^ ]*@')"
expect "local requests" "$(member '"local_requests":')" "$(count '^.{21}[^ @]+ ')"
for day in $(grep -oE '^[0-9]{2}-[0-9]{2}-[0-9]{4}' <<<"$entries" | sort -u); do
  iso=${day:6:4}-${day:0:2}-${day:3:2}
  expect "requests on $iso" "$(member "\"date\":\"$iso\",\"requests\":")" "$(count "^$day ")"
done
hours=$(grep -oE '"hours":\[[0-9,]*\]' <<<"$json" | grep -oE '[0-9,]+' | tr ',' ' ')
hour=0
for got in $hours; do
  expect "requests at $hour:00" "$got" "$(count "^.{11}$(printf %02d "$hour"):")"
  hour=$((hour + 1))
done
expect "hours" "$hour" 24
expect "record 99" "$(member '"record":"99","word":"","requests":')" "$(count "  [^ ]+ 99$ok")"
expect "record 12" "$(member '"record":"12","word":"","requests":')" "$(count "  [^ ]+ FILE 12$ok")"
grep -qE '"record":"99","word":"","requests":[0-9]+,"calls":1,"found":false' <<<"$json" ||
  fail "record 99 (not in ZORDAX.DAT) is not reported as not found by one call"
grep -qE '"record":"12","word":"","requests":[0-9]+,"calls":null,"found":true' <<<"$json" ||
  fail "record 12 is not reported as found"
expect "execution errors" "$(member '"errors":\{"count":')" \
  "$(grep -c '^\*\*\* Talvorin \*\*\* Execution error' ERROR.LOG)"
expect "held replies" "$(member '"held_replies":')" "$(count '  N0HLD (I|INFO)?( \*\*| \*\* )')"
expect "unreadable lines" "$(member '\],"unreadable":')" 2

# A period: the entries of its days alone, and the errors of that day.
json=$("$report" --format json --since 2026-11-30 --until 11-30-2026)
expect "requests on 2026-11-30 alone" "$(member '"requests":')" "$(count '^11-30-2026 ')"
expect "errors on 2026-11-30" "$(member '"errors":\{"count":')" 0

# The text report: 80 columns at most, the same figures.
text=$("$report") || fail "the text report failed"
width=$(awk '{ if (length > w) w = length } END { print w }' <<<"$text")
[ "$width" -le 80 ] || fail "a line of the text report has $width columns"
grep -qE "^  requests: $(count .) " <<<"$text" || fail "the text report gives another total"
grep -qE '^  #99 +[0-9]+ +no$' <<<"$text" || fail "the text report lacks record 99"
grep -q 'TALVO.LOG.1 line 6: edited by hand' <<<"$text" || fail "the edited line is not shown"

# The bulletin: an import message, CR LF throughout, for talvorin-deliver, to a category with
# the distribution asked for (or none), the senders' calls left out unless asked for.
bulletin=$("$report" --bulletin all@ww; echo x)
bulletin=${bulletin%x}
[[ $bulletin == $'SB ALL @ WW < ZORDAX\r\nRequest statistics > 2026-11-29 to 2026-12-01\r\n'* ]] ||
  fail "the bulletin does not begin with its send line and title"
[[ $bulletin == *$'\r\n/EX\r\n' ]] || fail "the bulletin does not end with /EX"
[ "$(printf %s "$bulletin" | tr -cd '\n' | wc -c)" = "$(grep -c $'\r$' <<<"$bulletin")" ] ||
  fail "a line of the bulletin does not end in CR LF"
[ "$(grep -ci '^/EX' <<<"$bulletin")" = 1 ] || fail "a body line of the bulletin ends it early"
calls=$(grep -oE '^.{21}[^ @]+' <<<"$entries" | cut -c22- | sort -u)
[ -n "$calls" ] || fail "the logs hold no sender"
for call in $calls; do
  ! grep -qw -- "$call" <<<"${bulletin#*$'\n'}" || fail "the bulletin names the sender $call"
done
grep -q 'edited by hand' <<<"$bulletin" && fail "the bulletin shows an unreadable line"
with_calls=$("$report" --bulletin ALL --calls)
[[ $with_calls == $'SB ALL < ZORDAX\r\n'* ]] || fail "the bulletin without a distribution"
for call in $calls; do
  grep -qw -- "$call" <<<"$with_calls" || fail "the bulletin with --calls lacks the sender $call"
done

# The logs given by name, and every server the glue serves.
json=$("$report" --format json TALVO.LOG)
expect "TALVO.LOG alone" "$(member '"requests":')" "$(tr -d '\r' <TALVO.LOG | grep -cE "$entry")"
json=$(cd / && TALVORIN_DIR=$work "$report" -a --format json)
expect "-a: all servers" "$(member '"requests":')" "$(count .)"
grep -q '"servers":\["QUIET","ZORDAX"\]' <<<"$json" || fail "-a did not find both servers"
heading="Talvorin requests, 2026-11-29 to 2026-12-01
===========================================
  servers: QUIET@N0BBS.#NE.MA.USA.NOAM.LONGER, ZORDAX"
[ "$(cd / && TALVORIN_DIR=$work "$report" -a | head -n 3)" = "$heading" ] ||
  fail "the heading of -a does not name both servers"
grep -q '<title>Talvorin requests, 2026-11-29 to 2026-12-01, QUIET@N0BBS.#NE.MA.USA.NOAM.LONGER, ZORDAX</title>' \
  <<<"$(cd / && TALVORIN_DIR=$work "$report" -a --format html)" || fail "the page's title does not name both servers"
json=$(cd "$quiet" && "$report" --server QUIET --format json)
expect "a heading alone" "$(member '"requests":')" 0
expect "a heading alone, unreadable" "$(member '\],"unreadable":')" 0

# Nothing changed.
[ "$(snapshot)" = "$before" ] || fail "the report changed a file"

# A wrong command line.
for args in "--since" "--since 2026-02-30x" "--format pdf" "--bulletin" "--frobnicate" \
  "--bulletin ALL --format json" "--bulletin ALL@" "--bulletin @WW" "--bulletin A@B@C" "--calls"; do
  # shellcheck disable=SC2086
  "$report" $args >/dev/null 2>&1
  [ $? = 2 ] || fail "talvorin-report $args does not exit with 2"
done

if [ "$status" = 0 ]; then
  rm -rf "$work"
else
  echo "the directories are left in $work" >&2
fi
exit "$status"
