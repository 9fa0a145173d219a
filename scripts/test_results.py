#!/usr/bin/env python3
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Reads the JUnit files that ctest wrote for each test preset and prints what a developer must
# see of them: every failing test with the end of its output, every skipped test (and every part
# of a passing test that was skipped) with its reason, and the counts. Used by scripts/test.sh.
#
#   scripts/test_results.py COUNTS-FILE LABEL=JUNIT-FILE...
#
# Writes "PASSED FAILED SKIPPED" to COUNTS-FILE. A preset whose JUnit file is missing or cannot
# be read counts as one failed test.
import re
import sys
import xml.etree.ElementTree as ElementTree

SHOWN_LINES = 20


def gtest_body(lines):
    """The lines of one GoogleTest test between its RUN and its result, or None."""
    start = next((i for i, line in enumerate(lines) if line.startswith("[ RUN      ]")), None)
    if start is None:
        return None
    end = next((i for i in range(start + 1, len(lines))
                if re.match(r"\[ +(FAILED|SKIPPED|OK) +\]", lines[i])), len(lines))
    return lines[start + 1:end]


def skip_reason(output, message):
    lines = output.splitlines()
    body = gtest_body(lines)
    if body is not None:
        # GTEST_SKIP() << "reason" prints "FILE:LINE: Skipped", then the reason.
        for i, line in enumerate(body):
            if line.endswith(": Skipped"):
                reason = " ".join(part.strip() for part in body[i + 1:] if part.strip())
                return reason or "no reason given"
    # A test script that exits 77 says why in a line that begins with SKIP.
    reasons = [re.sub(r"^SKIP:?\s*", "", line) for line in lines if line.startswith("SKIP")]
    if reasons:
        return "; ".join(reasons)
    return "no reason given" if not message else message.lower().replace("_", " ")


def failure_lines(output):
    lines = output.splitlines()
    body = gtest_body(lines)
    shown = body if body else lines
    if len(shown) > SHOWN_LINES:
        shown = ["..."] + shown[-SHOWN_LINES:]
    return ["    " + line for line in shown]


def main():
    counts_file, presets = sys.argv[1], sys.argv[2:]
    passed = failed = skipped = 0
    for preset in presets:
        label, junit = preset.split("=", 1)
        try:
            cases = ElementTree.parse(junit).getroot().iter("testcase")
            cases = list(cases)
        except (OSError, ElementTree.ParseError) as error:
            print(f"FAILED ({label}): ctest wrote no results ({error})")
            failed += 1
            continue
        for case in cases:
            name = case.get("name", "?")
            output = case.findtext("system-out") or ""
            status = case.get("status", "")
            skip = case.find("skipped")
            if status == "fail" or case.find("failure") is not None:
                failed += 1
                print(f"FAILED ({label}) {name}")
                print("\n".join(failure_lines(output)))
            elif skip is not None or status in ("notrun", "disabled"):
                skipped += 1
                message = skip.get("message", "") if skip is not None else status
                print(f"skipped ({label}) {name}: {skip_reason(output, message)}")
            else:
                passed += 1
                # A passing test script may skip a part that this machine cannot do.
                for line in output.splitlines():
                    if line.startswith("SKIP") and not line.startswith("SKIP-"):
                        part = re.sub(r"^SKIP:?\s*", "", line)
                        print(f"part skipped ({label}) {name}: {part}")
    with open(counts_file, "w", encoding="utf-8") as counts:
        counts.write(f"{passed} {failed} {skipped}\n")


if __name__ == "__main__":
    main()
