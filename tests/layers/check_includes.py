#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
"""Holds every #include line of the sources to the layering rules of include_rules.txt.

    check_includes.py RULES SRC_DIR

Prints one line per include that breaks a rule ("src/run/x.cc:12: ..."), and per rule that
names what is no longer there, and exits 1; exits 0 with a summary line when all is well, and 2
when the rules cannot be read.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LISTS = ("posix", "library", "anywhere")


def unreadable(message):
    """Ends the check with exit status 2: the rules cannot be read."""
    print(message, file=sys.stderr)
    sys.exit(2)


def read_rules(path):
    """The rules file as {"folders": {name: set}, "posix": set, "library": set, ...}."""
    rules = {"folders": {}, **{key: set() for key in LISTS}}
    with open(path, encoding="latin-1") as lines:
        for number, line in enumerate(lines, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, colon, names = line.partition(":")
            name = name.strip()
            if not colon or not name:
                unreadable(f"{path}:{number}: not NAME: NAMES")
            if name in LISTS:
                rules[name].update(names.split())
            elif name in rules["folders"]:
                unreadable(f"{path}:{number}: {name} has a line already")
            else:
                rules["folders"][name] = set(names.split())
    return rules


def sources(src):
    """Every C++ source under `src`, as paths relative to it, sorted."""
    found = []
    for directory, _, files in os.walk(src):
        for name in files:
            if name.endswith((".cc", ".h")):
                found.append(os.path.relpath(os.path.join(directory, name), src))
    return sorted(found)


def includes(path):
    """(line number, "<" or '"', name) for each #include line of the file."""
    with open(path, encoding="latin-1") as lines:
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2)


def quoted_fault(rules, folder, allowed, name):
    """What is wrong with #include "name" in a file of `folder`; None when nothing is."""
    if name in rules["anywhere"]:
        return None
    if "/" not in name:
        return f'"{name}" is not named by its path from src/'
    target = name.split("/", 1)[0]
    if target == folder or name in allowed or target + "/" in allowed:
        return None
    return f'{folder} may not include {target}/ ("{name}")'


def check(rules, src):
    """The faults found, as lines to print, and the number of includes looked at."""
    faults = []
    count = 0
    posix_used = set()
    for path in sources(src):
        folder = path.split("/", 1)[0]
        shown = os.path.join("src", path)
        allowed = rules["folders"].get(folder)
        if allowed is None:
            faults.append(f"{shown}: {folder} has no line in the rules")
            continue
        for number, kind, name in includes(os.path.join(src, path)):
            count += 1
            if kind == '"':
                fault = quoted_fault(rules, folder, allowed, name)
            elif not name.endswith(".h") or name in rules["library"]:
                fault = None
            elif path in rules["posix"]:
                fault = None
                posix_used.add(path)
            else:
                fault = f"<{name}> is a C or POSIX header, for the seam files alone"
            if fault:
                faults.append(f"{shown}:{number}: {fault}")
    for path in sorted(rules["posix"] - posix_used):
        faults.append(f"src/{path}: named a seam file, but it includes no C or POSIX header")
    for folder in sorted(rules["folders"]):
        if not os.path.exists(os.path.join(src, folder)):
            faults.append(f"src/{folder}: has a line in the rules, but is not there")
    return faults, count


def main(argv):
    if len(argv) != 3:
        unreadable(__doc__)
    try:
        rules = read_rules(argv[1])
    except OSError as error:
        unreadable(f"{argv[1]}: {error.strerror}")
    faults, count = check(rules, argv[2])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{count} includes follow the rules")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
