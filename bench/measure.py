#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Runs the built server on each benchmark case written by generate.py and prints a table.

For every case: the requests it holds, the bytes that its requests oblige the server to read,
the median wall time of several runs, the throughput, the peak resident memory of the server
process, and the same throughput measured in the same run for `wc -l` reading as many bytes
from the same files (for the information reply, `cat` of them into a file, then fsync), with
the ratio of the two; the system calls the server makes per request,
counted with strace on two short runs of the case's first requests; and how much longer the
case takes with 1,000 unrelated files added to the server directory. With --check it runs every case once at a
fixed clock instead and prints a digest of every file the server wrote, so that two builds
can be shown to write the same bytes.

Then the run that a BBS makes for every message: one request, timed beside its floor in the same
run, runs of the two taken in turn. In a directory of 0, 1,000, 10,000 and 100,000 unrelated
files, against the empty directory (and, from 10,000 files on, one listing of the directory by
`ls -f` added to it, 1.5 listings at 100,000); with a callbook of two million entries whose index
is built, against the same run without a callbook, in time and in peak memory; and the building
of that index. Each row gives the ratio and the limit it must keep.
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

CASES = ["catalogue-1m", "catalogue-100m", "search-1m", "search-100m", "scan-dense-200m",
         "scan-densest-200m",
         "information-10m", "mixed-1k-100m", "mixed-100k-1m", "split-table-100k", "callbook-2m"]
# Cases whose floor is a copy of what they read into a file on the same disk, made durable
# (`cat` + fsync), as the server copies the text into its reply file; the others are set beside
# `wc -l` reading the same bytes.
COPY_FLOOR = {"information-10m"}


def environment(manifest, frozen_clock):
    env = {key: value for key, value in os.environ.items() if not key.startswith("TALVORIN_")}
    env.update({"LC_ALL": "C", "TZ": "UTC"})
    env.pop("SAMAPI", None)
    env.update(manifest["env"])
    # The callbook's index, built by the first run of a case that has a callbook.
    env["TALVORIN_CACHE_DIR"] = manifest["cache"]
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


def write_requests(case_dir, request_bytes, keep):
    for entry in os.listdir(case_dir):
        if entry not in keep:
            os.remove(os.path.join(case_dir, entry))
    with open(os.path.join(case_dir, "ZORDAX.IN"), "wb") as out:
        out.write(request_bytes)


