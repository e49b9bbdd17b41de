#!/usr/bin/env python3
"""Writes the folder of transcripts the servers play: every hand-written
SRC/*.pop as it is, and the reply transcripts of the table below, one a
row: a whole session in which one step's status line is replaced.

    python3 tests/transcripts/make_transcripts.py SRC OUT
"""
import os
import shutil
import sys

# The session, step by step: the step's name in the comments, the client
# line the server waits for (none for the greeting), the usual status, what
# the same send carries after the status, the lines after that send, and
# what a failure and a positive reply there lead to.
POSITIVE = "positive, the check succeeds with 2 messages"
SESSION = [
    ("greeting", None, "+OK POP3 ready", "", [],
     "the greeting failure, no USER is sent", POSITIVE),
    ("USER", "USER\\x20", "+OK", "", [],
     "the login failure, no PASS is sent", POSITIVE),
    ("PASS", "PASS\\x20", "+OK logged in", "", [],
     '"Password denied", no UIDL is sent', POSITIVE),
    ("UIDL", "UIDL\\r\\n", "+OK", "1 id-1\\r\\n2 id-2\\r\\n.\\r\\n", [],
     "the list failure, no TOP is sent", "positive, the list is read and the check succeeds with 2 messages"),
    ("TOP 1", "TOP 1 1\\r\\n", "+OK", "", ["T 1 600", "S \\r\\n.\\r\\n"],
     "the header failure, messages 1 and 2 stay to be fetched, no TOP 2",
     "positive, both headers are read"),
    (None, "TOP 2 1\\r\\n", "+OK", "", ["T 2 600", "S \\r\\n.\\r\\n"], None, None),
]

# A step where the server's -ERR leaves the one message aside and the check
# goes on.
REFUSED = {
    "TOP 1": "the refused header is skipped: message 1 waits for the next check, "
             "message 2 is read and the check succeeds",
}

# The replies put in a step's place: name, status line, what it is. Only a
# reply that begins with "+" is positive; the others end the check there.
REPLIES = [
    ("empty", "", "with an empty line"),
    ("ok", "OK", '"OK" without "+"'),
    ("err", "-ERR no", "-ERR"),
    ("plus", "+", 'with a bare "+"'),
]


def file_name(step, reply):
    return "reply_%s_%s" % (step.split()[0].lower(), reply[0])


def reply_transcript(replaced, reply):
    name, status, what = reply
    positive = status.startswith("+")
    lines = []
    for step, expect, usual, rest, after, failure, success in SESSION:
        if expect:
            lines.append("E " + expect)
        if step != replaced:
            lines.append("S " + usual + "\\r\\n" + rest)
            lines.extend(after)
            continue
        outcome = success if positive else failure
        if status.startswith("-") and step in REFUSED:
            outcome = REFUSED[step]
        lines.insert(0, "# %s answered %s: %s" % (step, what, outcome))
        if positive:
            lines.append("S " + status + "\\r\\n" + rest)
            lines.extend(after)
        else:
            lines.append("S " + status + "\\r\\n")
    return "\n".join(lines) + "\n"


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    written = set()
    for fn in sorted(os.listdir(src)):
        if fn.endswith(".pop"):
            shutil.copyfile(os.path.join(src, fn), os.path.join(out, fn))
            written.add(fn)
    for step in SESSION:
        if step[0] is None:
            continue
        for reply in REPLIES:
            name, text = file_name(step[0], reply), reply_transcript(step[0], reply)
            if name + ".pop" in written:
                sys.exit("%s is both written by hand and in the table" % name)
            with open(os.path.join(out, name + ".pop"), "w") as f:
                f.write(text)
            written.add(name + ".pop")
    # Nothing left over from an earlier table or a removed transcript.
    for fn in os.listdir(out):
        if fn.endswith(".pop") and fn not in written:
            os.remove(os.path.join(out, fn))


if __name__ == "__main__":
    main()
