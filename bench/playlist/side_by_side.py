#!/usr/bin/python3
"""The first page of a playlist, side by side: our MediaServer (one build or
more) and MiniDLNA (Debian's minidlna, a peer that does the same job) on one
library, in one run, counting each server's whole CPU wherever it does the
work. MiniDLNA reads and resolves a playlist in its scanner (and again,
after a change of the file, two minutes later in its file watcher); we read
it at the first Browse of it.

On a home network of its own (tests/browser/lan.sh): the servers on
10.99.0.1, the clients on 10.99.0.2 and up.

    bench/compare/side_by_side.sh makes the library (KR_BENCH_CACHE), then:
    tests/browser/lan.sh python3 bench/playlist/side_by_side.py \\
        --library /var/tmp/korvelandine-bench/library \\
        --ours before=/path/to/old/build/bin --ours after=build/bin [--peer] [--work DIR]

Playlists: 5 of 6 000 entries and 3 of 95 808 (the library's MP3 files in a
shuffled order, one entry in 20 a file that does not exist), the same files
for every server. Prints per server:
  - the first page of 10 of a playlist nobody read yet: CPU (ms; ours: the
    Browse; MiniDLNA: the scanner's reading and resolving of it, shared out
    by entries among the playlists it resolved together, and the Browse),
    TotalMatches;
  - the first page after the file changed (a line added; ours: read at the
    next Browse once the file settled; MiniDLNA: its watcher reads it and
    resolves its playlists anew);
  - a next page (CPU per page of 10, 20 pages);
  - eight clients (eight addresses) asking for the first page of one
    playlist of 95 808 entries at once: the CPU of the server and each
    client's wait (ours: a playlist nobody read yet; MiniDLNA's: resolved).
CPU is user + system time of the server's processes (/proc, clock ticks of
10 ms; MiniDLNA's scanner is a child, counted when it ends).
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
HZ = os.sysconf("SC_CLK_TCK")
SERVER = os.environ.get("KR_SERVER_ADDRESS", "10.99.0.1")
NETNS = os.environ.get("KR_SERVER_NETNS")


def log(*args):
    print(*args, flush=True)


def ticks(pid, children=False):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime, stime (fields 14, 15), cutime, cstime (16, 17) of the stat line.
    t = int(fields[11]) + int(fields[12])
    if children:
        t += int(fields[13]) + int(fields[14])
    return t


def cpu_ms(pid, children=False):
    return ticks(pid, children) * 1000.0 / HZ


def soap_browse(control, object_id, start=0, count=0, source=None, timeout=600):
    body = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
        "<Filter>*</Filter><StartingIndex>%d</StartingIndex><RequestedCount>%d</RequestedCount>"
        "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>"
    ) % (CDS, object_id.replace("&", "&amp;").replace("<", "&lt;"), start, count)
    url = urllib.parse.urlsplit(control)
    import http.client

    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=timeout,
                                      source_address=(source, 0) if source else None)
    conn.request("POST", url.path + ("?" + url.query if url.query else ""), body=body.encode(),
                 headers={"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % CDS})
    raw = conn.getresponse().read()
    conn.close()
    env = ET.fromstring(raw)
    out = {}
    for name in ("Result", "NumberReturned", "TotalMatches"):
        e = env.find(".//" + name)
        out[name] = e.text if e is not None and e.text else ""
    return out


def children(control, object_id):
    answer = soap_browse(control, object_id, 0, 0)
    didl = ET.fromstring(answer["Result"])
    return [(e.get("id"), e.findtext(DC + "title", "")) for e in didl]


def control_url(description):
    with urllib.request.urlopen(description, timeout=30) as r:
        doc = ET.fromstring(r.read())
    ns = {"d": "urn:schemas-upnp-org:device-1-0"}
    base = doc.findtext("d:URLBase", "", ns) or description
    for service in doc.iter("{%s}service" % ns["d"]):
        if service.findtext("d:serviceType", "", ns) == CDS:
            return urllib.parse.urljoin(base, service.findtext("d:controlURL", "", ns))
    raise SystemExit("no ContentDirectory in " + description)


def in_server_netns(argv):
    return ["nsenter", "-t", NETNS, "-n"] + argv if NETNS else argv


def wait_for(predicate, limit, what):
    deadline = time.time() + limit
    while not predicate():
        if time.time() > deadline:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.05)


def write_playlist(path, tracks, entries, seed, gone_every):
    order = list(tracks)
    random.Random(seed).shuffle(order)
    with open(path, "w", newline="") as f:
        f.write("#EXTM3U\r\n\r\n")
        for i in range(entries):
            t = order[i % len(order)]
            f.write("#EXTINF:215,A-T\r\n%s\r\n\r\n" % (t + ".gone" if gone_every and i % gone_every == 7 else t))


class server:
    """What both kinds of server answer alike: self.control (the
    ContentDirectory's control URL), self.ids (playlist name -> id),
    self.lists (the folder of the playlist files) and self.proc."""

    def page(self, name, start=0, count=10, source=None):
        return soap_browse(self.control, self.ids[name], start, count, source)

    def touch(self, name):
        with open(os.path.join(self.lists, name + ".m3u"), "a", newline="") as f:
            f.write("\r\n")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class ours(server):
    def __init__(self, name, bin_dir, work, library, playlists):
        self.name = name
        self.home = os.path.join(work, name, "home")
        self.data = os.path.join(work, name, "appdata")
        os.makedirs(os.path.join(self.home, ".config"))
        os.makedirs(os.path.join(self.data, "korvelandine", "playlists"))
        os.makedirs(os.path.join(work, name, "lock"))
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_MUSIC_DIR="%s/music"\nXDG_PICTURES_DIR="%s/photos"\nXDG_VIDEOS_DIR="%s/videos"\n'
                    % (library, library, library))
        self.lists = os.path.join(self.data, "korvelandine", "playlists")
        for p in playlists:
            shutil.copy(p, self.lists)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   KORVELANDINE_APPDATA=self.data, KORVELANDINE_LOCK_DIR=os.path.join(work, name, "lock"))
        self.out = open(os.path.join(work, name, "stdout.txt"), "w")
        self.proc = subprocess.Popen(in_server_netns([os.path.join(bin_dir, "korvelandine"), "--program"]),
                                     env=env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)
        self.log = os.path.join(self.data, "korvelandine", "korvelandine.log")

    def pid(self):
        # The program itself (nsenter runs it in place).
        return self.proc.pid

    def ready(self):
        wait_for(lambda: os.path.exists(self.log) and "Crawling completed (" in open(self.log, errors="replace").read(),
                 900, self.name + "'s crawl")
        text = open(self.log, errors="replace").read()
        ports = []
        for m in re.finditer(r"(?:[0-9.]+:|port )([0-9]+)", text):
            if m.group(1) not in ports:
                ports.append(m.group(1))
        for port in ports + [str(p) for p in range(5000, 6000)]:
            try:
                self.control = control_url("http://%s:%s/description.xml" % (SERVER, port))
                break
            except Exception:
                continue
        else:
            raise SystemExit("no description of " + self.name)
        self.ids = {}
        for node_id, title in children(self.control, "M2"):
            if "laylist" in title or title == "node_playlist":
                for pid_, t in children(self.control, node_id):
                    self.ids[t] = pid_
        if not self.ids:
            # The default tree's playlist node of music.
            for pid_, t in children(self.control, "M2$M2"):
                self.ids[t] = pid_


class minidlna(server):
    def __init__(self, work, library, playlists, name="minidlna"):
        self.name = name
        self.dir = os.path.join(work, name)
        self.lists = os.path.join(self.dir, "playlists")
        os.makedirs(os.path.join(self.dir, "db"))
        os.makedirs(os.path.join(self.dir, "log"))
        os.makedirs(self.lists)
        for p in playlists:
            shutil.copy(p, self.lists)
        with open(os.path.join(self.dir, "minidlna.conf"), "w") as f:
            f.write("port=8200\nnetwork_interface=srv0\nmedia_dir=A,%s/music\nmedia_dir=A,%s\n"
                    "db_dir=%s/db\nlog_dir=%s/log\nfriendly_name=MiniDLNA bench\ninotify=yes\n"
                    "enable_tivo=no\nnotify_interval=900\n"
                    "log_level=general,artwork,database,inotify,metadata,http,ssdp,tivo=warn,scanner=info\n"
                    % (library, self.lists, self.dir, self.dir))
        self.log = os.path.join(self.dir, "log", "minidlna.log")
        self.out = open(os.path.join(self.dir, "stdout.txt"), "w")
        self.proc = subprocess.Popen(
            in_server_netns(["minidlnad", "-f", os.path.join(self.dir, "minidlna.conf"), "-P",
                             os.path.join(self.dir, "minidlna.pid"), "-S"]),
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)

    def pid(self):
        return self.proc.pid

    def log_text(self):
        return open(self.log, errors="replace").read() if os.path.exists(self.log) else ""

    def scan(self):
        """Waits for the scanner; the CPU (ms) of its playlist work: from
        "Parsing playlists" to its end."""
        wait_for(lambda: self.scanner() is not None or "Finished parsing playlists" in self.log_text(), 120,
                 "minidlna's scanner")
        child = self.scanner()
        at_parsing = None
        while child is not None and os.path.exists("/proc/%d" % child):
            try:
                now = cpu_ms(child)
            except OSError:
                break
            if at_parsing is None and "Parsing playlists" in self.log_text():
                at_parsing = now
            time.sleep(0.02)
        wait_for(lambda: "Finished parsing playlists" in self.log_text(), 60, "minidlna's playlists")
        # The child's whole CPU, counted in the parent once it was reaped.
        wait_for(lambda: ticks(self.pid(), True) > ticks(self.pid()), 60, "the scanner's end")
        whole = cpu_ms(self.pid(), True) - cpu_ms(self.pid())
        return whole - (at_parsing if at_parsing is not None else whole), whole

    def scanner(self):
        try:
            out = subprocess.run(["pgrep", "-P", str(self.pid())], capture_output=True, text=True).stdout.split()
        except OSError:
            return None
        return int(out[0]) if out else None

    def ready(self):
        self.control = control_url("http://%s:8200/rootDesc.xml" % SERVER)
        self.ids = {}
        # The playlists: below Music, "Playlists" (MiniDLNA's "1$F").
        for node_id, title in children(self.control, "1"):
            if title == "Playlists":
                for pid_, t in children(self.control, node_id):
                    self.ids[t] = pid_



def measured(server, action):
    c0 = cpu_ms(server.pid(), True)
    w0 = time.time()
    result = action()
    return cpu_ms(server.pid(), True) - c0, time.time() - w0, result


def clients_at_once(server, name, clients=8):
    waits = [None] * clients
    totals = [None] * clients
    barrier = threading.Barrier(clients + 1)

    def client(i):
        barrier.wait()
        t0 = time.time()
        totals[i] = server.page(name, 0, 10, source="10.99.0.%d" % (2 + i))["TotalMatches"]
        waits[i] = time.time() - t0

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    c0 = cpu_ms(server.pid(), True)
    barrier.wait()
    for t in threads:
        t.join()
    return cpu_ms(server.pid(), True) - c0, waits, totals


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--library", required=True)
    ap.add_argument("--ours", action="append", default=[], help="NAME=BIN_DIR")
    ap.add_argument("--peer", action="store_true")
    ap.add_argument("--work", default="")
    ap.add_argument("--small", type=int, default=6000)
    ap.add_argument("--big", type=int, default=95808)
    ap.add_argument("--small-lists", type=int, default=5)
    ap.add_argument("--big-lists", type=int, default=3)
    ap.add_argument("--gone-every", type=int, default=20, help="one entry in N names a missing file (0: none)")
    ap.add_argument("--peer-repeats", type=int, default=1, help="Browses of each first page on MiniDLNA")
    ap.add_argument("--peer-small", type=int, default=5, help="small playlists given to MiniDLNA")
    ap.add_argument("--no-peer-change", action="store_true", help="skip MiniDLNA's change of a file")
    args = ap.parse_args()
    work = args.work or "/tmp/kr-playlist-side-by-side-%d" % os.getpid()
    os.makedirs(work, exist_ok=True)
    for i in range(8):
        subprocess.run(["ip", "addr", "add", "10.99.0.%d/24" % (3 + i), "dev", "lan0"], stderr=subprocess.DEVNULL)
    tracks = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(args.library, "music"))
                    for f in fs if f.endswith(".mp3"))
    staged = os.path.join(work, "playlists")
    os.makedirs(staged, exist_ok=True)
    small = ["s%d-%s" % (args.small, chr(ord("a") + n)) for n in range(args.small_lists)]
    big = ["b%d-%s" % (args.big, chr(ord("a") + n)) for n in range(args.big_lists)]
    for n, name in enumerate(small):
        write_playlist(os.path.join(staged, name + ".m3u"), tracks, args.small, 100 + n, args.gone_every)
    for n, name in enumerate(big):
        write_playlist(os.path.join(staged, name + ".m3u"), tracks, args.big, 200 + n, args.gone_every)
    all_lists = [os.path.join(staged, n + ".m3u") for n in small + big]
    log("library: %d MP3 files; playlists: %s" % (len(tracks), ", ".join(small + big)))

    servers = []
    for spec in args.ours:
        name, bin_dir = spec.split("=", 1)
        servers.append(ours(name, os.path.abspath(bin_dir), work, args.library, all_lists))
    try:
        for s in servers:
            s.ready()
        time.sleep(2)
        for s in servers:
            log("\n== %s (pid %d)" % (s.name, s.pid()))
            first = []
            for name in small:
                cpu, wall, out = measured(s, lambda: s.page(name))
                first.append(cpu)
                log("  first page of %s: %.0f ms CPU, %.3f s, TotalMatches %s" % (name, cpu, wall,
                                                                                   out["TotalMatches"]))
            nxt = []
            for p in range(1, 21):
                cpu, _, _ = measured(s, lambda: s.page(small[0], p * 10))
                nxt.append(cpu)
            changed = []
            for name in small[:3]:
                s.touch(name)
                time.sleep(1.2)  # settled
                cpu, wall, out = measured(s, lambda: s.page(name))
                changed.append(cpu)
            log("  %d entries: first page %s ms (median %.0f); after a change %s ms (median %.0f); "
                "next pages %.2f ms each" % (args.small, [round(c) for c in first], statistics.median(first),
                                             [round(c) for c in changed], statistics.median(changed),
                                             sum(nxt) / len(nxt)))
            bigs = []
            for name in big[:max(1, len(big) - 1)]:
                cpu, wall, out = measured(s, lambda: s.page(name))
                bigs.append(cpu)
                log("  first page of %s: %.0f ms CPU, %.3f s, TotalMatches %s" % (name, cpu, wall,
                                                                                   out["TotalMatches"]))
            s.touch(big[0])
            time.sleep(1.2)
            cpu_changed, _, _ = measured(s, lambda: s.page(big[0]))
            log("  %d entries: first page %s ms; after a change %.0f ms" % (args.big, [round(c) for c in bigs],
                                                                           cpu_changed))
            if len(big) < 2:
                continue
            cpu, waits, totals = clients_at_once(s, big[-1])
            log("  8 clients at once, %s nobody read: server CPU %.0f ms; first pages after %s s; TotalMatches %s"
                % (big[-1], cpu, " ".join("%.2f" % w for w in sorted(waits)), sorted(set(totals))))
    finally:
        for s in servers:
            s.stop()

    if not args.peer:
        return
    # MiniDLNA, with the small playlists and one big one: its scanner reads
    # and resolves them together; each playlist's share of that CPU is taken
    # by its number of entries.
    lists = small[:args.peer_small] + big[:1]
    entries = {n: (args.small if n in small else args.big) for n in lists}
    peer = minidlna(work, args.library, [os.path.join(staged, n + ".m3u") for n in lists])
    try:
        fill, scan = peer.scan()
        peer.ready()
        log("\n== MiniDLNA (playlists %s): the scanner's whole CPU %.0f ms, of it reading and resolving "
            "the playlists %.0f ms" % (", ".join(lists), scan, fill))
        share = {n: fill * entries[n] / sum(entries.values()) for n in lists}
        for name in lists:
            for _ in range(args.peer_repeats):
                cpu, wall, out = measured(peer, lambda: peer.page(name))
                log("  first Browse of %s: %.0f ms CPU, %.3f s, TotalMatches %s; with its share of the scan "
                    "%.0f ms" % (name, cpu, wall, out["TotalMatches"], cpu + share[name]))
        nxt = []
        for p in range(1, 21):
            cpu, _, _ = measured(peer, lambda: peer.page(lists[0], p * 10))
            nxt.append(cpu)
        log("  next pages %.2f ms each" % (sum(nxt) / len(nxt)))
        cpu, waits, totals = clients_at_once(peer, big[0])
        log("  8 clients at once on %s: server CPU %.0f ms; first pages after %s s; TotalMatches %s"
            % (big[0], cpu, " ".join("%.2f" % w for w in sorted(waits)), sorted(set(totals))))
        if args.no_peer_change:
            return
        # A change of a file: the watcher reads it at once and resolves the
        # playlists anew two minutes later (every playlist whose entries are
        # not all found, here all of them).
        for name in (small[0], big[0]):
            count = peer.log_text().count("Finished parsing playlists")
            time.sleep(15)  # the watcher watches the folders once the scan is over
            c0 = cpu_ms(peer.pid(), True)
            peer.touch(name)
            wait_for(lambda: peer.log_text().count("Finished parsing playlists") > count, 600,
                     "minidlna's playlists after a change")
            fill_changed = cpu_ms(peer.pid(), True) - c0
            peer.ready()  # the playlist may have a new id
            cpu, wall, out = measured(peer, lambda: peer.page(name))
            log("  after a change of %s: the watcher's reading and resolving %.0f ms, then the first "
                "Browse %.0f ms (TotalMatches %s)" % (name, fill_changed, cpu, out["TotalMatches"]))
    finally:
        peer.stop()

if __name__ == "__main__":
    sys.exit(main())
