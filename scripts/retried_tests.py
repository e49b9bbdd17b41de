#!/usr/bin/python3
"""Finds the tests that passed only when CTest ran them again.

  retried_tests.py LASTTEST_LOG CONSOLE_LOG OUTPUT

Reads CTest's log of one run (Testing/Temporary/LastTest.log, which holds
every attempt of `--repeat until-pass`) and what CTest printed (for how each
attempt ended: Failed, Timeout, Exception...), prints one line per test that
failed and then passed, and writes OUTPUT with those names, how each failed
attempt ended and its output. OUTPUT is removed when there are none, so an
old list never stands for a new run. Exits 0 either way.
"""

import os
import re
import sys

# "12/40 Test #7: Suite.Name ......***Exception: SegFault  0.05 sec"
CONSOLE_RESULT = re.compile(r"Test +#\d+: (.*?) \.{3,}\s*(?:\*\*\*)?(.*?)\s+[\d.]+ sec$")
SEPARATOR = "-" * 58


def attempts(log):
    """(name, passed, output lines, test time line) per attempt, in log order."""
    name, output, in_output, seconds = None, [], False, ""
    for line in log.splitlines():
        if in_output:
            if line == "<end of output>":
                in_output = False
            elif output or line != SEPARATOR:
                output.append(line)
            continue
        if name is None:
            # "3/12 Test: Suite.Name"
            head, sep, rest = line.partition(" Test: ")
            if sep and head.replace("/", "").isdigit():
                name, output, seconds = rest, [], ""
            continue
        if line == "Output:":
            in_output = True
        elif line.startswith("Test time ="):
            seconds = line
        elif line in ("Test Passed.", "Test Failed."):
            yield name, line == "Test Passed.", output, seconds
            name = None


def endings(console):
    """{name: [how each failed attempt ended]}, in order."""
    found = {}
    for line in console.splitlines():
        m = CONSOLE_RESULT.search(line.rstrip())
        if m and m.group(2) != "Passed":
            found.setdefault(m.group(1), []).append(m.group(2))
    return found


def retried(log, console=""):
    """{name: [(ending, output lines, test time) per failed attempt]} for the
    tests whose last attempt passed."""
    failures, passed = {}, set()
    ended = endings(console)
    for name, ok, output, seconds in attempts(log):
        if ok:
            passed.add(name)
        else:
            earlier = failures.setdefault(name, [])
            how = ended.get(name, [])
            earlier.append((how[len(earlier)] if len(earlier) < len(how) else "Failed", output, seconds))
    return {name: failures[name] for name in failures if name in passed}


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    log_path, console_path, out_path = sys.argv[1:]
    found = retried(read(log_path), read(console_path))
    if not found:
        if os.path.exists(out_path):
            os.remove(out_path)
        return 0
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("Passed only when run again (%s):\n" % log_path)
        for name, failed in sorted(found.items()):
            out.write("\n%s\n" % name)
            for how, output, seconds in failed:
                out.write("  attempt ended: %s; %s; %s\n"
                          % (how, seconds or "no time", "%d lines of output:" % len(output) if output else "no output"))
                out.writelines("  | %s\n" % line for line in output[-60:])
    print("Passed only when run again (a flake; details in %s):" % out_path)
    for name in sorted(found):
        print("  " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
