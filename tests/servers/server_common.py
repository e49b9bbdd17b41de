"""What the test servers share: their loopback-only rule, their error exit,
and going to the background once they listen."""
import ipaddress
import os
import sys


def die(msg):
    print("%s: %s" % (os.path.basename(sys.argv[0]), msg), file=sys.stderr)
    sys.exit(1)


def check_loopback(addr):
    try:
        ip = ipaddress.ip_address(addr)
    except ValueError:
        die("not an IP address: %s" % addr)
    if ip.version != 4 or ip not in ipaddress.ip_network("127.0.0.0/8"):
        die("only 127.0.0.0/8 addresses are allowed: %s" % addr)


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
