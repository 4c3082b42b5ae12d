#!/usr/bin/python3
"""The start and the stop of the server beside another program that holds
the media database.

Runs in a private network namespace (the server announces itself):

    scripts/in-netns.sh /usr/bin/python3 bench/library/lock_start_bench.py \
        build/bin/korvelandine --shape exclusive --hold 20

The built program (korvelandine --program) runs over a home of its own with
a Music folder, with its default settings. Unless --fresh, a first run makes
the library (schema, default shares, a crawl) and stops. Then another
program (this script, through Python's sqlite3) takes the database in one of
these shapes (--shape):

  exclusive  "pragma locking_mode=EXCLUSIVE" and a write: every other
             connection is refused, reads too;
  write      "begin immediate" and an insert, left open: readers go on
             (WAL), writers wait;
  read       "begin" and a select, left open: hinders nobody;
  none       nothing (the start as usual).

With --fresh the data folder is new: the other program makes the database
file itself (empty) and holds it, so the server finds no schema and no
shares.

The server is started while the lock is held and the script reports, in
seconds from the start: when the UPnP port (5000) answers GET
/description.xml and the web port (80) answers GET /control/status; when
the lock goes (--hold); when a song added to the Music folder while the
lock was held, and one added right after it went, are listed by GET
/browse/search; when the default shares were made (--fresh). Then it stops
the server (SIGTERM) and reports how long the stop took. With --stop-at S
the stop is asked S seconds after the start, while the lock is still held
(the stop's bound beside the lock).
"""

import argparse
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

UPNP_PORT = 5000
WEB_PORTS = (80, 8000)


