#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The log report's benchmark: a year of a busy station's activity log (1 million entries of the
# server's form, about 150 MB, seeded), written once into the data directory, and a tenth of
# it, with a database that holds most of the records asked for; talvorin-report's median wall
# time on each beside `wc -l` on the same file, the two run in turn, and its peak resident
# memory, which must not grow with the entries (beyond the tallies: senders, records).
# Usage:
#   bench/report.sh [--report PATH] [--data DIR] [--runs N]
# --report defaults to the talvorin-report of $TALVORIN_BUILD (default build-bench).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
report="${TALVORIN_BUILD:-$here/../build-bench}/talvorin-report"
data=/tmp/bench-data
runs=11
while [ $# -gt 0 ]; do
  case "$1" in
    --report) report="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$report" ] || { echo "no talvorin-report at $report: build it first" >&2; exit 1; }
report=$(realpath "$report")

# The log: entries spread over 2026, a few hundred senders (a third forwarded), the mix of
# subjects a BBS sends, each entry followed by the separator, CR LF as the server writes.
write_log() {
  python3 - "$1" "$2" <<'PY'
import random, sys
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(28)
letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
def call():
    return ("".join(rng.choice(letters) for _ in range(rng.randint(1, 2))) + str(rng.randint(0, 9))
            + "".join(rng.choice(letters) for _ in range(rng.randint(1, 3))))
bbs = ["W1HUB.#NE.MA.USA.NOAM", "F6HUB.#75.FRA.EURO", "K6HUB.#SOCAL.CA.USA.NOAM", "VE3HUB.#ON.CAN.NOAM"]
senders = [call() + ("@" + rng.choice(bbs) if rng.random() < 0.33 else "") for _ in range(500)]
subjects = ["W", "WHAT", "WD", "I", "INFO", "", "HELP", "LIST"] + ["FILE %d" % n for n in range(1, 40)] + ["%d" % n for n in range(1, 2500, 7)]
separator = "-" * 66
with open(path, "w", newline="") as out:
    out.write("SP N0BBS < ZORDAX\r\nTALVO log >01-01-2026 00:00:00\r\n\r\n")
    for i in range(count):
        second = i * (365 * 86400 // count)
        day, rest = divmod(second, 86400)
        month, mday = 1, day + 1
        for length in (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31):
            if mday <= length: break
            mday -= length; month += 1
        subject = rng.choice(subjects)
        status = "Blank Subject" if subject == "" else ("Not recognized " if rng.random() < 0.05 else "OK")
        out.write("%02d-%02d-2026 %02d:%02d:%02d  %s %s ** %s **\r\n%s\r\n" % (
            month, mday, rest // 3600, rest // 60 % 60, rest % 60, rng.choice(senders), subject,
            status, separator))
PY
}

mkdir -p "$data/report"
for count in 100000 1000000; do
  [ -f "$data/report/TALVO-$count.LOG" ] || { echo "writing $count entries ..." >&2; write_log "$data/report/TALVO-$count.LOG" "$count"; }
done
printf 'N0BBS\r\nZORDAX\r\n \r\n1500\r\n0\r\n' >"$data/report/TALVORIN.CFG"
# The database holds records 1 to 2000: most numbers asked for are there, some are not.
[ -f "$data/report/ZORDAX.DAT" ] ||
  awk 'BEGIN { for (n = 1; n <= 2000; n++) printf "Subject: %d Record %d\r\nText of the record\r\n", n, n }' \
    >"$data/report/ZORDAX.DAT"
cd "$data/report"

# The report and wc -l in turn on each log, runs of the two taken pair by pair so that both meet
# the machine as it is; the ratio is the median of the pairs' ratios.
python3 - "$report" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
report, runs = sys.argv[1], int(sys.argv[2])
def seconds(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start
print("load average %.2f %.2f %.2f" % os.getloadavg())
print("%-12s %10s %12s %10s %8s %10s" % ("entries", "MB", "report-s", "wc-l-s", "ratio", "peak-KB"))
for count in (100000, 1000000):
    log = "TALVO-%d.LOG" % count
    seconds(["cat", log])  # both read it from the page cache
    pairs = [(seconds([report, "--format", "json", log]), seconds(["wc", "-l", log]))
             for _ in range(runs)]
    peak = subprocess.run(["/usr/bin/time", "-f", "%M", report, "--format", "json", log],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True,
                          text=True).stderr.split()[-1]
    print("%-12d %10d %12.3f %10.3f %8.2f %10s" % (
        count, os.path.getsize(log) // 1000000, statistics.median(p[0] for p in pairs),
        statistics.median(p[1] for p in pairs), statistics.median(a / b for a, b in pairs), peak),
        flush=True)
print("load average %.2f %.2f %.2f" % os.getloadavg())
PY
