# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: shared helpers.
# shellcheck shell=bash
#
# Sourced by glue_test.sh and fbb_test.sh. Gives a scratch directory that is
# removed on success and kept (and named) on failure, check/summary
# reporting, and the reference replies: what talvorin itself writes for a
# request file, run straight in a scratch server directory.

TESTS_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck disable=SC2034 # read by the tests
GLUE_DIR=$(cd -- "$TESTS_DIR/../../glue" && pwd)
export LC_ALL=C TZ=UTC
unset TALVORIN TALVORIN_SERVER TALVORIN_DIR TALVORIN_IMPORT TALVORIN_IMPORT_LOCK \
  TALVORIN_EXPORT TALVORIN_EXPORT_LOCK TALVORIN_GLUE_CRASH_AT TALVORIN_GLUE_LOG \
  TALVORIN_LOCK_WAIT TALVORIN_GLUE_WAIT SAMAPI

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
