#!/usr/bin/python3
"""Browse after a pause: how long parallel SOAP Browses on a large library
take while the server is busy, and after it has been idle a while.

Makes the library at run time, in the data folder of a new server (the
built program, korvelandine --program, as abuse_bench.py starts it): one
tagged MP3 (ffmpeg) and --tracks (60 000) hard links of it in
Music/Huge Artist/Huge Album/, then waits for the full scan. Each round is
--clients (8) clients that send one Browse each at the same moment, each on
a connection of its own: BrowseDirectChildren of the album (found as a TV
finds it: Music > Artists > Huge Artist > Huge Album), 50 entries from a
random index, the whole request made beforehand. The latency of a Browse
is from its connect to the last byte of its answer. Cases:

  warm      --warm-rounds (50) rounds back to back (after 5 rounds not
            counted);
  idle N    --rounds (3) times: no request at all for N s, then one round;
            for each N of --idle (20,60);
  churn     with --churn N (0: not run) seconds: --pagers (4) clients page
            through the album back to back, 50 entries from a random
            index each, while a track is added to the album or the last
            one added is removed again every --churn-every (0.3) s (the
            crawler sees it through its watch of the share). Reports the
            Browses, the failed ones, and the lines the server logged at
            error level during the case ("[ERR]").

Prints per case the p50, the p99 and the slowest Browse in ms, the number of
Browses and of failed ones, and the server's resident memory (before the
rounds of an idle case: after its pauses).

Run it inside a private network namespace:

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/idle_browse_bench.py build/bin/korvelandine

Options: --tracks 60000 --clients 8 --warm-rounds 50 --rounds 3
--idle 20,60 --churn 0 --pagers 4 --churn-every 0.3 --seed 1. The churn
case alone on a smaller library:

    ... idle_browse_bench.py build/bin/korvelandine --tracks 2000 --warm-rounds 0 --idle "" --churn 90
"""
import argparse
import os
import random
import re
import subprocess
import sys
import threading
import time
import socket
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
from abuse_bench import CDS, Server, report, require_netns, server_in_new_folder  # noqa: E402
from upnp_probe import child_id, children, escape, service_urls, soap_browse  # noqa: E402

PAGE = 50


def make_library(server, tracks):
    album = os.path.join(server.home, "Music", "Huge Artist", "Huge Album")
    os.makedirs(album, exist_ok=True)
    first = os.path.join(server.folder, "track.mp3")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-c:a", "libmp3lame", "-metadata", "title=Track", "-metadata", "artist=Huge Artist",
                    "-metadata", "album=Huge Album", first], check=True)
    for i in range(tracks):
        os.link(first, os.path.join(album, "%05d.mp3" % i))


def find_album(server):
    control, _ = service_urls(server.url("/description.xml"))
    music = next(c[0] for c in children(control, "0") if re.fullmatch("Music", c[1]))
    artists = child_id(control, music, "Artists?")
    album = child_id(control, child_id(control, artists, "Huge Artist"), "Huge Album")
    if not album:
        raise SystemExit("the album was not found")
    return control, album


def browse_body(object_id, start):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
            "<Filter>*</Filter><StartingIndex>%d</StartingIndex><RequestedCount>%d</RequestedCount>"
            "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>"
            % (CDS, escape(object_id), start, PAGE)).encode()


def browse_request(control, body):
    """The whole request of a Browse, made once: the clients time only the
    exchange (connect, send, the answer to its last byte)."""
    u = urllib.parse.urlsplit(control)
    head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"%s#Browse\"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (u.path + ("?" + u.query if u.query else ""), u.netloc, CDS, len(body)))
    return (u.hostname, u.port), head.encode() + body


def one_browse(target, request):
    """Seconds the Browse took, or None when it failed."""
    t0 = time.perf_counter()
    try:
        with socket.create_connection(target, timeout=30) as s:
            s.sendall(request)
            answer = bytearray()
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        ok = answer.startswith(b"HTTP/1.1 200 ")
    except OSError:
        ok = False
    return time.perf_counter() - t0 if ok else None


