#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Times the server hook against talvorin alone on the same request.

In a scratch station (a server directory, a BBS data directory and an import file holding
another server's message), each round hands one request, as the fbb BBS writes it, to the
hook (talvorin-serve, linked in as zordax) and, in turn, gives the same request in the form
talvorin reads to talvorin run straight in a copy of the server directory. It does so on the
disk of /tmp and on tmpfs (/dev/shm), with the two server directories empty and holding
100,000 unrelated files, and prints for each the median wall time of both, the median of their
ratios pair by pair and the limit, with the load average; the hook's work beyond talvorin
(taking the request in, the locks, staging, the journal, the append to the import file) is the
difference.
Usage: bench/hook.py [--build DIR] [--serve PROGRAM] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

SETUP = b"N0BBS\r\nZORDAX\r\n \r\n0\r\n0\r\n"
BBS_REQUEST = b"SP ZORDAX < N0RA\nW\nPlease send the catalogue.\n/EX\n"
SERVER_REQUEST = b"SP ZORDAX < N0RA \nW\nPlease send the catalogue.\n/EX\n"
DATABASE = b"".join(b"Subject: %d Notes %d\r\nText of record %d.\r\n" % (n, n, n)
                    for n in range(1, 41))
OTHER = b"SP N0XX < N0YY\r\nOther server\r\nkept as it is\r\n/EX\r\n"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def timed(argv, cwd, env):
    start = time.perf_counter()
    status = subprocess.call(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("%s ended with status %d" % (argv[0], status))
    return elapsed


def station(parent, unrelated, talvorin, serve):
    """A scratch station under `parent`: its root, the two server directories, the BBS's data
    directory and the environment of the hook."""
    root = tempfile.mkdtemp(prefix="talvorin-hook-bench.", dir=parent)
    alone, sdir, data, mail = (os.path.join(root, d) for d in ("alone", "sdir", "data", "mail"))
    for d in (alone, sdir, data, mail):
        os.mkdir(d)
    for d in (alone, sdir):
        write(os.path.join(d, "TALVORIN.CFG"), SETUP)
        write(os.path.join(d, "ZORDAX.DAT"), DATABASE)
        for number in range(unrelated):
            write(os.path.join(d, "MSG%06d.TXT" % number), b"unrelated\r\n")
    os.symlink(serve, os.path.join(sdir, "zordax"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("TALVORIN")}
    env.update({"LC_ALL": "C", "TZ": "UTC", "TALVORIN_GLUE_CONF": "/nonexistent",
                "TALVORIN": talvorin, "TALVORIN_IMPORT": os.path.join(mail, "mail.in"),
                "TALVORIN_SYSOP": "N0SYS"})
    return root, alone, sdir, data, mail, env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build-bench"))
    parser.add_argument("--serve", help="the hook program (default: BUILD/talvorin-serve)")
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    talvorin = os.path.realpath(os.path.join(args.build, "talvorin"))
    serve = os.path.realpath(args.serve or os.path.join(args.build, "talvorin-serve"))
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    print("%-30s %12s %12s %7s %7s" % ("one request, median of %d" % args.runs, "alone ms",
                                       "hook ms", "ratio", "limit"))
    for label, parent in (("disk", "/tmp"), ("tmpfs", "/dev/shm")):
        if not os.path.isdir(parent):
            continue
        for unrelated in (0, 100000):
            root, alone, sdir, data, mail, env = station(parent, unrelated, talvorin, serve)
            hook_times, alone_times = [], []
            for _ in range(args.runs):
                write(os.path.join(mail, "mail.in"), OTHER)
                request = os.path.join(data, "l_serv01.in")
                write(request, BBS_REQUEST)
                hook_times.append(timed(["./zordax", request], sdir, env))
                for name in ("ZORDAX.OUT", "TALVO.LOG"):
                    if os.path.exists(os.path.join(alone, name)):
                        os.remove(os.path.join(alone, name))
                write(os.path.join(alone, "ZORDAX.IN"), SERVER_REQUEST)
                alone_times.append(timed([talvorin, "/:ZORDAX"], alone, env))
                if os.path.exists(os.path.join(sdir, "ZORDAX.IN")) or os.path.exists(request):
                    raise SystemExit("the hook left the request unanswered in " + root)
            shutil.rmtree(root)
            print("%-30s %12.2f %12.2f %7.2f %7s" % (
                "%s, %d files" % (label, unrelated), statistics.median(alone_times) * 1000,
                statistics.median(hook_times) * 1000,
                statistics.median(h / a for h, a in zip(hook_times, alone_times)), "1.50"),
                flush=True)
    print("load average %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
