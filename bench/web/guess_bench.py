#!/usr/bin/python3
"""How many passwords guessers get checked on the web interface, and how the
owner is answered meanwhile.

Runs on a home network of its own (tests/browser/lan.sh: the server's
namespace holds 10.99.0.1, this script's 10.99.0.2, to which it adds
10.99.0.3):

    tests/browser/lan.sh /usr/bin/python3 bench/web/guess_bench.py build/bin/korvelandine

The built program (korvelandine --program) starts over an empty home with
its default settings, both passwords set (the library's "always") and both
address lists "*" (a reverse proxy on the server's computer that serves the
world: the guessers it names must reach the password check). Each shape
runs on a server of its own (--shape names one, or "all"):

  one     one host on the LAN (10.99.0.2) guesses as fast as --threads
          connections of its own take the answers;
  proxy   guessers behind the proxy: every request comes from 127.0.0.1
          in the server's namespace and names its client in X-Real-IP, a
          new one of --addresses IPv4 addresses each time, each in a /24
          of its own (10.0.0.7, 10.0.1.7, ...): under one wrong password a
          minute each;
  ipv6    the same through 5 000 IPv6 /48s (2001:db8:0::1, 2001:db8:1::1,
          ...);
  filled  the proxy's guessers for --fill seconds (the tables of guessing
          addresses fill), then one host on the LAN (10.99.0.2) guesses
          alone; measured while it does.

Each wrong password is a new one, half to the library (GET /browse?id=0)
and half to the administration (GET /control/config). Three more shapes
are someone given the library's password who guesses the administrator's
(every wrong password to GET /control/config):

  lib64   behind the proxy, from one address after another of one IPv6
          /64 (2001:db8:77:1::1, ::2, ...): each signs in to the library,
          then guesses once;
  lib151  151 hosts on the LAN (10.99.0.100 to .250, added to this
          script's namespace) each sign in to the library once before the
          guessing starts, then guess in turn;
  flush   one host on the LAN (10.99.0.2) signs in to the library before
          each guess; whenever it is held off (429), 257 new addresses
          behind the proxy sign in to the library, to push it out of the
          addresses that signed in, and it goes on. Three clients of the
owner ask both with the right passwords every 100 ms: this computer's own
browser (127.0.0.1, no proxy), a laptop on the LAN (10.99.0.3) and a phone
outside (198.51.100.4, through the proxy); the laptop and the phone signed
in once before the guessing starts. Reported for --seconds of guessing:
the guessers' requests and how they were answered (401: the password was
checked; 429: held off, not checked), the checked ones a minute, each
owner client's answers, its count of 429 and its times (p50, p99, max),
and the log lines the guessing left.
"""

import argparse
import base64
import ctypes
import hashlib
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upnp"))
import abuse_bench  # noqa: E402

