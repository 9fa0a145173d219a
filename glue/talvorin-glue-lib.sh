# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# BBS glue: shared helpers.
# shellcheck shell=bash
#
# Sourced by talvorin-serve and talvorin-batch (bash). Holds what both need:
# logging, the crash hook used by the glue tests, fsync, the server's own run
# lock, the BBS lock-file convention, the request-file conversion and the
# talvorin run itself. Nothing here exits except the crash hook.
#
# Files a glue run keeps in the server directory, all removed again when the
# run completes (NAME is the server name, e.g. ZORDAX):
#   NAME.IN          requests for talvorin (talvorin deletes it when done)
#   NAME.OUT         talvorin's replies, until they are staged
#   .NAME.stage      replies taken from NAME.OUT, waiting to reach the BBS
#   .NAME.append     talvorin-serve: written just before the staged replies
#                    are appended to the import file; says where the import
#                    file stood, so a run that finds it knows whether that
#                    append happened
#   .NAME.rename     talvorin-batch: written once the new import file is
#                    complete beside the old one, before the rename
# One server directory is served by one of the two glues: each leaves a
# reply alone while the other's journal is there.

glue_prog=${glue_prog:-talvorin-glue}

glue_log() {
  local line="$glue_prog: $*"
  if [ -n "${TALVORIN_GLUE_LOG:-}" ]; then
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$line" >>"$TALVORIN_GLUE_LOG" 2>/dev/null
  fi
  printf '%s\n' "$line" >&2
}

# Test hook: the run dies at the named step, as kill -9 would, so the tests
# can prove that the next run finishes the work. TALVORIN_GLUE_CRASH_AT=STEP
# names it for every run; TALVORIN_GLUE_CRASH_PLAN=FILE gives one line per
# run, taken from the top of FILE as the run starts ("none" for a run that
# goes through), for a BBS that starts the glue itself.
glue_crash_step=${TALVORIN_GLUE_CRASH_AT:-}
if [ -n "${TALVORIN_GLUE_CRASH_PLAN:-}" ] && [ -s "$TALVORIN_GLUE_CRASH_PLAN" ]; then
  glue_crash_step=$(head -n 1 -- "$TALVORIN_GLUE_CRASH_PLAN")
  sed -i 1d -- "$TALVORIN_GLUE_CRASH_PLAN"
fi

glue_crash_point() {
  if [ "$glue_crash_step" = "$1" ]; then
    kill -KILL $$
  fi
}

glue_fsync() {
  sync -- "$@" 2>/dev/null || sync
}

glue_size() {
  stat -c '%s' -- "$1" 2>/dev/null
}

# Device and inode: tells a file from a new one made under the same name.
glue_identity() {
  stat -c '%d:%i' -- "$1" 2>/dev/null
}

glue_dir_of() {
  local d
  d=$(dirname -- "$1")
  printf '%s\n' "$d"
}

glue_upper() {
  printf '%s' "$1" | LC_ALL=C tr 'a-z' 'A-Z'
}

# Writes TEXT to PATH so that PATH holds either its old content or all of TEXT.
glue_write_atomic() {
  local path=$1 text=$2 tmp
  tmp="$path.tmp.$$"
  printf '%s\n' "$text" >"$tmp" || { rm -f -- "$tmp"; return 1; }
  glue_fsync "$tmp"
  mv -f -- "$tmp" "$path" || { rm -f -- "$tmp"; return 1; }
  glue_fsync "$(glue_dir_of "$path")"
}

# Serialises glue runs on one server directory. The lock is held on an open
# descriptor of the directory itself, so a killed run frees it and leaves no
# file behind.
glue_lock_server_dir() {
  local dir=$1 wait=${TALVORIN_GLUE_WAIT:-120}
  exec 9<"$dir" || return 1
  if ! flock -w "$wait" 9; then
    glue_log "another glue run holds $dir for more than ${wait}s"
    return 1
  fi
}

# The BBS's import file: TALVORIN_IMPORT, else what the BBS itself reports.
glue_import_path() {
  if [ -n "${TALVORIN_IMPORT:-}" ]; then
    printf '%s\n' "$TALVORIN_IMPORT"
    return 0
  fi
  if command -v fbbgetconf >/dev/null 2>&1; then
    local p
    p=$(fbbgetconf import 2>/dev/null | head -n 1)
    if [ -n "$p" ]; then
      printf '%s\n' "$p"
      return 0
    fi
  fi
  return 1
}

# Lock file of a BBS file: same name with the extension replaced by (or, with
# none, added as) "lck": mail.in -> mail.lck. The fbb BBS takes this lock
# (created exclusively) for every step of its import and skips the file while
# it exists. TALVORIN_IMPORT_LOCK names another lock file; "none" disables it.
glue_lock_path_for() {
  local file=$1 dir base
  if [ -n "${TALVORIN_IMPORT_LOCK:-}" ]; then
    [ "$TALVORIN_IMPORT_LOCK" = none ] && return 0
    printf '%s\n' "$TALVORIN_IMPORT_LOCK"
    return 0
  fi
  dir=$(glue_dir_of "$file")
  base=$(basename -- "$file")
  case $base in
    ?*.*) base="${base%.*}.lck" ;;
    *) base="$base.lck" ;;
  esac
  printf '%s/%s\n' "$dir" "$base"
}

