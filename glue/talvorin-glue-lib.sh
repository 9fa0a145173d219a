# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# BBS glue: shared helpers.
# shellcheck shell=bash
#
# Sourced by talvorin-serve, talvorin-batch and talvorin-deliver (bash). Holds
# what they share: settings, logging, the crash hook of the glue tests, the
# server directories, the BBS's lock files, delivery into the import file,
# the sysop's notices and the talvorin run itself.
#
# Files a glue run keeps in a server directory (NAME is the server name, for
# instance ZORDAX):
#   NAME.IN           requests for talvorin; talvorin deletes it when done.
#                     Requests are only ever appended to it, under its flock.
#   NAME.IN.progress  talvorin's own record of a run in progress: a killed run
#                     is simply run again and goes on where it stopped.
#   NAME.OUT          talvorin's replies, until they are staged.
#   .NAME.stage       replies taken from NAME.OUT, on their way to the BBS.
#   .NAME.journal     the state of that delivery, so a run that finds it
#                     knows whether the replies reached the import file.
#   .NAME.deaths      how often talvorin died on NAME.IN without progress.
#   .NAME.notice-CAUSE  when the sysop was last told about CAUSE.
# and, for the sysop, the requests kept out of the way:
#   NAME.IN.failed    kept by talvorin after an execution error (ERROR.LOG).
#   NAME.IN.crashed   kept by the glue after talvorin died on them 3 times.
#   NAME.IN.kept      kept by the glue: addressed to another server.
# Each is fed back by naming it to talvorin-serve or talvorin-batch.

