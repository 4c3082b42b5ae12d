#!/usr/bin/python3
"""Every route of both servers while another program holds the media
database, and after it lets go.

Runs on a home network of its own (tests/browser/lan.sh: the server's
namespace holds 10.99.0.1, this script asks from 10.99.0.2):

    tests/browser/lan.sh /usr/bin/python3 bench/library/locked_routes_bench.py \
        build/bin/korvelandine --shape exclusive

The built program (korvelandine --program) runs with its default settings
over a home of its own with a song and a picture. Unless --fresh, a first
run makes the library (schema, default shares, a crawl) and a playlist
"Mix" holding the song, and stops. Then this script (Python's sqlite3, as
another program) takes the database in one shape (--shape, as in
lock_start_bench.py: exclusive, write, read), starts the server and asks
every route once the ports answer: the UPnP description, an icon, the
ContentDirectory's actions (Browse, Search, GetSystemUpdateID ...), a
resource (GET, a byte range, HEAD) and a thumbnail; the web library (lists
in JSON, XML and M3U, a folder, an item, a search), its playlists (list,
open, create, save), its contents (a file, a thumbnail, the ZIP of a
folder) and /control/status. Then the lock goes (after --hold seconds from
the start) and, once the song is listed again, every route is asked again.

With --fresh the data folder is new: the other program makes the database
file itself (empty) and holds it, so the server finds no schema; the rows
that need ids of the library (known only after a first run) are left out.

Printed: one line per route, before (a first run), during and after the
hold: status, time, Retry-After, and the sentence of a refusal (the start
of its body), the UPnP error code of a SOAP fault, or the number of objects
a Browse or Search answered.

With --shape update the server runs on an existing library when another
program opens a write transaction on it ("BEGIN IMMEDIATE; UPDATE ...",
left open for --hold seconds; readers go on in WAL mode) and the requests
come while it is held, each at its moment from the start of the hold:

    --thumbnails N   N pictures' thumbnails (never asked before) at +2 s,
                     as a TV asks them, then the song's track link at +62,
                     +70, +80 and +90 s as players ask it, and ffprobe on
                     it at +75 s;
    --writes         at +2 s an item deleted (DELETE /item), a share added
                     (PUT /control/share) and a playlist saved (PUT
                     /playlist), and ffprobe (ffmpeg's HTTP client, as Kodi
                     and mpv use) on the track link at +5 s;
    --one-after-another  with --thumbnails N: the N thumbnails asked one
                     after another on one kept-alive connection from +2 s,
                     as a TV fills a grid, each once the one before is
                     answered (no track links, no ffprobe).

Printed: each request's status, start and seconds; with --writes, what is
on disk and in the library after the hold, and the shares after a restart;
with --one-after-another, the lines the log got meanwhile (errors, SQLite's
"database is locked", another program's lock said and its end).
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lock_start_bench import holder, request  # noqa: E402

SERVER = "10.99.0.1"
UPNP_PORT = 5000
CD = "urn:schemas-upnp-org:service:ContentDirectory:1"


def ask(port, method, path, body=None, headers=None, timeout=90.0):
    """(status, Retry-After, body) of one request from the LAN."""
    code, _, retry, text = request(port, method, path, body, headers, timeout, host=SERVER)
    return code, retry, text


def soap(control, action, args):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s</u:%s>'
            '</s:Body></s:Envelope>' % (action, CD, args, action))
    return ("POST", UPNP_PORT, control, body.encode(),
            {"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (CD, action)})


def browse_args(object_id, flag):
    return ("<ObjectID>%s</ObjectID><BrowseFlag>%s</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
            "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>" % (object_id, flag))


def what_it_said(code, body):
    """The sentence of a refusal, a SOAP error code, or the size of an answer."""
    m = re.search(r"<errorCode>(\d+)</errorCode>", body)
    if m:
        return "UPnP error " + m.group(1)
    if code is not None and code >= 400:
        return " ".join(re.sub(r"<[^>]+>", " ", body).split())[:110]
    m = re.search(r"<Result>(.*?)</Result>", body, re.S)
    if m:
        return "%d objects" % (m.group(1).count("&lt;item") + m.group(1).count("&lt;container"))
    return "served"


class Program:
    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.home = os.path.join(folder, "home")
        self.data = os.path.join(folder, "korvelandine")
        self.proc = None

    def env(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   KORVELANDINE_APPDATA=self.folder, KORVELANDINE_LOCK_DIR=os.path.join(self.folder, "lock"),
                   KORVELANDINE_SERVICE_TABLE=os.path.join(self.folder, "services"),
                   KORVELANDINE_REGISTRY=os.path.join(self.folder, "registry.txt"))
        for v in ("NOTIFY_SOCKET", "INVOCATION_ID", "STATE_DIRECTORY"):
            env.pop(v, None)
        return env

    def read(self, name):
        try:
            with open(os.path.join(self.data, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start(self):
        if os.path.exists(os.path.join(self.data, "status.xml")):
            os.remove(os.path.join(self.data, "status.xml"))
        self.proc = subprocess.Popen(["nsenter", "-t", os.environ["KR_SERVER_NETNS"], "-n", "--", self.program,
                                      "--program"], env=self.env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            m = re.search(r"<config_port>(\d+)</config_port>", self.read("status.xml"))
            if m and ask(int(m.group(1)), "GET", "/", timeout=5)[0] is not None \
                    and ask(UPNP_PORT, "GET", "/description.xml", timeout=5)[0] is not None:
                self.web = int(m.group(1))
                return
            time.sleep(0.05)
        raise RuntimeError("the server did not start:\n" + self.read("korvelandine.log")[-3000:])

    def crawled(self):
        return "<crawling_completed>1</crawling_completed>" in self.read("status.xml")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(120)


def found(program, title):
    code, _, body = ask(program.web, "GET", "/browse/search?type=audio&find=" + title, timeout=10)
    return code == 200 and ('"title":"%s"' % title) in body


def web_list(port, object_id):
    code, _, body = ask(port, "GET", "/browse?id=" + urllib.parse.quote(object_id, safe=""))
    try:
        return json.loads(body) if code == 200 else []
    except ValueError:
        return []


def folder_holding(port, title):
    """(folder id, the item as listed) of the item titled `title`, from the root."""
    queue = ["0"]
    for i in range(200):
        if i >= len(queue):
            break
        folder = queue[i]
        for entry in web_list(port, folder):
            if entry.get("container"):
                queue.append(entry["id"])
            elif entry.get("title") == title:
                return folder, entry
    return None, None


def control_url(description):
    """The ContentDirectory's control URL named by the description (None: none)."""
    m = re.search(r"<controlURL>(/ContentDirectory/[^<]*)</controlURL>", description)
    return m.group(1).replace("&amp;", "&") if m else None


