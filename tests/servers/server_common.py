"""What the test servers share: their loopback-only rule, their error exit,
going to the background once they listen, their pid file, and serving until
they are told to stop or their lifetime is over."""
import ipaddress
import os
import select
import signal
import sys
import threading
import time


def die(msg):
    print("%s: %s" % (os.path.basename(sys.argv[0]), msg), file=sys.stderr)
    sys.exit(1)


def check_loopback(addr):
    try:
        ip = ipaddress.ip_address(addr)
    except ValueError:
        die("not an IP address: %s" % addr)
    if not (ip.version == 4 and ip in ipaddress.ip_network("127.0.0.0/8")) and ip != ipaddress.ip_address("::1"):
        die("only 127.0.0.0/8 addresses and ::1 are allowed: %s" % addr)


def daemonize(foreground):
    """Detaches into the background unless foreground; the caller's first
    process waits until report_ready() and exits with its verdict. Returns
    what report_ready() needs."""
    if foreground:
        return None
    r, ready_w = os.pipe()
    if os.fork() > 0:
        os.close(ready_w)
        ok = os.read(r, 1)
        sys.exit(0 if ok == b"1" else 1)
    os.close(r)
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    devnull = os.open(os.devnull, os.O_RDWR)
    os.dup2(devnull, 0)
    os.dup2(devnull, 1)
    return ready_w


def report_ready(ready_w):
    if ready_w is not None:
        os.write(ready_w, b"1")
        os.close(ready_w)


def write_pidfile(path):
    """Writes this process's id to path, when given, in one step: a reader
    never sees half of it."""
    if path:
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % os.getpid())
        os.rename(tmp, path)


def serve_until_stopped(lifetime, pidfile, readers=None):
    """Until SIGTERM, SIGINT or lifetime seconds: calls readers[s](s) for each
    socket s of readers that has something to read, or only waits when there
    are none. Then removes the pid file and ends the process at once, its
    serving threads with it."""
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    deadline = time.time() + lifetime
    while not stop.is_set() and time.time() < deadline:
        if not readers:
            stop.wait(deadline - time.time())
            continue
        try:
            ready, _, _ = select.select(list(readers), [], [], 0.5)
        except InterruptedError:
            continue
        for s in ready:
            readers[s](s)
    # Only a pid file that still names this process: a later run may have
    # written its own server's at the same path.
    if pidfile:
        try:
            with open(pidfile) as f:
                if f.read().strip() == str(os.getpid()):
                    os.unlink(pidfile)
        except OSError:
            pass
    os._exit(0)
