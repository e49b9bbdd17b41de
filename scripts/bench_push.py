#!/usr/bin/python3
"""How soon delivered mail changes the tray icon, and what five idle accounts cost.

  bench_push.py [--deliveries 10] [--interval 60] [--idle-seconds 60]
                [--no-latency] [--no-idle] [--keep]

Against a private Dovecot on 127.0.0.1 (POP3 on 110, IMAP on 143: the ports
the program knows) in the bench's own network namespace, Wine prefix and
Xvfb desktop with its task bar.

Latency: the program in the process of quorvel_push_probe (started as
WinMain starts it, its messages served as WinMain's loop serves them) with
one IMAP account on mailbox "empty". A second IMAP session of the bench's
own delivers a message (APPEND), and the probe prints the wall-clock time at
which the program gave the shell the new-mail icon; then the second session
marks the message read and expunges it, and the time until the no-mail icon
is back is taken too. --deliveries times; median and max of each. The
program reaches Dovecot through a proxy of the bench's own on 127.0.0.2:143
that notes when the server told it of the change (its first untagged
EXISTS/RECENT, or EXPUNGE/FETCH, after the change): the server's part of the
latency, and the program's from then to the icon. An account whose
connection is not kept between checks is checked at its interval
(--interval, 60 s: the least the program allows), and the latency is then
set by the interval: the bench says which it saw, from Dovecot's log.

Idle cost: the real quorvel.exe with five accounts of one protocol (POP3,
then IMAP) at --interval, and then without it (the desktop alone). From
AFTER_FIRST_CHECK seconds after the first check of all five (five logins in
Dovecot's log; the kept connections idle again by then), for
--idle-seconds: wake-ups per second, the voluntary and involuntary context
switches of the program's threads (/proc/PID/task/*/status), all of them,
the window thread's and each other thread's; and CPU per minute (the
threads' run time in /proc/PID/task/*/schedstat). The same for the prefix's
wineserver, which serves every Wine process of the prefix (its figures
include the desktop's: compare with the desktop-alone row), and for the
desktop's explorer.exe, which draws the task bar. Logins counts the checks
that reached Dovecot during the window; open, the five accounts' sessions
still open at its end.

A benchmark, never a test: nothing here asserts a time.
"""

import argparse
import imaplib
import os
import queue
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_engine import DOVECOT, REPO, WINE, isolate, start_desktop, start_wine, wine_env  # noqa: E402

PUSH_USER = "empty"
# The latency account's server: the bench's timing proxy in front of Dovecot.
PROXY_ADDRESS = "127.0.0.2"
IDLE_USERS = ("short", "second", "hundred", "people", "modern")
FOUND_ICON = "FOUND1"
NO_MAIL_TIP = "At "          # "At hh:mm you have no new message."
MAIL_TIP = "You've got mail!"
SETTLE_SECONDS = 15
# The results of the first checks are applied and the kept connections are
# idling again well within this.
AFTER_FIRST_CHECK = 10
WATCHED = ("quorvel.exe", "wineserver", "explorer.exe")
DELIVERED = (b"From: Bench Sender <bench@example.test>\r\nTo: empty@example.test\r\n"
             b"Subject: Bench delivery %d\r\nDate: Mon, 02 Jan 2023 10:00:00 +0000\r\n"
             b"Message-ID: <bench-%d@example.test>\r\n\r\nBody %d.\r\n")


# ---------------------------------------------------------------- latency