def learn(program, uuid):
    """Ids and URLs of the library, from the server's own answers."""
    known = {"uuid": uuid}
    known["folder"], song = folder_holding(program.web, "First")
    known["song"] = song["id"]
    known["file"] = song["url"]
    known["resource"] = urllib.parse.urlsplit(song["upnp_url"]).path
    _, picture = folder_holding(program.web, "Pic")
    known["picture"] = picture["id"]
    body = ask(UPNP_PORT, "GET", "/description.xml")[2]
    known["control"] = control_url(body)
    icon = re.search(r"<url>(/download/icon/[^<]*)</url>", body)
    known["icon"] = icon.group(1) if icon else None
    return known


def playlist_form(song):
    """The body of a playlist save: the form field "xml" with the list."""
    return ("xml=" + urllib.parse.quote('<list><i id="%s"/></list>' % song, safe="")).encode()


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def routes(known, web):
    """(name, method, port, path, body, headers) of every route asked."""
    q = urllib.parse.quote
    rows = [("UPnP description", "GET", UPNP_PORT, "/description.xml", None, None)]
    if known.get("icon"):
        rows.append(("UPnP icon", "GET", UPNP_PORT, known["icon"], None, None))
    control = known.get("control")
    if control:
        for name, action, args in [
                ("UPnP Browse children of 0", "Browse", browse_args("0", "BrowseDirectChildren")),
                ("UPnP Browse metadata of 0", "Browse", browse_args("0", "BrowseMetadata")),
                ("UPnP Search", "Search", "<ObjectID>0</ObjectID><ContainerID>0</ContainerID>"
                 "<SearchCriteria>*</SearchCriteria>"
                 "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
                 "<SortCriteria></SortCriteria>"),
                ("UPnP GetSystemUpdateID", "GetSystemUpdateID", ""),
                ("UPnP GetSearchCapabilities", "GetSearchCapabilities", ""),
                ("UPnP GetSortCapabilities", "GetSortCapabilities", "")]:
            method, port, path, body, headers = soap(control, action, args)
            rows.append((name, method, port, path, body, headers))
    if "resource" in known:
        res = known["resource"]
        thumb = "/download/thumb/%s/default/%s" % (known["uuid"], q(known["picture"], safe=""))
        rows += [("UPnP resource GET", "GET", UPNP_PORT, res, None, None),
                 ("UPnP resource Range 0-99", "GET", UPNP_PORT, res, None, {"Range": "bytes=0-99"}),
                 ("UPnP resource HEAD", "HEAD", UPNP_PORT, res, None, None),
                 ("UPnP thumbnail GET", "GET", UPNP_PORT, thumb, None, None),
                 ("UPnP thumbnail HEAD", "HEAD", UPNP_PORT, thumb, None, None)]
    rows += [("web page /", "GET", web, "/", None, None),
             ("web /browse (JSON)", "GET", web, "/browse", None, None),
             ("web /browse XML", "GET", web, "/browse?format=xml", None, None)]
    if "folder" in known:
        f = q(known["folder"], safe="")
        rows += [("web folder (JSON)", "GET", web, "/browse?id=" + f, None, None),
                 ("web folder M3U", "GET", web, "/browse?id=%s&format=m3u" % f, None, None),
                 ("web item", "GET", web, "/item?id=" + q(known["song"], safe=""), None, None),
                 ("web file download", "GET", web, known["file"], None, None),
                 ("web file Range 0-99", "GET", web, known["file"], None, {"Range": "bytes=0-99"}),
                 ("web thumbnail", "GET", web, "/thumb?id=" + q(known["picture"], safe=""), None, None),
                 ("web ZIP of the folder", "GET", web, "/zip?id=" + f, None, None)]
    rows += [("web search", "GET", web, "/browse/search?type=audio&find=First", None, None),
             ("web album tracks", "GET", web, "/browse/search/tracks?artist=Band&album=First", None, None),
             ("web latest", "GET", web, "/utils/latest", None, None),
             ("web random picture", "GET", web, "/utils/randpic", None, None),
             ("web playlists", "GET", web, "/playlists", None, None),
             ("web playlist open", "GET", web, "/playlist?title=Mix", None, None)]
    if "song" in known:
        doc = playlist_form(known["song"])
        rows += [("web playlist create", "PUT", web, "/playlist?title=New%d" % len(known.get("round", "")), doc,
                  dict(FORM, **{"If-None-Match": "*"})),
                 ("web playlist save (add)", "PUT", web, "/playlist?title=Mix", doc, FORM)]
    rows += [("web /control/status", "GET", web, "/control/status", None, None),
             ("web /control/shares", "GET", web, "/control/shares", None, None)]
    return rows


