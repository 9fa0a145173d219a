#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Fault injection: runs a representative station (every service, split replies, a hold file,
# the callbook) once for every file operation N of its fault-free run and every error, with the
# Nth operation made to fail, and checks what each run leaves behind:
#   - the exit status is 0 and no sanitizer reported anything;
#   - what the reply file, the hold file, the activity log and ERROR.LOG held before is still
#     their start, byte for byte;
#   - every request is answered once, in request order, or still in the request file (with a
#     progress file that marks the answered ones done), or kept in ZORDAX.IN.failed from the
#     first unanswered one on; the reply and hold files hold whole messages only, the activity
#     log whole entries (request_fates.pl);
#   - a run that reached the error trap added one five-line entry to ERROR.LOG whose number is
#     the one of the injected error, or said that it could not and wrote the five lines to
#     standard error instead; a run that did not added nothing;
#   - before the request file was deleted, every file this run wrote, and the directory, had
#     been flushed after it was last opened (a power cut cannot lose answered requests).
# Then, when the machine allows it (root, tmpfs), the station runs on a real file system that is
# full to the last byte, and on one that fills up part-way through the run.
# Needs a talvorin built with TALVORIN_FAULT_INJECTION (and best with the sanitizers).
#
#   fault_injection.sh path/to/talvorin [errno ...]      (default: ENOSPC EIO EACCES ENOENT)
#
# Prints "fault injection: R runs, F faults injected, V invariant violations" and fails when V
# is not 0; the directories of failing runs are left for inspection.
set -u
bin=$(realpath "$1")
shift
errors=("$@")
[ "${#errors[@]}" -gt 0 ] || errors=(ENOSPC EIO EACCES ENOENT)
. "$(dirname "$0")/station.sh"
station=${FAULT_STATION:-}
fates=$(realpath "$(dirname "$0")/request_fates.pl")
work=${FAULT_WORK:-}
baseline_dir=${FAULT_BASELINE:-}
outputs=(ZORDAX.OUT 800.OUT TALVO.LOG ERROR.LOG)
hyphens=------------------------------------------------------------------

# The error number that the trap must report for an injected errno.
expected_numbers() {
  case "$1" in
    ENOSPC) echo "61" ;;
    EIO) echo "57" ;;
    EACCES) echo "70" ;;
    ENOENT) echo "53 76" ;;
    *) echo "none" ;;
  esac
}

# True when the bytes of $2 after the first $3 hold whole messages only.
whole_messages() {
  tail -c +"$(($2 + 1))" "$1" | awk '
    { sub(/\r$/, "") }
    !inside { if ($0 !~ /^SP /) exit 1; inside = 1; next }
    /^\/EX$/ { inside = 0 }
    END { exit inside }'
}

