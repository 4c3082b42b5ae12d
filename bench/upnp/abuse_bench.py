#!/usr/bin/python3
"""How the running server holds up when one host on the network misbehaves.

Starts the built program (korvelandine --program) over a small library in a
data folder of its own, then measures, one after the other:

  slowloris   connections from one host that send their request head a
              byte every 10 s: legitimate requests (from another address)
              served and failed while they hold on;
  idle        connections from one host that send nothing: the same count;
  stalled     downloads whose client never reads: workers still held after
              a while;
  gena        event subscribers whose callbacks take the connection and
              never answer: how long a good subscriber waits for its first
              event;
  ssdp        one host flooding M-SEARCH: real searches (from other
              addresses) answered, and the answers the flooding host got;
  stop        SIGTERM while connections of every kind are held: seconds
              until the process has ended, and whether it had to give up on
              threads ("threads not ended after timeout").

Run it inside a private network namespace (it uses 127.0.0.2 to 127.0.0.4
as the other hosts and the SSDP port 1900):

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/abuse_bench.py build/bin/korvelandine

Options: --only slowloris,gena,... runs some of the parts; --quick uses
shorter attacks (the stalled part then waits 70 s instead of 130 s).
"""
import argparse
import contextlib
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import xml.etree.ElementTree as ET

ATTACKER = "127.0.0.2"
OTHER = "127.0.0.3"
BURST = "127.0.0.4"
SSDP_PORT = 1900
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


# ---------------------------------------------------------------------------
# The server under test


