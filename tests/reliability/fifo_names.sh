#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# A FIFO where the run expects a file it reads, appends to or flushes: the run must not wait on
# it (it would wait for ever, and the BBS with it) but end by itself with exit status 0, every
# request answered or kept, and the error, if any, where the sysop finds it.
#
#   fifo_names.sh path/to/talvorin
set -u
bin=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
. "$here/station.sh"
work=$(mktemp -d /tmp/talvorin-fifo.XXXXXX)
station=$work/station
make_station "$station"
failures=0

# name of the FIFO(s) | what the run must show: the error number, or "none" | "request" when
# the requests are kept in the request file rather than in ZORDAX.IN.failed: an answered
# request whose entry could not be logged stays due in the progress file for the next run
cases=(
  "ROTATE.TRL|none"
  "REQWHAT.TRL|75"
  "ZORDAX.TRL|75"
  "TALVO.LOG|75|request"
  "ZORDAX.OUT|75"
  "800.OUT|75"
  "ERROR.LOG|none"
  "ERROR.LOG ZORDAX.OUT|75 not recorded"
)
for entry in "${cases[@]}"; do
  names=${entry%%|*} want=${entry#*|} kept=failed
  [[ $want == *"|request" ]] && want=${want%|request} kept=request
  dir=$work/${names// /+}
  cp -a "$station/." "$dir"
  for name in $names; do
    rm -f "$dir/$name"
    mkfifo "$dir/$name"
  done
  (cd "$dir" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_CALLBOOK="$dir/CALLBOOK.TXT" \
    ASAN_OPTIONS=verify_asan_link_order=0 timeout 20 "$bin" </dev/null >"$dir.screen" 2>&1)
  rc=$?
  problems=()
  [ "$rc" -eq 124 ] && problems+=("the run waited on the FIFO until it was killed")
  [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && problems+=("exit status $rc")
  number=$(sed -n 's/.*Execution ERROR # *\([0-9]*\).*/\1/p' "$dir.screen")
  case $want in
    none) [ -z "$number" ] || problems+=("error $number") ;;
    *)
      [ "$number" = "${want%% *}" ] || problems+=("error '${number}', not ${want%% *}")
      if [[ $want == *"not recorded"* ]]; then
        grep -q '^Not recorded: ERROR.LOG cannot be written' "$dir.screen" &&
          grep -q '^talvorin: \*\*\* Talvorin \*\*\* Execution error #' "$dir.screen" ||
          problems+=("the error is neither recorded nor on standard error")
      fi
      ;;
  esac
  # No request lost: answered, or kept in the failed requests file (or in the request file,
  # beside the progress file that holds the entry due).
  if [ "$kept" = request ]; then
    [ -e "$dir/ZORDAX.IN" ] && [ -e "$dir/ZORDAX.IN.progress" ] ||
      problems+=("the request file and its progress file are not there")
    [ -e "$dir/ZORDAX.IN.failed" ] && problems+=("requests kept in ZORDAX.IN.failed")
  else
    [ -e "$dir/ZORDAX.IN" ] && problems+=("the request file is still there")
    if [ "$want" != none ] && ! [ -s "$dir/ZORDAX.IN.failed" ]; then
      problems+=("no request kept in ZORDAX.IN.failed")
    fi
  fi
  if [ "${#problems[@]}" -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL FIFO $names: ${problems[*]} (left in $dir)"
  else
    echo "PASS FIFO $names"
    rm -rf "$dir" "$dir.screen"
  fi
done
[ "$failures" -eq 0 ] && rm -rf "$work"
[ "$failures" -eq 0 ]
