#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Compares what talvorin-check predicted (its JSON report) with what talvorin then did to a
# server directory (a copy from before the run, and the directory after it): every reply
# file's appended bytes are the predicted replies joined in the order of the requests, nothing
# else was appended to a reply or hold file, the log entries written carry the predicted status
# texts in order, and ERROR.LOG grew by the predicted entry (or not at all). Prints one line per
# difference; exit status 1 when there is one.
# Usage: compare_run.py REPORT.json BEFORE_DIR AFTER_DIR
import json
import os
import sys


def appended(before, after, name):
    """The bytes `name` gained in the run; None when it is no file after it."""
    path = os.path.join(after, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        now = f.read()
    old = os.path.join(before, name)
    size = os.path.getsize(old) if os.path.isfile(old) else 0
    return now[size:]


def logged_statuses(before, after):
    """The status texts of the log entries the run appended to any TALVO.LOG."""
    statuses = []
    for root, _, files in os.walk(after):
        for name in files:
            if name != "TALVO.LOG":
                continue
            rel = os.path.relpath(os.path.join(root, name), after)
            for line in appended(before, after, rel).split(b"\r\n"):
                begin, end = line.find(b"** "), line.rfind(b" **")
                if begin >= 0 and end > begin:
                    statuses.append(line[begin + 3:end].decode("latin-1"))
    return statuses


def main():
    report_path, before, after = sys.argv[1:4]
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    texts, statuses, error = {}, [], False  # False: the report tells no ERROR.LOG entry
    for section in report["sections"]:
        if section["key"] != "requests":
            continue
        for row in section["rows"]:
            if "error_log" in row:
                error = row["error_log"]
            if "line" in row and row.get("reply_file") is not None:
                name = row["reply_file"]
                texts[name] = texts.get(name, b"") + row["reply_text"].encode("latin-1")
            if "line" in row and row.get("reply_status"):
                statuses.append(row["reply_status"])
    wrong = []
    for name, text in sorted(texts.items()):
        if appended(before, after, name) != text:
            wrong.append("the predicted replies in %s differ from what talvorin wrote" % name)
    for name in sorted(os.listdir(after)):
        if name.upper().endswith(".OUT") and name not in texts and appended(before, after, name):
            wrong.append("talvorin wrote to %s, which no prediction named" % name)
    if statuses and logged_statuses(before, after) != statuses:
        wrong.append("the status texts logged differ from the predicted ones")
    written = appended(before, after, "ERROR.LOG") or b""
    if error is not False and written != (error or "").encode("latin-1"):
        wrong.append("ERROR.LOG holds %r, the prediction %r" % (written[:80], error))
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
