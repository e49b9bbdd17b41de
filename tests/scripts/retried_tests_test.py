#!/usr/bin/python3
"""The run's list of tests that passed only on their retry, read from a real
CTest run (--repeat until-pass:2) of five tests: one that fails once with
output that looks like a result line, one that passes, one that always
fails, one that times out once and one, with a parameterised name, that
crashes once."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "retried_tests.py")
LOG = os.path.join(HERE, "cases", "retry-LastTest.log")
CONSOLE = os.path.join(HERE, "cases", "retry-console.txt")
sys.path.insert(0, os.path.dirname(SCRIPT))
import retried_tests  # noqa: E402


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class RetriedTests(unittest.TestCase):
    def test_only_the_tests_that_failed_and_then_passed_are_listed(self):
        found = retried_tests.retried(read(LOG), read(CONSOLE))
        cases = [
            ("Flaky.PassesOnItsRetry", "Failed", ["first", "Test Passed."]),
            ("slow", "Timeout", []),
            ("Killed/Case.Name/0  # GetParam() = (1, 2)", "Exception: SegFault", []),
        ]
        self.assertEqual(sorted(found), sorted(name for name, _, _ in cases))
        for name, ending, output in cases:
            with self.subTest(name=name):
                self.assertEqual(len(found[name]), 1)
                how, lines, _ = found[name][0]
                self.assertEqual(how, ending)
                self.assertEqual(lines, output)

    def test_the_list_is_written_and_an_old_one_removed(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "retried-tests.txt")
            printed = subprocess.run([sys.executable, SCRIPT, LOG, CONSOLE, out],
                                     capture_output=True, text=True, check=True).stdout
            self.assertIn("Flaky.PassesOnItsRetry", printed)
            self.assertIn(out, printed)
            written = read(out)
            for text in ("Flaky.PassesOnItsRetry", "ended: Timeout", "ended: Exception: SegFault", "  | first"):
                self.assertIn(text, written)
            self.assertNotIn("\nbad\n", written)
            # A run without retries leaves no list behind.
            empty = os.path.join(d, "empty.log")
            open(empty, "w").close()
            printed = subprocess.run([sys.executable, SCRIPT, empty, empty, out],
                                     capture_output=True, text=True, check=True).stdout
            self.assertEqual(printed, "")
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
