#!/usr/bin/env python3
"""Prints the legacy scrambled form of a text, as older settings hold
passwords, for demo and test settings written from outside the program.

    python3 scripts/legacy_scramble.py TEXT

Reads the key and the digit offsets from the build settings."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def build_settings():
    text = open(os.path.join(HERE, "..", "cmake", "settings.cmake")).read()
    key = re.search(r'set\(QUORVEL_SCRAMBLE_KEY "([^"]*)"', text).group(1)
    offsets = [int(x) for x in re.search(r'set\(QUORVEL_SCRAMBLE_OFFSETS "([^"]*)"', text).group(1).split(";")]
    return key.encode("ascii"), offsets


def scramble(text, key, offsets):
    out = []
    for i, byte in enumerate(text):
        v = (byte + key[i % len(key)]) & 0xFF
        digits = (v >> 6, (v >> 3) & 7, v & 7)
        out.extend(chr(ord("0") + offsets[p] + d) for p, d in enumerate(digits))
    return "".join(out)


if __name__ == "__main__":
    key, offsets = build_settings()
    print(scramble(sys.argv[1].encode("latin-1"), key, offsets))
