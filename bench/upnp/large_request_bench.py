#!/usr/bin/python3
"""What large requests to the web control server cost the running server.

Starts the built program (korvelandine --program, the server of
abuse_bench.py) over a library of its own, then measures:

  playlist  PUT /playlist with N entries (form field "xml", the ids of the
            library's tracks over and over), then GET /playlist of it as
            JSON: the answers, seconds and the growth of the server's
            resident memory (peak during the pair, and after it), for a
            playlist of --entries entries and of --small entries;
  zip       two clients ask GET /zip of a folder of --zip-mb MB of
            incompressible files, never read a byte of the answer and go
            away after --leave s: the most the server's temporary folder
            held, what it held when they left and how long after that it
            still held anything ("zip gone"). Then two such clients stay
            while a third asks: the most the folder held, the third's
            answer and how long it took ("zip stay").

Run it inside a private network namespace:

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/large_request_bench.py build/bin/korvelandine

Options: --only playlist,zip; --entries 500000 --small 100000; --zip-mb 512
--leave 3.
"""
import argparse
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from abuse_bench import Server, read_until, report, require_netns, server_in_new_folder  # noqa: E402


class ControlServer:
    """The web control server of a running Server, and its process's memory."""

    def __init__(self, server):
        self.server = server
        status = Server.read(os.path.join(server.data, "status.xml"))
        self.port = int(re.search(r"<config_port>(\d+)</config_port>", status).group(1))

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, method, path, body=None, timeout=600):
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        req = urllib.request.Request(self.url(path), data=body, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def rss_kb(self):
        m = re.search(r"VmRSS:\s+(\d+)", Server.read("/proc/%d/status" % self.server.proc.pid))
        return int(m.group(1)) if m else 0


class Sampler(threading.Thread):
    """Calls `measure` every 50 ms and keeps the largest value."""

    def __init__(self, measure):
        super().__init__(daemon=True)
        self.measure = measure
        self.peak = measure()
        self.last = self.peak
        self.running = True

    def run(self):
        while self.running:
            self.last = self.measure()
            self.peak = max(self.peak, self.last)
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.join()
        return self.peak


def track_ids(server):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(server.data, "korvelandine.db"), uri=True)
    try:
        return [r[0] for r in db.execute("select ID from MEDIA where FILENAME like '%.mp3' order by ID")]
    finally:
        db.close()


def playlist_pair(control, ids, entries):
    title = "bench%d" % entries
    xml = "<list>" + "".join('<i id="%d"/>' % ids[i % len(ids)] for i in range(entries)) + "</list>"
    body = urllib.parse.urlencode({"xml": xml}).encode()
    base = control.rss_kb()
    sampler = Sampler(control.rss_kb)
    sampler.start()
    t0 = time.time()
    put_status, _ = control.request("PUT", "/playlist?title=" + title, body)
    t1 = time.time()
    get_status, answer = control.request("GET", "/playlist?title=" + title)
    t2 = time.time()
    peak = sampler.stop()
    after = control.rss_kb()
    control.request("DELETE", "/playlist?title=" + title)
    return {"entries": entries, "body MB": round(len(body) / 1e6, 1), "PUT": put_status,
            "PUT s": round(t1 - t0, 2), "GET": get_status, "GET s": round(t2 - t1, 2),
            "answer MB": round(len(answer) / 1e6, 1), "RSS peak growth MB": round((peak - base) / 1024),
            "RSS growth after MB": round((after - base) / 1024)}


def part_playlist(server, control, sizes):
    ids = track_ids(server)
    return [playlist_pair(control, ids, n) for n in sizes]


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_blocks * 512
            except OSError:
                pass
    return total


def zip_folder_id(control):
    """The id of the folder "big" as the web interface browses to it."""
    todo = ["0"]
    while todo:
        oid = todo.pop(0)
        status, body = control.request("GET", "/browse?id=" + urllib.parse.quote(oid))
        for child in json.loads(body) if status == 200 else []:
            if child.get("title") == "big":
                return child["id"]
            if child.get("type") not in ("audio", "image", "video") and oid.count("$") < 6:
                todo.append(child["id"])
    raise RuntimeError("the folder was not found")


