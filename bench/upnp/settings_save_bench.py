#!/usr/bin/python3
"""How long a settings save takes while the server is busy.

Starts the built program (korvelandine --program, the server of
abuse_bench.py) over a library generated at run time: --folders album
folders (two tracks each) below twenty artist folders of the music share,
and four folders of ten photos in the pictures share. Then:

  soak     the server on --soak-cores cores, the clients on the others:
           --clients processes keep up a mix of the requests of a home
           network, back to back, each on a new connection from
           127.0.0.1: SOAP Browse of the library's containers, SOAP
           Search, byte ranges of the tracks, the web pages (/ and
           /browse) and photo thumbnails; 4 more keep a long-poll
           subscription of the web player open (GET /player/subscribe,
           asked again every 2 s); a track is added to or removed from a
           folder every 10 s. Meanwhile the administrator saves the
           settings every 2 s for --seconds: PATCH /control/config of a
           new friendly name ("name"), then as long again a change of
           general/ignored_files, which the crawler reads ("crawler").
           Reported: the saves' latency (p50, p99, max, how many over 500
           ms), that of every other kind of request of the mix, the
           server's CPU and how often the crawler was started.
  onecore  the server restarted on one core (--core; the clients run on
           the others), 24 clients browsing (SOAP Browse and the web
           folder pages); after 5 s, 8 saves of a new friendly name 2 s
           apart, then 8 saves that change general/ignored_files: each
           save's seconds, and the Browse latency meanwhile.

Run it inside a private network namespace, once for each build to compare:

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/settings_save_bench.py build/bin/korvelandine

Options: --only soak,onecore; --seconds 60; --clients 24 (with the 4 long-poll
clients below the 32 connections one host may hold); --folders 400;
--soak-cores 2 (the server on the cores 0 to N-1 in soak, so that the mix
keeps it busy); --core 0 (the server's core in onecore).
"""
import argparse
import http.client
import multiprocessing
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from abuse_bench import CDS, report, require_netns, server_in_new_folder  # noqa: E402
from flood_bench import browse_body, cpu_seconds  # noqa: E402
from large_request_bench import ControlServer  # noqa: E402

DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


# ---------------------------------------------------------------------------
# The library


def make_library(server, folders):
    """Twenty artist folders holding `folders` album folders of two tracks,
    and four folders of ten photos."""
    music = os.path.join(server.home, "Music")
    os.makedirs(music, exist_ok=True)
    tones = []
    for a in range(20):
        tone = os.path.join(server.folder, "tone%02d.mp3" % a)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=%d:duration=20" % (220 + 20 * a), "-c:a", "libmp3lame", "-b:a", "64k",
                        "-metadata", "title=Tone %d" % a, "-metadata", "artist=Artist %02d" % a,
                        "-metadata", "album=Album %02d" % a, tone], check=True)
        tones.append(tone)
    for i in range(folders):
        a = i % 20
        album = os.path.join(music, "Artist %02d" % a, "Album %03d" % i)
        os.makedirs(album, exist_ok=True)
        for t in range(2):
            shutil.copy(tones[a], os.path.join(album, "%02d track.mp3" % (t + 1)))
    pictures = os.path.join(server.home, "Pictures")
    for f in range(4):
        folder = os.path.join(pictures, "Trip %d" % f)
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=1600x1200:rate=1:duration=10", "-q:v", "4",
                        os.path.join(folder, "photo%02d.jpg")], check=True)
    return os.path.join(music, "Artist 00", "Album 000")


