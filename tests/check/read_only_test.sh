#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# talvorin-check changes nothing on disk. It is run, with and without --json and --sender, on
# read-only copies of the example BBS directory and of every checker case, and afterwards every
# entry must stand as it stood: the same names, kinds, sizes, modes, bytes, and modification and
# change times. (Access times are left out: reading is what the checker does.) As root, which
# may write where the modes say no, it is run as root and as an unprivileged user; under strace
# no call may open a file for writing, create, lock, truncate, rename or delete anything.
# Usage: read_only_test.sh TALVORIN_CHECK EXAMPLE_DIR CASES_DIR
set -u
bin=$(realpath "$1")
example=$(realpath "$2")
cases=$(realpath "$3")
work=$(mktemp -d /tmp/talvorin-check-read-only.XXXXXX)
chmod 755 "$work"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

snapshot() {
  (cd "$1" && find . -printf '%p %y %s %m %T@ %C@\n' | sort &&
    find . -type f -exec sha256sum {} + 2>/dev/null | sort)
}

users=(root)
as_user() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  users=(root nobody)
else
  users=("$(id -un)")
fi

run_checker() {  # DIR USER ARGS...
  local dir=$1 user=$2
  shift 2
  local prefix=()
  [ "$user" = nobody ] && prefix=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  (cd "$dir" && env -i PATH="$PATH" LC_ALL=C TALVORIN_CALLBOOK=callbook.txt "${prefix[@]}" \
    "$bin" "$@" </dev/null >/dev/null 2>&1)
  local rc=$?
  [ "$rc" -le 1 ] || fail "$dir: exit status $rc as $user"
}

check_dir() {  # NAME SOURCE [PREPARE] [ARGS_FILE]
  local name=$1 source=$2 prepare=${3:-} args_file=${4:-}
  local dir=$work/$name
  mkdir "$dir"
  cp -a "$source/." "$dir/"
  rm -f "$dir/.keep"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$dir"
  [ -n "$prepare" ] && (cd "$dir" && bash "$prepare")
  chmod -R a-w "$dir"
  local args=()
  [ -n "$args_file" ] && mapfile -t args <"$args_file"
  local before after
  before=$(snapshot "$dir")
  for user in "${users[@]}"; do
    run_checker "$dir" "$user" "${args[@]}"
    run_checker "$dir" "$user" --json "${args[@]}"
    run_checker "$dir" "$user" --sender N0CALL@N0BBS.#NE.USA.NOAM "${args[@]}"
  done
  after=$(snapshot "$dir")
  if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") | head -10 | sed 's/^/  /'
    fail "$name: the directory changed"
  fi
  if command -v strace >/dev/null; then
    (cd "$dir" && env -i PATH="$PATH" LC_ALL=C TALVORIN_CALLBOOK=callbook.txt \
      strace -f -qq -o "$work/$name.trace" \
      -e trace=open,openat,openat2,creat,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,truncate,ftruncate,flock,fcntl,link,linkat,symlink,symlinkat,chmod,fchmod,fchmodat,utimensat \
      "$bin" --sender N0CALL "${args[@]}" </dev/null >/dev/null 2>&1)
    if grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|^[0-9]+ +(creat|unlink|rename|mkdir|rmdir|truncate|ftruncate|flock|link|symlink|chmod|fchmod|utimensat)|F_SETLK|F_OFD_SETLK' \
      "$work/$name.trace" | grep -v -E '^[0-9]+ +\+\+\+|resumed' >"$work/$name.writes"; then
      sed 's/^/  /' "$work/$name.writes" | head -5
      fail "$name: a call that writes, creates, locks or deletes"
    fi
  fi
}

check_dir example "$example"
for case_dir in "$cases"/*/; do
  name=$(basename "$case_dir")
  prepare=""
  [ -f "$case_dir/prepare" ] && prepare=$case_dir/prepare
  args_file=""
  [ -f "$case_dir/args" ] && args_file=$case_dir/args
  check_dir "$name" "$case_dir/in" "$prepare" "$args_file"
done

chmod -R u+w "$work"
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
  echo "read-only: nothing changed in $(ls "$cases" | wc -l) case directories and the example, as ${users[*]}"
else
  echo "  the directories have been left in $work"
fi
exit "$status"
