#!/usr/bin/python3
"""How fast one host can try passwords on the web interface, and how the
owner on another host is answered meanwhile.

Runs on a home network of its own (tests/browser/lan.sh: the server's
namespace holds 10.99.0.1, this script's 10.99.0.2, to which it adds
10.99.0.3):

    tests/browser/lan.sh /usr/bin/python3 bench/web/guess_bench.py build/bin/korvelandine

The built program (korvelandine --program) starts over an empty home with
its default settings and both passwords set (the library's "always"). For
--seconds, the guesser (10.99.0.2) sends wrong passwords as fast as
--threads connections of its own take them, each one a new password,
half to the library (GET /browse?id=0) and half to the administration
(GET /control/config); the owner (10.99.0.3) asks both with the right
passwords every 100 ms. Reported: the guesser's requests per second and
how they were answered (401: the password was checked; 429: held off,
not checked), the owner's answers and their time (p50, p99, max), and the
log lines the attack left.

With --proxy, the shape of a guesser behind a reverse proxy on the
server's own computer, in a private namespace of loopback alone:

    scripts/in-netns.sh /usr/bin/python3 bench/web/guess_bench.py --proxy --seconds 20 build/bin/korvelandine

Every request comes from 127.0.0.1 and names its client in X-Real-IP, as
the proxy does: the guesser's cycle through --addresses addresses
(10.20.0.1, 10.20.0.2, ..., 254 of each /24), one wrong password each in
turn; the owner is 198.51.100.4. Both address lists are "*" (a proxy that
serves the world), the rest as above.
"""

import argparse
import base64
import hashlib
import os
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


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class Server(abuse_bench.Server):
    """The server in its own namespace of the LAN, with both passwords set;
    `port` is the web interface's."""

    def start(self):
        for f in ("Music", "Pictures", "Videos"):
            os.makedirs(os.path.join(self.home, f), exist_ok=True)
        os.makedirs(self.data, exist_ok=True)
        security = ("<config_protected>1</config_protected><config_username>admin</config_username>"
                    "<config_password>%s</config_password>"
                    "<browsing_protected>always</browsing_protected><browsing_username>guest</browsing_username>"
                    "<browsing_password>%s</browsing_password>") % (md5("admin pass 7"), md5("listen 7"))
        if SERVER == "127.0.0.1":
            # A proxy that serves the world: every address may ask.
            security += "<config_allowed_ips>*</config_allowed_ips><browsing_allowed_ips>*</browsing_allowed_ips>"
        with open(os.path.join(self.data, "korvelandine.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<configuration>\n'
                    "  <network><external_ip><host>127.0.0.1</host><port>9</port></external_ip></network>\n"
                    "  <security>%s</security>\n</configuration>\n" % security)
        if SERVER != "127.0.0.1":
            self.wrapper = ["nsenter", "-t", os.environ["KR_SERVER_NETNS"], "-n", "--"]
        super().start()
        status = self.read(os.path.join(self.data, "status.xml"))
        self.port = int(re.search(r"<config_port>(\d+)</config_port>", status).group(1))


def exchange(source, port, target, authorization, timeout=10.0):
    """One GET from `source`: (status, seconds); status 0 for no answer.
    Behind the proxy (SERVER 127.0.0.1), `source` goes in X-Real-IP."""
    t0 = time.monotonic()
    proxied = SERVER == "127.0.0.1"
    extra = "X-Real-IP: %s\r\n" % source if proxied else ""
    try:
        with socket.create_connection((SERVER, port), timeout=timeout,
                                      source_address=None if proxied else (source, 0)) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: %s\r\n%s\r\n"
                       % (target, SERVER, port, authorization, extra)).encode())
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


def run(program, seconds, threads, addresses):
    folder = tempfile.mkdtemp(prefix="guess_bench_")
    server = Server(os.path.abspath(program), folder)
    try:
        server.start()
        port = server.port
        log_before = len(server.log())
        stop = threading.Event()
        lock = threading.Lock()
        guesses = {}
        counter = [0]
        owner_times = []
        owner_statuses = {}

        def guesser():
            while not stop.is_set():
                with lock:
                    counter[0] += 1
                    n = counter[0]
                source = GUESSER
                if addresses:
                    i = n % addresses
                    source = "10.20.%d.%d" % (i // 254, 1 + i % 254)
                if n % 2:
                    status, _ = exchange(source, port, "/browse?id=0", basic("guest", "guess%d" % n))
                else:
                    status, _ = exchange(source, port, "/control/config", basic("admin", "guess%d" % n))
                with lock:
                    guesses[status] = guesses.get(status, 0) + 1

        def owner():
            while not stop.is_set():
                for target, auth in (("/browse?id=0", basic("guest", "listen 7")),
                                     ("/control/config", basic("admin", "admin pass 7"))):
                    status, took = exchange(PROXIED_OWNER if addresses else OWNER, port, target, auth)
                    with lock:
                        owner_statuses[status] = owner_statuses.get(status, 0) + 1
                        owner_times.append(took * 1000.0)
                stop.wait(0.1)

        workers = [threading.Thread(target=guesser) for _ in range(threads)] + [threading.Thread(target=owner)]
        t0 = time.monotonic()
        for w in workers:
            w.start()
        time.sleep(seconds)
        stop.set()
        for w in workers:
            w.join()
        elapsed = time.monotonic() - t0
        log = server.log()[log_before:]
        sent = sum(guesses.values())
        print("program   %s%s" % (program, " (behind a proxy, %d addresses)" % addresses if addresses else ""))
        print("guesser   %d wrong passwords in %.1f s (%.0f/s); answered %s; checked (401): %d"
              % (sent, elapsed, sent / elapsed, dict(sorted(guesses.items())), guesses.get(401, 0)))
        print("owner     %d requests; answered %s; ms p50 %.1f, p99 %.1f, max %.1f"
              % (len(owner_times), dict(sorted(owner_statuses.items())), percentile(owner_times, 50),
                 percentile(owner_times, 99), max(owner_times) if owner_times else 0.0))
        print("log       %d lines during the attack (%d \"Error while processing\", %d \"Wrong passwords\")"
              % (log.count("\n"), log.count("Error while processing"), log.count("Wrong passwords")))
    finally:
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--seconds", type=float, default=15)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--proxy", action="store_true", help="guessers behind a reverse proxy on this computer")
    ap.add_argument("--addresses", type=int, default=20000, help="the addresses the proxied guesser cycles through")
    args = ap.parse_args()
    if args.proxy:
        global SERVER
        if os.environ.get("KORVELANDINE_NETNS") != "1":
            sys.exit("Run it in a namespace of its own: scripts/in-netns.sh /usr/bin/python3 " + sys.argv[0]
                     + " --proxy <program>")
        SERVER = "127.0.0.1"
        run(args.program, args.seconds, args.threads, args.addresses)
        return
    if "KR_SERVER_NETNS" not in os.environ:
        sys.exit("Run it on the test LAN: tests/browser/lan.sh /usr/bin/python3 " + sys.argv[0] + " <program>")
    subprocess.run(["ip", "addr", "add", OWNER + "/24", "dev", "lan0"], check=False, stderr=subprocess.DEVNULL)
    run(args.program, args.seconds, args.threads, 0)


if __name__ == "__main__":
    main()
