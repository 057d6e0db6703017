#!/usr/bin/env python3
"""The layout check itself: each case is a small console tree with one include, and whether the
check must flag it."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_layout  # noqa: E402

HEADERS = [
    "core/base/strings.hpp", "core/table/device_table.hpp", "core/views/dialog_checks.hpp",
    "core/switch/switch_layer.hpp", "core/iolink/iolink_layer.hpp", "shared/gui_helpers.hpp",
    "mainwindow/main_frame.hpp", "properties/device_dlg.hpp", "core/table/polling.hpp",
]

# (file that includes, its include line, flagged?)
CASES = [
    ("core/table/polling.cpp", '#include "core/base/strings.hpp"', False),
    ("core/table/polling.cpp", "#include <core/base/strings.hpp>", False),
    ("core/table/polling.cpp", '#include "core/table/device_table.hpp"', False),
    ("core/table/polling.cpp", '#include "core/views/dialog_checks.hpp"', True),
    ("core/table/polling.cpp", "#include <core/views/dialog_checks.hpp>", True),
    ("core/table/polling.cpp", "#  include   <core/views/dialog_checks.hpp>", True),
    ("core/table/polling.cpp", '#include "polling.hpp"', True),
    ("core/table/polling.cpp", "#include <polling.hpp>", True),
    ("core/switch/switch_layer.cpp", '#include "core/iolink/iolink_layer.hpp"', True),
    ("core/switch/switch_layer.cpp", "#include <core/iolink/iolink_layer.hpp>", True),
    ("mainwindow/main_frame.cpp", '#include "properties/device_dlg.hpp"', True),
    ("mainwindow/main_frame.cpp", "#include <properties/device_dlg.hpp>", True),
    ("mainwindow/main_frame.cpp", "#include <shared/gui_helpers.hpp>", False),
    ("shared/gui_helpers.cpp", "#include <mainwindow/main_frame.hpp>", True),
    # System headers, some in folders that share a console folder's name.
    ("core/table/polling.cpp", "#include <string>", False),
    ("core/table/polling.cpp", "#include <wx/frame.h>", False),
    ("core/base/strings.cpp", "#include <shared/not_ours.h>", False),
]


class LayoutCheck(unittest.TestCase):
    def test_cases(self):
        for source, line, flagged in CASES:
            with self.subTest(source=source, line=line), tempfile.TemporaryDirectory() as console:
                for rel in HEADERS + [source]:
                    os.makedirs(os.path.join(console, os.path.dirname(rel)), exist_ok=True)
                    with open(os.path.join(console, rel), "w", encoding="utf-8") as f:
                        f.write(line + "\n" if rel == source else "#pragma once\n")
                found = console_layout.wrong_includes(console)
                self.assertEqual(bool(found), flagged, found)
                if flagged:
                    self.assertIn(source, found[0])


if __name__ == "__main__":
    unittest.main()