glue_lock_is_stale() {
  local lck=$1 tag pid age now mtime
  read -r tag pid <"$lck" 2>/dev/null || true
  if [ "$tag" = talvorin-glue ] && [ -n "$pid" ]; then
    # Ours: stale when that glue process is gone.
    [ -r "/proc/$pid/cmdline" ] || return 0
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q talvorin || return 0
    return 1
  fi
  # Anyone else's: stale after an hour, as the BBS itself treats it.
  mtime=$(stat -c '%Y' -- "$lck" 2>/dev/null) || return 1
  now=$(date +%s)
  age=$((now - mtime))
  [ "$age" -gt 3600 ]
}

# Takes the lock file exclusively, waiting at most TALVORIN_LOCK_WAIT seconds
# (the BBS is frozen while a server runs, so the wait is short by default).
glue_take_lock() {
  local lck=$1 wait=${TALVORIN_LOCK_WAIT:-30} deadline
  [ -n "$lck" ] || return 0
  deadline=$(($(date +%s) + wait))
  while :; do
    if (set -C; printf 'talvorin-glue %s\n' "$$" >"$lck") 2>/dev/null; then
      return 0
    fi
    if [ -e "$lck" ] && glue_lock_is_stale "$lck"; then
      glue_log "removing stale lock $lck"
      rm -f -- "$lck"
      continue
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      glue_log "lock $lck still held after ${wait}s"
      return 1
    fi
    sleep 0.2
  done
}

glue_drop_lock() {
  local lck=$1 tag pid
  [ -n "$lck" ] || return 0
  read -r tag pid <"$lck" 2>/dev/null || return 0
  if [ "$tag" = talvorin-glue ] && [ "$pid" = "$$" ]; then
    rm -f -- "$lck"
  fi
}

# Copies a request file as the server reads it. The BBS ends its header line
# right after the sender's call ("SP ZORDAX < N0RA"), which talvorin does not
# take as a header: such a header line gets one blank after the call. A header
# line is the first non-empty line of the file and the first one after each
# /EX line. Every other byte is copied as it stands.
glue_convert_request() {
  LC_ALL=C perl -e '
    binmode STDIN; binmode STDOUT;
    my $expect_header = 1;
    while (defined(my $line = <STDIN>)) {
      if ($expect_header && $line =~ /[^\s]/) {
        $expect_header = 0;
        $line =~ s/^([^<]*<[^\r\n])([^ \r\n]+)(\r?\n?)\z/$1$2 $3/s;
      }
      $expect_header = 1 if $line =~ /^ *\/EX/i;
      print $line;
    }
  '
}

glue_find_talvorin() {
  if [ -n "${TALVORIN:-}" ]; then
    printf '%s\n' "$TALVORIN"
    return 0
  fi
  command -v talvorin
}

# Runs talvorin for server NAME in the current directory. Its screen output
# goes to the glue log or standard error; its exit status carries nothing.
glue_run_talvorin() {
  local name=$1 bin
  if ! bin=$(glue_find_talvorin); then
    glue_log "talvorin not found (set TALVORIN or PATH); $name.IN kept"
    return 1
  fi
  local status=0
  if [ -n "${TALVORIN_GLUE_LOG:-}" ]; then
    "$bin" "/:$name" </dev/null >>"$TALVORIN_GLUE_LOG" 2>&1 || status=$?
  else
    "$bin" "/:$name" </dev/null >&2 || status=$?
  fi
  # talvorin exits 0 even after its own errors; death by a signal while this
  # run goes on means it crashed on these requests and would crash again on
  # every later run. They are set aside for the sysop, so that later
  # requests still get answered, and any half-written replies are dropped.
  if [ "$status" -gt 128 ] && [ -e "$name.IN" ]; then
    glue_log "talvorin died of signal $((status - 128)); requests set aside in $name.IN.crashed"
    cat -- "$name.IN" >>"$name.IN.crashed" && glue_fsync "$name.IN.crashed" &&
      rm -f -- "$name.IN" "$name.OUT"
    glue_fsync .
  fi
  return 0
}

# Leftover NAME.IN: a talvorin run over it was cut short. Whatever NAME.OUT it
# had written belongs to that same NAME.IN (a run never starts while a
# NAME.OUT waits), so it is dropped and the whole NAME.IN is answered again.
glue_drop_partial_replies() {
  local name=$1
  if [ -e "$name.IN" ] && [ -e "$name.OUT" ]; then
    glue_log "$name.IN left by an interrupted run: answering it again"
    rm -f -- "$name.OUT"
  fi
}

# After talvorin: NAME.OUT becomes the staged reply (one rename, so it is in
# exactly one of the two places). Returns 1 when talvorin left NAME.IN.
glue_stage_replies() {
  local name=$1
  if [ -e "$name.IN" ]; then
    glue_log "talvorin left $name.IN unanswered (setup file missing?); kept for the next run"
    return 1
  fi
  [ -e "$name.OUT" ] || return 0
  [ -e ".$name.stage" ] && return 1
  mv -f -- "$name.OUT" ".$name.stage" || return 1
  glue_fsync .
  glue_crash_point after-stage
  return 0
}

# Adds the bytes of FILE (converted or not) to NAME.IN in one rename, so
# NAME.IN never holds half of it. MODE is "convert" or "copy".
glue_add_to_request_file() {
  local name=$1 file=$2 mode=$3 tmp=".$1.IN.tmp"
  {
    [ -e "$name.IN" ] && cat -- "$name.IN"
    if [ "$mode" = convert ]; then
      glue_convert_request <"$file"
    else
      cat -- "$file"
    fi
  } >"$tmp" || { rm -f -- "$tmp"; return 1; }
  glue_fsync "$tmp"
  mv -f -- "$tmp" "$name.IN" || { rm -f -- "$tmp"; return 1; }
  glue_fsync .
}
