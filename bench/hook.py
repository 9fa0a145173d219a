#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Times the server hook against talvorin alone on the same request.

In a scratch station (a server directory, a BBS data directory and an import file holding
another server's message), each round hands one request, as the fbb BBS writes it, to the
hook (talvorin-serve, linked in as zordax) and, apart, gives the same request in the form
talvorin reads to talvorin run straight in a copy of the server directory. It prints the
median wall time of each and their ratio; the hook's work beyond talvorin (taking the request
in, the locks, staging, the journal, the append to the import file) is the difference.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build-bench"))
    parser.add_argument("--serve", help="the hook program (default: BUILD/talvorin-serve)")
    parser.add_argument("--runs", type=int, default=51)
    args = parser.parse_args()
    talvorin = os.path.realpath(os.path.join(args.build, "talvorin"))
    serve = os.path.realpath(args.serve or os.path.join(args.build, "talvorin-serve"))
    root = tempfile.mkdtemp(prefix="talvorin-hook-bench.")
    alone, sdir, data, mail = (os.path.join(root, d) for d in ("alone", "sdir", "data", "mail"))
    for d in (alone, sdir, data, mail):
        os.mkdir(d)
    for d in (alone, sdir):
        write(os.path.join(d, "TALVORIN.CFG"), SETUP)
        write(os.path.join(d, "ZORDAX.DAT"), DATABASE)
    os.symlink(serve, os.path.join(sdir, "zordax"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("TALVORIN")}
    env.update({"LC_ALL": "C", "TZ": "UTC", "TALVORIN_GLUE_CONF": "/nonexistent",
                "TALVORIN": talvorin, "TALVORIN_IMPORT": os.path.join(mail, "mail.in"),
                "TALVORIN_SYSOP": "N0SYS"})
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
    hook, server = statistics.median(hook_times), statistics.median(alone_times)
    print("%-28s %10s" % ("one request, median of %d" % args.runs, "ms"))
    print("%-28s %10.2f" % ("talvorin alone", server * 1000))
    print("%-28s %10.2f" % ("hook (talvorin-serve)", hook * 1000))
    print("%-28s %10.2f" % ("ratio", hook / server))


if __name__ == "__main__":
    main()