def survey(known, web, title):
    print("%s:" % title)
    for name, method, port, path, body, headers in routes(known, web):
        t0 = time.monotonic()
        code, retry, answer = ask(port, method, path, body, headers)
        print("  %-28s %s in %5.2f s  Retry-After %-3s %s" % (
            name, code, time.monotonic() - t0, retry or "-", what_it_said(code, answer)))
    sys.stdout.flush()


def timed(plan, t0):
    """Runs every (at, name, method, port, path, body, headers) of the plan
    on its own thread at its moment from t0, or (at, name, argv) as a
    command; prints each one's answer in the order they were asked."""
    results = [None] * len(plan)

    def one(i, row):
        time.sleep(max(0.0, t0 + row[0] - time.monotonic()))
        start = time.monotonic() - t0
        if len(row) == 3:
            done = subprocess.run(row[2], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            said = "exit %d: %s" % (done.returncode, " ".join(done.stdout.decode(errors="replace").split())[:80])
            results[i] = (start, time.monotonic() - t0 - start, row[1], said)
            return
        _, name, method, port, path, body, headers = row
        code, retry, answer = ask(port, method, path, body, headers, timeout=240)
        results[i] = (start, time.monotonic() - t0 - start, name, "%s Retry-After %s %s" % (
            code, retry or "-", what_it_said(code, answer)))

    threads = [threading.Thread(target=one, args=(i, row)) for i, row in enumerate(plan)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for start, took, name, said in results:
        print("  +%5.1f s  %-26s %6.2f s  %s" % (start, name, took, said))
    sys.stdout.flush()


def read_answer(s, buffered):
    """(status, Retry-After, body bytes, bytes left over) of one answer read
    from a kept-alive connection (Content-Length or chunked)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        more = s.recv(65536)
        if not more:
            raise OSError("the connection closed")
        data += more
    head, _, data = data.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()

    def fill(n):
        nonlocal data
        while len(data) < n:
            more = s.recv(65536)
            if not more:
                raise OSError("the connection closed")
            data += more

    if fields.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            while b"\r\n" not in data:
                fill(len(data) + 1)
            size_line, _, data = data.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            fill(size + 2)
            body += data[:size]
            data = data[size + 2:]
            if size == 0:
                break
    else:
        length = int(fields.get("content-length", "0"))
        fill(length)
        body, data = data[:length], data[length:]
    closes = fields.get("connection", "").lower() == "close"
    return int(lines[0].split(" ")[1]), fields.get("retry-after"), body, data, closes


def one_after_another(paths, t0, at):
    """Asks each path, each once the one before is answered, from `at`
    seconds after t0, on one kept-alive connection (a new one when the
    server closes it, as a TV does); prints each one."""
    time.sleep(max(0.0, t0 + at - time.monotonic()))
    took_all = []
    connections = 0
    s = None
    left = b""
    try:
        for name, path in paths:
            start = time.monotonic()
            if s is None:
                s = socket.create_connection((SERVER, UPNP_PORT), timeout=240)
                connections += 1
                left = b""
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, SERVER, UPNP_PORT)).encode())
            code, retry, body, left, closes = read_answer(s, left)
            if closes:
                s.close()
                s = None
            took = time.monotonic() - start
            took_all.append(took)
            print("  +%5.1f s  %-26s %6.2f s  %s Retry-After %s %d bytes" % (
                start - t0, name, took, code, retry or "-", len(body)))
    finally:
        if s is not None:
            s.close()
    print("  %d asked one after another on %d connection(s): %.2f s in all, first %.2f s, the others %.2f s at "
          "most" % (len(took_all), connections, sum(took_all), took_all[0], max(took_all[1:] or [0.0])))
    sys.stdout.flush()


def beside_running(program, a, known, pictures, db):
    """The requests of --thumbnails or --writes while another program keeps
    a write transaction open on the running server's library."""
    q = urllib.parse.quote
    res = known["resource"]
    plan = []
    ffprobe = ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
               "http://%s:%d%s" % (SERVER, UPNP_PORT, res)]
    if a.writes:
        extra = os.path.join(program.home, "Extra")
        os.makedirs(extra, exist_ok=True)
        share = ('xml=' + q('<share path="%s"><music folder="">1</music></share>' % extra, safe="")).encode()
        plan += [(2, "DELETE /item (Second)", "DELETE", program.web, "/item?id=" + q(known["second"], safe=""),
                  None, None),
                 (2, "PUT /control/share", "PUT", program.web, "/control/share", share, FORM),
                 (2, "PUT /playlist Held", "PUT", program.web, "/playlist?title=Held", playlist_form(known["song"]),
                  FORM),
                 (5, "ffprobe track link", ffprobe)]
    elif a.one_after_another:
        sequence = [("UPnP thumbnail " + picture,
                     "/download/thumb/%s/default/%s" % (known["uuid"], q(known[picture], safe="")))
                    for picture in pictures[:a.thumbnails]]
    else:
        for picture in pictures[:a.thumbnails]:
            plan.append((2, "UPnP thumbnail " + picture, "GET", UPNP_PORT,
                         "/download/thumb/%s/default/%s" % (known["uuid"], q(known[picture], safe="")), None, None))
        for at in (62, 70, 80, 90):
            plan.append((at, "UPnP track link", "GET", UPNP_PORT, res, None, None))
        plan.append((75, "ffprobe track link", ffprobe))
    h = holder(db, "update")
    h.start()
    h.ready.wait()
    t0 = time.monotonic()
    threading.Timer(a.hold, h.release.set).start()
    print("another program holds BEGIN IMMEDIATE; UPDATE ... for %.0f s from +0:" % a.hold)
    log_before = len(program.read("korvelandine.log"))
    if a.one_after_another:
        one_after_another(sequence, t0, 2)
    else:
        timed(plan, t0)
    h.join()
    print("the hold ended at +%.1f s" % (time.monotonic() - t0))
    if a.one_after_another:
        time.sleep(5)
        log = program.read("korvelandine.log")[log_before:]
        print("log meanwhile: %d [ERR] lines (%d 'SQLite error 5'), %d 'is locked by another program', "
              "%d 'no longer locked'" % (log.count("[ERR]"), log.count("SQLite error 5"),
                                         log.count("is locked by another program"), log.count("no longer locked")))
        for line in log.splitlines():
            if "[ERR]" in line or "[WRN]" in line or "locked by another program" in line \
                    or "no longer locked" in line:
                print("    " + line[:200])
        return
    if not a.writes:
        return
    second = os.path.join(program.home, "Music", "second.mp3")
    time.sleep(3)
    code, _, body = ask(program.web, "GET", "/playlist?title=Held")
    print("afterwards: the file of Second %s; Second %s in the library; the share %s; playlist Held: %s %s" % (
        "is on disk" if os.path.exists(second) else "is gone",
        "is" if found(program, "Second") else "is not",
        "is listed" if "Extra" in ask(program.web, "GET", "/control/shares")[2] else "is not listed",
        code, "(%d entries)" % body.count('"id"') if code == 200 else ""))
    program.stop()
    program.start()
    print("after a restart: the share %s" % (
        "is listed" if "Extra" in ask(program.web, "GET", "/control/shares")[2] else "is not listed"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--shape", choices=["exclusive", "write", "read", "update"], default="exclusive")
    ap.add_argument("--thumbnails", type=int, default=1, help="with --shape update: pictures asked at +2 s")
    ap.add_argument("--writes", action="store_true", help="with --shape update: the changes and ffprobe instead")
    ap.add_argument("--one-after-another", action="store_true",
                    help="with --thumbnails N: asked one after another on one connection")
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--hold", type=float, default=15.0)
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    a = ap.parse_args()
    if "KR_SERVER_NETNS" not in os.environ:
        sys.exit("run inside tests/browser/lan.sh")

    folder = tempfile.mkdtemp(prefix="locked_routes_")
    program = Program(os.path.abspath(a.program), folder)
    music = os.path.join(program.home, "Music")
    pictures = os.path.join(program.home, "Pictures")
    os.makedirs(music)
    os.makedirs(pictures)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-metadata", "title=First",
                    "-metadata", "artist=Band", "-metadata", "album=First", os.path.join(music, "first.mp3")],
                   check=True)
    beside = a.shape == "update"
    pictures_made = ["Pic"] + (["Pic%d" % i for i in range(2, max(5, a.thumbnails + 1))] if beside else [])
    for title in pictures_made:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1920x1080",
                        "-frames:v", "1", "-metadata", "title=" + title, os.path.join(pictures, title + ".jpg")],
                       check=True)
    if beside:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=660:duration=2", "-c:a", "libmp3lame", "-metadata", "title=Second",
                        "-metadata", "artist=Band", "-metadata", "album=Second", os.path.join(music, "second.mp3")],
                       check=True)
    db = os.path.join(program.data, "korvelandine.db")
    known = {}
    try:
        if not a.fresh:
            program.start()
            while not program.crawled() or not found(program, "First"):
                time.sleep(0.1)
            uuid = re.search(r"<uuid>([^<]+)</uuid>", program.read("korvelandine.xml")).group(1)
            known = learn(program, uuid)
            code, _, _ = ask(program.web, "PUT", "/playlist?title=Mix", playlist_form(known["song"]), FORM)
            assert code == 200, code
            if beside:
                for title in pictures_made:
                    known[title] = folder_holding(program.web, title)[1]["id"]
                while not found(program, "Second"):
                    time.sleep(0.1)
                known["second"] = folder_holding(program.web, "Second")[1]["id"]
                beside_running(program, a, known, pictures_made, db)
                return
            survey(known, program.web, "before the hold (a first run)")
            program.stop()
        else:
            os.makedirs(program.data, exist_ok=True)
        h = holder(db, a.shape)
        h.start()
        h.ready.wait()
        t0 = time.monotonic()
        program.start()
        print("ports answer %.2f s after the start, beside a %s hold" % (time.monotonic() - t0, a.shape))
        if a.fresh:
            known["control"] = control_url(ask(UPNP_PORT, "GET", "/description.xml")[2])
        known["round"] = "x"
        survey(known, program.web, "during the hold (%.1f s after the start)" % (time.monotonic() - t0))
        threading.Timer(max(0.0, a.hold - (time.monotonic() - t0)), h.release.set).start()
        h.join()
        released = time.monotonic() - t0
        while not found(program, "First") and time.monotonic() - t0 < released + 120:
            time.sleep(0.1)
        print("lock released at %.2f s; the song is listed at %.2f s" % (released, time.monotonic() - t0))
        known["round"] = "xx"
        survey(known, program.web, "after the hold")
        program.stop()
        log = program.read("korvelandine.log")
        print("log: %d 'locked by another program' warnings, %d SQLITE_BUSY lines, %d 'Returning 404' lines" % (
            log.count("is locked by another program:"), log.count("SQLITE_BUSY"), log.count("Returning 404")))
    finally:
        if program.proc and program.proc.poll() is None:
            program.stop()
        if a.keep:
            print("kept", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
