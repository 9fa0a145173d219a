#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Runs one end-to-end case of tests/e2e/cases/: copies its in/ to a fresh directory, runs the
# built talvorin there under a frozen clock, and compares every file left there with expected/
# byte for byte, and the screen output with the case's stdout file.
#
# A case directory holds:
#   in/        the starting directory (a .keep file in it is ignored)
#   expected/  every file as it must be afterwards that the run wrote or made, and no other
#              (a .keep file is ignored)
#   unchanged  optional: the files of in/ that must be left as they were, one name per line;
#              with expected/, they are every file there must be afterwards
#   stdout     optional: the screen output expected; "Mem = <digits>" and the blanks after it
#              are compared as "Mem = #", since free memory differs from machine to machine
#   args       optional: the command-line arguments, one per line, blanks kept
#   env        optional: NAME=value lines added to the cleared environment
#   prepare    optional: bash commands run in the new directory before the run
#   wrap       optional: a command prefix, one word per line (prlimit --as=..., say)
#   unprivileged  optional: the run is made as a user whom permissions bind (nobody, when the
#              test runs as root, since root may read every file), as the BBS's user is
set -u
bin=$(realpath "$1")
case_dir=$(realpath "$2")
name=$(basename "$case_dir")
work=$(mktemp -d "/tmp/talvorin-e2e-$name.XXXXXX")
out="$work.stdout"
cp -a "$case_dir/in/." "$work/"
rm -f "$work/.keep"

args=()
[ -f "$case_dir/args" ] && mapfile -t args <"$case_dir/args"
envs=()
[ -f "$case_dir/env" ] && mapfile -t envs <"$case_dir/env"
wrap=()
[ -f "$case_dir/wrap" ] && mapfile -t wrap <"$case_dir/wrap"
run_as=()
if [ -f "$case_dir/unprivileged" ] && [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  chmod 755 "$work"  # open to nobody; prepare may then set its mode
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

if [ -f "$case_dir/prepare" ]; then
  (cd "$work" && bash "$case_dir/prepare") || { echo "FAIL $name: prepare failed"; exit 1; }
fi

(cd "$work" && env -i PATH="$PATH" LC_ALL=C TZ=UTC \
  ASAN_OPTIONS=verify_asan_link_order=0 "${envs[@]}" "${run_as[@]}" \
  faketime -f '2026-12-22 10:11:12' "${wrap[@]}" "$bin" "${args[@]}" </dev/null >"$out" 2>&1)
rc=$?

fail() {
  echo "FAIL $name: $1"
  echo "  the run's directory has been left in $work (screen output in $out)"
  exit 1
}

[ "$rc" -eq 0 ] || fail "exit status $rc"
# Permissions changed by prepare must not stop the comparison.
chmod -R u+rwX "$work" 2>/dev/null
# Where each file left by the run is expected from: expected/, or in/ for an unchanged one.
declare -A source
while IFS= read -r file; do
  [ -n "$file" ] && source[$file]=$case_dir/expected/$file
done < <(cd "$case_dir/expected" && find . -type f ! -name .keep)
if [ -f "$case_dir/unchanged" ]; then
  while IFS= read -r file; do
    [ -n "$file" ] && source[./$file]=$case_dir/in/$file
  done <"$case_dir/unchanged"
fi
expected_files=$(printf '%s\n' "${!source[@]}" | sort)
actual_files=$(cd "$work" && find . -type f | sort)
if [ "$expected_files" != "$actual_files" ]; then
  diff <(echo "$expected_files") <(echo "$actual_files") | sed 's/^/  /'
  fail "the files differ (< expected, > left by the run)"
fi
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if ! cmp -s "${source[$file]}" "$work/$file"; then
    diff <(cat -A "${source[$file]}") <(cat -A "$work/$file") | head -20 | sed 's/^/  /'
    fail "$file differs"
  fi
done <<<"$expected_files"
if [ -f "$case_dir/stdout" ]; then
  normalise() { sed -E 's/Mem = -?[0-9]+ */Mem = #/g' "$1"; }
  if ! cmp -s <(normalise "$case_dir/stdout") <(normalise "$out"); then
    diff <(normalise "$case_dir/stdout" | cat -A) <(normalise "$out" | cat -A) | head -20 | sed 's/^/  /'
    fail "screen output differs"
  fi
fi
rm -rf "$work" "$out"
echo "PASS $name"
