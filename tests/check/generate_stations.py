#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Writes COUNT random server directories under OUT (OUT/0000, OUT/0001, ...), the same ones for
# the same SEED: a setup file, a split table, a database, information and trailer files, and a
# request file, each drawn with the mistakes a sysop or a BBS makes now and then (a tab in the
# split table, a multiplier too large, a prefix too long, a request file under its shortened
# name, an activity log that is a directory, a rotating trailer without its counter, ...). Each
# directory gets an `args` file beside it (OUT/0000.args), the command line, one argument a line.
# Usage: generate_stations.py SEED COUNT OUT
import os
import random
import sys

CALLS = ["N0CALL", "N1ABC", "W9DEF", "N0HLD", "F5XYZ", "DL1QQ", "G4ZZZ"]
HOMES = ["", "N0BBS", "W1HUB.#NE.MA.USA.NOAM", "F6BBS.FRA.EURO", "DB0XX.DEU.EURO"]
SUBJECTS = ["W", "WHAT", "WD", "I", "INFO", "12", "40", "73", "999", "FILE 12", "HELP", "",
            "W 4", "WD *", "LIST", "12 40", "ANTENNA"]


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def setup_file(r, name, prefix):
    address = name if r.random() < 0.85 else r.choice(["REQFIL@N0BBS", name + "@N0BBS", ""])
    limit = r.choice(["1500", "1500", "800", "0", "400", "abc"])
    split = r.choice(["1200", "1200", "500", "2000", "0"])
    return crlf(["N0BBS", address, prefix if prefix else " ", limit, split])


def split_table(r):
    rules = ["; pattern, split size, HOLD, *multiplier"]
    for _ in range(r.randint(0, 5)):
        pattern = r.choice(["N0HLD", "LOCAL", ".EURO", ".USA.NOAM", "N1ABC", "F5XYZ"])
        size = r.choice(["800", "900", "300", "2000", "0", "9" * 38])
        gap = "\t" if r.random() < 0.1 else " "
        rule = pattern + gap + size
        if r.random() < 0.3:
            rule += " HOLD"
        if r.random() < 0.3:
            rule += " *" + r.choice(["2", "0.5", "3", "1" + "0" * 36])
        rules.append(rule)
    return crlf(rules)


def database(r):
    lines = []
    for number in sorted(r.sample([12, 40, 73, 112, 146.52, 200, 201], r.randint(1, 5))):
        lines.append("Subject: %s Record %s" % (number, number))
        for k in range(r.randint(0, 40)):
            lines.append("Line %d of record %s, some text to fill the reply out." % (k, number))
        lines.append("")
    return crlf(lines)


def request_file(r, name):
    lines = []
    for index in range(r.randint(0, 8)):
        call = r.choice(CALLS)
        home = r.choice(HOMES)
        lines.append("SP %s < %s $%d_N0BBS" % (name, call, index))
        lines.append(r.choice(SUBJECTS))
        if home:
            lines.append("R:261222/0930Z @:%s #:1 $:%d_N0BBS" % (home, index))
        lines.append("")
        lines.append("please send it")
        if r.random() < 0.95:
            lines.append("/EX")
    return crlf(lines)


def station(r, path):
    os.makedirs(path)
    name = "ZORDAX"
    prefix = ""
    roll = r.random()
    if roll < 0.1:
        prefix = "DATA/"
        os.makedirs(os.path.join(path, "DATA"))
    elif roll < 0.13:
        prefix = "MISSING/"
    elif roll < 0.16:
        prefix = "X" * 300 + "/"
    place = os.path.join(path, prefix) if prefix and roll < 0.1 else path

    def put(where, file, data):
        with open(os.path.join(where, file), "wb") as out:
            out.write(data)

    put(path, "TALVORIN.CFG", setup_file(r, name, prefix))
    if r.random() < 0.6:
        put(path, "TALSPLIT.CFG", split_table(r))
    if r.random() < 0.8:
        put(place, name + ".DAT", database(r))
    if r.random() < 0.6:
        put(place, name + ".REP", crlf(["Welcome to %s." % name, "", "Send W for the list."]))
    elif r.random() < 0.3:
        put(place, name + ".TXT", crlf(["An information file under another name."]))
    if r.random() < 0.5:
        put(place, name + ".TRL", crlf(["73 de N0BBS"]))
    if r.random() < 0.4:
        if r.random() < 0.7:
            put(place, "ROTATE.TRL", crlf([" 2", "Sig one", "Sig two", "Sig three"]))
        else:
            put(place, "ROTATE.TRL", crlf(["Sig one", "Sig two"]))
    if r.random() < 0.05:
        os.makedirs(os.path.join(place, "TALVO.LOG"))
    request = name + ".IN" if r.random() < 0.9 else name
    put(path, request, request_file(r, name))
    return ["/:" + name]


def main():
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    r = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    for index in range(count):
        path = os.path.join(out, "%04d" % index)
        args = station(r, path)
        with open(path + ".args", "w") as out_args:
            out_args.write("".join(arg + "\n" for arg in args))


if __name__ == "__main__":
    main()