class Rounds:
    def __init__(self, control, album, clients, total, rng):
        self.control = control
        self.album = album
        self.clients = clients
        self.total = total
        self.rng = rng
        self.latencies = []
        self.failed = 0

    def round(self):
        """The clients browse at the same moment."""
        requests = [browse_request(self.control, browse_body(self.album, self.rng.randrange(0, max(1, self.total - PAGE))))
                    for _ in range(self.clients)]
        results = [None] * self.clients
        gate = threading.Barrier(self.clients)

        def client(i):
            gate.wait()
            results[i] = one_browse(*requests[i])

        threads = [threading.Thread(target=client, args=(i,)) for i in range(self.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in results:
            if r is None:
                self.failed += 1
            else:
                self.latencies.append(r)

    def summary(self):
        values = sorted(self.latencies)

        def pct(p):
            if not values:
                return "-"
            return round(1000 * values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))], 1)

        return {"p50 ms": pct(50), "p99 ms": pct(99), "max ms": pct(100),
                "browses": len(values) + self.failed, "failed": self.failed}


def rss_mb(server):
    m = re.search(r"VmRSS:\s+(\d+)", Server.read("/proc/%d/status" % server.proc.pid))
    return round(int(m.group(1)) / 1024, 1) if m else 0


def churn(server, control, album, total, pagers, seconds, every, rng):
    """Pagers page the album while tracks come and go; the case's figures."""
    folder = os.path.join(server.home, "Music", "Huge Artist", "Huge Album")
    first = os.path.join(server.folder, "track.mp3")
    errors_before = server.log().count("[ERR]")
    stop = threading.Event()
    latencies, failed = [], [0]
    lock = threading.Lock()

    def pager(seed):
        local = random.Random(seed)
        while not stop.is_set():
            request = browse_request(control, browse_body(album, local.randrange(0, max(1, total - PAGE))))
            r = one_browse(*request)
            with lock:
                if r is None:
                    failed[0] += 1
                else:
                    latencies.append(r)

    threads = [threading.Thread(target=pager, args=(rng.random(),)) for _ in range(pagers)]
    for t in threads:
        t.start()
    added = []
    changes = 0
    end = time.time() + seconds
    while time.time() < end:
        if added and len(added) % 2 == 0 or len(added) >= 4:
            os.unlink(added.pop())
        else:
            path = os.path.join(folder, "churn%05d.mp3" % changes)
            os.link(first, path)
            added.append(path)
        changes += 1
        time.sleep(every)
    stop.set()
    for t in threads:
        t.join()
    for path in added:
        os.unlink(path)
    rounds = Rounds(control, album, pagers, total, rng)
    rounds.latencies, rounds.failed = latencies, failed[0]
    return dict(rounds.summary(), **{"changes": changes, "[ERR] lines": server.log().count("[ERR]") - errors_before})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--tracks", type=int, default=60000)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--warm-rounds", type=int, default=50)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--idle", default="20,60")
    ap.add_argument("--churn", type=float, default=0)
    ap.add_argument("--pagers", type=int, default=4)
    ap.add_argument("--churn-every", type=float, default=0.3)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    require_netns(sys.argv[0])
    rng = random.Random(args.seed)
    with server_in_new_folder(args.program, "idle_browse_bench_") as server:
        make_library(server, args.tracks)
        t0 = time.time()
        server.start(timeout=3600)
        scan_seconds = time.time() - t0
        control, album = find_album(server)
        entries = soap_browse(control, album, count=1)["TotalMatches"]
        report("scan", {"tracks": args.tracks, "seconds": round(scan_seconds, 1), "album entries": entries})

        warm = Rounds(control, album, args.clients, args.tracks, rng)
        for _ in range(5):
            warm.round()
        warm.latencies, warm.failed = [], 0
        for _ in range(args.warm_rounds):
            warm.round()
        if args.warm_rounds > 0:
            report("warm", dict(warm.summary(), **{"RSS MB": rss_mb(server)}))

        for idle in [float(s) for s in args.idle.split(",") if s]:
            after = Rounds(control, album, args.clients, args.tracks, rng)
            rss = []
            for _ in range(args.rounds):
                time.sleep(idle)
                rss.append(rss_mb(server))
                after.round()
            report("idle %g s" % idle, dict(after.summary(), **{"RSS MB": "/".join(str(r) for r in rss)}))

        if args.churn > 0:
            report("churn %g s" % args.churn,
                   churn(server, control, album, args.tracks, args.pagers, args.churn, args.churn_every, rng))


if __name__ == "__main__":
    main()