def system_calls_per_request(server, case_dir, request_file, keep, env):
    """System calls per request: strace counts the calls of a run on the case's first few
    requests and of a run on some more; what a run costs besides its requests (the setup, a
    callbook loaded once) is the same in both and drops out of the difference."""
    if shutil.which("strace") is None:
        return None
    with open(request_file, "rb") as f:
        requests = f.read()
    ends, at = [], 0
    while len(ends) < 25:
        found = requests.find(b"\r\n/EX\r\n", at)
        if found < 0:
            break
        at = found + len(b"\r\n/EX\r\n")
        ends.append(at)
    if len(ends) < 2:
        return None
    counts = []
    sizes = (max(1, min(5, len(ends) // 2)), len(ends))
    count_file = case_dir + ".strace"
    for size in sizes:
        write_requests(case_dir, requests[:ends[size - 1]], keep)
        subprocess.run(["strace", "-f", "-c", "-o", count_file, server], cwd=case_dir, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        with open(count_file) as f:
            total = [line.split() for line in f if line.rstrip().endswith(" total")][-1]
        counts.append(int(total[3]))
    os.remove(count_file)
    return (counts[1] - counts[0]) / (sizes[1] - sizes[0])


def add_unrelated_files(case_dir, count=1000):
    """Files that a busy BBS directory holds besides the server's: messages, logs, lists."""
    names = {"MSG%05d.TXT" % number for number in range(count)}
    for name in names:
        with open(os.path.join(case_dir, name), "wb") as out:
            out.write(b"unrelated\r\n")
    return names


def run_reference(list_file):
    start = time.perf_counter()
    subprocess.run(["wc", "-l", "--files0-from=" + list_file], stdout=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def run_copy_reference(list_file, out_path):
    """`cat` of the files in the list into one file, then fsync of it."""
    with open(list_file, "rb") as f:
        names = [name.decode() for name in f.read().split(b"\0") if name]
    start = time.perf_counter()
    with open(out_path, "wb") as out:
        subprocess.run(["cat"] + names, stdout=out, check=True)
        os.fsync(out.fileno())
    elapsed = time.perf_counter() - start
    os.remove(out_path)
    return elapsed


def digest(case_dir, keep):
    lines = []
    for entry in sorted(os.listdir(case_dir)):
        if entry in keep:
            continue
        with open(os.path.join(case_dir, entry), "rb") as f:
            lines.append("%s %s" % (hashlib.sha256(f.read()).hexdigest()[:16], entry))
    return lines


ONE_REQUEST_FILES = [0, 1000, 10000, 100000]


def one_request_dir(data):
    """A server directory for the one-request runs, set up as the callbook case's."""
    case_dir = os.path.join(data, "one-request")
    if os.path.isdir(case_dir):
        shutil.rmtree(case_dir)
    os.makedirs(case_dir)
    source = os.path.join(data, "callbook-2m")
    for name in ("TALVORIN.CFG", "REQWHAT.TRL", "ZORDAX.TRL"):
        shutil.copyfile(os.path.join(source, name), os.path.join(case_dir, name))
    os.symlink(os.path.realpath(os.path.join(source, "ZORDAX.DAT")),
               os.path.join(case_dir, "ZORDAX.DAT"))
    return case_dir


def paired(first, second, runs):
    """Median seconds of two commands, run in turn so that both meet the same machine."""
    times = ([], [])
    for _ in range(runs):
        for command, out in ((first, times[0]), (second, times[1])):
            out.append(command())
    return statistics.median(times[0]), statistics.median(times[1])


def timed(argv, cwd=None):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def one_request_rows(server, data, runs):
    case_dir = one_request_dir(data)
    keep = set(os.listdir(case_dir))
    callbook_path = os.path.join(data, "files", "callbook.txt")
    with open(callbook_path, "rb") as f:
        sender = f.readline().split()[0].decode()
    request = ("SP ZORDAX < %s $000001_BID\r\nHELP\r\nWhat can I ask for?\r\n/EX\r\n"
               % sender).encode()
    cache = os.path.join(data, "cache")
    base_env = {"LC_ALL": "C", "TZ": "UTC", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "TALVORIN_CACHE_DIR": cache}

    def run(directory, env, extra_keep=frozenset()):
        def once():
            write_requests(directory, request, keep | extra_keep)
            return run_server(server, directory, env)[0]
        return once

    empty_dir = one_request_dir_copy(case_dir, data, "one-request-empty")
    print()
    header = "%-22s %9s %-28s %9s %7s %7s" % ("one request", "seconds", "floor", "seconds",
                                              "ratio", "limit")
    print(header)
    print("-" * len(header))
    unrelated = set()
    for count in ONE_REQUEST_FILES[1:]:
        for number in range(len(unrelated), count):
            name = "MSG%06d.TXT" % number
            with open(os.path.join(case_dir, name), "wb") as out:
                out.write(b"unrelated\r\n")
            unrelated.add(name)
        listings = 0 if count < 10000 else (1.0 if count < 100000 else 1.5)
        crowded, empty = paired(run(case_dir, base_env, frozenset(unrelated)),
                                run(empty_dir, base_env), runs)
        listing = statistics.median(timed(["ls", "-f", case_dir]) for _ in range(runs))
        floor = empty + listings * listing
        label = "empty dir" + ("" if not listings else " + %g ls -f" % listings)
        limit = "1.20" if not listings else "1.00"
        print("%-22s %9.4f %-28s %9.4f %7.2f %7s" % (
            "%d files" % count, crowded, label, floor, crowded / floor, limit), flush=True)
    shutil.rmtree(case_dir)
    case_dir = one_request_dir(data)

    # The callbook: its index built in a cache of its own, then the one-request run with it.
    callbook_env = dict(base_env, TALVORIN_CALLBOOK=callbook_path)
    if os.path.isdir(cache):
        shutil.rmtree(cache)
    os.makedirs(cache)
    build = run(case_dir, callbook_env)()
    with_callbook, without = paired(run(case_dir, callbook_env), run(empty_dir, base_env), runs)
    peaks = ([], [])
    for env, out in ((callbook_env, peaks[0]), (base_env, peaks[1])):
        for _ in range(3):
            write_requests(case_dir, request, keep)
            out.append(run_server(server, case_dir, env)[1])
    print("%-22s %9.4f %-28s %9s %7s %7s" % ("index of 2m calls", build, "(building it)", "-",
                                            "-", "1.5 s"))
    print("%-22s %9.4f %-28s %9.4f %7.2f %7s" % ("callbook of 2m calls", with_callbook,
                                                "no callbook", without, with_callbook / without,
                                                "1.20"))
    print("%-22s %9.1f %-28s %9.1f %7s %7s" % ("  peak MB", max(peaks[0]) / 1024,
                                               "no callbook", max(peaks[1]) / 1024,
                                               "%+.1f" % ((max(peaks[0]) - max(peaks[1])) / 1024),
                                               "+4 MB"))
    shutil.rmtree(case_dir)
    shutil.rmtree(empty_dir)


def one_request_dir_copy(case_dir, data, name):
    target = os.path.join(data, name)
    if os.path.isdir(target):
        shutil.rmtree(target)
    shutil.copytree(case_dir, target, symlinks=True)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--data", default="/tmp/bench-data")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--one-request-runs", type=int, default=21)
    parser.add_argument("cases", nargs="*", default=CASES + ["one-request"])
    args = parser.parse_args()
    frozen_clock = None
    if args.check:
        for path in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                     "/usr/lib/faketime/libfaketime.so.1"):
            if os.path.exists(path):
                frozen_clock = path
        if frozen_clock is None:
            sys.exit("--check needs libfaketime (Debian package faketime)")

    header = "%-17s %8s %12s %9s %9s %9s %9s %6s %8s %8s" % (
        "case", "requests", "bytes", "seconds", "MB/s", "peak MB", "floorMB/s", "ratio",
        "sys/req", "1k files")
    if not args.check:
        print(header)
        print("-" * len(header))
    for name in args.cases:
        if name == "one-request":
            if not args.check:
                one_request_rows(args.server, args.data, args.one_request_runs)
            continue
        case_dir = os.path.join(args.data, name)
        request_file = os.path.join(args.data, name + ".IN")
        with open(os.path.join(args.data, name + ".json")) as f:
            manifest = json.load(f)
        manifest["cache"] = os.path.join(args.data, "cache")
        os.makedirs(manifest["cache"], exist_ok=True)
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
        unrelated = add_unrelated_files(case_dir)
        crowded = []
        for _ in range(args.runs):
            prepare(case_dir, request_file, keep | unrelated)
            crowded.append(run_server(args.server, case_dir, env)[0])
        calls = system_calls_per_request(args.server, case_dir, request_file, keep, env)
        prepare(case_dir, request_file, keep)  # leave no large reply file behind
        os.remove(os.path.join(case_dir, "ZORDAX.IN"))
        list_file, reference_bytes = reference_list(args.data, name, manifest)
        if name in COPY_FLOOR:
            copy = os.path.join(args.data, name + ".copy")
            reference = statistics.median(
                run_copy_reference(list_file, copy) for _ in range(args.runs))
        else:
            reference = statistics.median(run_reference(list_file) for _ in range(args.runs))
        seconds = statistics.median(times)
        rate = manifest["bytes"] / seconds / 1e6
        reference_rate = reference_bytes / reference / 1e6
        print("%-17s %8d %12d %9.3f %9.1f %9.1f %9.1f %6.2f %8s %8.2f" % (
            name, manifest["requests"], manifest["bytes"], seconds, rate, max(peaks) / 1024,
            reference_rate, rate / reference_rate, "-" if calls is None else "%.1f" % calls,
            statistics.median(crowded) / seconds), flush=True)


if __name__ == "__main__":
    main()
