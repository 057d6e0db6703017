#!/usr/bin/env python3
"""Names every test case that was skipped, with its reason, from the GoogleTest results the
test binaries leave in <tree>/test-results (GTEST_OUTPUT). Usage: skipped-cases.py <tree>..."""
import glob
import os
import sys
import xml.etree.ElementTree as ET


def reason(skipped):
    text = skipped.get("message") or skipped.text or ""
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    # GoogleTest puts "file:line" first; the reason follows.
    if lines and ":" in lines[0] and lines[0].rsplit(":", 1)[1].isdigit():
        lines = lines[1:]
    return " ".join(lines) or "(no reason given)"


def main(trees):
    found = []
    for tree in trees:
        for path in sorted(glob.glob(os.path.join(tree, "test-results", "*.xml"))):
            binary = os.path.splitext(os.path.basename(path))[0]
            try:
                root = ET.parse(path).getroot()
            except ET.ParseError as e:
                found.append((binary, "(results unreadable)", str(e)))
                continue
            for case in root.iter("testcase"):
                skipped = case.find("skipped")
                if skipped is not None:
                    name = f"{case.get('classname')}.{case.get('name')}"
                    found.append((binary, name, reason(skipped)))
    if not found:
        print("Skipped test cases: none")
        return 0
    print(f"Skipped test cases: {len(found)}")
    for binary, name, why in found:
        print(f"  {name} ({binary}): {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