SERVER = "10.99.0.1"
GUESSER = "10.99.0.2"
OWNER = "10.99.0.3"
PROXIED_OWNER = "198.51.100.4"
CLONE_NEWNET = 0x40000000


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def enter_server_namespace():
    """Moves the calling thread into the server's network namespace, where
    127.0.0.1 is the server's computer: its connections come from there, as
    a proxy's or a browser's on that computer do."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/proc/%s/ns/net" % os.environ["KR_SERVER_NETNS"], os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


class Server(abuse_bench.Server):
    """The server in its own namespace of the LAN, with both passwords set
    and both lists "*"; `port` is the web interface's."""

    def start(self):
        for f in ("Music", "Pictures", "Videos"):
            os.makedirs(os.path.join(self.home, f), exist_ok=True)
        os.makedirs(self.data, exist_ok=True)
        security = ("<config_protected>1</config_protected><config_username>admin</config_username>"
                    "<config_password>%s</config_password>"
                    "<browsing_protected>always</browsing_protected><browsing_username>guest</browsing_username>"
                    "<browsing_password>%s</browsing_password>"
                    "<config_allowed_ips>*</config_allowed_ips><browsing_allowed_ips>*</browsing_allowed_ips>"
                    ) % (md5("admin pass 7"), md5("listen 7"))
        with open(os.path.join(self.data, "korvelandine.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<configuration>\n'
                    "  <network><external_ip><host>127.0.0.1</host><port>9</port></external_ip></network>\n"
                    "  <security>%s</security>\n</configuration>\n" % security)
        self.wrapper = ["nsenter", "-t", os.environ["KR_SERVER_NETNS"], "-n", "--"]
        super().start()
        status = self.read(os.path.join(self.data, "status.xml"))
        self.port = int(re.search(r"<config_port>(\d+)</config_port>", status).group(1))


def exchange(port, target, authorization, source=None, named=None, timeout=10.0):
    """One GET: (status, seconds); status 0 for no answer. From `source` on
    the LAN to the server's LAN address, or (source None, in the server's
    namespace) from 127.0.0.1, naming `named` in X-Real-IP when given."""
    t0 = time.monotonic()
    extra = "X-Real-IP: %s\r\n" % named if named else ""
    host = SERVER if source else "127.0.0.1"
    try:
        with socket.create_connection((host, port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: %s\r\n%s\r\n"
                       % (target, host, port, authorization, extra)).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return 0, time.monotonic() - t0
    m = re.match(rb"HTTP/1\.1 (\d+)", data)
    return (int(m.group(1)) if m else 0), time.monotonic() - t0


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


RIGHT = (("/browse?id=0", basic("guest", "listen 7")), ("/control/config", basic("admin", "admin pass 7")))
# The owner's clients: name, LAN source address (None: this computer), name
# in X-Real-IP (None: no proxy). Each signs in before the guessing starts.
OWNERS = (("this computer (127.0.0.1)", None, None),
          ("LAN laptop (%s), signed in" % OWNER, OWNER, None),
          ("proxy's phone (%s), signed in" % PROXIED_OWNER, None, PROXIED_OWNER))


LIB64 = "2001:db8:77:1:%x:%x:%x:%x"


def lib64_name(n):
    """The n-th address of the /64 (n >= 1)."""
    return LIB64 % ((n >> 48) & 0xffff, (n >> 32) & 0xffff, (n >> 16) & 0xffff, n & 0xffff)
LAN151 = ["10.99.0.%d" % (100 + i) for i in range(151)]
FLUSH_SIGN_INS = 257
HOLDER_SHAPES = ("lib64", "lib151", "flush")


def proxied_name(shape, i, addresses):
    if shape == "ipv6":
        return "2001:db8:%x::1" % (i % 5000)
    i %= addresses
    return "10.%d.%d.7" % ((i >> 8) & 255, i & 255)


def run(program, shape, seconds, fill, threads, addresses):
    folder = tempfile.mkdtemp(prefix="guess_bench_")
    server = Server(os.path.abspath(program), folder)
    try:
        server.start()
        port = server.port
        lock = threading.Lock()
        stop = threading.Event()
        measuring = threading.Event()
        counter = [0]
        guesses = {}
        owner_times = {name: [] for name, _, _ in OWNERS}
        owner_statuses = {name: {} for name, _, _ in OWNERS}
        signed_in = threading.Barrier(len(OWNERS) + 1)

        def guess(proxied, until):
            if proxied:
                enter_server_namespace()
            while not until.is_set():
                with lock:
                    counter[0] += 1
                    n = counter[0]
                named = proxied_name(shape, n, addresses) if proxied else None
                source = None if proxied else GUESSER
                if n % 2:
                    status, _ = exchange(port, "/browse?id=0", basic("guest", "guess%d" % n), source, named)
                else:
                    status, _ = exchange(port, "/control/config", basic("admin", "guess%d" % n), source, named)
                if measuring.is_set():
                    with lock:
                        guesses[status] = guesses.get(status, 0) + 1

        def owner(name, source, named):
            if source is None:
                enter_server_namespace()
            for target, auth in RIGHT:
                exchange(port, target, auth, source, named)
            signed_in.wait()
            while not stop.is_set():
                for target, auth in RIGHT:
                    status, took = exchange(port, target, auth, source, named)
                    if measuring.is_set():
                        with lock:
                            owner_statuses[name][status] = owner_statuses[name].get(status, 0) + 1
                            owner_times[name].append(took * 1000.0)
                stop.wait(0.1)

        sign_ins = {}
        flush_queue = queue.Queue()
        flush_lock = threading.Lock()
        flushes = [0]

        def flusher():
            enter_server_namespace()
            while True:
                name = flush_queue.get()
                if name is None:
                    return
                exchange(port, RIGHT[0][0], RIGHT[0][1], None, name)
                flush_queue.task_done()

        def flush():
            """257 library sign-ins from new addresses behind the proxy."""
            seen = flushes[0]
            with flush_lock:
                if flushes[0] != seen:
                    return  # another thread's flush just ended
                flushes[0] += 1
                r = flushes[0]
                for i in range(FLUSH_SIGN_INS):
                    k = r * FLUSH_SIGN_INS + i
                    flush_queue.put("10.%d.%d.%d" % (128 + (k >> 16) % 128, (k >> 8) & 255, k & 255))
                flush_queue.join()

        def holder(until):
            """Someone with the library's password guessing the
            administrator's, as the shape says."""
            if shape == "lib64":
                enter_server_namespace()
            while not until.is_set():
                with lock:
                    counter[0] += 1
                    n = counter[0]
                source, named = GUESSER, None
                if shape == "lib64":
                    source, named = None, lib64_name(n)
                elif shape == "lib151":
                    source = LAN151[n % len(LAN151)]
                if shape != "lib151":
                    status, _ = exchange(port, RIGHT[0][0], RIGHT[0][1], source, named)
                    if measuring.is_set():
                        with lock:
                            sign_ins[status] = sign_ins.get(status, 0) + 1
                status, _ = exchange(port, "/control/config", basic("admin", "guess%d" % n), source, named)
                if measuring.is_set():
                    with lock:
                        guesses[status] = guesses.get(status, 0) + 1
                if shape == "flush" and status == 429:
                    flush()

        owners = [threading.Thread(target=owner, args=o) for o in OWNERS]
        for w in owners:
            w.start()
        signed_in.wait()
        flushers = []
        if shape == "flush":
            flushers = [threading.Thread(target=flusher) for _ in range(8)]
            for w in flushers:
                w.start()
        if shape == "lib151":
            for address in LAN151:
                status, _ = exchange(port, RIGHT[0][0], RIGHT[0][1], address)
                sign_ins[status] = sign_ins.get(status, 0) + 1
        log_before = len(server.log())
        workers = []
        if shape == "filled":
            filling = threading.Event()
            fillers = [threading.Thread(target=guess, args=(True, filling)) for _ in range(threads)]
            for w in fillers:
                w.start()
            time.sleep(fill)
            filling.set()
            for w in fillers:
                w.join()
            filled = counter[0]
        if shape in HOLDER_SHAPES:
            workers = [threading.Thread(target=holder, args=(stop,)) for _ in range(threads)]
        else:
            workers = [threading.Thread(target=guess, args=(shape in ("proxy", "ipv6"), stop))
                       for _ in range(threads)]
        measuring.set()
        t0 = time.monotonic()
        for w in workers:
            w.start()
        time.sleep(seconds)
        stop.set()
        for w in workers + owners:
            w.join()
        elapsed = time.monotonic() - t0
        for _ in flushers:
            flush_queue.put(None)
        for w in flushers:
            w.join()
        log = server.log()[log_before:]
        sent = sum(guesses.values())
        what = {"one": "one LAN host (%s)" % GUESSER,
                "proxy": "behind the proxy, cycling %d IPv4 addresses, each in a /24 of its own" % addresses,
                "ipv6": "behind the proxy, cycling 5 000 IPv6 /48s",
                "filled": "one LAN host (%s) after %d wrong passwords in %.0f s from the proxy's %d addresses"
                          % (GUESSER, filled if shape == "filled" else 0, fill, addresses),
                "lib64": "the library's password, behind the proxy, a new address of one /64 (%s) for each "
                         "sign-in and administrator's guess" % "2001:db8:77:1::/64",
                "lib151": "the library's password, %d LAN hosts (%s-%s) signed in once, guessing the "
                          "administrator's in turn" % (len(LAN151), LAN151[0], LAN151[-1]),
                "flush": "the library's password, one LAN host (%s) signing in before each administrator's "
                         "guess, %d sign-ins behind the proxy whenever it is held (%d times)"
                         % (GUESSER, FLUSH_SIGN_INS, flushes[0])}[shape]
        print("shape     %s: %s" % (shape, what))
        print("program   %s" % program)
        print("guessers  %d wrong passwords in %.1f s (%.0f/s); answered %s; checked (401): %d, %.0f a minute"
              % (sent, elapsed, sent / elapsed, dict(sorted(guesses.items())), guesses.get(401, 0),
                 guesses.get(401, 0) * 60.0 / elapsed))
        if shape in HOLDER_SHAPES:
            print("          every guess an administrator's password; library sign-ins answered %s"
                  % dict(sorted(sign_ins.items())))
        for name, _, _ in OWNERS:
            times = owner_times[name]
            print("owner     %-38s %4d requests; 429: %4d; answered %s; ms p50 %.1f, p99 %.1f, max %.1f"
                  % (name, len(times), owner_statuses[name].get(429, 0), dict(sorted(owner_statuses[name].items())),
                     percentile(times, 50), percentile(times, 99), max(times) if times else 0.0))
        print("log       %d lines during the guessing (%d \"Error while processing\", %d \"Wrong passwords\")"
              % (log.count("\n"), log.count("Error while processing"), log.count("Wrong passwords")))
        for line in log.splitlines()[:6]:
            print("          " + line[:220])
        print()
        sys.stdout.flush()
    finally:
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--shape", default="all", choices=("all", "one", "proxy", "ipv6", "filled") + HOLDER_SHAPES)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--fill", type=float, default=20, help="seconds of the proxy's guessers before the LAN host")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--addresses", type=int, default=20000, help="the IPv4 addresses the proxy's guessers cycle")
    args = ap.parse_args()
    if "KR_SERVER_NETNS" not in os.environ:
        sys.exit("Run it on the test LAN: tests/browser/lan.sh /usr/bin/python3 " + sys.argv[0] + " <program>")
    for address in [OWNER] + LAN151:
        subprocess.run(["ip", "addr", "add", address + "/24", "dev", "lan0"], check=False, stderr=subprocess.DEVNULL)
    shapes = ("one", "proxy", "ipv6", "filled") + HOLDER_SHAPES if args.shape == "all" else (args.shape,)
    for shape in shapes:
        run(args.program, shape, args.seconds, args.fill, args.threads, args.addresses)


if __name__ == "__main__":
    main()
