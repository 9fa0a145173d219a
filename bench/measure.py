#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Runs the built server on each benchmark case written by generate.py and prints a table.

For every case: the requests it holds, the bytes that its requests oblige the server to read,
the median wall time of several runs, the throughput, the peak resident memory of the server
process, and the same throughput measured in the same run for `wc -l` reading as many bytes
from the same files, with the ratio of the two. With --check it runs every case once at a
fixed clock instead and prints a digest of every file the server wrote, so that two builds
can be shown to write the same bytes.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

CASES = ["catalogue-1m", "catalogue-100m", "search-1m", "search-100m", "information-10m",
         "mixed-1k-100m", "mixed-100k-1m", "split-table-100k", "callbook-2m"]


def environment(manifest, frozen_clock):
    env = {key: value for key, value in os.environ.items() if not key.startswith("TALVORIN_")}
    env.update({"LC_ALL": "C", "TZ": "UTC"})
    env.pop("SAMAPI", None)
    env.update(manifest["env"])
    if frozen_clock:
        env["FAKETIME"] = "2024-03-01 12:00:00"
        env["LD_PRELOAD"] = frozen_clock
    return env


def prepare(case_dir, request_file, keep):
    for entry in os.listdir(case_dir):
        if entry not in keep:
            os.remove(os.path.join(case_dir, entry))
    shutil.copyfile(request_file, os.path.join(case_dir, "ZORDAX.IN"))


def run_server(server, case_dir, env):
    """Wall seconds and peak resident kilobytes of one server run. The peak comes from
    /usr/bin/time, whose small process forks the server: a child forked straight from this
    interpreter would count the interpreter's pages as its own until it execs."""
    peak_file = case_dir + ".peak"
    start = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak_file, server],
                             cwd=case_dir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("talvorin ended with status %d in %s" % (status, case_dir))
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    os.remove(peak_file)
    if os.path.exists(os.path.join(case_dir, "ERROR.LOG")):
        sys.exit("talvorin hit an execution error in %s" % case_dir)
    return elapsed, peak


def reference_list(root, name, manifest):
    """A NUL-separated file list for wc --files0-from: each file named as often as needed to
    read about as many bytes from it as the server must. Returns the list and its bytes."""
    names = []
    total = 0
    for path, nbytes in manifest["reference"]:
        size = os.path.getsize(path)
        repeats = max(1, round(nbytes / size)) if nbytes else 0
        names += [path] * repeats
        total += size * repeats
    list_file = os.path.join(root, name + ".wc-list")
    with open(list_file, "wb") as out:
        out.write(b"".join(path.encode() + b"\0" for path in names))
    return list_file, total


def run_reference(list_file):
    start = time.perf_counter()
    subprocess.run(["wc", "-l", "--files0-from=" + list_file], stdout=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def digest(case_dir, keep):
    lines = []
    for entry in sorted(os.listdir(case_dir)):
        if entry in keep:
            continue
        with open(os.path.join(case_dir, entry), "rb") as f:
            lines.append("%s %s" % (hashlib.sha256(f.read()).hexdigest()[:16], entry))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--data", default="/tmp/bench-data")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("cases", nargs="*", default=CASES)
    args = parser.parse_args()
    frozen_clock = None
    if args.check:
        for path in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                     "/usr/lib/faketime/libfaketime.so.1"):
            if os.path.exists(path):
                frozen_clock = path
        if frozen_clock is None:
            sys.exit("--check needs libfaketime (Debian package faketime)")

    header = "%-17s %8s %12s %9s %9s %9s %9s %6s" % (
        "case", "requests", "bytes", "seconds", "MB/s", "peak MB", "wc MB/s", "ratio")
    if not args.check:
        print(header)
        print("-" * len(header))
    for name in args.cases:
        case_dir = os.path.join(args.data, name)
        request_file = os.path.join(args.data, name + ".IN")
        with open(os.path.join(args.data, name + ".json")) as f:
            manifest = json.load(f)
        keep = set(os.listdir(case_dir)) - {"ZORDAX.IN", "ZORDAX.OUT", "TALVO.LOG", "ERROR.LOG"}
        env = environment(manifest, frozen_clock)
        if args.check:
            prepare(case_dir, request_file, keep)
            run_server(args.server, case_dir, env)
            for line in digest(case_dir, keep):
                print("%-17s %s" % (name, line))
            continue
        times, peaks = [], []
        for _ in range(args.runs):
            prepare(case_dir, request_file, keep)
            elapsed, peak = run_server(args.server, case_dir, env)
            times.append(elapsed)
            peaks.append(peak)
        prepare(case_dir, request_file, keep)  # leave no large reply file behind
        os.remove(os.path.join(case_dir, "ZORDAX.IN"))
        list_file, reference_bytes = reference_list(args.data, name, manifest)
        reference = statistics.median(run_reference(list_file) for _ in range(args.runs))
        seconds = statistics.median(times)
        rate = manifest["bytes"] / seconds / 1e6
        reference_rate = reference_bytes / reference / 1e6
        print("%-17s %8d %12d %9.3f %9.1f %9.1f %9.1f %6.2f" % (
            name, manifest["requests"], manifest["bytes"], seconds, rate, max(peaks) / 1024,
            reference_rate, rate / reference_rate), flush=True)


if __name__ == "__main__":
    main()
