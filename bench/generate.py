#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Writes the benchmark's BBS directories, seeded so that every run gets the same bytes.

Each case is a directory under the output directory, laid out as the server finds a BBS
directory (TALVORIN.CFG, ZORDAX.DAT, ...), with its request file kept beside it as
<case>.IN for run.sh to copy in before every run, and <case>.json telling run.sh how many
requests the case holds, how many bytes the server is obliged to read for them, and which
files (and how often) the wc -l reference reads. The large files are written once under
files/ and linked into the cases that use them.
"""

import argparse
import json
import os
import random

CRLF = "\r\n"
# The form of the inputs: run.sh writes them again when the manifests it finds are of another.
GENERATOR = 2
WORDS = ("packet radio node digipeater beacon antenna tower coax balun dipole yagi mast "
         "rotator tuner amplifier filter band plan repeater offset tone squelch modem tnc "
         "kiss ax25 netrom rose flexnet bulletin mail forward route hub gateway satellite "
         "weather aprs contest field day emergency net traffic handling club meeting swap "
         "fest license exam upgrade morse code keyer paddle battery solar generator").split()
NAMES = ("JOHN MARY PETER ANNE PAUL SUSAN MARK LINDA JAMES KAREN DAVID NANCY ROBERT HELEN "
         "MICHAEL LAURA WILLIAM CAROL RICHARD SARAH THOMAS ALICE GEORGE EMMA FRANK JUDY "
         "MARY ANN JEAN LUC O'NEIL").split()
AREAS = ("#NE.MA.USA.NA #NJ.USA.NA #SOCAL.CA.USA.NA #NOCAL.CA.USA.NA #STL.MO.USA.NA "
         "#SEA.WA.USA.NA #NTX.TX.USA.NA #ON.CAN.NA #BC.CAN.NA").split()


def text_line(rng, low=30, high=78):
    words = []
    length = 0
    target = rng.randint(low, high)
    while length < target:
        word = rng.choice(WORDS)
        words.append(word)
        length += len(word) + 1
    return " ".join(words)[:high]


def call_sign(rng):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    prefix = "".join(rng.choice(letters) for _ in range(rng.randint(1, 2)))
    suffix = "".join(rng.choice(letters) for _ in range(rng.randint(1, 3)))
    return prefix + str(rng.randint(0, 9)) + suffix


def write_database(path, rng, records, body_lines):
    """A database file of `records` records numbered 1 up; returns the byte offset at which
    each record ends (the start of the next heading) and the file size."""
    ends = []
    offset = 0
    with open(path, "w", newline="") as out:
        preamble = "Database of the benchmark; lines before the first record are never sent"
        out.write(preamble + CRLF)
        offset += len(preamble) + 2
        for number in range(1, records + 1):
            lines = ["Subject: %d %s" % (number, text_line(rng, 10, 40).title())]
            for _ in range(rng.randint(body_lines // 2, body_lines * 3 // 2)):
                lines.append(text_line(rng) if rng.random() > 0.05 else "")
            chunk = CRLF.join(lines) + CRLF
            out.write(chunk)
            offset += len(chunk)
            ends.append(offset)
    return ends, os.path.getsize(path)


def write_dense_database(path, rng, size, body_lines):
    """A database file of about `size` bytes whose records are a heading and up to
    `body_lines` short lines (one at least), so that a scan meets headings far more often than
    in a database of long records; records numbered 1 up. Lines come from a pool, as Python
    would take minutes to make each one afresh."""
    pool = [text_line(rng, 10, 30) for _ in range(4096)]
    with open(path, "w", newline="") as out:
        out.write("Dense database of the benchmark" + CRLF)
        written = 0
        number = 0
        while written < size:
            chunk = []
            for _ in range(10000):
                number += 1
                chunk.append("Subject: %d %s%s" % (number, rng.choice(pool).title(), CRLF))
                for _ in range(rng.randint(1, body_lines)):
                    chunk.append(rng.choice(pool) + CRLF)
            text = "".join(chunk)
            out.write(text)
            written += len(text)
    return os.path.getsize(path), number


def write_lines(path, lines):
    with open(path, "w", newline="") as out:
        out.write("".join(line + CRLF for line in lines))
    return os.path.getsize(path)


def write_information(path, rng, size):
    lines = []
    total = 0
    while total < size:
        line = text_line(rng, 0, 78)
        lines.append(line)
        total += len(line) + 2
    return write_lines(path, lines)


def write_split_table(path, rng, lines):
    """A split table that none of the benchmark's senders matches, so every policy choice
    reads it to its end."""
    rows = ["; split table of the benchmark: sizes per hierarchical address"]
    while len(rows) < lines - 1:
        kind = rng.random()
        area = "#X%d.ST%d.USA.NA" % (rng.randint(0, 999), rng.randint(0, 99))
        if kind < 0.1:
            rows.append("; " + text_line(rng, 10, 60))
        elif kind < 0.4:
            rows.append("HB%d. %d HOLD" % (rng.randint(0, 9999), rng.randint(5, 20) * 100))
        elif kind < 0.8:
            rows.append("%s %d" % (area, rng.randint(5, 20) * 100))
        else:
            rows.append(".R%d.EU %d *2" % (rng.randint(0, 999), rng.randint(5, 20) * 100))
    rows.append("; end of table")
    return write_lines(path, rows)


def write_callbook(path, rng, entries):
    """A callbook of `entries` distinct calls, "CALL NAME" lines; returns the calls."""
    calls = set()
    while len(calls) < entries:
        calls.add(call_sign(rng))
    calls = sorted(calls)
    rng.shuffle(calls)
    write_lines(path, ["%s %s" % (call, rng.choice(NAMES).title()) for call in calls])
    return calls


def request(rng, subject, senders, forwarded_share):
    call = rng.choice(senders)
    lines = ["SP ZORDAX < %s $%06d_BID" % (call, rng.randint(0, 999999)), subject]
    if rng.random() < forwarded_share:
        home = "N%dBBS.%s" % (rng.randint(0, 99), rng.choice(AREAS))
        lines.append("R:240101/1200Z 12345@W1HUB.#NE.MA.USA.NA [Hub] ZORDAX")
        lines.append("R:240101/1150Z @:K2MID.#NJ.USA.NA")
        lines.append("R:240101/1140Z @:%s" % home)
    lines.append(text_line(rng))
    for _ in range(rng.randint(0, 3)):
        lines.append(text_line(rng))
    lines.append("/EX")
    return lines


def heading_keys(headings):
    """For each search key (digits only), the index of the first heading that holds it
    followed by a blank or the heading's end, as the server matches them."""
    first = {}
    for index, heading in enumerate(headings):
        padded = heading + " "
        for pos, char in enumerate(padded):
            if char != " ":
                continue
            start = pos
            while start > 0 and padded[start - 1].isdigit():
                start -= 1
            for cut in range(start, pos):
                first.setdefault(padded[cut:pos], index)
    return first