def status_of(sock, timeout):
    sock.settimeout(timeout)
    try:
        data = read_until(sock, b"\r\n", 256)
    except OSError:
        data = b""
    m = re.match(rb"HTTP/1\.\d (\d+)", data)
    return int(m.group(1)) if m else "none"


def zip_clients(control, path, count):
    """Clients that ask for the archive and never read a byte of it."""
    clients = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", control.port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
        clients.append(s)
    return clients


def wait_empty(temp, since, limit=300):
    while folder_bytes(temp) > 0 and time.time() - since < limit:
        time.sleep(0.1)
    return time.time() - since


def part_zip(server, control, temp, leave):
    path = "/zip?id=" + urllib.parse.quote(zip_folder_id(control))
    folder = os.path.join(server.home, "Music", "big")
    size = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))

    # Two clients that go away after a while.
    sampler = Sampler(lambda: folder_bytes(temp))
    sampler.start()
    clients = zip_clients(control, path, 2)
    time.sleep(leave)
    held_at_leave = sampler.last
    for s in clients:
        s.close()
    left = time.time()
    released = wait_empty(temp, left)
    gone = {"folder MB": round(size / 1e6), "temp peak MB": round(sampler.stop() / 1e6),
            "temp held when they left MB": round(held_at_leave / 1e6),
            "temp released s after they left": round(released, 1)}

    # Two clients that stay without reading, and a third that asks meanwhile.
    sampler = Sampler(lambda: folder_bytes(temp))
    sampler.start()
    clients = zip_clients(control, path, 2)
    time.sleep(0.5)
    t0 = time.time()
    third = socket.create_connection(("127.0.0.1", control.port))
    third.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
    third_status = status_of(third, 120)
    third_s = time.time() - t0
    third.close()
    for s in clients:
        s.close()
    wait_empty(temp, time.time())
    stay = {"temp peak MB": round(sampler.stop() / 1e6), "third request": third_status,
            "third answered after s": round(third_s, 1)}
    return gone, stay


def make_zip_folder(server, megabytes, files=16):
    """Tracks that the library takes (a real MP3 start) padded with random
    bytes, which no compressor makes smaller."""
    folder = os.path.join(server.home, "Music", "big")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(server.home, "Music", "tracks", "t000.mp3"), "rb") as f:
        start = f.read()
    each = megabytes * 1000 * 1000 // files
    for i in range(files):
        with open(os.path.join(folder, "part%02d.mp3" % i), "wb") as f:
            f.write(start)
            left = each - len(start)
            while left > 0:
                n = min(left, 4 << 20)
                f.write(os.urandom(n))
                left -= n


def make_tracks(server, count=40):
    music = os.path.join(server.home, "Music", "tracks")
    os.makedirs(music, exist_ok=True)
    first = os.path.join(music, "t000.mp3")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-c:a", "libmp3lame", "-metadata", "title=Tone", "-metadata", "artist=Band", first], check=True)
    for i in range(1, count):
        shutil.copy(first, os.path.join(music, "t%03d.mp3" % i))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--only", default="playlist,zip")
    ap.add_argument("--entries", type=int, default=500000)
    ap.add_argument("--small", type=int, default=100000)
    ap.add_argument("--zip-mb", type=int, default=512)
    ap.add_argument("--leave", type=float, default=3.0)
    args = ap.parse_args()
    require_netns(sys.argv[0])
    parts = args.only.split(",")
    with server_in_new_folder(args.program, "large_request_bench_") as server:
        temp = os.path.join(server.folder, "tmp")
        os.makedirs(temp)
        os.environ["TMPDIR"] = temp
        make_tracks(server)
        if "zip" in parts:
            make_zip_folder(server, args.zip_mb)
        server.start()
        control = ControlServer(server)
        if "playlist" in parts:
            for values in part_playlist(server, control, [args.small, args.entries]):
                report("playlist", values)
        if "zip" in parts:
            gone, stay = part_zip(server, control, temp, args.leave)
            report("zip gone", gone)
            report("zip stay", stay)

if __name__ == "__main__":
    main()
