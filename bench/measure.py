#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Runs the built server on each benchmark case written by generate.py and prints a table.

Every figure set beside another comes from runs of the two taken in turn (A B A B ...) in one
call, so that both meet the machine as it is; a ratio is the median of the ratios pair by pair.
The load average of the machine is printed with each table.

For every case: the requests it holds, the bytes that its requests oblige the server to read,
the median wall time, the throughput, the peak resident memory of the server process, and the
same throughput for `wc -l` reading as many bytes from the same files (for the information
reply, `cat` of them into a file, then fsync), with the ratio of the two; the system calls the
server makes per request, counted with strace on two short runs of the case's first requests;
and the time of the case in a twin of its directory that holds 1,000 unrelated files besides,
against the case itself. A case with a callbook is run once before the timed runs, which builds
its index. With --check it runs every case once at a fixed clock instead and prints a digest of
every file the server wrote, so that two builds can be shown to write the same bytes.

Then the run that a BBS makes for every message: one request, with the request file written
right before the run and written long before it. In a directory of 1,000, 10,000 and 100,000
unrelated files, against the same run in an empty directory plus one listing of the directory
by `ls -f`, each row with the `getdents64` calls of the run (strace) beside those of `ls -f`;
the building of the index of a callbook of two million entries against `cdb -c` of the same
entries, its peak against a run without callbook; and the runs after it against a run without
callbook, in time and in peak memory, also with the index in the user's own cache directory
where the package's does not exist. Each row gives the ratio and the limit it must keep.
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
# Cases whose floor is the server itself on the same requests without a callbook: what the
# lookups through the index cost.
NO_CALLBOOK_FLOOR = {"callbook-2m"}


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