class Case:
    def __init__(self, root, name):
        self.root = root
        self.name = name
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir, exist_ok=True)
        for entry in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, entry))
        self.requests = []
        self.obliged = 0
        self.reference = {}  # file -> bytes the reference reads from it
        self.env = {}

    def link(self, target, name):
        os.symlink(os.path.abspath(target), os.path.join(self.dir, name))

    def setup(self, size_limit=4000000, split_size=100000):
        write_lines(os.path.join(self.dir, "TALVORIN.CFG"),
                    ["N0BBS", "ZORDAX@N0BBS.#NE.MA.USA.NA", " ", str(size_limit),
                     str(split_size)])
        write_lines(os.path.join(self.dir, "REQWHAT.TRL"),
                    ["Send W for this list, or the number of a record."])
        write_lines(os.path.join(self.dir, "ZORDAX.TRL"), ["73 from the sysop."])

    def oblige(self, path, size):
        self.obliged += size
        self.reference[path] = self.reference.get(path, 0) + size

    def finish(self):
        requests_file = os.path.join(self.root, self.name + ".IN")
        size = write_lines(requests_file, [line for req in self.requests for line in req])
        self.oblige(requests_file, size)
        manifest = {
            "generator": GENERATOR,
            "requests": len(self.requests),
            "bytes": self.obliged,
            "reference": [[path, nbytes] for path, nbytes in self.reference.items()],
            "env": self.env,
        }
        with open(os.path.join(self.root, self.name + ".json"), "w") as out:
            json.dump(manifest, out, indent=1)


class Database:
    def __init__(self, path, rng, records, body_lines):
        self.path = path
        self.ends, self.size = write_database(path, rng, records, body_lines)
        self.records = records
        with open(path, newline="") as db:
            headings = [line.rstrip("\r\n") for line in db if line.startswith("Subject:")]
        self.first = heading_keys(headings)

    def search_bytes(self, key):
        """Bytes read by a search: up to the end of the matching record, or all of it."""
        if not key:
            return 0
        index = self.first.get(key)
        return self.size if index is None else self.ends[index]


