#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The checker's benchmark: a server directory with a request file of 40,000 requests (about
# 4 MB, seeded: database requests, information requests, a few not recognized), and one with a
# database of 200,000 records and a request file of a few requests. On each, the server and
# talvorin-check (text and --json) run under /usr/bin/time -v on fresh copies, and the table
# gives each one's wall time and peak resident memory. The check's peak should stay within the
# server's own plus 16 MB, and its time grow with the files as the server's does.
# Usage:
#   bench/check.sh [--build DIR] [--data DIR] [--requests N] [--records N]
# --build defaults to $TALVORIN_BUILD (default build-bench); --data to /tmp/bench-data.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${TALVORIN_BUILD:-$here/../build-bench}"
data=/tmp/bench-data
requests=40000
records=200000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --requests) requests="$2"; shift 2 ;;
    --records) records="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
for program in talvorin talvorin-check; do
  [ -x "$build/$program" ] || { echo "no $program in $build: build it first" >&2; exit 1; }
done
build=$(realpath "$build")

# write_station DIR REQUESTS RECORDS: the setup file, a database of RECORDS records, an
# information file, and a request file of REQUESTS requests, CR LF as the BBS writes them.
write_station() {
  mkdir -p "$1"
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, requests, records = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(25)
letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
def call():
    return ("".join(rng.choice(letters) for _ in range(rng.randint(1, 2))) + str(rng.randint(0, 9))
            + "".join(rng.choice(letters) for _ in range(rng.randint(1, 3))))
def path(name):
    return os.path.join(root, name)
with open(path("TALVORIN.CFG"), "w", newline="") as out:
    out.write("N0BBS\r\nZORDAX\r\n \r\n1500\r\n1200\r\n")
with open(path("ZORDAX.DAT"), "w", newline="") as out:
    for n in range(1, records + 1):
        out.write("Subject: %d Record %d\r\nText of record %d, a line of the kind a sysop writes\r\n"
                  % (n, n, n))
with open(path("ZORDAX.REP"), "w", newline="") as out:
    for n in range(40):
        out.write("Information line %d of the station's own text\r\n" % n)
senders = [call() + ("@N%dBBS.#NE.MA.USA.NOAM" % rng.randint(0, 99) if rng.random() < 0.4 else "")
           for _ in range(2000)]
subjects = ["W", "WD", "I", "INFO", "HELP", "QQQ"] + ["%d" % rng.randint(1, max(records, 1))
                                                      for _ in range(50)]
with open(path("ZORDAX.IN"), "w", newline="") as out:
    for i in range(requests):
        sender = rng.choice(senders)
        call_part, _, home = sender.partition("@")
        out.write("SP ZORDAX < %s $%06d_BID\r\n%s\r\n" % (call_part, i, rng.choice(subjects)))
        if home:
            out.write("R:261222/1011Z @:%s\r\n" % home)
        out.write("Please send it\r\n/EX\r\n")
PY
}

mkdir -p "$data/check"
[ -f "$data/check/requests/ZORDAX.IN" ] || write_station "$data/check/requests" "$requests" 200
[ -f "$data/check/database/ZORDAX.IN" ] || write_station "$data/check/database" 20 "$records"

# measure LABEL DIR PROGRAM ARGS...: runs PROGRAM in a fresh copy of DIR, prints a table row.
measure() {
  local label="$1" dir="$2" work
  shift 2
  work=$(mktemp -d /tmp/talvorin-bench-check.XXXXXX)
  cp -a "$dir/." "$work/"
  local stats
  # The check's exit status tells what it found; the figures are all that count here.
  stats=$(cd "$work" && TZ=UTC /usr/bin/time -v "$@" 2>&1 >/dev/null | tail -n 25 || true)
  rm -rf "$work"
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' <<<"$stats")
  peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' <<<"$stats")
  printf '%-10s %-24s %12s %10s\n' "$label" "${*##*/}" "$wall" "$peak"
}

printf '%-10s %-24s %12s %10s\n' directory program wall peak-KB
for case in requests database; do
  dir="$data/check/$case"
  printf '%s: %s bytes of requests, %s bytes of database\n' "$case" \
    "$(stat -c %s "$dir/ZORDAX.IN")" "$(stat -c %s "$dir/ZORDAX.DAT")" >&2
  measure "$case" "$dir" "$build/talvorin" ZORDAX
  measure "$case" "$dir" "$build/talvorin-check" ZORDAX
  measure "$case" "$dir" "$build/talvorin-check" --json ZORDAX
done