def interleaved(commands, runs):
    """The seconds of each command over `runs` rounds, the commands run in turn in each round so
    that all meet the same machine."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for command, out in zip(commands, times):
            out.append(command())
    return times


def median_ratio(numerators, denominators):
    return statistics.median(n / d for n, d in zip(numerators, denominators))


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


def timed(argv, cwd=None, env=None):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def getdents_calls(argv, cwd, env):
    """The getdents64 calls of a command, counted by strace; None without strace."""
    if shutil.which("strace") is None:
        return None
    count_file = os.path.join(os.path.dirname(cwd), ".getdents.strace")
    subprocess.run(["strace", "-f", "-c", "-e", "trace=getdents64", "-o", count_file] + argv,
                   cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    calls = 0
    with open(count_file) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "getdents64":
                calls = int(fields[3])
    os.remove(count_file)
    return calls


# The request file written right before the run, as a BBS writes it and starts the server at
# once, or long before (well past the file clock's tick); the wait is not timed.
REQUEST_TIMINGS = (("just written", 0.0), ("written before", 0.05))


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

    def run(directory, env, extra_keep=frozenset(), wait=0.0, peaks=None):
        def once():
            write_requests(directory, request, keep | extra_keep)
            if wait:
                time.sleep(wait)
            elapsed, peak = run_server(server, directory, env)
            if peaks is not None:
                peaks.append(peak)
            return elapsed
        return once

    empty_dir = one_request_dir_copy(case_dir, data, "one-request-empty")
    print()
    print("load average %s" % load_average())
    header = "%-38s %9s %-26s %9s %7s %7s %12s" % (
        "one request", "seconds", "floor", "seconds", "ratio", "limit", "getdents64")
    print(header)
    print("-" * len(header))
    unrelated = set()
    for count in ONE_REQUEST_FILES[1:]:
        for number in range(len(unrelated), count):
            name = "MSG%06d.TXT" % number
            with open(os.path.join(case_dir, name), "wb") as out:
                out.write(b"unrelated\r\n")
            unrelated.add(name)
        listing = lambda: timed(["ls", "-f", case_dir])
        ls_calls = getdents_calls(["ls", "-f", case_dir], case_dir, base_env)
        for label, wait in REQUEST_TIMINGS:
            crowded, empty, listed = interleaved(
                [run(case_dir, base_env, frozenset(unrelated), wait), run(empty_dir, base_env,
                                                                         wait=wait), listing],
                runs)
            # Counted with the request file written inside the traced command where it is
            # written right before the run, as strace takes longer to start than a tick.
            write_requests(case_dir, request, keep | unrelated)
            if wait:
                time.sleep(wait)
                calls = getdents_calls([server], case_dir, base_env)
            else:
                calls = getdents_calls(["sh", "-c", 'cp ZORDAX.IN ZORDAX.NEW && '
                                        'mv ZORDAX.NEW ZORDAX.IN && exec "$0"', server],
                                       case_dir, base_env)
            floor = [e + l for e, l in zip(empty, listed)]
            print("%-38s %9.4f %-26s %9.4f %7.2f %7s %12s" % (
                "%d files, request %s" % (count, label), statistics.median(crowded),
                "empty dir + ls -f", statistics.median(floor), median_ratio(crowded, floor),
                "1.10", "-" if calls is None else "%d (ls %d)" % (calls, ls_calls)), flush=True)
    shutil.rmtree(case_dir)
    case_dir = one_request_dir(data)

    # The callbook: its index built in a cache of its own, against cdb -c of the same entries
    # (the upper-case call and the name as the index stores them); then the runs that use it.
    callbook_env = dict(base_env, TALVORIN_CALLBOOK=callbook_path)
    cdb_input = os.path.join(data, "callbook.cdb-input")
    cdb_output = os.path.join(data, "callbook.cdb-output")
    with open(callbook_path, "rb") as f, open(cdb_input, "wb") as out:
        for line in f:
            call, _, name = line.strip().partition(b" ")
            call, name = call.upper(), name.strip().upper()[:11]
            out.write(b"+%d,%d:%s->%s\n" % (len(call), len(name), call, name))
        out.write(b"\n")
    build_peaks, none_peaks, later_peaks = [], [], []

    def build():
        if os.path.isdir(cache):
            shutil.rmtree(cache)
        os.makedirs(cache)
        return run(case_dir, callbook_env, peaks=build_peaks)()

    builds, references, without = interleaved(
        [build, lambda: timed(["cdb", "-c", cdb_output, cdb_input]),
         run(empty_dir, base_env, peaks=none_peaks)], runs)
    os.remove(cdb_input)
    os.remove(cdb_output)
    row = "%-38s %9.4f %-26s %9.4f %7s %7s"
    print(row % ("index of 2m calls, built", statistics.median(builds), "cdb -c of the entries",
                 statistics.median(references), "%.2f" % median_ratio(builds, references),
                 "1.50"))
    print(row % ("  peak MB", max(build_peaks) / 1024, "no callbook", max(none_peaks) / 1024,
                 "%+.1f" % ((max(build_peaks) - max(none_peaks)) / 1024), "+24"))
    later_rows = [("callbook of 2m calls, later run", callbook_env)]
    home = os.path.join(data, "home")
    if not os.path.exists("/var/cache/talvorin"):
        # As a run finds it where the package is not installed: the index in the user's own
        # cache directory, built by the first run there.
        if os.path.isdir(home):
            shutil.rmtree(home)
        os.makedirs(home)
        users_env = dict(callbook_env, HOME=home)
        del users_env["TALVORIN_CACHE_DIR"]
        run(case_dir, users_env)()
        later_rows.append(("  index in ~/.cache/talvorin", users_env))
    for label, env in later_rows:
        later_peaks, none_peaks = [], []
        later, without = interleaved([run(case_dir, env, peaks=later_peaks),
                                      run(empty_dir, base_env, peaks=none_peaks)], runs)
        print(row % (label, statistics.median(later), "no callbook", statistics.median(without),
                     "%.2f" % median_ratio(later, without), "1.20"))
        print(row % ("  peak MB", max(later_peaks) / 1024, "no callbook", max(none_peaks) / 1024,
                     "%+.1f" % ((max(later_peaks) - max(none_peaks)) / 1024), "+4"))
    if os.path.isdir(home):
        shutil.rmtree(home)
    print("load average %s" % load_average())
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
    parser.add_argument("--runs", type=int, default=11)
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

    print("load average %s" % load_average())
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
        if manifest["env"].get("TALVORIN_CALLBOOK"):
            prepare(case_dir, request_file, keep)
            run_server(args.server, case_dir, env)  # builds the index, untimed
        crowded_dir = case_dir + "-1k"
        if os.path.isdir(crowded_dir):
            shutil.rmtree(crowded_dir)
        shutil.copytree(case_dir, crowded_dir, symlinks=True)
        unrelated = add_unrelated_files(crowded_dir)
        list_file, reference_bytes = reference_list(args.data, name, manifest)
        copy = os.path.join(args.data, name + ".copy")
        peaks = []

        def server_run(directory, extra_keep):
            def once():
                prepare(directory, request_file, keep | extra_keep)
                elapsed, peak = run_server(args.server, directory, env)
                peaks.append(peak)
                return elapsed
            return once

        without_callbook = {k: v for k, v in env.items() if k != "TALVORIN_CALLBOOK"}
        if name in NO_CALLBOOK_FLOOR:
            reference_bytes = manifest["bytes"]

        def reference_run():
            if name in NO_CALLBOOK_FLOOR:
                prepare(case_dir, request_file, keep)
                return run_server(args.server, case_dir, without_callbook)[0]
            if name in COPY_FLOOR:
                return run_copy_reference(list_file, copy)
            return run_reference(list_file)

        times, references, crowded = interleaved(
            [server_run(case_dir, frozenset()), reference_run,
             server_run(crowded_dir, unrelated)], args.runs)
        calls = system_calls_per_request(args.server, case_dir, request_file, keep, env)
        prepare(case_dir, request_file, keep)  # leave no large reply file behind
        os.remove(os.path.join(case_dir, "ZORDAX.IN"))
        shutil.rmtree(crowded_dir)
        seconds = statistics.median(times)
        rate = manifest["bytes"] / seconds / 1e6
        reference_rate = reference_bytes / statistics.median(references) / 1e6
        ratio = statistics.median(
            (manifest["bytes"] / t) / (reference_bytes / r) for t, r in zip(times, references))
        print("%-17s %8d %12d %9.3f %9.1f %9.1f %9.1f %6.2f %8s %8.2f" % (
            name, manifest["requests"], manifest["bytes"], seconds, rate, max(peaks) / 1024,
            reference_rate, ratio, "-" if calls is None else "%.1f" % calls,
            statistics.median(c / t for c, t in zip(crowded, times))), flush=True)
    print("load average %s" % load_average())


if __name__ == "__main__":
    main()
