#!/usr/bin/python3
"""A private Dovecot POP3 and IMAP instance on loopback, with generated mailboxes.

  dovecot.py start  --dir DIR [--address 127.0.0.1] [--port 0] [--also ADDR:PORT]...
                    [--tls ADDR=CERT]... [--imap ADDR:PORT]... [--imap-tls ADDR]... [--bench-mail]
  dovecot.py stop   --dir DIR
  dovecot.py digest --dir DIR
  dovecot.py counts --dir DIR      (needs start --rawlog; per-session command counts)

`start` regenerates DIR/mail, writes DIR/dovecot.conf, starts the master
(daemonized, base_dir DIR/run), waits until every listener answers, logs in
once per user so Dovecot builds its uidlists in the intended order, checks
that order, writes DIR/dovecot.env and prints "address port".

--oauth2 URL lets the users also log in with XOAUTH2 and OAUTHBEARER, their
bearer tokens checked by posting them to the introspection URL (see
oauth_provider.py).

--tls ADDR=CERT adds, on that address, STLS on port 110 and TLS from the first
byte on port 995, with the certificate CERT.pem and key CERT.key (see
make_certs.sh); the address's logins show in the log as "Login: ... lip=ADDR".
--imap ADDR:PORT adds a plain IMAP listener (port 0 picks a free one), and
--imap-tls ADDR (an address also given with --tls, and its certificate) IMAP
with STARTTLS on port 143 and TLS from the first byte on port 993. The IMAP
sessions see the same mailboxes as POP3, and offer IDLE.

--ask-client-certificate ADDR=CA makes the TLS listeners of that address (also
given with --tls) ask every client for a certificate from CA.pem, without
requiring one.

Nothing here touches /etc/dovecot, /run/dovecot or the system service.
"""

import argparse
import base64
import email.utils
import hashlib
import json
import os
import poplib
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import datetime
import urllib.parse

from server_common import check_loopback, die

MAIL_USER = "mail"     # Dovecot refuses uid 0 for mail processes
MAIL_UID = 8
MAIL_GID = 8
BASE_TS = 1672650000   # 2023-01-02; file-name timestamps fix the listing order
USERS = ["short", "modern", "big", "grow", "empty", "second", "hundred", "demo", "demoimap", "people",
         "push", "longlines", "watch"]
# With --bench-mail: mailboxes of realistic headers for the engine benchmark.
BENCH_USERS = {"real100": 100, "real5000": 5000}