glue_prog=${glue_prog:-talvorin-glue}
glue_root=${glue_self:-$0}
glue_root=${glue_root%/*}

glue_log() {
  local line="$glue_prog: $*"
  if [ -n "${TALVORIN_GLUE_LOG:-}" ]; then
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$line" >>"$TALVORIN_GLUE_LOG" 2>/dev/null
  fi
  printf '%s\n' "$line" >&2
}

# Settings: the environment, then the settings file (TALVORIN_GLUE_CONF, by
# default /etc/talvorin/glue.conf), whose KEY=VALUE lines fill in what the
# environment leaves unset. The same file thus reaches the glue run by the
# BBS, by cron and by systemd, whatever environment each of them gives.
glue_load_config() {
  local conf=${TALVORIN_GLUE_CONF:-/etc/talvorin/glue.conf} line key value
  [ -e "$conf" ] || return 0
  if [ ! -r "$conf" ]; then
    glue_log "cannot read the settings file $conf"
    return 0
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line=${line#"${line%%[![:space:]]*}"}
    case $line in '' | '#'*) continue ;; esac
    key=${line%%=*}
    value=${line#*=}
    key=${key%"${key##*[![:space:]]}"}
    value=${value#"${value%%[![:space:]]*}"}
    value=${value%"${value##*[![:space:]]}"}
    case $value in
      \"*\") value=${value:1:${#value}-2} ;;
      \'*\') value=${value:1:${#value}-2} ;;
    esac
    case $key in
      TALVORIN_GLUE_CONF) continue ;;
      TALVORIN | TALVORIN_[A-Z]* | FBBCONF | SAMAPI) ;;
      *)
        glue_log "$conf: not a setting of the glue: $line"
        continue
        ;;
    esac
    [ -n "${!key+set}" ] && continue
    export "$key=$value"
  done <"$conf"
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
    # The subshell at work too, when there is one (talvorin-deliver, -a).
    kill -KILL "$BASHPID" $$
  fi
}

glue_helper() {
  perl "$glue_root/talvorin-glue-helper" "$@"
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

# Case conversion of the letters a to z only, as talvorin does it.
glue_upper() {
  local LC_ALL=C
  printf '%s' "${1^^}"
}

glue_lower() {
  local LC_ALL=C
  printf '%s' "${1,,}"
}

# Writes TEXT to PATH so that PATH holds either its old content or all of TEXT.
glue_write_atomic() {
  local path=$1 text=$2 tmp
  tmp="$path.tmp.$$"
  printf '%s\n' "$text" >"$tmp" 2>/dev/null || {
    rm -f -- "$tmp"
    return 1
  }
  glue_fsync "$tmp"
  mv -f -- "$tmp" "$path" || {
    rm -f -- "$tmp"
    return 1
  }
  glue_fsync "$(dirname -- "$path")"
}

# The setup file in the current directory, found as talvorin finds it
# (letter case aside).
glue_setup_file() {
  local f
  for f in TALVORIN.CFG [Tt][Aa][Ll][Vv][Oo][Rr][Ii][Nn].[Cc][Ff][Gg]; do
    [ -f "$f" ] && {
      printf '%s\n' "$f"
      return 0
    }
  done
  return 1
}

# The server address of the setup file here (its second line), or nothing.
glue_server_address() {
  local setup
  setup=$(glue_setup_file) || return 0
  glue_helper address "$setup" 2>/dev/null
}

# Makes the server directory of NAME the current directory, or sets
# glue_server_dir_ok to 0. It is TALVORIN_DIR/name or TALVORIN_DIR/NAME when
# one is a directory, else TALVORIN_DIR itself (by default the current
# directory). Without forks: the BBS waits for the request to be taken in.
glue_server_dir_ok=1
glue_server_path=''

glue_enter_server_dir() {
  local name=$1 base=${TALVORIN_DIR:-.} sub LC_ALL=C
  glue_server_path=$base
  for sub in "${name,,}" "$name"; do
    if [ -d "$base/$sub" ]; then
      glue_server_path="$base/$sub"
      break
    fi
  done
  if cd -P -- "$glue_server_path" 2>/dev/null; then
    glue_server_path=$PWD
  else
    glue_log "$name: cannot enter the server directory $glue_server_path"
    glue_server_dir_ok=0
    return 1
  fi
  glue_server_dir_ok=1
}

# The servers under TALVORIN_DIR: each subdirectory holding a setup file,
# under its name upper-cased; and in TALVORIN_DIR itself TALVORIN_SERVER (by
# default ZORDAX) when it holds a setup file, with every server whose
# requests or replies wait there.
glue_all_servers() {
  local base=${TALVORIN_DIR:-.} d f
  {
    for d in "$base"/*/; do
      [ -d "$d" ] && (cd -- "$d" && glue_setup_file >/dev/null) &&
        glue_upper "$(basename -- "$d")" && echo
    done
    if (cd -- "$base" && glue_setup_file >/dev/null); then
      glue_upper "${TALVORIN_SERVER:-ZORDAX}" && echo
    fi
    for f in "$base"/*.IN "$base"/.*.stage; do
      [ -e "$f" ] || continue
      f=$(basename -- "$f")
      case $f in .hold.*) continue ;; esac
      f=${f#.}
      glue_upper "${f%.*}" && echo
    done
  } | awk '!seen[$0]++'
}

# Serialises glue runs on one server directory. The lock is held on an open
# descriptor of the directory itself, so a killed run frees it and leaves no
# file behind. It is released when the process ends.
glue_lock_server_dir() {
  local wait=${TALVORIN_GLUE_WAIT:-120}
  exec 9<. || return 1
  if ! flock -w "$wait" 9; then
    glue_log "another glue run has held $PWD for more than ${wait}s; its work is left to it"
    return 1
  fi
}

# Temporary files of glue runs that died before they could remove them (named
# after the process). Called with the server directory locked before this
# run writes any, so only a live process of another program keeps its file.
glue_clean_temporaries() {
  local f pid
  for f in .*.tmp.*; do
    [ -e "$f" ] || continue
    pid=${f##*.}
    case $pid in *[!0-9]* | '') continue ;; esac
    [ -e "/proc/$pid" ] && [ "$pid" != $$ ] && continue
    rm -f -- "$f"
  done
}

glue_find_fbbgetconf() {
  command -v fbbgetconf 2>/dev/null && return 0
  [ -x /usr/sbin/fbbgetconf ] && echo /usr/sbin/fbbgetconf
}

# A value of the fbb BBS's configuration (fbbgetconf, in /usr/sbin, which is
# not in cron's PATH), or nothing.
glue_fbb_setting() {
  local getconf
  getconf=$(glue_find_fbbgetconf) || return 1
  "$getconf" "$1" 2>/dev/null | head -n 1 | grep .
}

# The BBS's import file: TALVORIN_IMPORT, else what the BBS itself reports.
glue_import_path() {
  if [ -n "${TALVORIN_IMPORT:-}" ]; then
    printf '%s\n' "$TALVORIN_IMPORT"
    return 0
  fi
  glue_fbb_setting import
}

# Lock file of a BBS file: same name with the extension replaced by (or, with
# none, added as) "lck": mail.in -> mail.lck. The fbb BBS skips its import
# file while that file exists and creates it exclusively itself while it
# imports. OVERRIDE names another lock file; "none" disables it.
glue_lock_path_for() {
  local file=$1 override=${2:-} base
  if [ -n "$override" ]; then
    [ "$override" = none ] || printf '%s\n' "$override"
    return 0
  fi
  base=$(basename -- "$file")
  case $base in
    ?*.*) base="${base%.*}.lck" ;;
    *) base="$base.lck" ;;
  esac
  printf '%s/%s\n' "$(dirname -- "$file")" "$base"
}

# Start time of process PID (clock ticks after boot), or nothing when there
# is no such process. With the boot id it tells a process from a later one
# that got the same number.
glue_proc_start() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086 # the fields of /proc/PID/stat
  set -- $stat
  printf '%s\n' "${20}"
}

glue_boot_id() {
  cat /proc/sys/kernel/random/boot_id 2>/dev/null || echo unknown
}

# What a glue run writes into a lock file it takes: who it is, and the
# journal of the delivery it makes under the lock ("-" for none).
glue_lock_text() {
  printf 'talvorin-glue %s %s %s %s\n' "$$" "$(glue_proc_start $$)" "$(glue_boot_id)" "${1:--}"
}

# glue_lock_holder LCK: 0 when LCK was left by a glue run that is gone (its
# journal, if any, printed), 2 when it is another program's and more than an
# hour old (the fbb BBS's own rule), 1 while it is held.
glue_lock_holder() {
  local lck=$1 tag='' pid='' start='' boot='' journal='' mtime
  read -r tag pid start boot journal 2>/dev/null <"$lck"
  if [ "$tag" = talvorin-glue ]; then
    if [ -z "$start" ]; then
      [ -e "/proc/$pid" ] && return 1
    elif [ "$boot" = "$(glue_boot_id)" ] && [ "$(glue_proc_start "$pid")" = "$start" ]; then
      return 1
    fi
    [ "$journal" = - ] || printf '%s\n' "$journal"
    return 0
  fi
  mtime=$(stat -c '%Y' -- "$lck" 2>/dev/null) || return 1
  [ $(($(date +%s) - mtime)) -gt 3600 ] && return 2
  return 1
}

# Why the last glue_take_lock failed, in words for the log and the sysop.
glue_lock_error=''

# glue_take_lock LCK JOURNAL WAIT: creates lock file LCK exclusively, waiting
# at most WAIT seconds while another program holds it. A lock left by a dead
# glue run is removed, after the delivery it was making is settled.
glue_take_lock() {
  local lck=$1 journal=$2 wait=$3 deadline result journal_left holder tmp
  deadline=$(($(date +%s) + wait))
  # What glue runs that died while creating the lock file left beside it.
  for tmp in "$lck".talvorin-*; do
    [ -e "$tmp" ] && [ ! -e "/proc/${tmp##*-}" ] && rm -f -- "$tmp"
  done
  while :; do
    result=$(glue_helper create "$lck" "$(glue_lock_text "$journal")") && return 0
    case $result in
      EEXIST)
        journal_left=$(glue_lock_holder "$lck")
        holder=$?
        if [ "$holder" = 0 ]; then
          [ -n "$journal_left" ] && glue_settle "$journal_left"
          glue_log "removed the lock $lck left by a glue run that died"
          rm -f -- "$lck"
          continue
        elif [ "$holder" = 2 ]; then
          glue_log "removed the lock $lck, held for more than an hour"
          rm -f -- "$lck"
          continue
        fi
        ;;
      ENOENT)
        glue_lock_error="the directory of $lck is missing"
        return 1
        ;;
      EACCES | EROFS)
        glue_lock_error="the directory of $lck is not writable ($result)"
        return 1
        ;;
      *)
        glue_lock_error="cannot create $lck: $result"
        return 1
        ;;
    esac
    if [ "$(date +%s)" -ge "$deadline" ]; then
      glue_lock_error="the lock $lck is still held after ${wait}s"
      return 1
    fi
    sleep 0.2
  done
}

glue_drop_lock() {
  local lck=$1 tag='' pid=''
  [ -n "$lck" ] || return 0
  read -r tag pid _ 2>/dev/null <"$lck"
  if [ "$tag" = talvorin-glue ] && [ "$pid" = "$$" ]; then
    rm -f -- "$lck"
  fi
}

# The import file and its lock: glue runs of every server queue on a flock of
# the import directory, then take the BBS's lock file against the BBS itself.
# Sets glue_import and glue_import_lock; glue_import_unlock frees both.
glue_import=''
glue_import_lock=''
glue_import_dir_fd=''

glue_lock_import() {
  local journal=${1:--} wait=${TALVORIN_LOCK_WAIT:-30} dir
  glue_lock_error=''
  if ! glue_import=$(glue_import_path); then
    glue_lock_error="no import file (set TALVORIN_IMPORT, or install fbbgetconf)"
    return 1
  fi
  dir=$(dirname -- "$glue_import")
  if [ ! -d "$dir" ]; then
    glue_lock_error="the import directory $dir is missing"
    return 1
  fi
  exec {glue_import_dir_fd}<"$dir" || {
    glue_lock_error="cannot open the import directory $dir"
    return 1
  }
  if ! flock -w "$wait" "$glue_import_dir_fd"; then
    glue_lock_error="another glue run has held $dir for more than ${wait}s"
    glue_import_unlock
    return 1
  fi
  glue_import_lock=$(glue_lock_path_for "$glue_import" "${TALVORIN_IMPORT_LOCK:-}")
  if [ -n "$glue_import_lock" ] && ! glue_take_lock "$glue_import_lock" "$journal" "$wait"; then
    glue_import_lock=''
    glue_import_unlock
    return 1
  fi
  return 0
}

glue_import_unlock() {
  glue_drop_lock "$glue_import_lock"
  glue_import_lock=''
  if [ -n "$glue_import_dir_fd" ]; then
    exec {glue_import_dir_fd}<&-
    glue_import_dir_fd=''
  fi
}

# Removes a lock left on the import file by a dead glue run (or another
# program's, after an hour), whatever else this run has to do, so that the
# BBS goes on importing. A lock that is held is left alone without waiting.
glue_clear_stale_import_lock() {
  local import lck holder
  import=$(glue_import_path) || return 0
  lck=$(glue_lock_path_for "$import" "${TALVORIN_IMPORT_LOCK:-}")
  [ -n "$lck" ] && [ -e "$lck" ] || return 0
  glue_lock_holder "$lck" >/dev/null
  holder=$?
  [ "$holder" = 1 ] && return 0
  glue_lock_import - && glue_import_unlock
  glue_lock_error=''
}

# Delivery journals. A delivery of stage file .X.stage into the import file
# is recorded in .X.journal, in one of the forms
#   append ID SIZE          the import file (ID, or "none") was SIZE bytes
#                           long just before the stage was appended to it;
#   rename TMP-ID ID SIZE   a copy of the import file plus the stage waits as
#                           TMP (see glue_rename_tmp) to be renamed over it;
#   delivered               the stage is in the import file.
# glue_settle JOURNAL, called with the import file locked, turns a journal
# into "delivered" when its stage is in the import file and removes it when
# not (cutting off a part of the stage that an append left), so the next
# delivery starts afresh. Any glue run that finds the lock of a dead run
# settles that run's journal before it removes the lock: later writers and
# the BBS's import could otherwise hide what the dead run had done.
glue_rename_tmp() {
  local stage
  stage=$(basename -- "$1")
  printf '%s.talvorin-%s\n' "$glue_import" "${stage#.}"
}

glue_settle() {
  local journal=$1 stage mode id size tmp verdict=redo cur
  [ -f "$journal" ] || return 0
  stage="${journal%.journal}.stage"
  read -r mode id size _ <"$journal" || mode=''
  case $mode in
    delivered) return 0 ;;
    append)
      if [ -e "$glue_import" ] && { [ "$id" = none ] || [ "$(glue_identity "$glue_import")" = "$id" ]; }; then
        [ "$id" = none ] && size=0
        case $(glue_helper compare "$glue_import" "$size" "$stage") in
          whole) verdict=delivered ;;
          part)
            glue_log "cutting off a reply half appended to $glue_import by a run that died"
            truncate -s "$size" -- "$glue_import" && glue_fsync "$glue_import"
            ;;
        esac
      elif [ "$id" != none ]; then
        cur=$(glue_identity "$glue_import")
        glue_log "$glue_import was taken in by the BBS (was $id, now ${cur:-none}) before the delivery of $stage was settled; delivering it again"
      fi
      ;;
    rename)
      tmp=$(glue_rename_tmp "$stage")
      if [ -e "$tmp" ]; then
        rm -f -- "$tmp"
      else
        verdict=delivered
      fi
      ;;
  esac
  if [ "$verdict" = delivered ]; then
    glue_write_atomic "$journal" delivered
  else
    rm -f -- "$journal"
    glue_fsync "$(dirname -- "$journal")"
  fi
}

# glue_deliver STAGE MODE: puts the stage file into the import file exactly
# once and removes it; MODE "append" (one write at the end, for a BBS that
# honours its lock file) or "rename" (the import file and the stage written
# to a new file that is renamed over it, for a BBS that may read it at any
# time). Returns 1, keeping the stage for a later run, when the import file
# cannot be had; glue_lock_error then says why.
glue_deliver() {
  local stage=$1 mode=$2 journal mode_done size id isize tmp
  journal="${stage%.stage}.journal"
  if [ ! -e "$stage" ]; then
    rm -f -- "$journal"
    return 0
  fi
  glue_lock_import "$PWD/$journal" || return 1
  glue_settle "$journal"
  read -r mode_done _ 2>/dev/null <"$journal" || mode_done=''
  size=$(glue_size "$stage")
  if [ "$mode_done" != delivered ] && [ "$size" -gt 0 ]; then
    if [ -e "$glue_import" ]; then
      id=$(glue_identity "$glue_import")
      isize=$(glue_size "$glue_import")
    else
      id=none
      isize=0
    fi
    if [ "$mode" = rename ]; then
      tmp=$(glue_rename_tmp "$stage")
      if ! {
        [ "$id" = none ] || cat -- "$glue_import"
        cat -- "$stage"
      } >"$tmp" 2>/dev/null; then
        glue_lock_error="cannot write $tmp"
        rm -f -- "$tmp"
        glue_import_unlock
        return 1
      fi
      [ "$id" = none ] || chmod --reference="$glue_import" -- "$tmp" 2>/dev/null
      glue_fsync "$tmp"
      glue_crash_point before-journal
      glue_write_atomic "$journal" "rename $(glue_identity "$tmp") $id $isize" || {
        glue_lock_error="cannot write $PWD/$journal"
        glue_import_unlock
        return 1
      }
      glue_crash_point after-journal
      if ! mv -f -- "$tmp" "$glue_import"; then
        glue_lock_error="cannot rename $tmp to $glue_import"
        glue_import_unlock
        return 1
      fi
      glue_fsync "$(dirname -- "$glue_import")"
      glue_crash_point after-rename
    else
      glue_write_atomic "$journal" "append $id $isize" || {
        glue_lock_error="cannot write $PWD/$journal"
        glue_import_unlock
        return 1
      }
      glue_crash_point after-journal
      if [ "$glue_crash_step" = mid-append ]; then
        head -c $((size / 2)) -- "$stage" >>"$glue_import"
        glue_crash_point mid-append
      fi
      # One write(2) for the whole reply, so a kill never leaves half of it.
      if ! dd if="$stage" of="$glue_import" bs="$size" count=1 iflag=fullblock \
        oflag=append conv=notrunc status=none 2>/dev/null; then
        glue_lock_error="cannot append to $glue_import"
        glue_settle "$journal"
        glue_import_unlock
        return 1
      fi
      glue_fsync "$glue_import"
      glue_crash_point after-append
    fi
    glue_write_atomic "$journal" delivered
  fi
  rm -f -- "$stage"
  glue_fsync .
  glue_crash_point after-stage-removed
  rm -f -- "$journal"
  glue_fsync .
  glue_crash_point after-journal-removed
  glue_import_unlock
  return 0
}

# --- Telling the sysop.

# The stamp file of the last notice of server NAME about CAUSE: in the server
# directory, or beside the import file when the server directory is not
# writable.
glue_notice_stamp() {
  local dir
  if [ "$glue_server_dir_ok" = 1 ] && [ -w . ]; then
    printf '%s/.%s.notice-%s\n' "$PWD" "$1" "$2"
    return
  fi
  dir=$(dirname -- "$(glue_import_path 2>/dev/null || echo .)")
  printf '%s/.talvorin-%s.notice-%s\n' "$dir" "$1" "$2"
}

# glue_notice_due NAME CAUSE [SINCE-FILE]: whether the sysop may be told
# about CAUSE now: at most once an hour, and, with SINCE-FILE, only when that
# file changed after the last notice.
glue_notice_due() {
  local stamp last
  stamp=$(glue_notice_stamp "$1" "$2")
  [ -e "$stamp" ] || return 0
  [ -n "${3:-}" ] && [ ! "$3" -nt "$stamp" ] && return 1
  last=$(stat -c '%Y' -- "$stamp" 2>/dev/null) || return 0
  [ $(($(date +%s) - last)) -ge 3600 ]
}

# The sysop's call: TALVORIN_SYSOP, else the fbb BBS's "sysop" setting.
glue_sysop() {
  local call=${TALVORIN_SYSOP:-}
  [ -n "$call" ] || call=$(glue_fbb_setting sysop) || return 1
  glue_upper "${call%%[ @]*}"
}

# glue_notify NAME CAUSE TITLE LINE...: a private message from server NAME to
# the sysop, appended to the import file under the BBS's lock, so the sysop
# reads it in the BBS. Sent when glue_notice_due allows. Its lines are
# indented and hold no control bytes (the BBS also ends a line at a lone CR,
# and ERROR.LOG quotes a sender's subject), so none can end the message early
# or start another.
glue_notify() {
  local name=$1 cause=$2 title=$3 sysop msg='' line stamp LC_ALL=C
  shift 3
  if ! sysop=$(glue_sysop); then
    glue_log "$name: cannot tell the sysop (no call: set TALVORIN_SYSOP)"
    return 1
  fi
  msg+="SP $sysop < $name"$'\r\n'"${title//[[:cntrl:]]/?}"$'\r\n'
  for line in "$@"; do
    while IFS= read -r line; do msg+="  ${line//[[:cntrl:]]/?}"$'\r\n'; done <<<"$line"
  done
  msg+="  ($glue_prog on $(hostname 2>/dev/null || echo this host))"$'\r\n/EX\r\n'
  if ! glue_lock_import -; then
    glue_log "$name: cannot tell the sysop: $glue_lock_error"
    return 1
  fi
  # One write(2), as for replies.
  if printf '%s' "$msg" | dd of="$glue_import" bs="${#msg}" count=1 iflag=fullblock \
    oflag=append conv=notrunc status=none 2>/dev/null; then
    glue_fsync "$glue_import"
    glue_import_unlock
    stamp=$(glue_notice_stamp "$name" "$cause")
    touch -- "$stamp" 2>/dev/null
    glue_log "$name: told the sysop $sysop: $title"
    return 0
  fi
  glue_import_unlock
  glue_log "$name: cannot append the notice for the sysop to $glue_import"
  return 1
}

# glue_report NAME CAUSE TITLE [SINCE-FILE] LINE...: logs TITLE and tells the
# sysop when due.
glue_report() {
  local name=$1 cause=$2 title=$3 since=$4
  shift 4
  glue_log "$name: $title"
  glue_notice_due "$name" "$cause" "$since" || return 0
  glue_notify "$name" "$cause" "$title" "$@"
}

# How a kept request file is fed back: the command for this glue.
glue_feed_back_command() {
  printf '%s -n %s %s\n' "$glue_prog" "$1" "$2"
}

# The requests kept in this server directory, reported to the sysop when new
# or grown (at most once an hour per kind).
glue_report_kept() {
  local name=$1 kind file count why
  for kind in failed crashed kept; do
    file="$name.IN.$kind"
    [ -s "$file" ] || continue
    count=$(glue_helper addressees "$file" 2>/dev/null | wc -l)
    case $kind in
      failed) why="talvorin met an execution error (ERROR.LOG)" ;;
      crashed) why="talvorin died on them three times without getting further" ;;
      kept) why="they are addressed to another server than $(glue_server_address)" ;;
    esac
    glue_notice_due "$name" "$kind" "$file" || continue
    glue_notify "$name" "$kind" "$name: $count request(s) kept in $file" \
      "Server $name keeps $count request(s) unanswered in" "$PWD/$file" \
      "because $why." \
      "Once the cause is mended, answer them with" \
      "$(glue_feed_back_command "$name" "$PWD/$file")" \
      "$(glue_error_log_lines "$kind")"
  done
}

# The last ERROR.LOG entry, for a notice about an execution error.
glue_error_log_lines() {
  [ "$1" = failed ] && [ -f ERROR.LOG ] || return 0
  printf 'Last ERROR.LOG entry:\n'
  tail -n 5 ERROR.LOG | tr -d '\r'
}

# A server address of the form NAME@BBS: fbb drops the addressee's route from
# every imported reply whose send line ends in "< NAME@BBS", so replies to
# users of other BBSs stay local. Told once per version of the setup file.
glue_check_route_form() {
  local name=$1 address setup stamp sum
  address=$(glue_server_address)
  case $address in *@*) ;; *) return 0 ;; esac
  setup=$(glue_setup_file) || return 0
  stamp=$(glue_notice_stamp "$name" route)
  sum=$(cksum <"$setup")
  [ "$(cat -- "$stamp" 2>/dev/null)" = "$sum" ] && return 0
  glue_log "$name: line 2 of $PWD/$setup is $address: the fbb BBS drops the route of every reply sent from such an address; write the bare server name ${address%%@*}"
  glue_notify "$name" route "$name: server address $address loses routes" \
    "Line 2 of $PWD/$setup," "the server address, is $address." \
    "The fbb BBS drops the addressee's route from every reply whose send" \
    "line ends in \"< NAME@BBS\", so replies to users of other BBSs stay here." \
    "Write the bare server name ${address%%@*} as line 2." &&
    printf '%s\n' "$sum" >"$stamp" 2>/dev/null
}

# --- Taking requests in.

# glue_take_in NAME FILE: adds request file FILE (in the BBS's form) to
# NAME.IN in the current (server) directory, flushes it to the disk and
# deletes FILE. Requests addressed to another server than this directory's
# setup file names go to NAME.IN.kept instead. When the server directory will
# not take them, they are kept as NAME.IN.kept beside FILE. Returns 1 when
# they could be kept nowhere; FILE is then left as it is. One helper run and
# no other fork before the request is safe: the BBS is waiting.
glue_take_in() {
  local name=$1 file=$2 setup=TALVORIN.CFG f result target="$1.IN" why="cannot enter it"
  for f in TALVORIN.CFG [Tt][Aa][Ll][Vv][Oo][Rr][Ii][Nn].[Cc][Ff][Gg]; do
    if [ -f "$f" ]; then
      setup=$f
      break
    fi
  done
  if [ "$glue_server_dir_ok" = 1 ] &&
    result=$(glue_helper take "$file" "$setup" "$name.IN" "$name.IN.kept" 2>&1); then
    case $result in kept\ *) target="$name.IN.kept" ;; esac
    glue_fsync "$target" .
    glue_crash_point after-request-in
    rm -f -- "$file"
    glue_crash_point after-request-removed
    if [ "$target" != "$name.IN" ]; then
      read -r _ f result <<<"$result"
      glue_log "$name: a request in $file is addressed to $f, but $PWD answers as $result; kept in $target"
    fi
    return 0
  fi
  [ "$glue_server_dir_ok" = 1 ] && why=$result
  target="${file%/*}/$name.IN.kept"
  glue_log "$name: cannot add $file to $glue_server_path/$name.IN ($why)"
  if glue_helper append --convert "$file" "$target" 2>/dev/null; then
    glue_fsync "$target" "${target%/*}"
    rm -f -- "$file"
    glue_report "$name" kept-out "$name: request(s) kept in $name.IN.kept" '' \
      "Server $name cannot take requests into $glue_server_path:" "$why" \
      "They are kept in $target." \
      "Once the server directory is writable, answer them with" \
      "$(glue_feed_back_command "$name" "$target")"
    return 0
  fi
  glue_report "$name" kept-out "$name: a request could be kept nowhere" '' \
    "Server $name can neither take requests into $glue_server_path ($why)" \
    "nor keep them beside $file." "The BBS keeps the request unanswered."
  return 1
}

# --- Running talvorin.

glue_find_talvorin() {
  if [ -n "${TALVORIN:-}" ]; then
    printf '%s\n' "$TALVORIN"
    return 0
  fi
  # The glue installed under PREFIX/libexec/talvorin finds PREFIX/bin/talvorin
  # without PATH, which cron keeps short.
  if [ -x "$glue_root/../../bin/talvorin" ]; then
    (cd -- "$glue_root/../../bin" && printf '%s/talvorin\n' "$(pwd -P)")
    return 0
  fi
  command -v talvorin
}

# Runs talvorin over NAME.IN in the current directory until NAME.IN is gone.
# talvorin always exits 0; death by a signal (a kill, the OOM killer, a
# crash) is met by simply running it again, since it goes on where it
# stopped. Three deaths in a row without progress set the rest of NAME.IN
# aside in NAME.IN.crashed, so later requests are still answered. Its screen
# output goes to the glue log or standard error. Returns 1 when NAME.IN is
# left for a later run.
glue_answer() {
  local name=$1 bin status runs=0 deaths=".$1.deaths" now last_id last_progress count ran_on
  while [ -e "$name.IN" ]; do
    if ! bin=$(glue_find_talvorin); then
      glue_report "$name" talvorin "$name: talvorin not found; requests wait in $name.IN" '' \
        "The glue cannot find the talvorin program (set TALVORIN in /etc/talvorin/glue.conf)." \
        "Requests wait in $PWD/$name.IN and are answered by the next glue run."
      return 1
    fi
    if [ "$runs" -ge 6 ]; then
      glue_log "$name: talvorin ran $runs times in this run; $name.IN is left for the next"
      return 1
    fi
    runs=$((runs + 1))
    ran_on=$(glue_identity "$name.IN")
    status=0
    if [ -n "${TALVORIN_GLUE_LOG:-}" ]; then
      "$bin" "/:$name" </dev/null >>"$TALVORIN_GLUE_LOG" 2>&1 || status=$?
    else
      "$bin" "/:$name" </dev/null >&2 || status=$?
    fi
    glue_crash_point after-talvorin
    [ -e "$name.IN" ] || break
    # Requests taken in after talvorin had deleted the file it answered.
    [ "$(glue_identity "$name.IN")" = "$ran_on" ] || continue
    if [ "$status" -gt 128 ]; then
      # A death counts against NAME.IN as far as talvorin had got with it:
      # one after progress starts the count again.
      now="$(glue_identity "$name.IN") $( (cksum <"$name.IN.progress" || echo none) 2>/dev/null | tr ' ' :)"
      count=0
      read -r last_id last_progress count 2>/dev/null <"$deaths"
      if [ "${last_id:-} ${last_progress:-}" = "$now" ]; then
        count=$((count + 1))
      else
        count=1
      fi
      glue_write_atomic "$deaths" "$now $count"
      glue_log "$name: talvorin died of signal $((status - 128)) on $name.IN ($count time(s) without progress); running it again"
      if [ "$count" -ge 3 ]; then
        glue_set_aside "$name" || return 1
        rm -f -- "$deaths"
      fi
      continue
    fi
    rm -f -- "$deaths"
    if [ "$status" = 126 ] || [ "$status" = 127 ]; then
      glue_report "$name" talvorin "$name: cannot run $bin; requests wait in $name.IN" '' \
        "The glue cannot run $bin (exit status $status)." \
        "Requests wait in $PWD/$name.IN and are answered by the next glue run."
      return 1
    fi
    if ! glue_setup_file >/dev/null; then
      glue_report "$name" setup "$name: no TALVORIN.CFG; requests wait in $name.IN" '' \
        "Server $name has no setup file TALVORIN.CFG in $PWD." \
        "Requests wait in $PWD/$name.IN and are answered by the first" \
        "glue run after the setup file is written."
    else
      glue_report "$name" left "$name: talvorin left $name.IN unanswered" '' \
        "talvorin ended without answering $PWD/$name.IN" \
        "(too little memory, or another talvorin run holds it: see the glue log)." \
        "The requests are answered by the next glue run."
    fi
    return 1
  done
  rm -f -- "$deaths"
  return 0
}

# The rest of NAME.IN, from the first request talvorin has not answered, goes
# to NAME.IN.crashed. The next talvorin run then finds nothing more to read,
# cuts its files back to what was complete and ends normally.
glue_set_aside() {
  local name=$1 offset
  # Without the place, talvorin's files cannot be cut back to whole replies.
  if ! offset=$(glue_helper rest "$name.IN" 2>&1); then
    glue_report "$name" crashed "$name: talvorin dies on $name.IN" '' \
      "talvorin died three times on $PWD/$name.IN," \
      "and its progress file cannot be read ($offset)." \
      "The requests stay in $name.IN; see the glue log."
    return 1
  fi
  if ! glue_helper move-tail "$name.IN" "$offset" "$name.IN.crashed"; then
    glue_log "$name: cannot set the requests talvorin dies on aside in $name.IN.crashed"
    return 1
  fi
  glue_fsync "$name.IN.crashed" "$name.IN" .
  glue_log "$name: talvorin died three times on $name.IN; its unanswered requests are set aside in $name.IN.crashed"
}

# After talvorin: NAME.OUT becomes the stage (one rename, so it is in exactly
# one of the two places) once NAME.IN is gone and no earlier stage waits.
glue_stage_replies() {
  local name=$1
  [ ! -e "$name.IN" ] && [ -e "$name.OUT" ] || return 0
  [ -e ".$name.stage" ] && return 0
  mv -f -- "$name.OUT" ".$name.stage" || return 1
  glue_fsync .
  glue_crash_point after-stage
}

# glue_deliver_holds MODE: hold files handed to the BBS by talvorin-deliver
# and not yet delivered.
glue_deliver_holds() {
  local stage
  for stage in .hold.*.stage; do
    [ -e "$stage" ] || continue
    glue_deliver "$stage" "$1" || return 1
  done
}

# glue_deliver_replies NAME MODE: the staged replies, then whatever NAME.OUT
# talvorin has finished since.
glue_deliver_replies() {
  local name=$1 mode=$2
  glue_lock_error=''
  if glue_deliver ".$name.stage" "$mode" && glue_stage_replies "$name" &&
    glue_deliver ".$name.stage" "$mode"; then
    return 0
  fi
  # Not told through the BBS: the import file is what failed.
  glue_log "$name: replies wait in $PWD for the next glue run: ${glue_lock_error:-cannot stage $name.OUT}"
  return 1
}