# Runs the station in directory $3 with operation $1 failing with errno $2 (0: none), or, with
# $4 set to "real", on a file system that fails by itself with $2; prints one line per violation.
check_run() {
  local at=$1 error=$2 dir=$3 real=${4:-}
  # The logs go beside the directory's copy in $work, off a file system that may be full.
  local log
  log=$work/$(basename "$dir")
  local trace=$log.trace screen=$log.screen stderr=$log.stderr
  rm -f "$trace"
  (cd "$dir" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_CALLBOOK="$dir/CALLBOOK.TXT" \
    TALVORIN_FAULT_AT="$at" TALVORIN_FAULT_ERRNO="$error" TALVORIN_FAULT_TRACE="$trace" \
    ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin" </dev/null >"$screen" 2>"$stderr")
  local rc=$? label="run $error at $at ($dir)"
  [ "$rc" -eq 0 ] || echo "$label: exit status $rc"
  # Standard error holds the error-log entry that could not be written, and nothing else.
  grep -v -q '^talvorin: ' "$stderr" && echo "$label: diagnostics on stderr: $(head -c 300 "$stderr")"

  local file size
  for file in "${outputs[@]}"; do
    size=$(stat -c %s "$station/$file")
    if ! cmp -s -n "$size" "$station/$file" "$dir/$file" ||
      [ "$(stat -c %s "$dir/$file" 2>/dev/null || echo 0)" -lt "$size" ]; then
      echo "$label: $file lost what it held before the run"
    fi
  done
  for file in ZORDAX.OUT 800.OUT; do
    whole_messages "$dir/$file" "$(stat -c %s "$station/$file")" ||
      echo "$label: $file holds part of a message"
  done
  if [ -n "$baseline_dir" ]; then
    perl "$fates" "$station" "$baseline_dir" "$dir" 2>&1 | sed "s|^|$label: |"
  fi

  local trapped=0 number=""
  if grep -q "Execution ERROR #" "$screen"; then
    trapped=1
    number=$(sed -n 's/.*Execution ERROR # *\(-\?[0-9]*\).*/\1/p' "$screen" | head -1)
  fi
  local added
  added=$(tail -c +"$(($(stat -c %s "$station/ERROR.LOG") + 1))" "$dir/ERROR.LOG" | tr -d '\r')
  if [ "$trapped" -eq 1 ] && grep -q "^Not recorded: ERROR.LOG cannot be written" "$screen"; then
    [ -n "$added" ] && echo "$label: ERROR.LOG written although the screen says it was not"
    added=$(sed -n 's/^talvorin: //p' "$stderr")
  fi
  if [ "$trapped" -eq 1 ]; then
    local first last lines
    lines=$(printf '%s\n' "$added" | wc -l)
    first=$(printf '%s\n' "$added" | head -1)
    last=$(printf '%s\n' "$added" | tail -1)
    if [ "$lines" -ne 5 ] || [ "$first" != "*** Talvorin *** Execution error # $number" ] ||
      [ "$last" != "$hyphens" ] ||
      ! printf '%s\n' "$added" | sed -n 4p | grep -q '^Last file opened .'; then
      echo "$label: ERROR.LOG entry is not the five lines of error $number"
    fi
    if [ -z "$real" ] && ! grep -q ' !' "$trace"; then
      echo "$label: error $number without an injected fault"
    elif ! [[ " $(expected_numbers "$error") " == *" $number "* ]]; then
      echo "$label: error $number for $error"
    fi
  elif [ -n "$added" ]; then
    echo "$label: ERROR.LOG written without the error trap"
  fi

  if [ "$trapped" -eq 0 ] && ! grep -q "processing ended" "$screen" &&
    ! cmp -s "$station/ZORDAX.IN" "$dir/ZORDAX.IN"; then
    echo "$label: request file deleted or changed by a run that ended early"
  fi

  # Flush before delete: each written file's last flush must follow its last open. A file whose
  # flush was the operation made to fail is passed over: the run goes on without it.
  local unlink_at
  unlink_at=$(awk '$2 == "unlink" && $3 == "ZORDAX.IN" { print $1; exit }' "$trace")
  if [ -n "$unlink_at" ]; then
    for file in ZORDAX.OUT 800.OUT TALVO.LOG ERROR.LOG ROTATE.TRL ZORDAX.IN.progress .; do
      [ -e "$dir/$file" ] || continue
      if [ "$file" != . ] && cmp -s "$station/$file" "$dir/$file"; then continue; fi
      grep -q -e "^[0-9]* !open $file\$" -e "^[0-9]* !fsync $file\$" "$trace" && continue
      awk -v f="$file" -v end="$unlink_at" '
        $1 >= end { exit }
        $2 == "open" && $3 == f { opened = $1 }
        $2 == "fsync" && $3 == f { synced = $1 }
        END { exit !(synced > opened) }' "$trace" ||
        echo "$label: $file not flushed before the request file was deleted"
    done
  fi
  if [ -n "$baseline_dir" ] && [ -z "$real" ]; then
    # What the run left is answered by the next one: the request file as it stands, then the
    # failed requests fed back as the guide says. Every request then has its one answer.
    local again
    for again in 1 2; do
      [ -e "$dir/ZORDAX.IN" ] || [ -s "$dir/ZORDAX.IN.failed" ] || break
      if [ ! -e "$dir/ZORDAX.IN" ]; then
        cat "$dir/ZORDAX.IN.failed" >"$dir/ZORDAX.IN" && rm "$dir/ZORDAX.IN.failed"
      fi
      (cd "$dir" && env -i PATH="$PATH" LC_ALL=C TZ=UTC TALVORIN_CALLBOOK="$dir/CALLBOOK.TXT" \
        ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 "$bin" </dev/null >/dev/null 2>&1)
    done
    perl "$fates" --complete "$station" "$baseline_dir" "$dir" 2>&1 | sed "s|^|$label, then run again: |"
  fi
}

# One run in a fresh copy of the station; prints "RUN <injected 0|1>" and any violations.
one_run() {
  local at=$1 error=$2 dir="$work/$2-$1"
  cp -a "$station/." "$dir"
  local report
  report=$(check_run "$at" "$error" "$dir")
  local injected=0
  grep -q ' !' "$dir.trace" && injected=1
  echo "RUN $injected"
  if [ -n "$report" ]; then
    printf '%s\n' "$report"
  else
    rm -rf "$dir" "$dir".*
  fi
}

if [ "${FAULT_ONE_RUN:-}" = 1 ]; then
  one_run "$1" "$2"
  exit 0
fi
work=$(mktemp -d /tmp/talvorin-faults.XXXXXX)
station=$work/station
make_station "$station"

# The fault-free run gives the number of operations to fail in turn, and what became of each
# request when nothing failed.
cp -a "$station/." "$work/baseline"
baseline_dir=
baseline=$(check_run 0 none "$work/baseline")
baseline_dir=$work/baseline
operations=$(wc -l <"$work/baseline.trace" 2>/dev/null || echo 0)
if [ "$operations" -eq 0 ]; then
  echo "fault injection: the station's fault-free run left no trace; is $bin built with" \
    "TALVORIN_FAULT_INJECTION?"
  exit 1
fi
results=$work/results
{
  echo "RUN 0"
  [ -n "$baseline" ] && printf '%s\n' "$baseline"
  for error in "${errors[@]}"; do
    seq 1 "$operations" | sed "s/\$/ $error/"
  done | FAULT_ONE_RUN=1 FAULT_WORK=$work FAULT_BASELINE=$baseline_dir FAULT_STATION=$station \
    xargs -P "$(nproc)" -n 2 bash "$0" "$bin"
} >"$results"

# A real file system with no free page left: a small tmpfs filled by a filler file. Files keep
# the unused rest of their last page, so the run's appends go on until that is used up and then
# fail part-way, as on a full disk. In the second case the reply file ends on a page boundary,
# so the file system is full to the last byte from the first reply on.
full_disk() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP full file system: needs root to mount a small tmpfs"
    return
  fi
  local mnt=$work/full
  mkdir -p "$mnt"
  if ! mount -t tmpfs -o size=256k tmpfs "$mnt" 2>/dev/null; then
    echo "SKIP full file system: this machine does not allow mounting a tmpfs"
    return
  fi
  local padded=$work/padded
  cp -a "$station/." "$padded"
  local head=$'SP N9OLD < ZORDAX\r\nPadding\r\n\r\n' tail=$'\r\n/EX\r\n'
  local body=$((4096 - $(stat -c %s "$padded/ZORDAX.OUT") - ${#head} - ${#tail}))
  { printf '%s' "$head"; head -c "$body" /dev/zero | tr '\0' x; printf '%s' "$tail"; } \
    >>"$padded/ZORDAX.OUT"
  # What becomes of the padded station's requests when nothing fails.
  cp -a "$padded/." "$work/padded-baseline"
  baseline_dir= check_run 0 none "$work/padded-baseline" >/dev/null
  local case dir=$mnt/station report
  for case in part-way last-byte; do
    local station=$station baseline_dir=$baseline_dir
    [ "$case" = last-byte ] && station=$padded && baseline_dir=$work/padded-baseline
    rm -rf "$dir" "$mnt/filler"
    cp -a "$station/." "$dir"
    dd if=/dev/zero of="$mnt/filler" bs=4096 count=1000 2>/dev/null
    report=$(check_run 0 ENOSPC "$dir" real)
    echo "RUN 1"
    [ -n "$report" ] && printf '%s\n' "$report" | sed "s/^/full file system ($case): /"
    grep -q "Execution ERROR # 61" "$work/station.screen" ||
      echo "full file system ($case): the run did not end with error 61"
  done
  umount "$mnt"
}
full_disk >>"$results"

grep -e '^SKIP' -e '^NOTE' "$results"
runs=$(grep -c '^RUN' "$results")
faults=$(grep -c '^RUN 1' "$results")
violations=$(grep -v -e '^RUN' -e '^SKIP' -e '^NOTE' "$results")
count=0
[ -n "$violations" ] && count=$(printf '%s\n' "$violations" | wc -l)
[ "$count" -gt 0 ] && printf '%s\n' "$violations" | head -40
echo "fault injection: $runs runs, $faults faults injected, $count invariant violations"
if [ "$count" -gt 0 ]; then
  echo "the directories of the failing runs are in $work"
  exit 1
fi
rm -rf "$work"
