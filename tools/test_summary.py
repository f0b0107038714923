#!/usr/bin/env python3
"""Adds up a test run: one line per build tree and the closing line "N passed, N failed".

usage: test_summary.py LABEL=BUILD_DIR [LABEL=BUILD_DIR ...]

Each build tree holds ctest's own JUnit report (ctest-junit.xml) and, in test-results/, one
report per test program with its individual cases. A program counts its cases; a program that
failed outside its cases (crash, sanitizer report at exit, time-out) adds one failure; a
program without a report of its own counts as one case.
"""
import os
import sys
import xml.etree.ElementTree as ET


def case_counts(path):
    passed = failed = skipped = 0
    for tc in ET.parse(path).getroot().iter("testcase"):
        if tc.find("failure") is not None or tc.find("error") is not None:
            failed += 1
        elif tc.get("result") == "skipped" or tc.find("skipped") is not None \
                or tc.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def tree_counts(build_dir):
    report = os.path.join(build_dir, "ctest-junit.xml")
    passed = failed = skipped = 0
    failed_names = []
    if not os.path.exists(report):
        return 0, 1, 0, ["(no ctest report: the tree did not build or ctest did not run)"]
    for tc in ET.parse(report).getroot().iter("testcase"):
        name = tc.get("name")
        program_failed = tc.find("failure") is not None or tc.get("status") == "fail"
        program_skipped = tc.get("status") in ("notrun", "disabled")
        own = os.path.join(build_dir, "test-results", f"{name}.xml")
        if os.path.exists(own):
            try:
                p, f, s = case_counts(own)
            except ET.ParseError:
                p, f, s = 0, 0, 0
            if program_failed and f == 0:
                f = 1
            passed, failed, skipped = passed + p, failed + f, skipped + s
        elif program_failed:
            failed += 1
        elif program_skipped:
            skipped += 1
        else:
            passed += 1
        if program_failed:
            failed_names.append(name)
    return passed, failed, skipped, failed_names


def main():
    total = [0, 0, 0]
    for arg in sys.argv[1:]:
        label, _, build_dir = arg.partition("=")
        p, f, s, names = tree_counts(build_dir)
        total = [total[0] + p, total[1] + f, total[2] + s]
        line = f"{label}: {p} passed, {f} failed"
        if s:
            line += f", {s} skipped"
        if names:
            line += " (" + ", ".join(names) + ")"
        print(line)
    closing = f"{total[0]} passed, {total[1]} failed"
    if total[2]:
        closing += f", {total[2]} skipped"
    print(closing)
    return 1 if total[1] else 0


if __name__ == "__main__":
    sys.exit(main())
