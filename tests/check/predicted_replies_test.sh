#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# What talvorin-check predicts is what talvorin then does. Each server directory is checked
# (--json) and then run for real, under its command line, environment and a frozen clock, and
# compare_run.py holds the run against the prediction: the replies byte for byte in each reply
# and hold file, the status text of each log entry, and the ERROR.LOG entry. The directories
# are every end-to-end case that has a request file, and a seeded batch of generated ones.
# Runs under limits of their own (a file-size limit, low memory) are left aside: a dry run
# cannot foresee them. A case made as an unprivileged user is checked and run as one (nobody,
# when the test runs as root).
# Usage: predicted_replies_test.sh TALVORIN_CHECK TALVORIN E2E_CASES [SEED [COUNT]]
set -u
check=$(realpath "$1")
talvorin=$(realpath "$2")
cases=$(realpath "$3")
seed=${4:-25}
count=${5:-200}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/talvorin-check-predicted.XXXXXX)
failed=0
compared=0

# check_then_run NAME DIR ARGS_FILE ENV_FILE [UNPRIVILEGED_FILE]: checks DIR, keeps a copy,
# runs talvorin there.
check_then_run() {
  local name=$1 dir=$2 args=() envs=() run_as=()
  [ -f "$3" ] && mapfile -t args <"$3"
  [ -f "$4" ] && mapfile -t envs <"$4"
  if [ -f "${5:-}" ] && [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$dir/run"
    chmod 755 "$work" "$dir"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  frozen() {
    (cd "$dir/run" && env -i PATH="$PATH" LC_ALL=C TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 \
      "${envs[@]}" "${run_as[@]}" faketime -f '2026-12-22 10:11:12' "$@" </dev/null)
  }
  frozen "$check" --json -- "${args[@]}" >"$dir/report.json" 2>/dev/null
  mkdir "$dir/before"
  cp -a "$dir/run/." "$dir/before/"
  frozen "$talvorin" "${args[@]}" >/dev/null 2>&1
  chmod -R u+rwX "$dir" 2>/dev/null
  compared=$((compared + 1))
  local differences
  if ! differences=$(python3 "$here/compare_run.py" "$dir/report.json" "$dir/before" \
    "$dir/run" 2>&1); then
    failed=$((failed + 1))
    echo "FAIL $name:"
    echo "$differences" | sed 's/^/  /'
    return
  fi
  rm -rf "$dir"
}

for case_dir in "$cases"/*/; do
  name=$(basename "$case_dir")
  [ -n "$(find "$case_dir/in" -maxdepth 1 -iname '*.IN' -print -quit)" ] || continue
  [ -f "$case_dir/wrap" ] && continue  # a run under limits of its own (low memory, say)
  # talvorin --help and --version answer without a run.
  [ -f "$case_dir/args" ] && grep -qxE -- '--help|--version' "$case_dir/args" &&
    [ "$(wc -l <"$case_dir/args")" -eq 1 ] && continue
  dir=$work/$name
  mkdir -p "$dir/run"
  cp -a "$case_dir/in/." "$dir/run/"
  rm -f "$dir/run/.keep"
  [ -f "$case_dir/prepare" ] && (cd "$dir/run" && bash "$case_dir/prepare")
  check_then_run "$name" "$dir" "$case_dir/args" "$case_dir/env" "$case_dir/unprivileged"
done

python3 "$here/generate_stations.py" "$seed" "$count" "$work/generated"
for station in "$work"/generated/*/; do
  name=generated/$(basename "$station")
  dir=$work/$name.case
  mkdir -p "$dir"
  mv "$station" "$dir/run"
  check_then_run "$name" "$dir" "${station%/}.args" /dev/null
done

echo "predicted whole: $((compared - failed)) of $compared directories (generated with seed $seed)"
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
else
  echo "  the directories that differ have been left in $work"
fi
[ "$failed" -eq 0 ]
