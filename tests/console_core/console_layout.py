#!/usr/bin/env python3
"""Checks that every include of a console header goes down the console's layers.

Top to bottom: app and lhlib (the program and its link to the device libraries), the windows
(mainwindow, properties: neither includes the other), shared, core. Inside core: views, the
device families (deviceserver, switch, iolink: none includes another), table, files and net,
base. A folder includes its own headers and those of the layers below it.

Usage: console_layout.py CONSOLE_DIR   (exit 1 and one line per wrong include)
"""
import os
import re
import sys

DEPTH = {
    "app": 0, "lhlib": 1, "mainwindow": 2, "properties": 2, "shared": 3,
    "core/views": 4, "core/deviceserver": 5, "core/switch": 5, "core/iolink": 5,
    "core/table": 6, "core/files": 7, "core/net": 7, "core/base": 8,
}
# Both forms: console/ is a public include folder, so <core/...> compiles as well as "core/...".
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)


def folder(path):
    parts = path.split("/")
    key = "/".join(parts[:2]) if parts[0] == "core" else parts[0]
    return key if key in DEPTH else None


def wrong_includes(console):
    found = []
    for dirpath, _, files in os.walk(console):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, console).replace(os.sep, "/")
            own = folder(rel)
            if own is None:
                found.append(f"{rel}: in no known folder")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for quoted, angled in INCLUDE.findall(text):
                inc = quoted or angled
                shown = f'"{inc}"' if quoted else f"<{inc}>"
                other = folder(inc)
                if other is None:
                    # A bare console header name would hide where it lives.
                    if os.path.exists(os.path.join(console, os.path.dirname(rel), inc)):
                        found.append(f"{rel}: includes {shown} without its folder")
                    continue
                if angled and not os.path.exists(os.path.join(console, inc)):
                    continue  # a system header whose folder happens to share a name
                if other != own and DEPTH[other] <= DEPTH[own]:
                    found.append(f"{rel}: {own} includes {shown} ({other} is not below it)")
    return found


def main():
    console = sys.argv[1]
    if not os.path.isdir(os.path.join(console, "core")):
        print(f"{console}: not the console's source folder")
        return 2
    found = wrong_includes(console)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