def http_status(port, path, timeout=2.0):
    """The status code of GET path on 127.0.0.1:port; None when nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path, port)).encode())
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            parts = data.split(b" ", 2)
            return int(parts[1]) if len(parts) > 1 else None
    except (OSError, ValueError):
        return None


def read_to_end(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


def http_body(port, path, timeout=5.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path, port)).encode())
            data = read_to_end(s)
            head, _, body = data.partition(b"\r\n\r\n")
            return int(head.split(b" ", 2)[1]), body
    except (OSError, ValueError, IndexError):
        return None, b""


def request(port, method, path, body=None, headers=None, timeout=90.0, host="127.0.0.1"):
    """(status, seconds, Retry-After, the body as text) of one request."""
    start = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            head = "%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n" % (method, path, host, port)
            for name, value in (headers or {}).items():
                head += "%s: %s\r\n" % (name, value)
            if body is not None:
                head += "Content-Length: %d\r\n" % len(body)
            s.sendall(head.encode() + b"\r\n" + (body or b""))
            data = read_to_end(s)
    except OSError as e:
        return None, round(time.monotonic() - start, 3), None, str(e)
    took = round(time.monotonic() - start, 3)
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    retry = None
    for line in lines[1:]:
        if line.lower().startswith("retry-after:"):
            retry = line.split(":", 1)[1].strip()
    try:
        code = int(lines[0].split(" ")[1])
    except (IndexError, ValueError):
        code = None
    return code, took, retry, rest.decode(errors="replace")


SOAP_BROWSE = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
               's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
               '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID>'
               '<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>'
               '<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>')


def survey(web_port):
    """Routes that read or write the library, asked while the lock is held."""
    rows = []
    for port, method, path in [(web_port, "GET", "/browse"), (web_port, "GET", "/browse/search?type=audio&find=First"),
                               (web_port, "GET", "/control/status"), (web_port, "GET", "/control/shares"),
                               (web_port, "GET", "/utils/latest"), (web_port, "GET", "/contents/item?id=0"),
                               (UPNP_PORT, "GET", "/description.xml")]:
        rows.append([method, port, path] + list(request(port, method, path)))
    code, desc, _, _ = (None, None, None, None)
    c, body = http_body(UPNP_PORT, "/description.xml")
    import re
    m = re.search(rb"<controlURL>(/ContentDirectory/[^<]*)</controlURL>", body or b"")
    if m:
        control = m.group(1).decode().replace("&amp;", "&")
        rows.append(["POST", UPNP_PORT, "Browse"] + list(request(
            UPNP_PORT, "POST", control, SOAP_BROWSE.encode(),
            {"Content-Type": 'text/xml; charset="utf-8"',
             "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})))
    return rows


def make_song(path, title):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                    "-c:a", "libmp3lame", "-metadata", "title=" + title, path], check=True)


class holder(threading.Thread):
    """Another program's connection holding the database in one shape until
    released (the shapes above, and "update": "begin immediate" and an
    update of the library's MEDIA rows, left open, on an existing library)."""

    def __init__(self, path, shape):
        super().__init__(daemon=True)
        self.path, self.shape = path, shape
        self.ready = threading.Event()
        self.release = threading.Event()
        self.released = threading.Event()

    def run(self):
        c = sqlite3.connect(self.path, isolation_level=None, timeout=60)
        if self.shape == "exclusive":
            c.execute("pragma locking_mode=EXCLUSIVE")
            c.execute("begin immediate")
            c.execute("create table if not exists HOLDER(X)")
            c.execute("insert into HOLDER values(1)")
            c.execute("commit")
        elif self.shape == "write":
            # A table of its own: a new file (--fresh) has none of the server's.
            c.execute("begin immediate")
            c.execute("create table if not exists HOLDER(X)")
            c.execute("insert into HOLDER values(1)")
        elif self.shape == "update":
            # A person's shell on an existing library: "BEGIN IMMEDIATE;
            # UPDATE ..." left open.
            c.execute("begin immediate")
            c.execute("update MEDIA set VERSION = VERSION")
        elif self.shape == "read":
            c.execute("begin")
            c.execute("select count(*) from sqlite_master").fetchall()
        self.ready.set()
        self.release.wait()
        if self.shape in ("write", "update"):
            c.execute("rollback")
        elif self.shape == "read":
            c.execute("commit")
        c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--shape", choices=["exclusive", "write", "read", "none"], default="exclusive")
    ap.add_argument("--hold", type=float, default=20.0)
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--stop-at", type=float, default=None)
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--survey", action="store_true",
                    help="time the library's routes while the lock is held (after 3 s)")
    a = ap.parse_args()
    if os.environ.get("KORVELANDINE_NETNS") != "1":
        sys.exit("run inside scripts/in-netns.sh")

    tmp = tempfile.mkdtemp(prefix="lock_start_")
    home = os.path.join(tmp, "home")
    music = os.path.join(home, "Music")
    os.makedirs(music)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), KORVELANDINE_APPDATA=tmp,
               KORVELANDINE_LOCK_DIR=os.path.join(tmp, "lock"),
               KORVELANDINE_SERVICE_TABLE=os.path.join(tmp, "services"),
               KORVELANDINE_REGISTRY=os.path.join(tmp, "registry.txt"))
    data = os.path.join(tmp, "korvelandine")
    db = os.path.join(data, "korvelandine.db")
    status = os.path.join(data, "status.xml")
    log = os.path.join(data, "korvelandine.log")
    make_song(os.path.join(music, "first.mp3"), "First")

    def start():
        return subprocess.Popen([a.program, "--program"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    if not a.fresh:
        p = start()
        while not os.path.exists(status):
            time.sleep(0.05)
        while "<crawling_completed>1<" not in open(status).read():
            time.sleep(0.05)
        p.send_signal(signal.SIGTERM)
        p.wait()
    else:
        os.makedirs(data, exist_ok=True)
    h = holder(db, a.shape)
    h.start()
    h.ready.wait()
    t0 = time.monotonic()
    wall0 = time.time()
    p = start()
    at = {}

    def now():
        return round(time.monotonic() - t0, 3)

    def release():
        # On a timer of its own: the lock goes at its time also while the
        # script waits for a stop.
        h.release.set()
        h.join()
        at["released"] = now()
        h.released.set()

    timer = threading.Timer(a.hold, release)
    timer.start()

    def listed(title):
        if "web_port" not in at:
            return False
        code, body = http_body(at["web_port"], "/browse/search?type=audio&find=" + title)
        if code != 200:
            return False
        try:
            return len(json.loads(body)) > 0
        except ValueError:
            return False

    def probe_upnp():
        while "upnp" not in at and time.monotonic() < t0 + 120:
            code = http_status(UPNP_PORT, "/description.xml", 30)
            if code is not None:
                at["upnp"], at["upnp_status"] = now(), code
            time.sleep(0.01)

    def probe_web():
        while "web" not in at and time.monotonic() < t0 + 120:
            for port in WEB_PORTS:
                code = http_status(port, "/control/status", 30)
                if code is not None:
                    at["web"], at["web_status"], at["web_port"] = now(), code, port
                    break
            time.sleep(0.01)

    for probe in (probe_upnp, probe_web):
        threading.Thread(target=probe, daemon=True).start()

    during = os.path.join(music, "during.mp3")
    after = os.path.join(music, "after.mp3")
    stop_t = None
    released = False
    deadline = t0 + max(a.hold, a.stop_at or 0) + 90
    while time.monotonic() < deadline:
        t = now()
        if a.survey and "survey" not in at and "web_port" in at and t >= 3.0:
            at["survey"] = survey(at["web_port"])
        if "during_made" not in at and t >= min(2.0, a.hold / 2):
            make_song(during, "During")
            at["during_made"] = now()
        if not released and h.released.is_set():
            released = True
            make_song(after, "After")
            at["after_made"] = now()
        if a.stop_at is not None and stop_t is None and t >= a.stop_at:
            stop_t = time.monotonic()
            at["stop_asked"] = now()
            p.send_signal(signal.SIGTERM)
            p.wait()
            at["stop_took"] = round(time.monotonic() - stop_t, 3)
            break
        # Each song is looked for from when it was made (the one made
        # during the hold may be listed before the lock goes).
        if "during_made" in at and "during_listed" not in at and listed("During"):
            at["during_listed"] = now()
        if "after_made" in at and "after_listed" not in at and listed("After"):
            at["after_listed"] = now()
        if "during_listed" in at and "after_listed" in at:
            break
        time.sleep(0.05)
    timer.cancel()
    if not h.released.is_set():
        h.release.set()
        h.join()
    if p.poll() is None:
        stop_t = time.monotonic()
        p.send_signal(signal.SIGTERM)
        p.wait()
        at["stop_took"] = round(time.monotonic() - stop_t, 3)
    # Each start keeps the log before it as ".bak": this log is this run's.
    with open(log, errors="replace") as f:
        text = f.read()
    lines = text.splitlines()

    def logged_at(needle):
        """Seconds from the start to the first log line that holds the needle."""
        for line in lines:
            if needle in line and line.startswith("["):
                stamp = time.mktime(time.strptime(line[1:20], "%Y-%m-%d %H:%M:%S")) + float(line[20:24])
                return round(stamp - wall0, 3)
        return None

    at["crawler_up"] = logged_at("Crawling started")
    at["shares_made"] = logged_at("Create music share")
    at["default_shares"] = sum("Create music share" in l for l in lines)
    for key, needle in [("locked_warnings", "is locked by another program:"), ("migrating_lines", "Migrating media"),
                        ("crawler_cannot_open", "cannot open the media database"), ("busy_errors", "SQLITE_BUSY")]:
        at[key] = sum(needle in l for l in lines)
    rows = at.pop("survey", [])
    print(json.dumps(dict(shape=a.shape, hold=a.hold, fresh=a.fresh, stop_at=a.stop_at, **at)))
    for row in rows:
        print("  %-4s %5s %-40s status %s in %ss, Retry-After %s: %r" % (tuple(row[:6]) + (row[6][:160],)))
    if a.keep:
        print("kept", tmp)
    else:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
