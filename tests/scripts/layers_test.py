#!/usr/bin/env python3
"""No source file includes a header of a layer above its own.

The build links each layer only with the layers below it, which catches a
call upward; this catches a header used upward for its records or inline
code alone, which the link never sees."""
import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Lowest first. The account dialog lives with the store's files but belongs
# to the interface.
LAYERS = {"core": 0, "mail": 1, "config": 2, "tray": 3, "filter": 3, "app": 4}
INTERFACE_FILES = {"config/account_dialog.cpp", "config/account_dialog.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    if path in INTERFACE_FILES:
        return 3
    return LAYERS.get(path.split("/")[0])


def upward_includes():
    found = []
    for folder in LAYERS:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            path = f"{folder}/{name}"
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = layer_of(match.group(1))
                    if target is not None and target > layer_of(path):
                        found.append(f"{path}:{number} includes {match.group(1)}")
    return found


class Layers(unittest.TestCase):
    def test_no_include_runs_upward(self):
        self.assertEqual(upward_includes(), [])

    def test_an_upward_include_is_found(self):
        global ROOT
        # A tree of two files, one of which reaches up.
        import tempfile
        with tempfile.TemporaryDirectory() as tree:
            for folder in LAYERS:
                os.makedirs(os.path.join(tree, folder))
            with open(os.path.join(tree, "mail", "check.cpp"), "w") as source:
                source.write('#include "core/state.h"\n#include "app/frame.h"\n')
            kept, ROOT = ROOT, tree
            try:
                self.assertEqual(upward_includes(), ["mail/check.cpp:2 includes app/frame.h"])
            finally:
                ROOT = kept


if __name__ == "__main__":
    sys.exit(unittest.main())
