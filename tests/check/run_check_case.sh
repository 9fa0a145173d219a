#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Runs talvorin-check on one case of tests/check/cases/: copies its in/ to a fresh directory,
# runs the checker there as a sysop would (as an unprivileged user when the test runs as root,
# since root may read and write every file), and compares the problems it finds, and its exit
# status, with the case's.
#
# A case directory holds:
#   in/       the server directory (a .keep file in it is ignored)
#   problems  the ids of the problems the report must give, one a line, and no other
#   status    optional: the exit status expected (default 1 when problems lists any, else 0)
#   args      optional: the command line, one argument a line
#   env       optional: NAME=value lines added to the cleared environment
#   prepare   optional: bash commands run in the copy before the check (chmod, mkfifo); exit
#             status 77 skips the case (one that only root can prepare)
#   report    optional: the whole report for people, the directory written as DIR and the
#             user as USER
# Usage: run_check_case.sh TALVORIN_CHECK CASE_DIR
set -u
bin=$(realpath "$1")
case_dir=$(realpath "$2")
name=$(basename "$case_dir")
work=$(mktemp -d "/tmp/talvorin-check-$name.XXXXXX")
chmod 755 "$work"
cp -a "$case_dir/in/." "$work/"
rm -f "$work/.keep"

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
args=()
[ -f "$case_dir/args" ] && mapfile -t args <"$case_dir/args"
envs=()
[ -f "$case_dir/env" ] && mapfile -t envs <"$case_dir/env"
if [ -f "$case_dir/prepare" ]; then
  (cd "$work" && bash "$case_dir/prepare")
  prepared=$?
  if [ "$prepared" -eq 77 ]; then
    echo "SKIP $name: it must be prepared as root"
    rm -rf "$work"
    exit 0
  fi
  [ "$prepared" -eq 0 ] || { echo "FAIL $name: prepare failed"; exit 1; }
fi

fail() {
  echo "FAIL $name: $1"
  echo "  the directory has been left in $work"
  exit 1
}

check() {
  (cd "$work" && env -i PATH="$PATH" LC_ALL=C TZ=UTC "${envs[@]}" "${run_as[@]}" "$bin" "$@" \
    </dev/null)
}
check "${args[@]}" >"$work.txt" 2>"$work.err"
status=$?
check --json "${args[@]}" >"$work.json" 2>>"$work.err"
json_status=$?

expected_problems=$(grep -v '^$' "$case_dir/problems" 2>/dev/null | sort)
expected_status=0
[ -n "$expected_problems" ] && expected_status=1
[ -f "$case_dir/status" ] && expected_status=$(cat "$case_dir/status")
problems=$(perl -MJSON::PP -0777 -ne '
  my $report = decode_json($_);
  for my $section (@{$report->{sections}}) {
    for my $finding (@{$section->{findings}}) {
      print "$finding->{id}\n" if $finding->{severity} eq "problem";
    }
  }' "$work.json" | sort) || fail "the JSON report does not parse"

[ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status"
[ "$json_status" -eq "$status" ] || fail "exit status $json_status with --json, $status without"
[ -s "$work.err" ] && fail "it wrote to standard error: $(cat "$work.err")"
if [ "$problems" != "$expected_problems" ]; then
  diff <(echo "$expected_problems") <(echo "$problems") | sed 's/^/  /'
  fail "the problems differ (< expected, > found)"
fi
if [ -f "$case_dir/report" ]; then
  user=$(cd "$work" && "${run_as[@]}" id -un)
  sed -e "s|$work|DIR|g" -e "s|as user $user\$|as user USER|" "$work.txt" >"$work.report"
  if ! cmp -s "$case_dir/report" "$work.report"; then
    diff "$case_dir/report" "$work.report" | head -20 | sed 's/^/  /'
    fail "the report differs"
  fi
fi
rm -rf "$work" "$work.txt" "$work.json" "$work.err" "$work.report"
echo "PASS $name"