def soap(port, control_url, action, body, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", control_url, body=body.encode(),
                     headers={"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (CDS, action)})
        r = conn.getresponse()
        return r.status, r.read().decode(errors="replace")
    finally:
        conn.close()


def search_body(container, criteria):
    """A Search in the container (named as ContainerID and, as some
    renderers send it, ObjectID)."""
    args = ("<ContainerID>%s</ContainerID><ObjectID>%s</ObjectID><SearchCriteria>%s</SearchCriteria>"
            "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>50</RequestedCount>"
            "<SortCriteria></SortCriteria>"
            % (container, container, criteria.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")))
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Search xmlns:u="%s">%s'
            '</u:Search></s:Body></s:Envelope>') % (CDS, args)


def walk_library(server):
    """The ContentDirectory's control URL, its containers, the resource
    URLs of tracks and the thumbnail URLs of photos (Browse from the root,
    breadth first)."""
    with urllib.request.urlopen(server.url("/description.xml"), timeout=10) as r:
        desc = r.read().decode()
    control_url = re.search(r"<controlURL>(/ContentDirectory/[^<]*)</controlURL>", desc).group(1).replace("&amp;", "&")
    containers, tracks, thumbs = [], [], []
    todo = ["0"]
    while todo and len(containers) < 2000:
        oid = todo.pop(0)
        containers.append(oid)
        status, answer = soap(server.port, control_url, "Browse", browse_body(oid))
        if status != 200:
            continue
        result = ET.fromstring(answer).find(".//Result")
        didl = ET.fromstring(result.text or "<x/>")
        for c in didl.findall(DIDL + "container"):
            todo.append(c.get("id"))
        for item in didl.findall(DIDL + "item"):
            kind = item.findtext(UPNP + "class", "")
            for res in item.findall(DIDL + "res"):
                if not res.text:
                    continue
                if "JPEG_TN" in res.get("protocolInfo", ""):
                    if len(thumbs) < 400:
                        thumbs.append(res.text)
                elif "audioItem" in kind and len(tracks) < 400:
                    tracks.append(res.text)
    return control_url, containers, tracks, thumbs


# ---------------------------------------------------------------------------
# Clients


def timed(fn):
    t = time.time()
    try:
        ok = fn()
    except (OSError, http.client.HTTPException):
        ok = False
    return time.time() - t, ok


def get(url, headers=None, timeout=30, limit=None):
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=timeout)
    try:
        conn.request("GET", u.path + ("?" + u.query if u.query else ""), headers=headers or {})
        r = conn.getresponse()
        r.read(limit) if limit else r.read()
        return r.status in (200, 206)
    finally:
        conn.close()


def byte_range(url, start):
    return get(url, {"Range": "bytes=%d-%d" % (start, start + 65535)})


def long_poll(url):
    """A subscription given up after 2 s: true when it was answered or
    still held (a long poll is held until there is news)."""
    try:
        return get(url, timeout=2)
    except OSError as e:
        return "timed out" in str(e)


def mix_client(seed, kinds, setup, until, out):
    """Requests of the kinds in turn until the time `until`; puts {kind:
    [(seconds, ok)]} into `out`."""
    rnd = random.Random(seed)
    upnp_port, control_port, control_url, containers, tracks, thumbs = setup
    web = "http://127.0.0.1:%d" % control_port
    actions = {
        "browse": lambda: soap(upnp_port, control_url, "Browse", browse_body(rnd.choice(containers)))[0] == 200,
        "search": lambda: soap(upnp_port, control_url, "Search",
                               search_body(rnd.choice(containers),
                                           'dc:title contains "Tone %d"' % rnd.randrange(20)))[0] == 200,
        "range": lambda: byte_range(rnd.choice(tracks), rnd.randrange(0, 100000)),
        "page": lambda: get(web + rnd.choice(["/", "/browse?id=" + urllib.parse.quote(rnd.choice(containers))])),
        "thumbnail": lambda: get(rnd.choice(thumbs)),
        "longpoll": lambda: long_poll(web + "/player/subscribe"),
    }
    samples = {k: [] for k in kinds}
    i = rnd.randrange(len(kinds))
    while time.time() < until:
        kind = kinds[i % len(kinds)]
        i += 1
        if kind in ("range", "thumbnail") and not (tracks if kind == "range" else thumbs):
            continue
        samples[kind].append(timed(actions[kind]))
    out.put(samples)


def run_clients(count, kinds, setup, seconds):
    """`count` processes of mix_client for `seconds`; returns them and the
    queue their samples come back on."""
    out = multiprocessing.Queue()
    until = time.time() + seconds
    procs = [multiprocessing.Process(target=mix_client, args=(i, kinds, setup, until, out), daemon=True)
             for i in range(count)]
    for p in procs:
        p.start()
    return procs, out


def collect(procs, out):
    merged = {}
    for _ in procs:
        for kind, samples in out.get(timeout=600).items():
            merged.setdefault(kind, []).extend(samples)
    for p in procs:
        p.join()
    return merged


def summary(samples):
    ok = sorted(t for t, good in samples if good)
    failed = len(samples) - len(ok)
    if not ok:
        return "none of %d" % len(samples)
    pick = lambda q: ok[min(len(ok) - 1, int(q * len(ok)))]  # noqa: E731
    return ("p50 %.0f ms, p99 %.0f ms, max %.0f ms, >500 ms %d, of %d%s"
            % (pick(0.5) * 1000, pick(0.99) * 1000, ok[-1] * 1000, sum(1 for t in ok if t > 0.5), len(samples),
               ", %d failed" % failed if failed else ""))


def patch_config(control, xml, timeout=120):
    body = urllib.parse.urlencode({"xml": xml}).encode()
    conn = http.client.HTTPConnection("127.0.0.1", control.port, timeout=timeout)
    try:
        conn.request("PATCH", "/control/config", body=body, headers=FORM)
        r = conn.getresponse()
        r.read()
        return r.status == 200
    finally:
        conn.close()


def name_save(i):
    return "<configuration><general><friendly_name>Bench %d</friendly_name></general></configuration>" % i


def crawler_save(i):
    files = "._*" if i % 2 == 0 else "._*;*.part"
    return "<configuration><general><ignored_files>%s</ignored_files></general></configuration>" % files


def saves(control, make, count, every):
    """`count` saves made by make(i), `every` seconds apart; their (seconds, ok)."""
    out = []
    for i in range(count):
        t = time.time()
        out.append(timed(lambda: patch_config(control, make(i))))
        time.sleep(max(0.0, every - (time.time() - t)))
    return out


class Churn:
    """A track added to or removed from a folder every 10 s (from a thread
    of its own, so that the saves keep their pace)."""

    def __init__(self, folder):
        self.folder = folder
        self.source = os.path.join(folder, "01 track.mp3")
        self.added = os.path.join(folder, "99 added.mp3")
        self.running = False

    def __enter__(self):
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        if os.path.exists(self.added):
            os.remove(self.added)

    def run(self):
        while self.running:
            if os.path.exists(self.added):
                os.remove(self.added)
            else:
                shutil.copy(self.source, self.added)
            for _ in range(100):
                if not self.running:
                    return
                time.sleep(0.1)


# ---------------------------------------------------------------------------
# Parts


def setup_of(server, control):
    control_url, containers, tracks, thumbs = walk_library(server)
    return (server.port, control.port, control_url, containers, tracks, thumbs)


def part_soak(server, control, setup, seconds, clients, churn_folder):
    kinds = ["browse", "search", "range", "page", "thumbnail"]
    rows = [{"server cores": len(os.sched_getaffinity(server.proc.pid)), "containers": len(setup[3]),
             "tracks": len(setup[4]), "thumbnails": len(setup[5]), "clients": clients, "long-poll clients": 4}]
    with Churn(churn_folder):
        procs, out = run_clients(clients, kinds, setup, 2 * seconds + 10)
        polls, poll_out = run_clients(4, ["longpoll"], setup, 2 * seconds + 10)
        time.sleep(5)
        cpu0, t0 = cpu_seconds(server), time.time()
        count = max(1, seconds // 2)
        name = saves(control, name_save, count, 2.0)
        crawler = saves(control, crawler_save, count, 2.0)
        cpu = (cpu_seconds(server) - cpu0) / (time.time() - t0)
        mix = collect(procs, out)
        mix.update(collect(polls, poll_out))
    kinds.append("longpoll")
    rows.append({"saves": "name", "PATCH /control/config": summary(name)})
    rows.append({"saves": "crawler", "PATCH /control/config": summary(crawler)})
    for kind in kinds:
        if kind == "longpoll":
            polls = mix.get(kind, [])
            rows.append({"mix": kind, "held or answered": "%d of %d" % (sum(1 for _, ok in polls if ok), len(polls))})
        else:
            rows.append({"mix": kind, "latency": summary(mix.get(kind, []))})
    rows.append({"server CPU % during the saves": round(100 * cpu),
                 "crawler starts (\"Creating background watchers\")": server.log().count("Creating background watchers")})
    return rows


def part_onecore(server, control, setup, clients=24):
    rows = []
    for label, make in (("name", name_save), ("crawler", crawler_save)):
        procs, out = run_clients(clients, ["browse", "page"], setup, 5 + 8 * 2 + 5)
        time.sleep(5)
        each = saves(control, make, 8, 2.0)
        mix = collect(procs, out)
        rows.append({"saves": label, "seconds each": " ".join("%.2f" % t for t, _ in each),
                     "failed": sum(1 for _, ok in each if not ok), "PATCH": summary(each),
                     "Browse meanwhile": summary(mix.get("browse", []))})
    return rows


def start_pinned(server, cores):
    """Starts the server on the cores; this process (and the clients it
    starts later) on the others."""
    everything = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cores)
    try:
        server.start()
    finally:
        os.sched_setaffinity(0, (everything - cores) or everything)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--only", default="soak,onecore")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--clients", type=int, default=24)
    ap.add_argument("--folders", type=int, default=400)
    ap.add_argument("--core", type=int, default=0)
    ap.add_argument("--soak-cores", type=int, default=2)
    args = ap.parse_args()
    require_netns(sys.argv[0])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(16384, hard), hard))
    parts = args.only.split(",")
    with server_in_new_folder(args.program, "settings_save_bench_") as server:
        churn_folder = make_library(server, args.folders)
        if "soak" in parts:
            start_pinned(server, set(range(args.soak_cores)))
            control = ControlServer(server)
            setup = setup_of(server, control)
            for row in part_soak(server, control, setup, args.seconds, args.clients, churn_folder):
                report("soak", row)
            server.stop()
        if "onecore" in parts:
            start_pinned(server, {args.core})
            control = ControlServer(server)
            setup = setup_of(server, control)
            report("onecore", {"server core": args.core, "clients": 24})
            for row in part_onecore(server, control, setup):
                report("onecore", row)


if __name__ == "__main__":
    main()
