#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The checker's memory on large inputs, beside the server's on the same directory: databases of
# 1 and 2 million numbered records, a callbook of 2 million entries (with its index, as runs
# keep it), one line of 300 MB in the database, request file, split table, information file
# and a trailer, and a database of 2.2 GB that is mostly a hole of NUL bytes. Each program runs
# under /usr/bin/time on a fresh copy; the table gives the wall time and peak resident memory
# of the server and of talvorin-check (text and --json), and whether the check stayed within
# the server's peak plus 16 MB. About 4 GB of disk in the data directory (the hole is sparse).
# Usage: bench/check_inputs.sh [--build DIR] [--data DIR]
# --build defaults to $TALVORIN_BUILD (default build-bench); --data to /tmp/bench-data.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${TALVORIN_BUILD:-$here/../build-bench}"
data=/tmp/bench-data
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
for program in talvorin talvorin-check; do
  [ -x "$build/$program" ] || { echo "no $program in $build: build it first" >&2; exit 1; }
done
build=$(realpath "$build")
root="$data/check-inputs"
mkdir -p "$root"

# Each directory: a setup file, a small database, an information file and four requests (W, a
# record, I, a missing record), then the one large input of the case.
python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
def station(name, records=2):
    d = os.path.join(root, name)
    if os.path.exists(os.path.join(d, "done")):
        return None
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "TALVORIN.CFG"), "w", newline="") as out:
        out.write("N0BBS\r\nZORDAX\r\n \r\n1500\r\n1200\r\n")
    with open(os.path.join(d, "ZORDAX.DAT"), "w", newline="") as out:
        for n in range(1, records + 1):
            out.write("Subject: %d Record %d\r\nText of record %d\r\n" % (n, n, n))
    with open(os.path.join(d, "ZORDAX.REP"), "w", newline="") as out:
        out.write("Information\r\n")
    with open(os.path.join(d, "ZORDAX.IN"), "w", newline="") as out:
        for i, subject in enumerate(["W", "1", "I", "99"]):
            out.write("SP ZORDAX < N0CALL $%d_B\r\n%s\r\nPlease\r\n/EX\r\n" % (i, subject))
    return d
def done(d):
    open(os.path.join(d, "done"), "w").close()
for records in (1000000, 2000000):
    d = station("database-%dm" % (records // 1000000), records)
    if d: done(d)
d = station("callbook")
if d:
    with open(os.path.join(d, "callbook.txt"), "w") as out:
        for i in range(2000000):
            out.write("N%dC%05d NAME%d\n" % (i % 10, i, i))
    done(d)
line = b"x" * (300 * 1024 * 1024)
for name, file in [("line-database", "ZORDAX.DAT"), ("line-requests", "ZORDAX.IN"),
                   ("line-split-table", "TALSPLIT.CFG"), ("line-information", "ZORDAX.REP"),
                   ("line-trailer", "ZORDAX.TRL")]:
    d = station(name)
    if not d:
        continue
    with open(os.path.join(d, file), "ab") as out:
        if file == "ZORDAX.IN":
            out.write(b"SP ZORDAX < N0CALL $9_B\r\nW\r\n" + line + b"\r\n/EX\r\n")
        elif file == "ZORDAX.DAT":
            out.write(b"Subject: 3 " + line + b"\r\n")
        else:
            out.write(line + b"\r\n")
    done(d)
d = station("database-hole")
if d:
    with open(os.path.join(d, "ZORDAX.DAT"), "r+b") as out:
        out.seek(2200 * 1024 * 1024)
        out.write(b"\r\nSubject: 9 After the hole\r\ntext\r\n")
    done(d)
PY

# peak LABEL DIR ENV... -- PROGRAM ARGS...: the wall time and peak KB of PROGRAM on a fresh copy.
peak() {
  local dir="$1" work
  shift
  work=$(mktemp -d /tmp/talvorin-bench-inputs.XXXXXX)
  cp -a --sparse=always "$dir/." "$work/"
  (cd "$work" && env TZ=UTC TALVORIN_CACHE_DIR="$root/cache" "$@" \
    /usr/bin/time -f '%e %M' -o "$work.time" "${program[@]}" >/dev/null 2>&1 || true)
  tail -n 1 "$work.time"  # after "Command exited with non-zero status N"
  rm -rf "$work" "$work.time"
}

mkdir -p "$root/cache"
printf '%-18s %10s %10s %10s %10s %s\n' directory run-KB check-KB json-KB check-s within
for dir in "$root"/*/; do
  [ -f "$dir/done" ] || continue  # the index cache
  name=$(basename "$dir")
  envs=()
  [ "$name" = callbook ] && envs=("TALVORIN_CALLBOOK=$dir/callbook.txt")
  # The callbook's index, as the first run builds it; the check reads it and writes none.
  program=("$build/talvorin") && peak "$dir" "${envs[@]}" >/dev/null
  program=("$build/talvorin") && read -r _ run < <(peak "$dir" "${envs[@]}")
  program=("$build/talvorin-check") && read -r seconds check < <(peak "$dir" "${envs[@]}")
  program=("$build/talvorin-check" --json) && read -r _ json < <(peak "$dir" "${envs[@]}")
  within=yes
  [ $((check > json ? check : json)) -le $((run + 16 * 1024)) ] || within=NO
  printf '%-18s %10s %10s %10s %10s %s\n' "$name" "$run" "$check" "$json" "$seconds" "$within"
done
