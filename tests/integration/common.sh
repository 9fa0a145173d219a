# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: shared helpers.
# shellcheck shell=bash
#
# Sourced by the integration tests. Gives a scratch directory that is
# removed on success and kept (and named) on failure, check/summary
# reporting, the reference replies (what talvorin itself writes for a
# request file, run straight in a scratch server directory), the sysop's
# notices in an import file, and a talvorin that gets killed.

TESTS_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
export LC_ALL=C TZ=UTC
unset TALVORIN TALVORIN_SERVER TALVORIN_DIR TALVORIN_IMPORT TALVORIN_IMPORT_LOCK \
  TALVORIN_EXPORT TALVORIN_EXPORT_LOCK TALVORIN_GLUE_CRASH_AT TALVORIN_GLUE_CRASH_PLAN \
  TALVORIN_GLUE_LOG TALVORIN_LOCK_WAIT TALVORIN_GLUE_WAIT TALVORIN_SYSOP TALVORIN_IMPORT_MODE \
  TALVORIN_CALLBOOK SAMAPI FBBCONF
# This machine's own glue settings stay out of the tests.
export TALVORIN_GLUE_CONF=/nonexistent/glue.conf

failures=0
checks=0

fail() {
  failures=$((failures + 1))
  printf 'FAIL: %s\n' "$*"
}

# check LABEL COMMAND...: passes when COMMAND succeeds.
check() {
  local label=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    fail "$label"
    return 1
  fi
}

# same_bytes LABEL EXPECTED-FILE ACTUAL-FILE
same_bytes() {
  checks=$((checks + 1))
  if ! cmp -s -- "$2" "$3"; then
    fail "$1: $3 differs from $2"
    diff <(cat -A -- "$2") <(cat -A -- "$3" 2>/dev/null) | head -n 20
    return 1
  fi
}

make_scratch() {
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-$1.XXXXXX")
}

finish() {
  local name=$1
  if [ "$failures" -gt 0 ]; then
    printf '%s: %d of %d checks failed; files left in %s\n' "$name" "$failures" "$checks" "$SCRATCH"
    exit 1
  fi
  [ -n "${KEEP_SCRATCH:-}" ] || rm -rf -- "$SCRATCH"
  printf '%s: all %d checks passed\n' "$name" "$checks"
  exit 0
}

# write_setup DIR SERVER-ADDRESS SPLIT-SIZE [SIZE-LIMIT]: the five setup lines
# talvorin reads (BBS call N0BBS, no directory prefix).
write_setup() {
  printf 'N0BBS\r\n%s\r\n \r\n%s\r\n%s\r\n' "$2" "${4:-0}" "$3" >"$1/TALVORIN.CFG"
}

# reference_replies TALVORIN SERVER-DIR REQUEST-FILE OUT: copies SERVER-DIR's
# setup and data to a scratch directory, runs talvorin over REQUEST-FILE (in
# the form talvorin reads) and puts the reply file in OUT.
reference_replies() {
  local bin=$1 from=$2 req=$3 out=$4 ref
  ref=$(mktemp -d "$SCRATCH/ref.XXXXXX")
  cp -p -- "$from"/TALVORIN.CFG "$ref"/
  for f in "$from"/*.DAT "$from"/*.TRL "$from"/*.REP "$from"/TALSPLIT.CFG; do
    [ -e "$f" ] && cp -p -- "$f" "$ref"/
  done
  cp -- "$req" "$ref/ZORDAX.IN"
  (cd "$ref" && "$bin" /:ZORDAX </dev/null >/dev/null 2>&1)
  if [ -e "$ref/ZORDAX.OUT" ]; then cp -- "$ref/ZORDAX.OUT" "$out"; else : >"$out"; fi
  rm -rf -- "$ref"
}

# The sysop's notices in FILE (messages to N0SYS), one title a line.
notice_titles() {
  perl -ne 'if ($t) { s/\r?\n\z//; print "$_\n"; $t = 0 } $t = 1 if /^SP N0SYS < /' -- "$1" 2>/dev/null
}

# FILE without the sysop's notices, to OUT.
without_notices() {
  perl -e 'binmode STDOUT; local $/; my $x = <STDIN> // "";
    $x =~ s{^SP N0SYS < [^\n]*\n(?:(?!/EX\r?\n)[^\n]*\n)*/EX\r?\n}{}mg; print $x' <"$1" >"$2"
}

# make_dying_talvorin TALVORIN DIR KILL RUNS: DIR/dying-talvorin, a talvorin
# that is killed (SIGKILL) halfway through a write to a reply file (*.OUT)
# in each of its first RUNS runs ("once": until it has been killed once), as
# a reboot or the OOM killer would kill it; later runs go through. KILL is a
# number N (its Nth such write) or a text (the first such write that holds
# it). Prints its path.
make_dying_talvorin() {
  local bin=$1 dir=$2 at=$3 runs=$4
  if [ ! -e "$SCRATCH/kill_shim.so" ]; then
    cc -shared -fPIC -O2 -o "$SCRATCH/kill_shim.so" "$TESTS_DIR/kill_shim.c" -ldl ||
      return 1
  fi
  cat >"$dir/dying-talvorin" <<EOF
#!/bin/bash
n=\$(cat "$dir/talvorin-runs" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$dir/talvorin-runs"
if [ "$runs" = once ] && [ ! -e "$dir/talvorin-killed" ] || [ "\$n" -lt "${runs/once/0}" ]; then
  export LD_PRELOAD=$SCRATCH/kill_shim.so $(case $at in *[!0-9]*) echo TALVORIN_TEST_KILL_ON ;; *) echo TALVORIN_TEST_KILL_AT ;; esac)='$at'
  export ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0
fi
"$bin" "\$@"
status=\$?
[ "\$status" = 137 ] && touch "$dir/talvorin-killed" && kill -KILL \$\$
exit \$status
EOF
  chmod +x "$dir/dying-talvorin"
  printf '%s\n' "$dir/dying-talvorin"
}
