#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The manual page renders without a warning, both as `man -l` shows it and under groff's full
# warnings, and names every file and variable that `talvorin --help` names.
# Usage: man_page_test.sh MAN_PAGE PROGRAM [NAME_LINE]
# (NAME_LINE: what the NAME section must say; talvorin's by default.)
set -euo pipefail
page=$1
program=$2
name_line=${3:-talvorin - automatic request server}
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

for locale in C C.UTF-8; do
  warnings=$(LC_ALL=$locale MANROFFSEQ= man --warnings -l "$page" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "man --warnings -l ($locale):"$'\n'"$warnings"
done
warnings=$(groff -man -ww -z "$page" 2>&1) || true
[ -z "$warnings" ] || fail "groff -man -ww:"$'\n'"$warnings"

rendered=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
grep -qF -- "$name_line" <<<"$rendered" || fail "no NAME line '$name_line'"

# The two documents must not drift apart: what the help text names, the page explains.
help=$("$program" --help)
names=$(grep -oE '[A-Z]+\.(IN|OUT|CFG|LOG|DAT|REP|TRL)|TALVORIN_[A-Z]+|SAMAPI' <<<"$help" |
  sort -u)
[ -n "$names" ] || fail "--help names no file"
for name in $names; do
  grep -qF -- "$name" <<<"$rendered" || fail "the manual page does not mention $name"
done
exit "$status"