class Server:
    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.home = os.path.join(folder, "home")
        self.data = os.path.join(folder, "korvelandine")
        self.proc = None
        self.port = 0
        self.nofile = 8192  # the server's descriptor limit (at most the hard limit)
        self.wrapper = []  # a command the program runs under (valgrind ...)
        self.start_seconds = 120  # how long it may take to start and scan

    def prepare(self):
        music = os.path.join(self.home, "Music")
        os.makedirs(music, exist_ok=True)
        # A file large enough that a download of it stalls in the socket buffers.
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=600", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k",
                        "-metadata", "title=Long", "-metadata", "artist=Band", "-metadata", "album=First",
                        os.path.join(music, "long.mp3")], check=True)

    def start(self, timeout=None):
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "KORVELANDINE_APPDATA": self.folder,
                    "KORVELANDINE_LOCK_DIR": os.path.join(self.folder, "lock"),
                    "KORVELANDINE_SERVICE_TABLE": os.path.join(self.folder, "services"),
                    "KORVELANDINE_REGISTRY": os.path.join(self.folder, "registry.txt")})
        for v in ("NOTIFY_SOCKET", "INVOCATION_ID", "STATE_DIRECTORY"):
            env.pop(v, None)

        def limits():
            soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(self.nofile, hard), hard))

        self.out = open(os.path.join(self.folder, "output.txt"), "ab")
        self.proc = subprocess.Popen(self.wrapper + [self.program, "--program"], stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT, env=env, preexec_fn=limits)
        deadline = time.time() + (self.start_seconds if timeout is None else timeout)
        while time.time() < deadline:
            status = self.read(os.path.join(self.data, "status.xml"))
            m = re.search(r"HTTP server UPNP listening on port (\d+)", self.log())
            if m and "<crawling_completed>1</crawling_completed>" in status:
                self.port = int(m.group(1))
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        raise RuntimeError("the server did not start:\n" + self.log()[-3000:])

    def stop(self, timeout=60):
        t0 = time.time()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return time.time() - t0

    def threads(self):
        text = self.read("/proc/%d/status" % self.proc.pid)
        m = re.search(r"Threads:\s+(\d+)", text)
        return int(m.group(1)) if m else 0

    def log(self):
        return self.read(os.path.join(self.data, "korvelandine.log"))

    @staticmethod
    def read(path):
        try:
            with open(path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


def http_get_ok(url, timeout=3.0):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            r.read()
            return r.status == 200
    except Exception:
        return False


def connect_from(address, port, timeout=5.0, rcvbuf=0):
    """A non-blocking connection to 127.0.0.1:port from `address` (with a
    receive buffer of rcvbuf bytes when given)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((address, 0))
    s.settimeout(timeout)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        raise
    s.setblocking(False)
    return s


class LegitimateClient(threading.Thread):
    """GET url from 127.0.0.1 every 200 ms (`count` times, or until stopped);
    counts the outcome."""

    def __init__(self, url, count=0):
        super().__init__(daemon=True)
        self.url = url
        self.count = count
        self.stop_event = threading.Event()
        self.served = 0
        self.failed = 0

    def run(self):
        while not self.stop_event.is_set():
            if http_get_ok(self.url):
                self.served += 1
            else:
                self.failed += 1
            if self.count and self.served + self.failed >= self.count:
                return
            self.stop_event.wait(0.2)

    def result(self):
        total = self.served + self.failed
        share = "%d%%" % round(100.0 * self.served / total) if total else "-"
        return "%d of %d (%s)" % (self.served, total, share)


def read_until(sock, marker, size=4096):
    """What the peer sent up to and including `marker`, or until it closed."""
    data = b""
    while marker not in data:
        chunk = sock.recv(size)
        if not chunk:
            break
        data += chunk
    return data


def close_all(sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass


# ---------------------------------------------------------------------------
# Parts


def part_slowloris(server, seconds, count=1100):
    head = b"GET /description.xml HTTP/1.1\r\nHost: x\r\nX-Padding: " + b"a" * 4000 + b"\r\n\r\n"
    conns = []
    refused = 0
    for _ in range(count):
        try:
            conns.append([connect_from(ATTACKER, server.port, 1.0), 0])
        except OSError:
            refused += 1
    legit = LegitimateClient(server.url("/description.xml"))
    legit.start()
    t_end = time.time() + seconds
    next_byte = time.time()
    while time.time() < t_end:
        if time.time() >= next_byte:
            for c in conns:
                try:
                    c[0].send(head[c[1]:c[1] + 1])
                    c[1] += 1
                except OSError:
                    pass
            next_byte += 10
        time.sleep(0.1)
    alive = 0
    for c in conns:
        try:
            alive += 0 if c[0].recv(1, socket.MSG_PEEK) == b"" else 1
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    legit.stop_event.set()
    legit.join()
    close_all(c[0] for c in conns)
    return {"attack connections": len(conns), "refused at connect": refused, "still held at the end": alive,
            "legitimate served": legit.served, "legitimate failed": legit.failed}


def part_idle(server, seconds, count=2000):
    conns = []
    refused = 0
    for _ in range(count):
        try:
            conns.append(connect_from(ATTACKER, server.port, 1.0))
        except OSError:
            refused += 1
    legit = LegitimateClient(server.url("/description.xml"))
    legit.start()
    time.sleep(seconds)
    legit.stop_event.set()
    legit.join()
    close_all(conns)
    return {"idle connections": len(conns), "refused at connect": refused,
            "legitimate served": legit.served, "legitimate failed": legit.failed}


def soap(server, control, action, args):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s</u:%s>'
            '</s:Body></s:Envelope>') % (action, CDS, args, action)
    req = urllib.request.Request(server.url(control), data=body.encode(), method="POST",
                                 headers={"Content-Type": 'text/xml; charset="utf-8"',
                                          "SOAPACTION": '"%s#%s"' % (CDS, action)})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read().decode()


def find_resource(server):
    """The URL of the first item's resource, found by Browse from "0"."""
    with urllib.request.urlopen(server.url("/description.xml"), timeout=10) as r:
        desc = r.read().decode()
    control = re.search(r"<controlURL>(/ContentDirectory/[^<]*)</controlURL>", desc).group(1)
    control = control.replace("&amp;", "&")
    todo = ["0"]
    while todo:
        oid = todo.pop(0)
        args = ("<ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
                "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>"
                % oid.replace("&", "&amp;"))
        answer = soap(server, control, "Browse", args)
        result = ET.fromstring(answer).find(".//Result").text or ""
        didl = ET.fromstring(result)
        ns = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"}
        for item in didl.findall("d:item", ns):
            res = item.find("d:res", ns)
            if res is not None and res.text:
                return res.text
        todo.extend(c.get("id") for c in didl.findall("d:container", ns))
    raise RuntimeError("no item found")


def part_stalled(server, seconds, count=20):
    url = find_resource(server)
    path = re.sub(r"^http://[^/]+", "", url)
    base = server.threads()
    conns = []
    for _ in range(count):
        s = connect_from("127.0.0.1", server.port)
        s.send(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conns.append(s)
    samples = {}
    t0 = time.time()
    for at in (5, 30, 65, 125):
        if at > seconds:
            break
        time.sleep(max(0, t0 + at - time.time()))
        samples["held after %d s" % at] = max(0, server.threads() - base)
    close_all(conns)
    return dict({"stalled downloads": count}, **samples)


class CallbackServer(threading.Thread):
    """An HTTP listener that records when each NOTIFY came (good subscriber)."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.arrivals = []
        self.running = True

    def run(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                c, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            c.settimeout(2)
            try:
                data = read_until(c, b"\r\n\r\n")
                self.arrivals.append((time.time(), data.split(b"\r\n", 1)[0]))
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
            c.close()


def subscribe(server, event_url, callback):
    req = urllib.request.Request(server.url(event_url), method="SUBSCRIBE",
                                 headers={"CALLBACK": "<%s>" % callback, "NT": "upnp:event",
                                          "TIMEOUT": "Second-1800"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status


def part_gena(server, bad_count=15):
    with urllib.request.urlopen(server.url("/description.xml"), timeout=10) as r:
        desc = r.read().decode()
    event_url = re.search(r"<eventSubURL>(/ContentDirectory/[^<]*)</eventSubURL>", desc).group(1)
    event_url = event_url.replace("&amp;", "&")
    # Callbacks that take the connection (the kernel's backlog) and never answer.
    stalled = socket.socket()
    stalled.bind(("127.0.0.1", 0))
    stalled.listen(128)
    stalled_port = stalled.getsockname()[1]
    for i in range(bad_count):
        subscribe(server, event_url, "http://127.0.0.1:%d/bad%d" % (stalled_port, i))
    good = CallbackServer()
    good.start()
    t0 = time.time()
    subscribe(server, event_url, "http://127.0.0.1:%d/good" % good.port)
    deadline = t0 + 120
    while not good.arrivals and time.time() < deadline:
        time.sleep(0.05)
    delay = good.arrivals[0][0] - t0 if good.arrivals else None
    good.running = False
    stalled.close()
    return {"stalled subscribers": bad_count,
            "good subscriber's first event after s": round(delay, 2) if delay is not None else "none in 120 s"}


def msearch(st, mx=3):
    return ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: %d\r\n"
            "ST: %s\r\n\r\n" % (mx, st)).encode()


def part_ssdp(searches_per_second=300, real_searches=15):
    flood = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    flood.bind((BURST, 0))
    flood.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * 1024 * 1024)
    stop = threading.Event()
    received = [0]

    def flooder():
        # A port of its own for every search of a second, as a flood of
        # fresh searchers would send them.
        sockets = []
        for _ in range(searches_per_second):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((ATTACKER, 0))
            sockets.append(s)
        i = 0
        while not stop.is_set():
            t = time.time()
            for _ in range(searches_per_second // 10):
                sockets[i % len(sockets)].sendto(msearch("ssdp:all"), ("127.0.0.1", SSDP_PORT))
                i += 1
            time.sleep(max(0, 0.1 - (time.time() - t)))
        close_all(sockets)

    th = threading.Thread(target=flooder, daemon=True)
    th.start()
    time.sleep(1)
    answered = 0
    for _ in range(real_searches):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((OTHER, 0))
        s.sendto(msearch("ssdp:all", 3), ("127.0.0.1", SSDP_PORT))
        s.settimeout(4.5)
        try:
            s.recvfrom(2048)
            answered += 1
        except socket.timeout:
            pass
        s.close()
    stop.set()
    th.join()

    # A burst: 2000 searches in about a second from one socket; answers counted.
    for _ in range(2000):
        flood.sendto(msearch("ssdp:all", 0), ("127.0.0.1", SSDP_PORT))
    t_end = time.time() + 3
    while time.time() < t_end:
        r, _, _ = select.select([flood], [], [], 0.2)
        if r:
            flood.recvfrom(2048)
            received[0] += 1
    flood.close()
    return {"flood searches per second": searches_per_second,
            "real searches answered": "%d of %d" % (answered, real_searches),
            "answers to 2000 searches in 1 s": received[0]}


def part_stop(server):
    # Held connections of every kind, then SIGTERM.
    conns = []
    for _ in range(300):
        try:
            s = connect_from(ATTACKER, server.port, 1.0)
            s.send(b"GET / HTTP/1.1\r\nX-A: ")
            conns.append(s)
        except OSError:
            break
    for _ in range(200):
        try:
            conns.append(connect_from(OTHER, server.port, 1.0))
        except OSError:
            break
    try:
        path = re.sub(r"^http://[^/]+", "", find_resource(server))
        for _ in range(10):
            s = connect_from("127.0.0.1", server.port)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.send(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
            conns.append(s)
    except Exception:
        pass
    time.sleep(2)
    took = server.stop()
    close_all(conns)
    gave_up = "threads not ended after timeout" in server.log()
    return {"held connections": len(conns), "seconds to stop": round(took, 2),
            "\"threads not ended\" logged": gave_up}


# ---------------------------------------------------------------------------


def report(name, values):
    print("%-10s %s" % (name, ", ".join("%s: %s" % kv for kv in values.items())), flush=True)


def require_netns(script):
    if os.environ.get("KORVELANDINE_NETNS") != "1":
        sys.exit("Run it inside a private network namespace: scripts/in-netns.sh /usr/bin/python3 " + script)


@contextlib.contextmanager
def server_in_new_folder(program, prefix):
    """A Server with a data folder of its own, stopped and removed at the end."""
    folder = tempfile.mkdtemp(prefix=prefix)
    server = Server(os.path.abspath(program), folder)
    try:
        yield server
    finally:
        if server.proc and server.proc.poll() is None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--only", default="slowloris,idle,stalled,gena,ssdp,stop")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    require_netns(sys.argv[0])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(16384, hard), hard))
    parts = args.only.split(",")
    with server_in_new_folder(args.program, "abuse_bench_") as server:
        server.prepare()
        server.start()
        attack = 20 if args.quick else 40
        runs = [("slowloris", lambda: part_slowloris(server, attack)), ("idle", lambda: part_idle(server, attack)),
                ("stalled", lambda: part_stalled(server, 70 if args.quick else 130)),
                ("gena", lambda: part_gena(server)), ("ssdp", part_ssdp), ("stop", lambda: part_stop(server))]
        for name, run in runs:
            if name not in parts:
                continue
            report(name, run())
            time.sleep(2)

if __name__ == "__main__":
    main()