class IconWatch:
    """The probe's icon lines as they come: (name, unix seconds, shell, tip)."""

    def __init__(self, probe):
        self.process = subprocess.Popen([WINE, probe, "--watch"], env=wine_env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            m = re.match(r"icon (\S+) unix_us=(\d+) shell=(\d) tip=(.*)", line.rstrip("\n"))
            if m:
                self.lines.put((m.group(1), int(m.group(2)) / 1e6, m.group(3) == "1", m.group(4)))
        self.lines.put(None)

    def until(self, wanted, limit):
        """The first change that wanted() accepts, within limit seconds; None
        when none came."""
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                change = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if change is None:
                return None
            if wanted(change):
                return change

    def end(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def has_mail(change):
    return change[0] == FOUND_ICON and change[3].startswith(MAIL_TIP)


def no_mail(change):
    return change[0] != FOUND_ICON and change[3].startswith(NO_MAIL_TIP)


def logged_out(log, user, protocol="imap"):
    """How many sessions of the user Dovecot's log shows ended."""
    try:
        with open(log, errors="replace") as f:
            return sum(1 for line in f if "%s(%s)" % (protocol, user) in line and "Disconnected" in line)
    except OSError:
        return 0


class ServerTimes:
    """Forwards address:143 to Dovecot and notes the wall-clock time of each
    piece the server sends, so a latency splits into the server's part (until
    it tells the program) and the program's (from then to the icon)."""

    def __init__(self, listen, target):
        self.target = target
        self.lock = threading.Lock()
        self.pieces = []   # (unix seconds, bytes) from the server
        self.ls = socket.socket()
        self.ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ls.bind(listen)
        self.ls.listen(4)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                c, _ = self.ls.accept()
            except OSError:
                return
            s = socket.create_connection(self.target)
            for x in (c, s):
                x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.pump, args=(c, s, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(s, c, True), daemon=True).start()

    def pump(self, src, dst, from_server):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    break
                if from_server:
                    with self.lock:
                        self.pieces.append((time.time(), d))
                dst.sendall(d)
        except OSError:
            pass
        for x in (src, dst):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def first_after(self, since, words):
        """When the server first sent one of words after since; None if not yet."""
        with self.lock:
            for at, d in self.pieces:
                if at >= since and any(w in d for w in words):
                    return at
        return None


def open_sessions(log, protocol, users):
    """How many sessions of the users Dovecot's log shows begun and not ended."""
    try:
        with open(log, errors="replace") as f:
            lines = f.readlines()
    except OSError:
        return 0
    begun = sum(1 for line in lines for u in users
                if "%s-login:" % protocol in line and "Login: user=<%s>" % u in line)
    return begun - sum(logged_out(log, u, protocol) for u in users)


def latency(args, log, notes):
    server_times = ServerTimes((PROXY_ADDRESS, 143), ("127.0.0.1", 143))
    subprocess.run([WINE, args.probe, "--setup", "imap", str(args.interval), PROXY_ADDRESS, PUSH_USER],
                   env=wine_env(), check=True, capture_output=True, timeout=120)
    watch = IconWatch(args.probe)
    delivered, read = [], []
    # The server's part of each, and the program's: from the server's word to the icon.
    told = {"delivered": [], "read": [], "delivered program": [], "read program": []}
    mode = "?"
    second = None
    try:
        if not watch.until(no_mail, 120):
            notes.append("latency: the first check did not end within 120 s")
            return None
        time.sleep(3)
        # A check that ends logs out; a kept connection does not.
        mode = "polled at the interval" if logged_out(log, PUSH_USER) else "connection kept (idle)"
        second = imaplib.IMAP4("127.0.0.1", 143, timeout=30)
        second.login(PUSH_USER, "pw-" + PUSH_USER)
        second.select("INBOX")
        bound = args.interval + 60
        for n in range(1, args.deliveries + 1):
            sent = time.time()
            second.append("INBOX", None, None, DELIVERED % (n, n, n))
            shown = watch.until(has_mail, bound)
            if not shown:
                notes.append("latency: delivery %d not shown within %d s" % (n, bound))
                break
            delivered.append(shown[1] - sent)
            at = server_times.first_after(sent, (b" EXISTS", b" RECENT"))
            if at:
                told["delivered"].append(at - sent)
                told["delivered program"].append(shown[1] - at)
            if not shown[2]:
                notes.append("latency: delivery %d: the shell did not hold the icon" % n)
            time.sleep(0.5)
            sent = time.time()
            second.store("1:*", "+FLAGS", "(\\Seen \\Deleted)")
            second.expunge()
            gone = watch.until(no_mail, bound)
            if not gone:
                notes.append("latency: read message %d still shown after %d s" % (n, bound))
                break
            read.append(gone[1] - sent)
            at = server_times.first_after(sent, (b" EXPUNGE", b" FETCH"))
            if at:
                told["read"].append(at - sent)
                told["read program"].append(gone[1] - at)
            time.sleep(0.5)
    finally:
        if second:
            try:
                second.logout()
            except (OSError, imaplib.IMAP4.error):
                pass
        watch.end()
    return mode, delivered, read, told


def print_latency(args, result):
    mode, delivered, read, told = result
    print("delivery to icon change, one IMAP account on mailbox %r, the program inside quorvel_push_probe; %s"
          % (PUSH_USER, mode))
    print("%-34s %3s %9s %9s %9s  %s" % ("", "n", "median_s", "max_s", "min_s", "each"))
    for what, values in (("delivered (APPEND) -> new-mail icon", delivered),
                         ("  of it until the server told", told["delivered"]),
                         ("  of it from then to the icon", told["delivered program"]),
                         ("read+expunged -> no-mail icon", read),
                         ("  of it until the server told", told["read"]),
                         ("  of it from then to the icon", told["read program"])):
        if values:
            print("%-34s %3d %9.3f %9.3f %9.3f  %s" % (what, len(values), statistics.median(values), max(values),
                                                      min(values), " ".join("%.3f" % v for v in values)))
        else:
            print("%-34s %3d %9s" % (what, 0, "-"))
    if mode.startswith("polled"):
        print("(polled: the account is checked every %d s, so a delivery waits for the next check: up to the"
              " interval)" % args.interval)


# ---------------------------------------------------------------- idle cost

def wine_processes(prefix):
    """{name: [pid...]} of the Linux processes of the Wine prefix that the
    bench watches."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        if b"WINEPREFIX=" + prefix.encode() not in env:
            continue
        name = os.path.basename(program.replace(b"\\", b"/")).decode("utf-8", "replace").lower()
        if name.startswith("wineserver"):
            name = "wineserver"
        if name in WATCHED:
            found.setdefault(name, []).append(int(entry))
    return found


def sample(pids):
    """(context switches, CPU seconds, {(pid, tid): switches}) of all threads
    of the processes now: /proc/PID/task/TID/status and the run time in
    schedstat, which counts in nanoseconds where stat counts in clock ticks."""
    switches, run_ns, per_thread = 0, 0, {}
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                count = 0
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            count += int(line.split()[1])
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    run_ns += int(f.read().split()[0])
            except OSError:
                continue
            switches += count
            per_thread[(pid, int(task))] = count
    return switches, run_ns / 1e9, per_thread


def thread_split(first, last, seconds):
    """The program's first thread (its window thread: Wine runs WinMain on the
    process's first thread) and the others: (its wake/s, theirs, threads,
    each other thread's wake/s)."""
    main, others, each = 0.0, 0.0, []
    for key, count in sorted(last.items()):
        rate = (count - first.get(key, 0)) / seconds
        if key[0] == key[1]:
            main += rate
        else:
            others += rate
            each.append(rate)
    return main, others, len(last), each


def logins(log, protocol):
    try:
        with open(log, errors="replace") as f:
            return sum(1 for line in f if "%s-login:" % protocol in line and " Login: " in line)
    except OSError:
        return 0


def wait_for_logins(log, protocol, count, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if logins(log, protocol) >= count:
            return True
        time.sleep(0.2)
    return False


def idle_cost(args, log, prefix, notes):
    rows = []
    # The desktop's start-up is over before the first row; the desktop alone comes last.
    time.sleep(SETTLE_SECONDS)
    for what in ("pop3", "imap", "desktop alone"):
        program = None
        before_logins = {p: logins(log, p) for p in ("pop3", "imap")}
        if what != "desktop alone":
            pairs = []
            for user in IDLE_USERS:
                pairs += ["127.0.0.1", user]
            subprocess.run([WINE, args.probe, "--setup", what, str(args.interval)] + pairs, env=wine_env(),
                           check=True, capture_output=True, timeout=120)
            program = subprocess.Popen([WINE, args.program], env=wine_env(), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_for_logins(log, what, before_logins[what] + len(IDLE_USERS), 120):
                notes.append("idle %s: the five first checks did not all log in within 120 s" % what)
            time.sleep(AFTER_FIRST_CHECK)
        try:
            pids = wine_processes(prefix)
            watched = [n for n in WATCHED if pids.get(n)]
            if program and "quorvel.exe" not in watched:
                notes.append("idle %s: quorvel.exe not found among the prefix's processes" % what)
            counted = {p: logins(log, p) for p in ("pop3", "imap")}
            first = {n: sample(pids[n]) for n in watched}
            began = time.monotonic()
            time.sleep(args.idle_seconds)
            last = {n: sample(pids[n]) for n in watched}
            seconds = time.monotonic() - began
            during = sum(logins(log, p) - counted[p] for p in counted)
            figures = {n: ((last[n][0] - first[n][0]) / seconds, (last[n][1] - first[n][1]) * 60000 / seconds)
                       for n in watched}
            kept = open_sessions(log, what, IDLE_USERS) if program else 0
            split = (thread_split(first["quorvel.exe"][2], last["quorvel.exe"][2], seconds)
                     if "quorvel.exe" in watched else None)
            rows.append((what, during, kept, figures, split))
        finally:
            if program:
                subprocess.run([WINE, args.gap_probe, "--close"], env=wine_env(), capture_output=True, timeout=60)
                try:
                    program.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    program.kill()
                    program.wait()
    return rows


def print_idle(args, rows, mode):
    print("idle cost over %d s after the first check, five accounts each checked every %d s; IMAP: %s"
          % (args.idle_seconds, args.interval, mode))
    print("wake/s = context switches per second, all threads; cpu = CPU ms per minute (run time)")
    print("logins: checks that reached Dovecot in the window; open: the five accounts' sessions open at its end")
    print("prog main/other: the program's first (window) thread and its other threads, wake/s; thr: threads")
    print("%-14s %6s %4s %10s %9s %9s %9s %4s %12s %9s %12s %9s" % (
        "", "logins", "open", "prog wake/s", "prog cpu", "main w/s", "other w/s", "thr", "server wake/s", "server cpu",
        "explorer w/s", "expl cpu"))
    for what, during, kept, figures, split in rows:
        cells = []
        for name in ("quorvel.exe", "wineserver", "explorer.exe"):
            f = figures.get(name)
            cells += ["%.2f" % f[0], "%.1f" % f[1]] if f else ["-", "-"]
        threads = ["%.2f" % split[0], "%.2f" % split[1], "%d" % split[2]] if split else ["-", "-", "-"]
        print("%-14s %6d %4d %10s %9s %9s %9s %4s %12s %9s %12s %9s" % (
            (what, during, kept) + tuple(cells[:2] + threads + cells[2:])))
    for what, during, kept, figures, split in rows:
        if split:
            print("%s: the other threads' wake/s, each: %s" % (what, " ".join("%.2f" % r for r in split[3])))


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--probe", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_push_probe.exe"))
    ap.add_argument("--gap-probe", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_gap_probe.exe"),
                    help="closes the program as the tests do")
    ap.add_argument("--program", default=os.path.join(REPO, "build", "win", "quorvel.exe"))
    ap.add_argument("--deliveries", type=int, default=10)
    ap.add_argument("--interval", type=int, default=60, help="seconds between checks of every account")
    ap.add_argument("--idle-seconds", type=int, default=60)
    ap.add_argument("--no-latency", action="store_true")
    ap.add_argument("--no-idle", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the Dovecot directory")
    args = ap.parse_args()
    for path in (args.probe, args.gap_probe, args.program):
        if not os.path.isfile(path):
            sys.exit("no %s: build it first (scripts/build.sh)" % path)
    isolate(__file__)

    d = tempfile.mkdtemp(prefix="quorvel-bench-push-", dir="/tmp")
    os.chmod(d, 0o755)   # Dovecot's unprivileged processes reach their files below it
    notes = []
    xvfb = None
    result = None
    rows = []
    try:
        print("starting Wine, Dovecot and the desktop", file=sys.stderr)
        start_wine(d)
        out = subprocess.run([sys.executable, DOVECOT, "start", "--dir", os.path.join(d, "dovecot"),
                              "--address", "127.0.0.1", "--port", "110", "--imap", "127.0.0.1:143"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("dovecot start failed: " + out.stderr)
        log = os.path.join(d, "dovecot", "dovecot.log")
        subprocess.run(["ip", "addr", "add", PROXY_ADDRESS + "/8", "dev", "lo"], stderr=subprocess.DEVNULL)
        xvfb = start_desktop(d)
        if not args.no_latency:
            print("latency: %d deliveries" % args.deliveries, file=sys.stderr)
            result = latency(args, log, notes)
        if not args.no_idle:
            print("idle cost: three times %d s" % args.idle_seconds, file=sys.stderr)
            rows = idle_cost(args, log, os.environ["WINEPREFIX"], notes)
    finally:
        subprocess.run([sys.executable, DOVECOT, "stop", "--dir", os.path.join(d, "dovecot")])
        subprocess.call(["wineserver", "-k"], env=wine_env())
        if xvfb:
            try:
                os.kill(xvfb, 15)
            except OSError:
                pass
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)

    if result:
        print_latency(args, result)
    if rows:
        if result:
            print()
        print_idle(args, rows, result[0] if result else "see the open sessions")
    for note in notes:
        print("note: " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