def database_request(case, rng, db, kind, senders, forwarded_share=0.5):
    """Adds one request of `kind` and what it obliges the server to read."""
    if kind in ("W", "WHAT"):
        subject = kind
        case.oblige(db.path, db.size)
    elif kind == "NUMBER":
        number = rng.randint(1, db.records + db.records // 50)  # a few find nothing
        subject = rng.choice(["%d", "FILE %d", "SEND %d PLEASE"]) % number
        case.oblige(db.path, db.search_bytes(str(number)))
    else:
        subject = kind
    case.requests.append(request(rng, subject, senders, forwarded_share))


def write_dense_case(root, files, seed, scale, name, body_lines):
    """Searches that find nothing in a database dense with headings: each reads all of it. Its
    own generator, so that the other cases keep their bytes."""
    rng = random.Random(seed * 1000 + body_lines)
    path = os.path.join(files, name + ".dat")
    size, records = write_dense_database(path, rng, 200 * 1000 * 1000 // scale, body_lines)
    senders = [call_sign(rng) for _ in range(50)]
    case = Case(root, name)
    case.setup()
    case.link(path, "ZORDAX.DAT")
    for _ in range(5):
        subject = str(records + rng.randint(10 ** 6, 10 ** 7))
        case.requests.append(request(rng, subject, senders, 0.5))
        case.oblige(path, size)
    case.finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default="/tmp/bench-data")
    parser.add_argument("--seed", type=int, default=8)
    parser.add_argument("--small", action="store_true", help="smaller files, for a quick try")
    args = parser.parse_args()
    scale = 10 if args.small else 1
    rng = random.Random(args.seed)
    files = os.path.join(args.out, "files")
    os.makedirs(files, exist_ok=True)

    db1 = Database(os.path.join(files, "db1m.dat"), rng, 2000, 8)
    db100 = Database(os.path.join(files, "db100m.dat"), rng, 25000 // scale, 72)
    info_path = os.path.join(files, "info10m.rep")
    info_size = write_information(info_path, rng, 10 * 1024 * 1024 // scale)
    small_info = os.path.join(files, "info16k.rep")
    small_info_size = write_information(small_info, rng, 16 * 1024)
    split_path = os.path.join(files, "talsplit.cfg")
    split_size = write_split_table(split_path, rng, 200)
    callbook_path = os.path.join(files, "callbook.txt")
    callbook_calls = write_callbook(callbook_path, rng, 2000000 // scale)
    senders = [call_sign(rng) for _ in range(500)]

    # Catalogue requests: every one reads the whole database.
    for name, db, count in (("catalogue-1m", db1, 1000), ("catalogue-100m", db100, 20)):
        case = Case(args.out, name)
        case.setup()
        case.link(db.path, "ZORDAX.DAT")
        for _ in range(count):
            database_request(case, rng, db, rng.choice(["W", "WHAT"]), senders)
        case.finish()

    # Searches: each reads up to the end of the record asked for.
    for name, db, count in (("search-1m", db1, 1000), ("search-100m", db100, 40)):
        case = Case(args.out, name)
        case.setup()
        case.link(db.path, "ZORDAX.DAT")
        for _ in range(count):
            database_request(case, rng, db, "NUMBER", senders)
        case.finish()

    # Information replies: each copies the whole 10 MB text, in many split messages.
    case = Case(args.out, "information-10m")
    case.setup()
    case.link(db1.path, "ZORDAX.DAT")
    case.link(info_path, "ZORDAX.REP")
    for _ in range(50):
        case.requests.append(request(rng, rng.choice(["I", "INFO", ""]), senders, 0.5))
        case.oblige(info_path, info_size)
    case.finish()

    # The mix a BBS sends, on both databases.
    mix = (["W"] * 1 + ["WHAT"] * 1 + ["WD"] * 2 + ["NUMBER"] * 4 + ["I"] * 2 + ["INFO"] +
           ["HELP", "LIST", "QST", "SEND", "DIR", "FILES", "?"] * 12 + [""])
    for name, db, info, count in (("mixed-100k-1m", db1, (small_info, small_info_size), 100000),
                                  ("mixed-1k-100m", db100, (info_path, info_size), 1000)):
        case = Case(args.out, name)
        case.setup()
        case.link(db.path, "ZORDAX.DAT")
        case.link(info[0], "ZORDAX.REP")
        for _ in range(count):
            kind = rng.choice(mix)
            if kind in ("I", "INFO", ""):
                case.requests.append(request(rng, kind, senders, 0.5))
                case.oblige(info[0], info[1])
            else:
                database_request(case, rng, db, kind, senders)
        case.finish()

    # The split table: 100,000 policy choices, each reading all 200 lines.
    case = Case(args.out, "split-table-100k")
    case.setup()
    case.link(db1.path, "ZORDAX.DAT")
    case.link(split_path, "TALSPLIT.CFG")
    for _ in range(100000):
        case.requests.append(request(rng, rng.choice(["HELP", "LIST", "QST"]), senders, 0.7))
        case.oblige(split_path, split_size)
    case.finish()

    # The callbook: two million entries, looked up 100,000 times (most of them found) through
    # the index that a run before the timed ones builds, so the runs read the requests and the
    # index, never the callbook itself: the reference reads the requests alone. The building of
    # the index has its own row.
    case = Case(args.out, "callbook-2m")
    case.setup()
    case.link(db1.path, "ZORDAX.DAT")
    case.env["TALVORIN_CALLBOOK"] = callbook_path
    lookups = [rng.choice(callbook_calls) if rng.random() < 0.9 else call_sign(rng)
               for _ in range(1000)]
    for _ in range(100000):
        case.requests.append(request(rng, rng.choice(["HELP", "LIST"]), lookups, 0.5))
    case.finish()

    # Headings every four lines or so, and every other line.
    write_dense_case(args.out, files, args.seed, scale, "scan-dense-200m", 7)
    write_dense_case(args.out, files, args.seed, scale, "scan-densest-200m", 1)


if __name__ == "__main__":
    main()