def free_port(addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((addr, 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------- messages

def rfc_date(n, zone_minutes=0):
    tz = datetime.timezone(datetime.timedelta(minutes=zone_minutes))
    d = datetime.datetime(2023, 1, 2, 10, 0, 0, tzinfo=datetime.timezone.utc)
    d = d + datetime.timedelta(minutes=n)
    return email.utils.format_datetime(d.astimezone(tz))


def short_message(user, n, who, subject=None):
    name, addr = who
    subject = subject or "%s note %d" % (user.capitalize(), n)
    return ("Return-Path: <%s>\n"
            "Received: from mx.example.test by pop.example.test; %s\n"
            "From: %s <%s>\n"
            "To: %s@example.test\n"
            "Subject: %s\n"
            "Date: %s\n"
            "Message-ID: <%s-%d@example.test>\n"
            "\n"
            "Hello number %d.\n" % (addr, rfc_date(n, 60), name, addr, user,
                                    subject, rfc_date(n, 60),
                                    user, n, n)).encode()


SHORT_SENDERS = [("Alice Example", "alice@example.test"),
                 ("Bob O'Neil", "bob@example.test"),
                 ("Carol Jones", "carol.jones@example.test"),
                 ("Dave Smith", "dave@example.test"),
                 ("Eve Adams", "eve@example.test"),
                 ("Frank Moore", "frank@example.test"),
                 ("Grace Hall", "grace@example.test")]


# The demo's IMAP mailbox, oldest first: sender and subject.
DEMO_IMAP_MAIL = [
    (("Frank Moore", "frank@example.test"), "Minutes of Monday's meeting"),
    (("Grace Hall", "grace@example.test"), "Lunch on Friday?"),
    (("Dave Smith", "dave@example.test"), "Re: travel booking"),
    (("Hana Kobayashi", "hana@example.test"), "Photos from the trip"),
    (("Oscar Lind", "oscar@example.test"), "Project plan, second draft"),
]


# The demo's senders in other scripts, in the charsets their mail uses.
def demo_senders():
    return [
        ((qword("Łukasz Żuławski", "ISO-8859-2"), "lukasz@example.test"), qword("Spotkanie w piątek", "ISO-8859-2")),
        ((b64word("Αθηνά Παπαδοπούλου", "ISO-8859-7"), "athina@example.test"), b64word("Συνάντηση αύριο", "ISO-8859-7")),
        ((b64word("Иван Петров", "KOI8-R"), "ivan@example.test"), b64word("Отчёт за квартал", "KOI8-R")),
        ((b64word("王小明", "GB2312"), "wang@example.test"), b64word("会议通知", "GB2312")),
        ((b64word("田中太郎", "ISO-2022-JP"), "tanaka@example.test"), b64word("お知らせ", "ISO-2022-JP")),
    ]


def b64word(text, charset="UTF-8"):
    import base64
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(charset)).decode())


def qword(text, charset="UTF-8"):
    out = []
    for b in text.encode(charset):
        c = chr(b)
        if c == " ":
            out.append("_")
        elif c.isalnum() and b < 128:
            out.append(c)
        else:
            out.append("=%02X" % b)
    return "=?%s?Q?%s?=" % (charset, "".join(out))


# From values, Subject values, and what a reader sees of each: the sender's
# display name (unquoted, without the address and the blanks around it) and
# the Subject, decoded.
# Some encoded in several charsets, folded, with names in other cases, raw
# UTF-8; one "&", one long.
def b64words(text, charset, split):
    """Two encoded words folded onto two lines, split at byte `split`."""
    import base64
    raw = text.encode(charset)
    return ("=?%s?B?%s?=\n =?%s?B?%s?=" % (charset, base64.b64encode(raw[:split]).decode(),
                                             charset, base64.b64encode(raw[split:]).decode()))


def modern_fields():
    long_from = ('"' + "Regional Customer Communications Department of the "
                 "Northern Territories Water, Power and Telecommunications "
                 "Cooperative Society (Automated Notifications, Do Not Reply, "
                 "Messages Are Not Monitored, Contact Support Through The "
                 "Web Portal Instead)" + '"\n <no-reply-automated-notifications@'
                 "notifications.customer-communications.northern-cooperative"
                 ".example.test>")
    long_shown = long_from[1:long_from.index('"', 1)]
    # (From, Subject, sender shown, Subject shown, From label, Subject label);
    # a label holds its separator, so one without a blank can be written.
    rows = [
        ("News Desk <news@daily.example.test>", "Your morning briefing: markets, weather and more",
         "News Desk", None),
        (b64word("Jürgen Müller") + " <juergen@example.test>", b64word("Grüße aus München – Termin nächste Woche"),
         "Jürgen Müller", "Grüße aus München – Termin nächste Woche"),
        ("AT&T Billing <billing@att.example.test>", "Your AT&T bill is ready", "AT&T Billing", None),
        (qword("Zoë Çelik") + " <zoe@example.test>", qword("Café opening – invitation"),
         "Zoë Çelik", "Café opening – invitation"),
        (qword("René Lefèvre", "ISO-8859-1") + " <rene@example.test>", qword("Réunion à Genève", "ISO-8859-1"),
         "René Lefèvre", "Réunion à Genève"),
        (long_from, "Scheduled maintenance notice for your service address", long_shown, None),
        ('"Shop Team" <team@shop.example.test>', b64word("🎉 Sale starts now — up to 50% off"),
         'Shop Team', "🎉 Sale starts now — up to 50% off"),
        ("support@help.example.test", "Re: [Ticket #48213] Cannot sign in after password change",
         "support@help.example.test", None),
        ("Build Bot <ci@builds.example.test>", "[quorvel/main] Pipeline #1337 passed: 14 jobs, 0 failures",
         "Build Bot", None),
        (b64word("李小龍") + " <lee@example.test>", qword("会议纪要"), "李小龍", "会议纪要"),
        ("Mailing List <list@lists.example.test>", "[dev-list] Digest, Vol 42, Issue 7 — summary of this week's threads and decisions",
         "Mailing List", None),
        ("Travel Agency <trips@travel.example.test>", "Subject with raw 8-bit: Zürich → Wien itinerary",
         "Travel Agency", None),
        ("Lower Case <lower@example.test>", "names in lower case without a blank",
         "Lower Case", None, "from:", "subject:"),
        (b64word("Αθηνά Παπαδοπούλου", "ISO-8859-7") + " <athina@example.test>",
         qword("Συνάντηση αύριο", "windows-1253"), "Αθηνά Παπαδοπούλου", "Συνάντηση αύριο"),
        (b64word("Иван Петров", "KOI8-R") + " <ivan@example.test>", b64word("Отчёт за квартал", "windows-1251"),
         "Иван Петров", "Отчёт за квартал", "FROM:", "SUBJECT:"),
        (b64word("王小明", "GB2312") + " <wang@example.test>", b64word("會議通知", "Big5"),
         "王小明", "會議通知"),
        (b64word("田中太郎", "ISO-2022-JP") + " <tanaka@example.test>", b64word("お知らせ", "Shift_JIS"),
         "田中太郎", "お知らせ"),
        (b64word("김철수", "EUC-KR") + " <kim@example.test>", b64words("안녕하세요 여러분, 회의 자료입니다", "UTF-8", 7),
         "김철수", "안녕하세요 여러분, 회의 자료입니다"),
        ("Σωκράτης Ρ. <sokratis@example.test>", "Привет из Москвы — raw UTF-8",
         "Σωκράτης Ρ.", None),
        (qword("Łukasz Żuławski", "ISO-8859-2") + "\n\t<lukasz@example.test>",
         "A folded subject line that goes on\n\tand on over a second line",
         "Łukasz Żuławski", "A folded subject line that goes on and on over a second line", "From: ", "Subject: "),
    ]
    out = []
    for row in rows:
        frm, subj, sender, shown = row[:4]
        labels = row[4:] if len(row) > 4 else ("From: ", "Subject: ")
        out.append((frm, subj, sender, shown if shown is not None else subj, labels[0], labels[1]))
    return out


def received_line(rng, i):
    hosts = ["mx%d.mail.example.test" % rng.randint(1, 99),
             "relay-%d.outbound.example.test" % rng.randint(100, 999),
             "smtp%d.edge.example.test" % rng.randint(1, 20)]
    ip = "10.%d.%d.%d" % (rng.randint(0, 255), rng.randint(0, 255), rng.randint(1, 254))
    return ("Received: from %s (%s [%s])\n"
            "        by %s with ESMTPS id %016x\n"
            "        for <modern@example.test>\n"
            "        (version=TLS1_3 cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\n"
            "        %s\n" % (hosts[0], hosts[1], ip, hosts[2],
                              rng.getrandbits(64), rfc_date(i, -300)))


def b64blob(rng, n):
    import base64
    return base64.b64encode(bytes(rng.getrandbits(8) for _ in range(n))).decode()


def folded(prefix, blob, width=76):
    out = prefix
    line = len(prefix)
    for i in range(0, len(blob), 64):
        part = blob[i:i + 64]
        out += "\n\t" + part
    return out + "\n"


def modern_message(rng, i, frm, subj, sender, shown, from_label, subject_label):
    h = ["Return-Path: <bounce-%d@example.test>\n" % i,
         "Delivered-To: modern@example.test\n"]
    for k in range(rng.randint(6, 10)):
        h.append(received_line(rng, i * 10 + k))
    h.append("X-Received: by 2002:a05:6402:%x with SMTP id %x; %s\n"
             % (rng.getrandbits(16), rng.getrandbits(48), rfc_date(i, 0)))
    for inst in range(1, rng.randint(2, 3) + 1):
        h.append(folded("ARC-Seal: i=%d; a=rsa-sha256; t=%d; cv=%s; d=example.test; s=arc-2023;\n\tb="
                        % (inst, BASE_TS + i, "none" if inst == 1 else "pass"), b64blob(rng, 256)))
        h.append(folded("ARC-Message-Signature: i=%d; a=rsa-sha256; c=relaxed/relaxed; d=example.test;\n"
                        "\ts=arc-2023; h=to:subject:message-id:date:from:mime-version:dkim-signature;\n"
                        "\tbh=%s;\n\tb=" % (inst, b64blob(rng, 32)), b64blob(rng, 256)))
        h.append("ARC-Authentication-Results: i=%d; mx.example.test;\n"
                 "       dkim=pass header.i=@example.test header.s=s1 header.b=%s;\n"
                 "       spf=pass (example.test: domain of bounce@example.test designates 10.0.0.%d as permitted sender) smtp.mailfrom=bounce@example.test;\n"
                 "       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=example.test\n"
                 % (inst, b64blob(rng, 6), rng.randint(1, 254)))
    h.append("Authentication-Results: mx.example.test;\n"
             "       dkim=pass header.i=@example.test header.s=s1 header.b=%s;\n"
             "       spf=pass smtp.mailfrom=bounce@example.test;\n"
             "       dmarc=pass (p=REJECT) header.from=example.test\n" % b64blob(rng, 6))
    h.append(folded("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.test; s=s1;\n"
                    "\tt=%d; x=%d; h=from:to:subject:date:message-id:list-id:list-unsubscribe;\n"
                    "\tbh=%s;\n\tb=" % (BASE_TS + i, BASE_TS + i + 604800, b64blob(rng, 32)),
                    b64blob(rng, 256)))
    h.append("List-Id: Example announcements <announce-%d.lists.example.test>\n" % i)
    h.append("List-Unsubscribe: <mailto:unsubscribe-%s@lists.example.test?subject=unsubscribe>,\n"
             " <https://lists.example.test/unsubscribe/%s>\n" % (b64blob(rng, 9), b64blob(rng, 24)))
    h.append("List-Unsubscribe-Post: List-Unsubscribe=One-Click\n")
    h.append("List-Help: <https://lists.example.test/help>\n")
    h.append("List-Archive: <https://lists.example.test/archive/announce-%d>\n" % i)
    h.append("Precedence: bulk\n")
    h.append("X-Google-DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=1e100.example.test;\n"
             "\ts=20230601; t=%d; bh=%s;\n\tb=%s\n" % (BASE_TS + i, b64blob(rng, 32), b64blob(rng, 48)))
    h.append("X-Gm-Message-State: %s\n" % b64blob(rng, 60))
    h.append("X-Spam-Status: No, score=-2.%d required=5.0 tests=DKIM_SIGNED,DKIM_VALID,SPF_PASS\n" % rng.randint(0, 9))
    head = "".join(h)
    # Pad with X- lines so the header ends up between 5 and 12 KB and
    # From/Subject/Date land well after byte 4000.
    target = rng.randint(5200, 11000)
    k = 0
    while len(head.encode()) < max(4200, target - 1500):
        head += "X-Campaign-Data-%d: %s\n" % (k, b64blob(rng, 45))
        k += 1
    date = rfc_date(i * 37, rng.choice([0, 60, -300, 330, -480, 120]))
    tail = ("%s%s\n"
            "To: modern@example.test\n"
            "%s%s\n"
            "Date: %s\n"
            "Message-ID: <%s@mail.example.test>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n" % (from_label, frm, subject_label, subj, date,
                                                   b64blob(rng, 12).replace("/", "_")))
    while len((head + tail).encode()) < target:
        tail += "X-Trace-%d: %s\n" % (k, b64blob(rng, 45))
        k += 1
    full = head + tail
    assert full.encode().lower().index(b"\nfrom:") > 4000
    assert 5000 <= len(full.encode()) <= 12288, len(full.encode())
    body = "Body of modern message %d.\n" % (i + 1)
    unfold = lambda v: v.replace("\n", "")
    # What the summary shows: the date without its numeric zone, the Subject
    # decoded, 128 characters in all.
    summary = ("Date: " + date[:date.rindex(" ")] + "\nSubject: " + shown)[:128]
    return (full + "\n" + body).encode(), {"from": unfold(frm), "subject": unfold(subj), "date": date,
                                          "sender": sender[:40].rstrip(), "summary": summary,
                                          "from_line": frm.split("\n")[0]}


# Senders as real mail writes them, cut to the point; then a message with a
# Date but no Subject, one with a Subject but no Date, a Chinese bounce in
# raw GB2312 that names its charset in Content-Type, and a Subject written
# with two blanks after its colon.
PEOPLE_FROMS = [
    '"Some One" <zzz@example.com>',
    "<anne@example.com>",
    "  <xxx@korea.com>",
    "aperson@dom.ain (Anne P. Erson)",
    "MAILER-DAEMON@host.example.net (Mail Delivery System)",
    "MAILER DAEMON <>",
    '"Jetmail System" <>',
    "Name <a@b.example>, Other <c@d.example>",
    "=?UTF-8?B?IA==?= <sp@x.example>",
    "=?ISO-8859-1?Q??= <e@x.example>",
    '"" <noreply@x.example>',
    "=?UTF-8?B?4oCuZ25wLmV4ZQ==?=",
]


def people_messages():
    heads = [("From: %s\nSubject: People %d\nDate: %s\n" % (frm, n, rfc_date(n, 60))).encode()
             for n, frm in enumerate(PEOPLE_FROMS, 1)]
    n = len(heads)
    heads.append(("From: No Subject <nosubject@example.test>\nDate: %s\n" % rfc_date(n + 1, 60)).encode())
    heads.append(b"From: No Date <nodate@example.test>\nSubject: Sent without a date\n")
    heads.append(("From: 系统管理员 <postmaster@mail.example.cn>\nSubject: 邮件传输失败！\nDate: %s\n"
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=gb2312\n"
                  "Content-Transfer-Encoding: 8bit\n" % rfc_date(n + 3, 480)).encode("gb2312"))
    heads.append(("From: Two Blanks <blanks@example.test>\nSubject:  Two blanks after the colon\nDate: %s\n"
                  % rfc_date(n + 4, 60)).encode())
    return [head + b"To: people@example.test\nMessage-ID: <people-%d@example.test>\n\nBody %d.\n" % (k, k)
            for k, head in enumerate(heads, 1)]


def big_message(n):
    return ("From: Sender %04d <s%04d@example.test>\n"
            "To: big@example.test\n"
            "Subject: Message %04d\n"
            "Date: %s\n"
            "Message-ID: <m%04d@example.test>\n"
            "\n"
            "Body %04d\n" % (n, n, n, rfc_date(n), n, n)).encode()


# Ordinary messages with, as message 2, a first body line of 2 MiB (base64
# without line breaks) and, as message 4, a header of 1.1 MiB.
def long_line_messages():
    def message(n, extra_header=b"", body=None):
        head = ("From: Sender %04d <s%04d@example.test>\nTo: longlines@example.test\n"
                "Subject: Message %04d\nDate: %s\nMessage-ID: <ll%04d@example.test>\n"
                % (n, n, n, rfc_date(n), n)).encode()
        return head + extra_header + b"\n" + (body if body is not None else b"Body %04d\n" % n)
    blob = base64.b64encode(random.Random(2).randbytes(3 * (2 << 20) // 4))
    pad = b"".join(b"X-Padding-%06d: %s\n" % (i, b"p" * 100) for i in range(9612))
    return [message(1), message(2, body=blob + b"\n"), message(3), message(4, extra_header=pad),
            message(5)]


def realistic_message(rng, n, user):
    """A header of 3 to 12 KB as large providers deliver them: a Received
    chain, ARC sets, DKIM signatures, list and campaign fields; From,
    Subject and Date come last, past byte 4000 in most. Quick to make in
    thousands (randbytes, not one call per byte)."""
    import base64

    def blob(k):
        return base64.b64encode(rng.randbytes(k)).decode()

    def fold(prefix, data):
        return prefix + "".join("\n\t" + data[i:i + 64] for i in range(0, len(data), 64)) + "\n"

    target = rng.randint(3000, 12000)
    h = ["Return-Path: <bounce-%d@example.test>\n" % n, "Delivered-To: %s@example.test\n" % user]
    for k in range(rng.randint(3, 9)):
        h.append("Received: from mx%d.mail.example.test (relay-%d.outbound.example.test [10.%d.%d.%d])\n"
                 "        by smtp%d.edge.example.test with ESMTPS id %016x\n"
                 "        for <%s@example.test>\n"
                 "        (version=TLS1_3 cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\n"
                 "        %s\n" % (rng.randint(1, 99), rng.randint(100, 999), rng.randint(0, 255),
                                   rng.randint(0, 255), rng.randint(1, 254), rng.randint(1, 20),
                                   rng.getrandbits(64), user, rfc_date(n)))
    for inst in range(1, rng.randint(1, 3) + 1):
        h.append(fold("ARC-Seal: i=%d; a=rsa-sha256; t=%d; cv=pass; d=example.test; s=arc-2023;\n\tb="
                      % (inst, BASE_TS + n), blob(256)))
        h.append(fold("ARC-Message-Signature: i=%d; a=rsa-sha256; c=relaxed/relaxed; d=example.test;\n"
                      "\ts=arc-2023; h=to:subject:message-id:date:from:mime-version;\n\tbh=%s;\n\tb="
                      % (inst, blob(32)), blob(256)))
        h.append("ARC-Authentication-Results: i=%d; mx.example.test;\n"
                 "       dkim=pass header.i=@example.test header.s=s1 header.b=%s;\n"
                 "       spf=pass smtp.mailfrom=bounce@example.test;\n"
                 "       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=example.test\n" % (inst, blob(6)))
    h.append(fold("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.test; s=s1;\n"
                  "\tt=%d; h=from:to:subject:date:message-id:list-id;\n\tbh=%s;\n\tb=" % (BASE_TS + n, blob(32)),
                  blob(256)))
    h.append("List-Id: Example announcements <announce.lists.example.test>\n"
             "List-Unsubscribe: <https://lists.example.test/unsubscribe/%s>\n" % blob(24))
    head = "".join(h)
    tail = ("From: Sender %04d <s%04d@example.test>\n"
            "To: %s@example.test\n"
            "Subject: Message %04d\n"
            "Date: %s\n"
            "Message-ID: <m%04d.%s@mail.example.test>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n" % (n, n, user, n, rfc_date(n), n, blob(9).replace("/", "_")))
    k = 0
    while len(head) + len(tail) < target:
        head += "X-Campaign-Data-%d: %s\n" % (k, blob(45))
        k += 1
    return (head + tail + "\nBody %04d\n" % n).encode()


def write_maildir(root, user, messages, seen=()):
    """seen: the numbers (from 1) of the messages already read, as IMAP's \\Seen."""
    md = os.path.join(root, user, "Maildir")
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(md, sub), mode=0o755)
    for n, data in enumerate(messages, 1):
        # Dovecot orders new files by the time stamp in the name; S= and W=
        # spare it reading every file to learn its sizes, as with real deliveries.
        name = "%d.M%dP1.quorvel,S=%d,W=%d" % (BASE_TS + n, n, len(data), len(data) + data.count(b"\n"))
        # A message read already lives in cur/ with the S flag in its name.
        p = os.path.join(md, "cur", name + ":2,S") if n in seen else os.path.join(md, "new", name)
        with open(p, "wb") as f:
            f.write(data)
        os.utime(p, (BASE_TS + n, BASE_TS + n))


def generate_mail(d, bench_mail=False):
    mail = os.path.join(d, "mail")
    if os.path.exists(mail):
        shutil.rmtree(mail)
    os.makedirs(mail, mode=0o755)
    write_maildir(mail, "short", [short_message("short", n, SHORT_SENDERS[n - 1]) for n in range(1, 4)])
    demo = [short_message("demo", n, SHORT_SENDERS[n - 1]) for n in range(1, 6)]
    demo += [short_message("demo", 5 + n, who, subject) for n, (who, subject) in enumerate(demo_senders(), 1)]
    write_maildir(mail, "demo", demo)
    # The demo's IMAP account: five messages, two of them read already, so
    # that its menu lists the three unread ones.
    demo_imap = [short_message("demoimap", n, who, subject) for n, (who, subject) in enumerate(DEMO_IMAP_MAIL, 1)]
    write_maildir(mail, "demoimap", demo_imap, seen=(1, 3))
    write_maildir(mail, "second", [short_message("second", n, SHORT_SENDERS[n - 1]) for n in range(1, 8)])
    write_maildir(mail, "hundred", [short_message("hundred", n, SHORT_SENDERS[(n - 1) % 7]) for n in range(1, 101)])
    people = people_messages()
    write_maildir(mail, "people", people)
    big = [big_message(n) for n in range(1, 5001)]
    write_maildir(mail, "big", big)
    write_maildir(mail, "grow", big)
    write_maildir(mail, "empty", [])
    # The IMAP push tests deliver to this mailbox, mark and expunge, and leave it as it was.
    write_maildir(mail, "push", [short_message("push", n, SHORT_SENDERS[n - 1]) for n in range(1, 4)])
    # The native kept-connection test's own, as push is the Windows tests'
    # (the native tests run side by side): changed and left as it was.
    write_maildir(mail, "watch", [short_message("watch", n, SHORT_SENDERS[n - 1]) for n in range(1, 4)])
    write_maildir(mail, "longlines", long_line_messages())
    rng = random.Random(1939)
    msgs, expected = [], []
    for i, fields in enumerate(modern_fields()):
        data, exp = modern_message(rng, i, *fields)
        msgs.append(data)
        expected.append(exp)
    write_maildir(mail, "modern", msgs)
    with open(os.path.join(mail, "modern.expected"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)
        f.write("\n")
    bench = {}
    if bench_mail:
        rng = random.Random(2449)
        for user, n in BENCH_USERS.items():
            write_maildir(mail, user, [realistic_message(rng, k, user) for k in range(1, n + 1)])
        bench = dict(BENCH_USERS)
    for dirpath, dirnames, filenames in os.walk(mail):
        os.chown(dirpath, MAIL_UID, MAIL_GID)
        for fn in filenames:
            os.chown(os.path.join(dirpath, fn), MAIL_UID, MAIL_GID)
    return {"short": 3, "second": 7, "hundred": 100, "demo": len(demo), "demoimap": len(demo_imap),
            "big": 5000, "grow": 5000,
            "empty": 0, "push": 3, "watch": 3, "longlines": 5, "modern": len(msgs), "people": len(people),
            **bench}


# ---------------------------------------------------------------- config

def write_config(d, listeners, rawlog, users, tls=(), ask=(), oauth2=None, imap=(), imap_tls=()):
    d = os.path.abspath(d)
    with open(os.path.join(d, "users"), "w") as f:
        for u in users:
            f.write("%s:{PLAIN}pw-%s:%d:%d::%s/mail/%s::\n" % (u, u, MAIL_UID, MAIL_GID, d, u))
    os.chmod(os.path.join(d, "users"), 0o644)
    # The stock listeners (110 and 995 on every listen address) are switched
    # off; only the ones asked for exist.
    inet = ("  inet_listener pop3 {\n    port = 0\n  }\n"
            "  inet_listener pop3s {\n    port = 0\n  }\n")
    inet += "".join("  inet_listener pop3_%d {\n    address = %s\n    port = %d\n  }\n"
                    % (i, a, p) for i, (a, p) in enumerate(listeners))
    inet += "".join("  inet_listener pop3_stls_%d {\n    address = %s\n    port = 110\n  }\n"
                    "  inet_listener pop3s_%d {\n    address = %s\n    port = 995\n    ssl = yes\n  }\n"
                    % (i, a, i, a) for i, (a, _) in enumerate(tls))
    # IMAP's stock listeners (143 and 993) are off too.
    imap_inet = ("  inet_listener imap {\n    port = 0\n  }\n"
                 "  inet_listener imaps {\n    port = 0\n  }\n")
    imap_inet += "".join("  inet_listener imap_%d {\n    address = %s\n    port = %d\n  }\n"
                         % (i, a, p) for i, (a, p) in enumerate(imap))
    imap_inet += "".join("  inet_listener imap_starttls_%d {\n    address = %s\n    port = 143\n  }\n"
                         "  inet_listener imaps_%d {\n    address = %s\n    port = 993\n    ssl = yes\n  }\n"
                         % (i, a, i, a) for i, a in enumerate(imap_tls))
    if tls:
        # One certificate per address; the first is also the default.
        ssl = ("ssl = yes\nssl_min_protocol = TLSv1.2\nssl_cert = <%s.pem\nssl_key = <%s.key\n"
               % (tls[0][1], tls[0][1]))
        asks = dict(ask)
        ssl += "".join("local %s {\n  ssl_cert = <%s.pem\n  ssl_key = <%s.key\n%s}\n"
                       % (a, c, c, ("  ssl_verify_client_cert = yes\n  ssl_ca = <%s.pem\n"
                                    % asks[a]) if a in asks else "")
                       for a, c in tls)
    else:
        ssl = "ssl = no\n"
    mechanisms = "plain"
    oauth2_passdb = ""
    if oauth2:
        mechanisms = "plain xoauth2 oauthbearer"
        ext = os.path.join(d, "dovecot-oauth2.conf.ext")
        with open(ext, "w") as f:
            f.write("introspection_mode = post\nintrospection_url = %s\n"
                    "username_attribute = username\nactive_attribute = active\n"
                    "active_value = true\n" % oauth2)
        os.chmod(ext, 0o644)
        oauth2_passdb = ("passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n"
                         "  args = %s\n}\n" % ext)
    conf = """# Private test instance; generated by tests/servers/dovecot.py
instance_name = quorvel-test-%(tag)s
base_dir = %(d)s/run
state_dir = %(d)s/state
protocols = %(protocols)s
listen = %(listen)s
%(ssl)sdisable_plaintext_auth = no
auth_mechanisms = %(mechanisms)s
# Wrong passwords are part of the tests: answer them at once, and from
# loopback without the growing penalty of repeated failures.
auth_failure_delay = 0
login_trusted_networks = 127.0.0.0/8
log_path = %(d)s/dovecot.log
info_log_path = %(d)s/dovecot.log
log_timestamp = "%%Y-%%m-%%d %%H:%%M:%%S "
first_valid_uid = %(uid)d
last_valid_uid = 0
first_valid_gid = %(gid)d
mail_location = maildir:~/Maildir
mail_max_userip_connections = 50
pop3_logout_format = top=%%{top_count} retr=%%{retr_count} dele=%%{deleted_count} msgs=%%{message_count} in=%%{input} out=%%{output}
%(rawlog)s
%(oauth2_passdb)spassdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%%u %(d)s/users
}
userdb {
  driver = passwd-file
  args = username_format=%%u %(d)s/users
}
service pop3-login {
%(inet)s}
service imap-login {
%(imap_inet)s}
service anvil {
  chroot =
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
""" % {"d": d, "tag": hashlib.sha1(d.encode()).hexdigest()[:8],
       "listen": ", ".join(sorted(set(a for a, _ in list(listeners) + list(tls) + list(imap)))), "ssl": ssl,
       "protocols": "pop3 imap" if imap or imap_tls else "pop3", "imap_inet": imap_inet,
       "uid": MAIL_UID, "gid": MAIL_GID, "inet": inet,
       "mechanisms": mechanisms, "oauth2_passdb": oauth2_passdb,
       "rawlog": ("rawlog_dir = %s/rawlog/%%u" % d) if rawlog else ""}
    path = os.path.join(d, "dovecot.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


# ---------------------------------------------------------------- control

def master_pid(d):
    try:
        with open(os.path.join(d, "run", "master.pid")) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return None
    # Only our own master: its command line names our config file.
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmd = f.read().split(b"\0")
    except OSError:
        return None
    conf = os.path.join(os.path.abspath(d), "dovecot.conf").encode()
    if not any(b"dovecot" in c for c in cmd[:1]) or conf not in cmd:
        return None
    return pid


def cmd_stop(args):
    d = os.path.abspath(args.dir)
    pid = master_pid(d)
    if pid is None:
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    deadline = time.time() + 10
    while time.time() < deadline and os.path.exists("/proc/%d" % pid):
        time.sleep(0.05)
    if os.path.exists("/proc/%d" % pid):
        os.kill(pid, signal.SIGKILL)
    return 0


def wait_greeting(addr, port, timeout, greeting=b"+OK"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((addr, port), timeout=2) as s:
                if s.recv(512).startswith(greeting):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def wait_tls_greeting(addr, port, timeout, greeting=b"+OK"):
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((addr, port), timeout=2) as raw:
                with context.wrap_socket(raw) as s:
                    if s.recv(512).startswith(greeting):
                        return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def first_login(addr, port, counts):
    # One session per user makes Dovecot assign UIDs now, from the file-name
    # order, and lets us prove the order before anyone relies on it.
    for user, n in counts.items():
        p = poplib.POP3(addr, port, timeout=20)
        p.user(user)
        p.pass_("pw-" + user)
        listing = p.uidl()[1]
        if len(listing) != n:
            die("user %s: %d messages listed, %d generated" % (user, len(listing), n))
        if user in ("big", "grow", "hundred", "second") or user in BENCH_USERS:
            for k in (1, n // 2, n):
                top = p.top(k, 0)[1]
                want = ("Message %04d" % k) if user in ("big", "grow") or user in BENCH_USERS else ("note %d" % k)
                if not any(l.startswith(b"Subject: ") and l.endswith(want.encode()) for l in top):
                    die("user %s: message %d is out of order" % (user, k))
        p.quit()


def check_reachable(path, what):
    # Dovecot's auth, login and mail processes run as users of their own:
    # every directory above what they read must let others in.
    p = os.path.dirname(os.path.abspath(path))
    while True:
        mode = os.stat(p).st_mode
        if not mode & stat.S_IXOTH:
            die("%s %s is below %s (mode %04o), which Dovecot's unprivileged processes cannot "
                "enter; use a directory of its own, such as one from mktemp -d -p /tmp (mode 0755)"
                % (what, path, p, stat.S_IMODE(mode)))
        if p == "/":
            return
        p = os.path.dirname(p)


def cmd_start(args):
    d = os.path.abspath(args.dir)
    check_reachable(d, "--dir")
    listeners = []
    check_loopback(args.address)
    port = args.port or free_port(args.address)
    listeners.append((args.address, port))
    for a in args.also:
        host, _, p = a.rpartition(":")
        check_loopback(host)
        try:
            p = int(p)
        except ValueError:
            die("bad --also %s" % a)
        listeners.append((host, p or free_port(host)))
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)   # login and mail processes run unprivileged
    cmd_stop(args)
    for sub in ("run", "state", "rawlog"):
        if os.path.exists(os.path.join(d, sub)):
            shutil.rmtree(os.path.join(d, sub))
    os.makedirs(os.path.join(d, "state"), mode=0o755)
    if args.rawlog:
        os.makedirs(os.path.join(d, "rawlog"), mode=0o755)
        for u in USERS:
            os.makedirs(os.path.join(d, "rawlog", u), mode=0o755)
            os.chown(os.path.join(d, "rawlog", u), MAIL_UID, MAIL_GID)
    counts = generate_mail(d, args.bench_mail)
    tls = []
    for t in args.tls:
        addr, sep, cert = t.partition("=")
        check_loopback(addr)
        if not sep or not os.path.exists(cert + ".pem") or not os.path.exists(cert + ".key"):
            die("bad --tls %s: needs ADDR=CERT with CERT.pem and CERT.key" % t)
        check_reachable(cert + ".pem", "--tls certificate")
        tls.append((addr, os.path.abspath(cert)))
    ask = []
    for t in args.ask_client_certificate:
        addr, sep, ca = t.partition("=")
        if not sep or addr not in [a for a, _ in tls] or not os.path.exists(ca + ".pem"):
            die("bad --ask-client-certificate %s: needs a --tls ADDR and CA.pem" % t)
        ask.append((addr, os.path.abspath(ca)))
    imap = []
    for a in args.imap:
        host, _, p = a.rpartition(":")
        check_loopback(host)
        try:
            p = int(p)
        except ValueError:
            die("bad --imap %s" % a)
        imap.append((host, p or free_port(host)))
    for a in args.imap_tls:
        if a not in [t for t, _ in tls]:
            die("bad --imap-tls %s: the address needs a certificate from --tls" % a)
    if args.oauth2:
        check_loopback(urllib.parse.urlsplit(args.oauth2).hostname or "")
    conf = write_config(d, listeners, args.rawlog, list(counts), tls, ask, args.oauth2, imap, args.imap_tls)
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "TZ")}
    # The daemon must not keep our stdout: callers read it to EOF.
    errpath = os.path.join(d, "dovecot.start.err")
    with open(os.devnull, "rb") as null, open(errpath, "wb") as err:
        rc = subprocess.call(["/usr/sbin/dovecot", "-c", conf], stdin=null, stdout=err, stderr=err, env=env)
    if rc != 0:
        with open(errpath, errors="replace") as f:
            sys.stderr.write(f.read())
        die("dovecot exited with %d; see %s/dovecot.log" % (rc, d))
    for a, p in listeners + [(a, 110) for a, _ in tls]:
        if not wait_greeting(a, p, 15):
            cmd_stop(args)
            die("no greeting on %s:%d; see %s/dovecot.log" % (a, p, d))
    for a, _ in tls:
        if not wait_tls_greeting(a, 995, 15):
            cmd_stop(args)
            die("no TLS greeting on %s:995; see %s/dovecot.log" % (a, d))
    for a, p in imap + [(a, 143) for a in args.imap_tls]:
        if not wait_greeting(a, p, 15, b"* OK"):
            cmd_stop(args)
            die("no IMAP greeting on %s:%d; see %s/dovecot.log" % (a, p, d))
    for a in args.imap_tls:
        if not wait_tls_greeting(a, 993, 15, b"* OK"):
            cmd_stop(args)
            die("no IMAP TLS greeting on %s:993; see %s/dovecot.log" % (a, d))
    try:
        first_login(args.address, port, counts)
    except (poplib.error_proto, OSError) as e:
        cmd_stop(args)
        die("first login failed: %s" % e)
    with open(os.path.join(d, "dovecot.env"), "w") as f:
        f.write("QUORVEL_DOVECOT_ADDRESS=%s\n" % args.address)
        f.write("QUORVEL_DOVECOT_PORT=%d\n" % port)
        f.write("QUORVEL_DOVECOT_LOG=%s/dovecot.log\n" % d)
        f.write("QUORVEL_DOVECOT_MAIL=%s/mail\n" % d)
        f.write("QUORVEL_DOVECOT_ALSO='%s'\n" % " ".join("%s:%d" % l for l in listeners[1:]))
        f.write("QUORVEL_DOVECOT_TLS='%s'\n" % " ".join("%s=%s" % t for t in tls))
        f.write("QUORVEL_DOVECOT_IMAP='%s'\n" % " ".join("%s:%d" % l for l in imap))
        f.write("QUORVEL_DOVECOT_IMAP_TLS='%s'\n" % " ".join(args.imap_tls))
    print("%s %d" % (args.address, port), flush=True)
    return 0


def cmd_digest(args):
    mail = os.path.join(os.path.abspath(args.dir), "mail")
    h = hashlib.sha256()
    for user in sorted(os.listdir(mail)):
        md = os.path.join(mail, user, "Maildir")
        if not os.path.isdir(md):
            continue
        entries = []
        for sub in ("new", "cur"):
            for fn in os.listdir(os.path.join(md, sub)):
                with open(os.path.join(md, sub, fn), "rb") as f:
                    entries.append((fn.split(":", 1)[0], hashlib.sha256(f.read()).hexdigest()))
        entries.sort()
        h.update(("%s %d\n" % (user, len(entries))).encode())
        for name, digest in entries:
            h.update(("%s %s\n" % (name, digest)).encode())
    print(h.hexdigest())
    return 0


def cmd_counts(args):
    # Dovecot's logout variables count TOP, RETR and deletions but not UIDL,
    # so full command counts come from the raw client input.
    root = os.path.join(os.path.abspath(args.dir), "rawlog")
    if not os.path.isdir(root):
        die("no rawlog; start with --rawlog")
    for user in sorted(os.listdir(root)):
        for fn in sorted(os.listdir(os.path.join(root, user))):
            if not fn.endswith(".in"):
                continue
            # USER and PASS go to the login process and are not in the rawlog.
            c = {"UIDL": 0, "TOP": 0, "RETR": 0, "DELE": 0, "QUIT": 0}
            with open(os.path.join(root, user, fn), "rb") as f:
                for line in f:
                    # Each line: "<unix time> <client line>"
                    parts = line.split(b" ", 2)
                    if len(parts) < 2:
                        continue
                    w = parts[1].strip().upper().decode("ascii", "replace")
                    if w in c:
                        c[w] += 1
            print("%s %s %s" % (user, fn[:-3], " ".join("%s=%d" % (k.lower(), v) for k, v in c.items())))
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("action", choices=["start", "stop", "digest", "counts"])
    ap.add_argument("--dir", required=True)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--also", action="append", default=[], metavar="ADDRESS:PORT")
    ap.add_argument("--tls", action="append", default=[], metavar="ADDRESS=CERT",
                    help="STLS on 110 and TLS on 995 of ADDRESS with CERT.pem/CERT.key")
    ap.add_argument("--imap", action="append", default=[], metavar="ADDRESS:PORT",
                    help="a plain IMAP listener (port 0: a free one)")
    ap.add_argument("--imap-tls", action="append", default=[], metavar="ADDRESS",
                    help="IMAP with STARTTLS on 143 and TLS on 993 of a --tls ADDRESS")
    ap.add_argument("--ask-client-certificate", action="append", default=[], metavar="ADDRESS=CA")
    ap.add_argument("--rawlog", action="store_true", help="keep raw session logs (for `counts`)")
    ap.add_argument("--bench-mail", action="store_true",
                    help="also the users real100 and real5000, with 3-12 KB headers")
    ap.add_argument("--oauth2", metavar="URL", help="XOAUTH2 and OAUTHBEARER, tokens checked at URL")
    args = ap.parse_args()
    if os.geteuid() != 0:
        die("must run as root (Dovecot's master needs it)")
    return {"start": cmd_start, "stop": cmd_stop, "digest": cmd_digest, "counts": cmd_counts}[args.action](args)


if __name__ == "__main__":
    sys.exit(main())
