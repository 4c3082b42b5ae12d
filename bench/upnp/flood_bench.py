#!/usr/bin/python3
"""How the running server holds up against floods from many hosts at once.

Starts the built program (korvelandine --program, the server of
abuse_bench.py) over a library of its own; the attacking hosts are the
addresses 127.0.1.1 to 127.0.1.40 (each holds up to 32 connections, the
server's share per address), the legitimate client is 127.0.0.1. Parts:

  body       PUT /playlist announcing a 16 MiB body, then 1 byte, from 1 and
             from 3 addresses (32 connections each): the growth of the
             server's resident memory; then 6 uploads that really send 15
             MiB each and stall: how many were answered 503;
  slowloris  40 addresses x 32 connections that send a request head a byte
             a second (and connect again when dropped), on the UPnP port
             and on the control port: legitimate GETs (one every 200 ms,
             3 s time-out) served during the attack;
  longpoll   the server under a descriptor limit of 1024; 40 addresses x 32
             GET /player/subscribe: legitimate requests served, the
             server's CPU while it holds them, "Too many open files" lines;
  push       10 long-poll clients with small receive buffers that never
             read, then POST /player/playlist/set of a playlist whose status
             is large: seconds the request took, and whether those clients
             were let go;
  stop       SIGTERM while 50 connections ask Browse over and over: seconds
             until the process has ended, over 10 stops;
  bodyshare  one host (127.0.1.1) holds 32 connections that each PUT
             /playlist announcing 16000000 bytes, send 2.1 MB at once and
             then a byte every 10 s, for --attack-seconds: the
             administrator's PATCH /control/config (from 127.0.0.1) and a
             PUT /playlist from another host (127.0.0.3), one of each a
             second, served (200) and refused, and how the attacking
             connections ended (answer, seconds);
  bodyless   1000 connections (40 addresses x 25) that send a whole SOAP
             POST head to the ContentDirectory control URL announcing 60000
             bytes and never the body (connecting again when dropped), for
             --seconds, once with the server's usual descriptor limit and
             once under 1024: legitimate Browse, description.xml and web
             requests served, M-SEARCH answers (from 127.0.0.3), NOTIFY
             alive announcements seen on the multicast group, the most
             descriptors the server held, and the log lines "Too many open
             files" and failed alive notifications.
  ssdp       one host (127.0.1.1) floods M-SEARCH ssdp:all with MX 5 as
             fast as it can; another searcher (127.0.0.3, MX 5, one datagram
             per search, as a control point's single try) searches right
             after a burst of 2000 (from one port, and from a port per
             search), amid a flood sent by 4 processes at once (after its
             2000th search), and over and over during --seconds of that
             flood: how many of its searches were answered within 12 s, and
             the delay of the first answer against its MX (--rounds rounds
             per case; the host's budget is whole again at each round).
  uploads    1, 10 and 40 simultaneous PUT /playlist of a valid 16 MB
             playlist document (the form field xml, URL-encoded, as the
             page sends it), each from its own address (127.0.1.x), sent
             as fast as the server takes it (each by a process of the
             lowest priority, as the uploading hosts' own work is not the
             server's), then 40 from one address; GET / and the
             administrator's PATCH /control/config from 127.0.0.1 every
             250 ms meanwhile (each by a process of its own): their
             latency (p50, p99, how many over 100 and 500 ms), how the
             uploads ended and the server's peak RSS above idle (sampled
             every 50 ms);
  refusals   one host holds most of its share of the body budget with a
             stalled upload and sends 11 MB uploads that the rest of its
             share cannot hold, one after another, for 60 s: "Request
             refused" log lines per minute.
  cutshort   50 requests of each kind whose client closes before they are
             whole (from 127.0.4.x): DELETE /playlist without the line end
             of its request line, DELETE /playlist without the empty line
             after its head, PUT /playlist with half its body: how many
             were carried out (playlists deleted or stored), what they were
             answered, and the log lines they left;
  backtoback one host sends 16 MB PUT /playlist one after the other for
             10 s, each as soon as it has read the answer to the last (not
             waiting for the close): the answers (200, 503), with the client
             anywhere and then with the server and the client on one core;
  expect     six, then ten 16 MB PUT /playlist with "Expect: 100-continue"
             from one host at once: how many were told "100 Continue", how
             many of those were then cut (answered other than 200), and what
             the others were answered at once;
  inflight   one host keeps 32 SOAP Browse (BrowseMetadata of the root) in
             flight for 10 s, each on a connection its answer closes
             (wrk -c32 when wrk is installed, else Python threads): the
             requests that failed;
  trickle    3 hosts announce a 16 MiB PUT /playlist and send 1.2 KB/s
             (above the floor rate) for --room-seconds: another host's
             9 MiB playlist uploads, one after the other, and the
             administrator's settings saves (one a second): their answers;
  expectheads six heads (3 hosts x 2) of a 16 MiB PUT /playlist with
             "Expect: 100-continue" that never send the body (kept open
             when told to continue, sent again when answered otherwise or
             closed): another host's 9 MiB uploads meanwhile;
  longpollbody 3 hosts each GET /player/subscribe with a 16 MiB body and
             wait on the long poll: another host's 9 MiB uploads meanwhile;
  smallbodies 20 addresses x 32 connections send a SOAP POST head
             announcing 64 KiB and one byte of it (sent again when closed):
             a TV's SOAP Browse (every 0.5 s) and the settings save (every
             second) served meanwhile;
  intake     the server's CPU for a 16 MB PUT /playlist read whole (a body
             its handler refuses at once, rounds of five), seconds and CPU
             of six valid 16 MB playlist uploads one after the other, and
             the server's RSS after ten of them at once from ten addresses;
  halfsmall  10, 16 and 20 addresses x 32 connections on each port (SOAP
             POST, PUT /playlist) announcing 64 KiB, sending 32 769 bytes
             and then 1.1 KB/s (opened again when answered or closed), for
             --room-seconds per round: a TV's SOAP Browse, the settings save
             and another host's 9 MB uploads served meanwhile, the attack's
             rate and the server's RSS growth;
  paused     four addresses send 16 MiB less a byte and hold it 10.5 s, six
             send 16 MiB less 1 MiB and finish after 10.2 s (--body-rounds
             rounds each): another host's 9 MB upload sent meanwhile, and
             how the paused bodies ended. These seven run only when named
             in --only.
  roomhold   8, 16 and 40 addresses x 4 heads of a 16 MiB PUT /playlist
             that send nothing or 1.1 KB/s (opened again when cut):
             another host's 100 KB, 9 MB and 16 MB uploads with and without
             Expect, their answers and seconds, and the wait for "100
             Continue";
  roomone    32 addresses hold the whole disk budget and one of them opens
             new heads as fast as it can: how long another host's upload
             waits for "100 Continue";
  continueflood under a descriptor limit of 1024, 150 addresses x 6 slow
             heads; a 16 MB upload told to continue (and one without
             Expect) sent at 1 MB/s: how it ended;
  intakesmall the server's CPU per 128 KiB, 512 KiB and 1 MiB body read
             whole. These four run only when named in --only.
  roomnew    host 127.0.0.3 with a 16 MB upload at 300 KB/s under way (and
             without), 31 (32) addresses holding bodiless 16 MiB heads, a
             head from a new address every 25 ms (and none): the host's
             further uploads, their answers and seconds to "100 Continue";
  roompace   as roomhold, the holders' bodies at 150 KB/s (below the
             pace), --room-shapes addresses;
  fifthupload under a descriptor limit of 1024, 150 addresses x 6 slow
             heads; a host with four 9 MB uploads under way at 500 KB/s
             opens a fifth whose head comes 0.2 s after it connected, with
             and without Expect (7 tries each): how the fifth and the four
             ended. These three run only when named
             in --only.
  callgrind  a second server, run under valgrind --tool=callgrind with
             instrumentation on only around 200 SOAP BrowseMetadata with a
             1 KB body, each on a connection of its own: the instructions
             of the whole process per request.

The last parts restart the server on a home network of its own: a veth
pair whose end v0 holds the server's address 10.99.0.1 (the one it
announces) and those of the other hosts of the segment (flooding hosts
10.99.1.x and 10.99.4.x, each case from addresses of its own, a control
point 10.99.2.1, new searchers 10.99.3.x); every
search goes to the multicast group through v0. A new searcher sends one
M-SEARCH ssdp:all with MX 3 from an address that has not searched for a
while, once a second after 5 s of flood (--rounds times): how many got all
6 answers within MX, and /proc/net/snmp's Udp RcvbufErrors meanwhile (the
datagrams lost for a full receive buffer; the flooding hosts read their
answers, so these are the listener's):

  ssdpburst  a control point that starts: 24 M-SEARCH at once from one
             address (6 sockets x 4 targets, MX 3), then single searches
             from that address 10, 12, 15 and --burst-last (30) s later:
             their answers;
  ssdpmany   100 and 200 addresses flooding (4 processes, as fast as they
             go);
  ssdprepeat one host flooding from one socket (the same search repeated)
             and from one address with 256 ports in turn;
  ssdpoutside with security/upnp_allowed_ips set to the new searchers'
             network (10.99.3.*, through PATCH /control/config and
             /control/restart, as the settings page does; set back to
             "subnet" afterwards), hosts outside that list flooding: one
             socket, and 200 addresses (4 processes); the new searchers
             search --rounds-outside (30) times each, and the server's CPU
             over that time (user + system from /proc/<pid>/stat, in % of
             one core) is reported too.
  ssdpforged M-SEARCH forged from 235 unused addresses of the server's own
             /24 (10.99.0.2 to 10.99.0.236: nobody answers their ARP
             requests), --forged-rate (2000) datagrams a second, sent as
             frames on v1 (the other end of the pair) so that they arrive
             on v0 as from the network; UPnP allowed list "subnet" (the
             default): the new searchers' answers, and how often the
             listener thread was caught in sendto (its
             /proc/<pid>/task/<tid>/syscall, sampled every 5 ms);

The parts below give for each case, --runs (3) runs each after a restart of
the UPnP server, one line of the same columns (the server's threads and the
flood on --core): a TV (10.99.2.2) searching every 2 s from the start of the
flood (ssdp:all, MX 3, a new port each); after 5 s of flood, the new
searchers' single searches (--rounds); then miniupnpc's discovery (when
libminiupnpc17 is installed) three times for MediaServer:1 alone (3 s) and
three times for MediaServer:1, ContentDirectory:1 and upnp:rootdevice in
turn from one socket (2 s each, until one is answered); then two PCs
(10.99.2.3 and .4) that each send ssdp:all, upnp:rootdevice, MediaServer:1
and ContentDirectory:1, and all four again, from one socket (MX 3): which of
the four were answered within MX; the flood ends as their time is up. The
server's and its listener thread's CPU, RcvbufErrors and the flood's real
rate over that steady part; and after the flood has stopped, the seconds
until the first PC is answered again from the socket it searched from, the
second from a new socket of its address, and a new searcher's address
(ssdp:all MX 1 every 0.5 s, at most 90 s). The load average at the start of
each case, and a summary table at the end:

  ssdpspread M-SEARCH forged from 400 and from 8000 addresses
             (10.99.32.0 on, routed through a gateway whose neighbour entry
             is fixed, so that their answers leave at once), each sending
             --spread-rate / <addresses> a second (8000 in all), the same
             way, with the UPnP allowed list "*" and then "10.99.*.*" (set
             back to "subnet" afterwards);
  ssdplonglist with security/upnp_allowed_ips of --long-list (600) entries
             written in the file before a start (the new searchers'
             10.99.3.*, the TV, the PCs and single addresses no host has:
             more address sets than the SSDP socket's filter takes), 1000
             hosts off the list (10.99.5.x to 10.99.8.x) flooding from 4
             processes.
  ssdpscatter M-SEARCH forged as fast as one process sends them from 50 000
             addresses scattered over 10.0.0.0/8 (outside 10.99.0.0/16,
             routed through the gateway above), and from 5 000 such
             addresses drawn anew every second, with the UPnP allowed list
             "*". Runs only when named in --only, as the three below.
  ssdpown    M-SEARCH forged from the 235 unused addresses of the server's
             own /24 in turn (as ssdpforged), --own-rates (100,2000) a
             second, under the default allowed list "subnet";
  ssdpfresh  M-SEARCH forged from a new address for every datagram (over
             10.0.0.0/8 through the gateway, none twice in a run),
             --fresh-rates (40,100,500,2000) a second, list "*";
  ssdprss    the server's VmRSS over --rss-minutes (10) of floods in turn,
             a minute each, with the list "*" and no restart between them:
             50 000 scattered addresses, 5 000 drawn anew every second, the
             own /24 at 2000/s, a new address per datagram at 2000/s; before,
             at the end of each flood, and 30 s and 120 s after the last.
  ssdpaftermath with the UPnP allowed list "subnet;10.*.*.*", 20 000
             allowed senders forged over 10.0.0.0/8 searching 40 000 a
             second from 4 processes for 120 s; 90 s after, 150 new
             searchers in 50 ms, then a PC that starts (ssdp:all from one
             socket, 20 ms later upnp:rootdevice from another, then
             ssdp:all from a new socket every 2 s): the seconds until it
             is answered, and the same without the flood
             (--aftermath-gaps 90: the seconds between the flood and
             the PC, a flood each). Runs only when named in --only, as
             the one below.
  ssdponehost one host sending 12 ssdp:all MX 1 in 120 ms, then new
             searchers every 0.4 s for 2 s at MX 1 and MX 3: the delay of
             each one's first answer, with and without the burst (--runs
             runs each).
  ssdpfloods stands for ssdpown, ssdpfresh, ssdpscatter, ssdpspread,
             ssdplonglist and ssdprss, e.g. (the shapes of the spread part
             as they are compared):

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/flood_bench.py build/bin/korvelandine \
        --only ssdpfloods --core 7 --spread-counts 8000 --spread-rate 80000 --spread-lists '*,10.99.*.*'

Run it inside a private network namespace:

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/flood_bench.py build/bin/korvelandine

Options: --only body,slowloris,...; --seconds 30 (length of the slowloris
attack per port, of each bodyless attack, and of the kept-up SSDP flood);
--stops 10; --attack-seconds 95 (length of the bodyshare attack);
--rounds 10 (SSDP searches per case); --burst-last 30; --rounds-outside 30;
--forged-rate 2000; --spread-rate 8000; --spread-counts 400,8000 and --spread-lists
"*,10.99.*.*" (the cases of ssdpspread); --spread-stride 1 (2: the forged senders are every
other address, no two of them neighbours); --long-list 600 (entries of the ssdplonglist part);
--core N (the server's threads and the SSDP flooding processes of the home parts on CPU N, as
a flood sent from the server's own core); --runs 3 (also --scatter-runs); --own-rates 100,2000;
--fresh-rates 40,100,500,2000; --rss-minutes 10; --scatter-rate 0 (the scattered floods
paced at that rate, 0: as fast as one process sends); --tv-before 0 (seconds the TV of
ssdpscatter searches before each flood); --aftermath-gaps 90;
--room-seconds 30 (length of each part about the room for bodies);
--body-rounds 4 (rounds of the paused part).
"""
import argparse
import ctypes
import http.client
import itertools
import json
import multiprocessing
import os
import random
import re
import resource
import select
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from abuse_bench import (CDS, OTHER, LegitimateClient, Server, close_all, connect_from, msearch, report,  # noqa: E402
                         require_netns, server_in_new_folder)
from large_request_bench import ControlServer, Sampler, make_tracks, track_ids  # noqa: E402

ADDRESSES = ["127.0.1.%d" % i for i in range(1, 41)]
PER_ADDRESS = 32


def cpu_seconds(server):
    fields = Server.read("/proc/%d/stat" % server.proc.pid).rsplit(")", 1)[-1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK") if len(fields) > 12 else 0.0


def open_descriptors(server):
    try:
        return len(os.listdir("/proc/%d/fd" % server.proc.pid))
    except OSError:
        return 0


# ---------------------------------------------------------------------------
# Parts


def body_flood(control, addresses):
    head = ("PUT /playlist?title=h HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 16777216\r\n\r\nx").encode()
    base = control.rss_kb()
    sampler = Sampler(control.rss_kb)
    sampler.start()
    conns = []
    for a in addresses:
        for _ in range(PER_ADDRESS):
            try:
                s = connect_from(a, control.port)
                s.send(head)
                conns.append(s)
            except OSError:
                pass
    time.sleep(3)
    peak = sampler.stop()
    held = control.rss_kb()
    close_all(conns)
    return {"connections": len(conns), "RSS peak growth MB": round((peak - base) / 1024),
            "RSS growth while held MB": round((held - base) / 1024)}


def body_budget(control, count=6, mb=15):
    """Uploads that send `mb` MiB of their body and stall; their answers."""
    size = 16 * 1024 * 1024
    head = ("PUT /playlist?title=b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % size).encode()
    chunk = b"x" * (1024 * 1024)
    conns = []
    for i in range(count):
        s = connect_from("127.0.2.%d" % (i + 1), control.port, timeout=30)
        s.setblocking(True)
        s.settimeout(30)
        s.sendall(head)
        try:
            for _ in range(mb):
                s.sendall(chunk)
        except OSError:
            pass
        conns.append(s)
    time.sleep(1)
    refused = 0
    for s in conns:
        s.settimeout(0.5)
        try:
            if s.recv(64).startswith(b"HTTP/1.1 503"):
                refused += 1
        except OSError:
            pass
    close_all(conns)
    return "%d of %d" % (refused, count)


def part_body(control):
    out = {}
    for n in (1, 3):
        r = body_flood(control, ADDRESSES[:n])
        out.update({"%d conn RSS peak MB" % r["connections"]: r["RSS peak growth MB"],
                    "%d conn RSS held MB" % r["connections"]: r["RSS growth while held MB"]})
        time.sleep(2)
    out["uploads of 15 MiB stalled, answered 503"] = body_budget(control)
    return out


class Slowloris(threading.Thread):
    """PER_ADDRESS connections from each address, each sending its request
    head a byte a second; dropped connections are opened again."""

    def __init__(self, port, head):
        super().__init__(daemon=True)
        self.port = port
        self.head = head
        self.stop_event = threading.Event()
        self.reconnects = 0
        self.open = 0

    def run(self):
        conns = {}  # key -> [socket or None, bytes sent]
        for a in ADDRESSES:
            for i in range(PER_ADDRESS):
                conns[(a, i)] = [None, 0]
        while not self.stop_event.is_set():
            t = time.time()
            for (a, _), c in conns.items():
                if self.stop_event.is_set():
                    break
                if c[0] is None:
                    try:
                        c[0] = connect_from(a, self.port, 0.2)
                        c[1] = 0
                        self.reconnects += 1
                    except OSError:
                        continue
                try:
                    if c[0].recv(1, socket.MSG_PEEK) == b"":
                        raise OSError("closed")
                    raise OSError("answered")
                except BlockingIOError:
                    pass
                except OSError:
                    c[0].close()
                    c[0] = None
                    continue
                try:
                    c[0].send(self.head[c[1] % len(self.head):c[1] % len(self.head) + 1])
                    c[1] += 1
                except OSError:
                    c[0].close()
                    c[0] = None
            self.open = sum(1 for c in conns.values() if c[0] is not None)
            self.stop_event.wait(max(0.0, 1.0 - (time.time() - t)))
        close_all(c[0] for c in conns.values() if c[0] is not None)


def slowloris_on(port, path, seconds):
    head = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: %s\r\n\r\n" % (path, "a" * 4000)).encode()
    attack = Slowloris(port, head)
    attack.start()
    time.sleep(5)  # every connection opened
    legit = LegitimateClient("http://127.0.0.1:%d%s" % (port, path))
    legit.start()
    time.sleep(seconds)
    legit.stop_event.set()
    legit.join()
    attack.stop_event.set()
    attack.join()
    return legit.result(), attack.open, attack.reconnects


def part_slowloris(server, control, seconds):
    upnp, upnp_open, upnp_again = slowloris_on(server.port, "/description.xml", seconds)
    time.sleep(3)
    web, web_open, web_again = slowloris_on(control.port, "/", seconds)
    return {"UPnP legit served": upnp, "UPnP attack connections open": upnp_open,
            "UPnP attack connects": upnp_again, "control legit served": web,
            "control attack connections open": web_open, "control attack connects": web_again}


def part_longpoll(server, control):
    request = b"GET /player/subscribe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    conns = []
    for a in ADDRESSES:
        for _ in range(PER_ADDRESS):
            try:
                s = connect_from(a, control.port, 0.5)
                s.send(request)
                conns.append(s)
            except OSError:
                pass
    time.sleep(3)
    cpu0, t0 = cpu_seconds(server), time.time()
    legit = LegitimateClient(server.url("/description.xml"), count=10)
    legit.start()
    legit.join()
    web = LegitimateClient(control.url("/"), count=10)
    web.start()
    web.join()
    time.sleep(max(0.0, 5 - (time.time() - t0)))
    cpu = (cpu_seconds(server) - cpu0) / (time.time() - t0)
    answered = 0
    for s in conns:
        try:
            if s.recv(1, socket.MSG_PEEK) != b"":
                answered += 1
        except OSError:
            pass
    close_all(conns)
    return {"subscribers sent": len(conns), "answered at once (refused)": answered,
            "UPnP legit served": legit.result(), "control legit served": web.result(),
            "server CPU %": round(100 * cpu), "\"Too many open files\" lines": server.log().count("Too many open files")}


def part_push(server, control, clients=10, entries=12000):
    ids = track_ids(server)
    xml = "<list>" + "".join('<i id="%d"/>' % ids[i % len(ids)] for i in range(entries)) + "</list>"
    body = urllib.parse.urlencode({"xml": xml}).encode()
    status, _ = control.request("POST", "/player/playlist/set", body)
    _, status_json = control.request("GET", "/player/status/get")
    base_fds = open_descriptors(server)
    subscribers = []
    for i in range(clients):
        s = connect_from("127.0.3.%d" % (i + 1), control.port, rcvbuf=2048)
        s.send(b"GET /player/subscribe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        subscribers.append(s)
    time.sleep(1)
    t0 = time.time()
    status, _ = control.request("POST", "/player/playlist/set", body, timeout=120)
    took = time.time() - t0
    held = open_descriptors(server) - base_fds
    time.sleep(10)
    after = open_descriptors(server) - base_fds
    close_all(subscribers)
    return {"status JSON KB": len(status_json) // 1024, "subscribers that do not read": clients,
            "POST /player/playlist/set": status, "seconds": round(took, 2),
            "their connections held right after": held, "held 10 s later": after}


def browse_body(object_id):
    args = ("<ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
            "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>"
            % object_id.replace("&", "&amp;"))
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="%s">%s'
            '</u:Browse></s:Body></s:Envelope>') % (CDS, args)


def largest_container(server, control_url, depth=4):
    """The id of the container with the most children within `depth` levels."""
    best, best_count = "0", -1
    level = ["0"]
    for _ in range(depth):
        below = []
        for oid in level:
            req = urllib.request.Request(server.url(control_url), data=browse_body(oid).encode(), method="POST",
                                         headers={"Content-Type": 'text/xml; charset="utf-8"',
                                                  "SOAPACTION": '"%s#Browse"' % CDS})
            with urllib.request.urlopen(req, timeout=30) as r:
                answer = r.read().decode()
            count = int(ET.fromstring(answer).find(".//NumberReturned").text)
            if count > best_count:
                best, best_count = oid, count
            didl = ET.fromstring(ET.fromstring(answer).find(".//Result").text or "<x/>")
            below.extend(c.get("id") for c in didl.findall("{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}container"))
        level = below[:20]
    return best


class BrowseLoad(threading.Thread):
    """Asks Browse of one container's children over and over on new
    connections."""

    def __init__(self, server, control_url, object_id):
        super().__init__(daemon=True)
        body = browse_body(object_id)
        self.request = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                        "SOAPACTION: \"%s#Browse\"\r\nContent-Length: %d\r\n\r\n%s"
                        % (control_url, CDS, len(body), body)).encode()
        self.port = server.port
        self.answers = 0
        self.running = True

    def run(self):
        while self.running:
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                s.sendall(self.request)
                while s.recv(65536):
                    pass
                s.close()
                self.answers += 1
            except OSError:
                time.sleep(0.05)


def part_stop(server, stops, connections=50):
    with urllib.request.urlopen(server.url("/description.xml"), timeout=10) as r:
        desc = r.read().decode()
    control_url = re.search(r"<controlURL>(/ContentDirectory/[^<]*)</controlURL>", desc).group(1).replace("&amp;", "&")
    object_id = largest_container(server, control_url)
    times = []
    gave_up = 0
    for i in range(stops):
        if i > 0:
            server.start()
        load = [BrowseLoad(server, control_url, object_id) for _ in range(connections)]
        for t in load:
            t.start()
        time.sleep(2)
        answers = sum(t.answers for t in load)
        log_before = len(server.log())
        times.append(server.stop())
        gave_up += 1 if "threads not ended after timeout" in server.log()[log_before:] else 0
        for t in load:
            t.running = False
        for t in load:
            t.join()
        if answers == 0:
            raise RuntimeError("no Browse was answered before the stop")
    times.sort()
    return {"stops": stops, "Browse connections": connections, "seconds min": round(times[0], 2),
            "median": round(times[len(times) // 2], 2), "max": round(times[-1], 2),
            "\"threads not ended\" logged": gave_up}


def request_from(address, port, method, path, body=b"", headers=None, timeout=5.0):
    """The status of one request from a local address; None when it failed."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(address, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        r.read()
        return r.status
    except (OSError, http.client.HTTPException):
        return None
    finally:
        conn.close()


class RepeatedRequest(threading.Thread):
    """One request every `every` seconds until stopped; counts the answers
    by status."""

    def __init__(self, make, every=1.0):
        super().__init__(daemon=True)
        self.make = make
        self.every = every
        self.stop_event = threading.Event()
        self.statuses = {}

    def run(self):
        while not self.stop_event.is_set():
            t = time.time()
            status = self.make()
            self.statuses[status] = self.statuses.get(status, 0) + 1
            self.stop_event.wait(max(0.0, self.every - (time.time() - t)))

    def result(self):
        total = sum(self.statuses.values())
        others = ", ".join("%s: %d" % kv for kv in sorted(self.statuses.items(), key=str) if kv[0] != 200)
        return "%d of %d%s" % (self.statuses.get(200, 0), total, " (%s)" % others if others else "")


def hog_connection(port, address, head, first, until, outcomes):
    """One attacking upload: the head and `first` bytes at once, then a byte
    every 10 s until `until`; records how it ended and when."""
    t0 = time.time()
    try:
        s = connect_from(address, port, timeout=30)
    except OSError:
        outcomes.append(("refused at connect", 0.0))
        return
    s.setblocking(True)
    s.settimeout(30)
    ended = None
    try:
        s.sendall(head + b"x" * first)
        while time.time() < until:
            s.settimeout(10)
            try:
                answer = s.recv(64)
                ended = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "closed"
                break
            except socket.timeout:
                s.settimeout(30)
                s.sendall(b"x")
    except OSError:
        # The server stopped reading: its answer, if it sent one, is there.
        try:
            s.settimeout(1)
            answer = s.recv(64)
            ended = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "closed"
        except OSError:
            ended = "reset"
    s.close()
    outcomes.append((ended or "held to the end", time.time() - t0))


def part_bodyshare(server, control, seconds, count=32):
    ids = track_ids(server)
    length, first = 16000000, 2100000
    head = ("PUT /playlist?title=h HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % length).encode()
    until = time.time() + seconds
    outcomes = []
    attack = [threading.Thread(target=hog_connection, args=(control.port, "127.0.1.1", head, first, until, outcomes),
                               daemon=True) for _ in range(count)]
    for t in attack:
        t.start()
    time.sleep(3)  # the uploads have sent their first megabytes
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    config = urllib.parse.urlencode({"xml": "<configuration/>"}).encode()
    playlist = urllib.parse.urlencode({"xml": "<list>%s</list>" % "".join('<i id="%d"/>' % i for i in ids[:20])}).encode()
    admin = RepeatedRequest(lambda: request_from("127.0.0.1", control.port, "PATCH", "/control/config", config, form))
    other = RepeatedRequest(lambda: request_from(OTHER, control.port, "PUT", "/playlist?title=other", playlist, form))
    admin.start()
    other.start()
    time.sleep(max(0.0, until - time.time()))
    admin.stop_event.set()
    other.stop_event.set()
    admin.join()
    other.join()
    for t in attack:
        t.join()
    ends = {}
    for how, _ in outcomes:
        ends[how] = ends.get(how, 0) + 1
    dropped = sorted(t for how, t in outcomes if how != "held to the end")
    return {"administrator PATCH /control/config": admin.result(), "PUT /playlist from another host": other.result(),
            "attack ended": ", ".join("%s: %d" % kv for kv in sorted(ends.items())),
            "attack dropped after s (median)": round(dropped[len(dropped) // 2], 1) if dropped else "-"}


def control_url(server):
    with urllib.request.urlopen(server.url("/description.xml"), timeout=10) as r:
        desc = r.read().decode()
    return re.search(r"<controlURL>(/ContentDirectory/[^<]*)</controlURL>", desc).group(1).replace("&amp;", "&")


class KeptConnections(threading.Thread):
    """Connections kept open, one for each of `keys`, each fed once a turn
    of `period` seconds (feed()); one the server closed or answered, or
    that failed, is closed and opened again (connect())."""

    period = 1.0

    def __init__(self, keys):
        super().__init__(daemon=True)
        self.keys = keys
        self.stop_event = threading.Event()
        self.connects = 0
        self.open = 0

    def connect(self, key):
        raise NotImplementedError

    def feed(self, key, s):
        pass

    def run(self):
        conns = dict.fromkeys(self.keys)
        while not self.stop_event.is_set():
            t = time.time()
            for key, s in conns.items():
                if self.stop_event.is_set():
                    break
                if s is not None:
                    try:
                        if s.recv(1, socket.MSG_PEEK) == b"":
                            raise OSError("closed")
                        raise OSError("answered")
                    except BlockingIOError:
                        try:
                            self.feed(key, s)
                            continue
                        except OSError:
                            pass
                    except OSError:
                        pass
                    s.close()
                    conns[key] = None
                try:
                    conns[key] = self.connect(key)
                    self.connects += 1
                except OSError:
                    conns[key] = None
            self.open = sum(1 for s in conns.values() if s is not None)
            self.stop_event.wait(max(0.0, self.period - (time.time() - t)))
        close_all(s for s in conns.values() if s is not None)


class BodylessFlood(KeptConnections):
    """PER connections from each of the addresses, each sending a whole
    SOAP head that announces a body which never comes; dropped connections
    are opened again."""

    period = 0.5

    def __init__(self, port, head, addresses, per):
        super().__init__([(a, i) for a in addresses for i in range(per)])
        self.port = port
        self.head = head

    def connect(self, key):
        s = connect_from(key[0], self.port, 0.2)
        try:
            s.send(self.head)
        except OSError:
            s.close()
            raise
        return s


class NotifyListener(threading.Thread):
    """Counts the NOTIFY ssdp:alive datagrams on the SSDP multicast group."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Bound to the group, so unicast searches still reach the server.
        self.sock.bind(("239.255.255.250", 1900))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("127.0.0.1")))
        self.sock.settimeout(0.2)
        self.alive = 0
        self.running = True

    def run(self):
        while self.running:
            try:
                data, _ = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if data.startswith(b"NOTIFY") and b"ssdp:alive" in data:
                self.alive += 1
        self.sock.close()


def search_answered(timeout=3.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((OTHER, 0))
    s.sendto(msearch("upnp:rootdevice", 1), ("127.0.0.1", 1900))
    s.settimeout(timeout)
    try:
        s.recvfrom(2048)
        return 200
    except OSError:
        return None
    finally:
        s.close()


def browse_status(server, control):
    body = browse_body("0").encode()
    return request_from("127.0.0.1", server.port, "POST", control, body,
                        {"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % CDS}, timeout=3.0)


def bodyless_attack(server, control, seconds):
    cds = control_url(server)
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"%s#Browse\"\r\nContent-Length: 60000\r\n\r\n" % (cds, server.port, CDS)).encode()
    log_before = len(server.log())
    attack = BodylessFlood(server.port, head, ADDRESSES, 25)
    attack.start()
    time.sleep(5)  # every connection opened
    notify = NotifyListener()
    notify.start()
    descriptors = Sampler(lambda: open_descriptors(server))
    descriptors.start()
    browse = RepeatedRequest(lambda: browse_status(server, cds), every=0.2)
    desc = LegitimateClient(server.url("/description.xml"))
    web = LegitimateClient(control.url("/"))
    search = RepeatedRequest(search_answered, every=1.0)
    for t in (browse, desc, web, search):
        t.start()
    time.sleep(seconds)
    for t in (browse, desc, web, search):
        t.stop_event.set()
    for t in (browse, desc, web, search):
        t.join()
    notify.running = False
    notify.join()
    most = descriptors.stop()
    attack.stop_event.set()
    attack.join()
    log = server.log()[log_before:]
    return {"Browse served": browse.result(), "description.xml served": desc.result(), "web / served": web.result(),
            "M-SEARCH answered": search.result(), "NOTIFY alive seen": notify.alive,
            "attack connections open": attack.open, "attack connects": attack.connects,
            "server descriptors at most": most,
            "\"Too many open files\" lines": log.count("Too many open files"),
            "failed alive notifications": log.count("Error while sending alive notification")}


SSDP_GROUP = ("239.255.255.250", 1900)


def group_socket(address):
    """A datagram socket bound to the address (any port) that sends to the
    SSDP group through the interface of that address."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    if not address.startswith("127."):
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    return s


def drain(sockets):
    """Reads what the sockets hold (the answers to a flood), so that their
    receive buffers never overflow into the RcvbufErrors of the listener's."""
    for s in sockets:
        try:
            while s.recv(4096, socket.MSG_DONTWAIT):
                pass
        except OSError:
            pass


def ssdp_flood_process(count, ports, stop, sent, addresses=("127.0.1.1",), st="ssdp:all"):
    sockets = [group_socket(a) for a in addresses for _ in range(ports)]
    data = msearch(st, 5)
    i = 0
    while not stop.is_set() and (count == 0 or i < count):
        sockets[i % len(sockets)].sendto(data, SSDP_GROUP)
        i += 1
        if i % 100 == 0 or i == count:
            with sent.get_lock():
                sent.value += 100 if i % 100 == 0 else i % 100
            if i % 1000 == 0:
                drain(sockets)
    close_all(sockets)


class SsdpFlood:
    """M-SEARCH (ssdp:all MX 5 unless told) as fast as it goes, from
    `processes` processes at once, each from every one of `addresses` (by
    default 127.0.1.1) with `ports` ports each, in turn: `count` datagrams
    each, or until stopped when count is 0. The processes share the
    addresses out."""

    def __init__(self, count, ports=1, processes=1, addresses=("127.0.1.1",), st="ssdp:all"):
        self.stop_event = multiprocessing.Event()
        self.counter = multiprocessing.Value("q", 0)
        shares = [addresses[i::processes] or addresses for i in range(processes)]
        self.procs = [multiprocessing.Process(target=ssdp_flood_process,
                                              args=(count, ports, self.stop_event, self.counter, shares[i], st),
                                              daemon=True)
                      for i in range(processes)]
        for p in self.procs:
            p.start()

    def sent(self):
        return self.counter.value

    def wait_sent(self, n):
        while self.sent() < n and any(p.is_alive() for p in self.procs):
            time.sleep(0.001)

    def stop(self):
        self.stop_event.set()
        for p in self.procs:
            p.join()
        return self.sent()


def ssdp_search(mx=5, wait=12.0, address="127.0.0.3"):
    """One M-SEARCH ssdp:all from the address (a single datagram); the
    delays of the answers that came within `wait` seconds."""
    s = group_socket(address)
    t0 = time.time()
    s.sendto(msearch("ssdp:all", mx), SSDP_GROUP)
    delays = []
    while len(delays) < 6:
        left = wait - (time.time() - t0)
        if left <= 0:
            break
        s.settimeout(left)
        try:
            s.recvfrom(4096)
        except socket.timeout:
            break
        delays.append(time.time() - t0)
    s.close()
    return delays


def ssdp_summary(results, mx=5):
    answered = [d for d in results if d]
    firsts = sorted(d[0] for d in answered)
    out = "%d of %d answered" % (len(answered), len(results))
    if firsts:
        out += " (first answer after %.1f s median, %.1f s max, MX %d)" % (firsts[len(firsts) // 2], firsts[-1], mx)
    return out


def part_ssdp(rounds, seconds, processes=4):
    out = {}
    for ports in (1, 2000):
        after = []
        for _ in range(rounds):
            flood = SsdpFlood(2000, ports)
            flood.stop_event.wait(0)
            for p in flood.procs:
                p.join()  # all 2000 sent
            after.append(ssdp_search())
            time.sleep(4)  # the flooding host's budget whole again: every round starts afresh
        out["right after 2000 from %d port%s" % (ports, "s" if ports > 1 else "")] = ssdp_summary(after)
    amid = []
    for _ in range(rounds):
        flood = SsdpFlood(0, 1, processes)
        flood.wait_sent(2000)
        amid.append(ssdp_search())
        flood.stop()
        time.sleep(4)
    out["amid a flood of %d processes, after its 2000th" % processes] = ssdp_summary(amid)
    flood = SsdpFlood(0, 1, processes)
    t0 = time.time()
    kept = []
    while time.time() - t0 < seconds:
        kept.append(ssdp_search())
        time.sleep(1)
    sent = flood.stop()
    out["over and over during %d s of it (%d searches sent by it)" % (seconds, sent)] = ssdp_summary(kept)
    return out


# The home network of the SSDP parts below: a veth pair whose end v0 holds
# the server's address (the first, so the one it announces) and those of the
# other hosts of the segment: flooding hosts 10.99.1.x and 10.99.4.x (each
# case floods from addresses of its own), a control point that starts
# 10.99.2.1, a TV 10.99.2.2, two PCs 10.99.2.3 and 10.99.2.4, new searchers
# 10.99.3.x.
HOME_SERVER = "10.99.0.1"
FLOODERS = ["10.99.%d.%d" % (net, i) for net in (1, 4) for i in range(1, 251)]
STARTER = "10.99.2.1"
TV = "10.99.2.2"
PCS = ["10.99.2.3", "10.99.2.4"]
NEW_SEARCHERS = ["10.99.3.%d" % i for i in range(1, 251)]
_next_searcher = [0]


def home_network():
    if os.path.exists("/sys/class/net/v0"):
        return
    commands = ["link add v0 type veth peer name v1", "link set v1 up", "addr add %s/16 dev v0" % HOME_SERVER]
    commands += ["addr add %s/16 dev v0" % a for a in FLOODERS + [STARTER, TV] + PCS + NEW_SEARCHERS]
    commands.append("link set v0 up")
    subprocess.run(["ip", "-batch", "-"], input="\n".join(commands) + "\n", text=True, check=True)


def new_searcher():
    """An address that has not searched for a while."""
    a = NEW_SEARCHERS[_next_searcher[0] % len(NEW_SEARCHERS)]
    _next_searcher[0] += 1
    return a


def rcvbuf_errors():
    """Datagrams the namespace's UDP sockets lost for a full receive buffer."""
    lines = [l.split() for l in Server.read("/proc/net/snmp").splitlines() if l.startswith("Udp:")]
    return int(lines[1][lines[0].index("RcvbufErrors")]) if len(lines) >= 2 else -1


def fully_answered(results, mx=3):
    """(searches that got all 6 answers within MX, searches) of searches'
    answer delays."""
    return sum(1 for d in results if len([t for t in d if t <= mx]) == 6), len(results)


def within_mx(results, mx=3):
    """"<searches answered fully within MX> of <searches> fully answered
    within MX (<answers within MX> of <answers asked>)"."""
    full = fully_answered(results, mx)[0]
    answers = sum(len([t for t in d if t <= mx]) for d in results)
    return "%d of %d fully answered within MX %d (%d of %d answers)" % (full, len(results), mx, answers,
                                                                       6 * len(results))


def part_ssdp_burst(last):
    """A control point that starts: 24 M-SEARCH at once from one address (6
    sockets x 4 targets, MX 3), then single searches (ssdp:all, MX 3, a
    new socket each) from the same address 10, 12, 15 and `last` s later."""
    sockets = [group_socket(STARTER) for _ in range(6)]
    t0 = time.time()
    for s in sockets:
        for st in ("upnp:rootdevice", "ssdp:all", "urn:schemas-upnp-org:device:MediaServer:1", CDS):
            s.sendto(msearch(st, 3), SSDP_GROUP)
    time.sleep(5)
    burst = 0
    for s in sockets:
        try:
            while s.recv(4096, socket.MSG_DONTWAIT):
                burst += 1
        except OSError:
            pass
    close_all(sockets)
    out = {"answers to the burst": burst}
    for at in (10, 12, 15, last):
        time.sleep(max(0.0, t0 + at - time.time()))
        out["single search after %d s" % at] = "%d of 6" % len(ssdp_search(3, 4.0, STARTER))
    return out


# The CPU that the server and the flooding processes share (--core), or None.
FLOOD_CORE = [None]


def pin_to_flood_core(server, flood):
    """With --core, the server's threads (given a server) and the flooding
    processes (given a flood) on that one CPU."""
    if FLOOD_CORE[0] is None:
        return
    if server:
        pin_all_threads(server.proc.pid, str(FLOOD_CORE[0]))
    for p in flood.procs if flood else []:
        os.sched_setaffinity(p.pid, {FLOOD_CORE[0]})


def flood_case(flood, rounds, warmup=5.0, server=None):
    """A new searcher's single searches (ssdp:all, MX 3, each from an address
    that has not searched for a while) during the flood, and the datagrams
    lost for full receive buffers meanwhile (and, given the server, its CPU
    meanwhile). With --core, the server's threads and the flooding processes
    run on that one CPU."""
    pin_to_flood_core(server, flood)
    time.sleep(warmup)
    errors = rcvbuf_errors()
    sent = flood.sent()
    cpu = cpu_seconds(server) if server else 0.0
    t0 = time.time()
    results = []
    for _ in range(rounds):
        results.append(ssdp_search(3, 4.0, new_searcher()))
        time.sleep(1.0)
    lost = rcvbuf_errors() - errors
    took = time.time() - t0
    rate = (flood.sent() - sent) / took
    load = " server CPU %.1f %% of a core;" % (100.0 * (cpu_seconds(server) - cpu) / took) if server else ""
    flood.stop()
    time.sleep(12)  # every host quiet again: the next case starts afresh
    return "%s;%s RcvbufErrors %d; flood %d datagrams/s" % (within_mx(results), load, lost, rate)


def part_ssdp_many(rounds, processes=4):
    """Flooding hosts (ssdp:all MX 5 as fast as it goes, spread over
    `processes` processes), 100 and 200 addresses."""
    return {"100 addresses": flood_case(SsdpFlood(0, 1, processes, FLOODERS[:100]), rounds),
            "200 addresses": flood_case(SsdpFlood(0, 1, processes, FLOODERS[100:300]), rounds)}


def part_ssdp_repeat(rounds):
    """One host flooding from one socket (the same address, port and
    target: repeats of one search) and from one address with 256 ports in
    turn, one process each."""
    return {"1 socket repeating": flood_case(SsdpFlood(0, 1, 1, FLOODERS[300:301]), rounds),
            "1 address, 256 ports in turn": flood_case(SsdpFlood(0, 256, 1, FLOODERS[301:302]), rounds)}


def restart_upnp(control, allowed=None):
    """Restarts the UPnP server (and so its SSDP listener, which starts
    afresh), having set security/upnp_allowed_ips to `allowed` first when
    given, as the settings page does; waits until a new searcher is answered
    again."""
    if allowed is not None:
        xml = "<configuration><security><upnp_allowed_ips>%s</upnp_allowed_ips></security></configuration>" % allowed
        status, _ = control.request("PATCH", "/control/config", urllib.parse.urlencode({"xml": xml}).encode())
        if status != 200:
            raise RuntimeError("PATCH /control/config answered %d" % status)
    status, _ = control.request("GET", "/control/restart")
    if status != 200:
        raise RuntimeError("/control/restart answered %d" % status)
    deadline = time.time() + 60
    while len(ssdp_search(1, 2.0, new_searcher())) < 6:
        if time.time() > deadline:
            raise RuntimeError("no answer after the UPnP server's restart")


def part_ssdp_outside(server, control, rounds):
    """Hosts outside security/upnp_allowed_ips (10.99.3.*: the new
    searchers) flooding: one socket, and 200 addresses from 4 processes."""
    restart_upnp(control, "10.99.3.*")
    try:
        return {"1 socket off the list": flood_case(SsdpFlood(0, 1, 1, FLOODERS[302:303]), rounds, server=server),
                "200 addresses off the list": flood_case(SsdpFlood(0, 1, 4, FLOODERS[300:500]), rounds,
                                                         server=server)}
    finally:
        restart_upnp(control, "subnet")


def ip_checksum(header):
    total = sum(struct.unpack("!%dH" % (len(header) // 2), header))
    while total > 0xffff:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff


def forged_frame(source, port, payload):
    """An Ethernet frame holding a UDP datagram from source:port to the
    SSDP group (no UDP checksum, as IPv4 allows)."""
    udp = struct.pack("!HHHH", port, SSDP_GROUP[1], 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 4, 17, 0, socket.inet_aton(source),
                         socket.inet_aton(SSDP_GROUP[0]))
    header = header[:10] + struct.pack("!H", ip_checksum(header)) + header[12:]
    return bytes.fromhex("01005e7ffffa" "020000000001" "0800") + header + udp


def forged_cycle(addresses, st):
    """Frames of M-SEARCH (`st`, MX 5) from `addresses` in turn, over and
    over."""
    return itertools.cycle([forged_frame(a, 40000 + i % 20000, msearch(st, 5)) for i, a in enumerate(addresses)])


def paced_frames_process(make_frames, args, rate, stop, sent):
    """Sends the frames that make_frames(*args) yields on v1, `rate` a second
    (in batches at most every 5 ms; a stall is made up for 0.1 s at most),
    until stopped."""
    frames = make_frames(*args)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind(("v1", 0))
    slack = max(1, rate // 10)
    done = 0
    t0 = time.time()
    while not stop.is_set():
        due = int((time.time() - t0) * rate) - done
        if due > slack:
            t0 += (due - slack) / rate
            due = slack
        for _ in range(due):
            try:
                s.send(next(frames))
            except OSError:
                pass
        done += due
        with sent.get_lock():
            sent.value += due
        time.sleep(max(0.005, t0 + (done + 1) / rate - time.time()))
    s.close()


class ProcessFlood:
    """A flood sent by a process of its own until stopped (the interface of
    SsdpFlood): `args(stop_event, counter)` gives the process's arguments;
    with more `processes`, `args(stop_event, counter, k)` those of the k-th."""

    def __init__(self, target, args, processes=1):
        self.stop_event = multiprocessing.Event()
        self.counter = multiprocessing.Value("q", 0)
        self.procs = [multiprocessing.Process(target=target, daemon=True,
                                              args=args(self.stop_event, self.counter, k) if processes > 1
                                              else args(self.stop_event, self.counter))
                      for k in range(processes)]
        for p in self.procs:
            p.start()

    def sent(self):
        return self.counter.value

    def stop(self):
        self.stop_event.set()
        for p in self.procs:
            p.join()
        return self.sent()


class ForgedFlood(ProcessFlood):
    """M-SEARCH (ssdp:all MX 5) forged from `addresses` in turn, `rate`
    datagrams a second, sent as frames on v1 so that they arrive on v0
    from the network, until stopped; from `processes` processes, each with
    its share of the addresses and of the rate."""

    def __init__(self, addresses, rate, st="ssdp:all", processes=1):
        addresses = list(addresses)
        super().__init__(paced_frames_process,
                         lambda stop, counter, part=0: (forged_cycle, (addresses[part::processes], st),
                                                        rate // processes, stop, counter), processes)


class SyscallSampler(threading.Thread):
    """Samples the system call a thread of the server (by name) is in, every
    `every` seconds: how often it was in `number` (44: sendto)."""

    def __init__(self, server, name="ssdp_server", number=44, every=0.005):
        super().__init__(daemon=True)
        self.path = None
        task = "/proc/%d/task" % server.proc.pid
        for tid in os.listdir(task):
            if Server.read("%s/%s/comm" % (task, tid)).strip() == name:
                self.path = "%s/%s/syscall" % (task, tid)
        self.number, self.every = number, every
        self.samples = self.hits = 0
        self.stop_event = threading.Event()

    def run(self):
        while self.path and not self.stop_event.wait(self.every):
            fields = Server.read(self.path).split()
            self.samples += 1
            self.hits += 1 if fields and fields[0] == str(self.number) else 0

    def stop(self):
        self.stop_event.set()
        self.join()
        return "listener in sendto in %d of %d samples" % (self.hits, self.samples) if self.path else "no listener"


# Unused addresses of the server's own /24: their ARP requests go unanswered.
UNUSED_OWN = ["10.99.0.%d" % i for i in range(2, 237)]


def part_ssdp_forged(server, rate, rounds):
    """M-SEARCH forged from 235 unused addresses of the server's own /24,
    `rate` datagrams a second."""
    sampler = SyscallSampler(server)
    sampler.start()
    result = flood_case(ForgedFlood(UNUSED_OWN, rate), rounds, server=server)
    return {"235 unused own-subnet addresses, %d/s" % rate: result + "; " + sampler.stop()}


# Forged senders whose answers leave at once: 10.99.32.0/19 is routed through
# a gateway with a fixed neighbour entry (its frames go to v1, which drops
# them).
# With --spread-stride N, every Nth address of 10.99.32.0 to 10.99.95.255 (no
# two of them neighbours when N > 1).
def spread_addresses(count, stride=1):
    return ["10.99.%d.%d" % (32 + i * stride // 256, i * stride % 256) for i in range(count)]


def spread_routes():
    commands = ["neigh replace 10.99.0.254 lladdr 02:00:00:00:00:fe dev v0 nud permanent",
                "route replace 10.99.32.0/19 via 10.99.0.254 dev v0",
                "route replace 10.99.64.0/19 via 10.99.0.254 dev v0"]
    subprocess.run(["ip", "-batch", "-"], input="\n".join(commands) + "\n", text=True, check=True)


def part_ssdp_spread(server, control, rate, rounds, counts=(400, 8000), lists=("*", "10.99.*.*"), stride=1, runs=1):
    """M-SEARCH forged from 400 and from 8000 addresses (`counts`; every
    `stride`th address), `rate` datagrams a second in all, with the allowed
    lists "*" and "10.99.*.*" (`lists`): home_case, `runs` runs each."""
    spread_routes()
    for allowed in lists:
        cases = [("list %s, %d addresses%s" % (allowed, count, ", every %dth" % stride if stride > 1 else ""),
                  lambda key, run, count=count:
                  home_case(server, ForgedFlood(spread_addresses(count, stride), rate), key, rounds))
                 for count in counts]
        home_runs("ssdpspread", control, allowed, cases, runs)


# ---------------------------------------------------------------------------
# A long UPnP allowed list: more address sets than the SSDP socket's filter
# takes, so that the listener itself checks every sender against it.


LONG_LIST_FLOODERS = ["10.99.%d.%d" % (net, i) for net in (5, 6, 7, 8) for i in range(1, 251)]


def long_list_network():
    """The flooding hosts of the part below, on v0 beside the others."""
    have = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "v0"], capture_output=True, text=True,
                          check=True).stdout
    missing = [a for a in LONG_LIST_FLOODERS if " %s/" % a not in have]
    if missing:
        subprocess.run(["ip", "-batch", "-"], input="".join("addr add %s/16 dev v0\n" % a for a in missing),
                       text=True, check=True)


def write_upnp_allowed_ips(server, entries):
    """Writes security/upnp_allowed_ips into the stopped server's file, as an
    owner edits it (the page takes at most 256 entries)."""
    path = os.path.join(server.data, "korvelandine.xml")
    tree = ET.parse(path)
    root = tree.getroot()
    security = root.find("security")
    if security is None:
        security = ET.SubElement(root, "security")
    element = security.find("upnp_allowed_ips")
    if element is None:
        element = ET.SubElement(security, "upnp_allowed_ips")
    element.text = ";".join(entries)
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def part_ssdp_long_list(server, rounds, entries, flooders=1000, runs=1):
    """security/upnp_allowed_ips of `entries` entries, written in the file
    before a start: the new searchers' network (10.99.3.*), the TV, the PCs
    and single addresses 10.98.x.y that no host has; `flooders` hosts off
    the list (10.99.5.x to 10.99.8.x) flooding from 4 processes: home_case,
    `runs` runs."""
    long_list_network()
    listed = ["10.99.3.*", TV] + PCS
    listed += ["10.98.%d.%d" % (i // 250, i % 250 + 1) for i in range(entries - len(listed))]
    server.stop()
    write_upnp_allowed_ips(server, listed)
    server.start()
    try:
        cases = [("%d entries, %d hosts off the list flooding" % (entries, flooders),
                  lambda key, run: home_case(server, SsdpFlood(0, 1, 4, LONG_LIST_FLOODERS[:flooders]), key, rounds))]
        home_runs("ssdplonglist", ControlServer(server), None, cases, runs, restore=None)
    finally:
        server.stop()
        write_upnp_allowed_ips(server, ["subnet"])
        server.start()


# ---------------------------------------------------------------------------
# Full-speed uploads: page and administrator latency, memory, log lines


def playlist_form(ids, size=16000000):
    """A valid playlist document as the page sends it (the form field xml,
    URL-encoded): items whose ids are folder paths down to a track, as many
    as fill `size` bytes (fewer than the 100000 entries a playlist may have)."""
    folders = "$".join("F%d" % (1000 + k) for k in range(16))
    quote = urllib.parse.quote_plus
    start, end = "xml=" + quote("<items>"), quote("</items>")
    items, total, i = [], len(start) + len(end), 0
    while True:
        item = quote('<item id="M2$S1$%s$%d"/>' % (folders, ids[i % len(ids)]))
        if total + len(item) > size:
            break
        items.append(item)
        total += len(item)
        i += 1
    return (start + "".join(items) + end).encode(), i


def upload_once(address, port, title, body, results):
    """One PUT /playlist sent as fast as the connection takes it; puts
    (status line or how it failed, seconds) into `results`."""
    # An uploading host's own work is done on that host: here it takes the
    # server's CPU only when nothing else wants it.
    os.nice(19)
    t0 = time.time()
    head = ("PUT /playlist?title=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (title, port, len(body))).encode()
    ended = None
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((address, 0))
        s.settimeout(60)
        s.connect(("127.0.0.1", port))
    except OSError:
        results.put(("refused at connect", 0.0))
        return
    try:
        s.sendall(head + body)
    except OSError:
        pass  # answered (503) before the whole body went: its answer is read below
    try:
        s.settimeout(60)
        answer = s.recv(64)
        ended = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "closed"
    except OSError as e:
        ended = "reset" if isinstance(e, ConnectionResetError) else "failed"
    s.close()
    results.put((ended, time.time() - t0))


def timed_requests(args, every, stop, out):
    """request_from(*args) every `every` seconds until `stop` is set; puts
    the list of (seconds, status) into `out`."""
    samples = []
    while not stop.is_set():
        t = time.time()
        status = request_from(*args)
        samples.append((time.time() - t, status))
        stop.wait(max(0.0, every - (time.time() - t)))
    out.put(samples)


class LatencyProbe:
    """One request every `every` seconds until stopped, each timed, from a
    process of its own (so that the bench's own work, such as starting the
    uploading processes, never delays it)."""

    def __init__(self, args, every=0.25):
        self.stop_event = multiprocessing.Event()
        self.out = multiprocessing.Queue()
        self.proc = multiprocessing.Process(target=timed_requests, args=(args, every, self.stop_event, self.out),
                                            daemon=True)
        self.samples = []

    def start(self):
        self.proc.start()

    def stop(self):
        self.stop_event.set()
        self.samples = self.out.get(timeout=60)
        self.proc.join()

    def result(self):
        ok = sorted(t for t, status in self.samples if status == 200)
        failed = len(self.samples) - len(ok)
        if not ok:
            return "none answered 200 of %d" % len(self.samples)
        pick = lambda q: ok[min(len(ok) - 1, int(q * len(ok)))]  # noqa: E731
        return ("p50 %.0f ms, p99 %.0f ms, max %.0f ms, >100 ms %d, >500 ms %d, of %d%s"
                % (pick(0.5) * 1000, pick(0.99) * 1000, ok[-1] * 1000, sum(1 for t in ok if t > 0.1),
                   sum(1 for t in ok if t > 0.5), len(self.samples), ", %d failed" % failed if failed else ""))


def uploads_round(server, control, body, count, addresses, idle_kb):
    """`count` simultaneous uploads of `body` (one process each) from the
    addresses in turn, while GET / and PATCH /control/config are timed."""
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    config = urllib.parse.urlencode({"xml": "<configuration/>"}).encode()
    page = LatencyProbe(("127.0.0.1", control.port, "GET", "/", b"", None, 15))
    admin = LatencyProbe(("127.0.0.1", control.port, "PATCH", "/control/config", config, form, 15))
    before_kb = control.rss_kb()
    sampler = Sampler(control.rss_kb)
    sampler.start()
    page.start()
    admin.start()
    time.sleep(1)
    results = multiprocessing.Queue()
    uploads = [multiprocessing.Process(target=upload_once, daemon=True,
                                       args=(addresses[i % len(addresses)], control.port, "up%d" % i, body, results))
               for i in range(count)]
    t0 = time.time()
    for p in uploads:
        p.start()
    ends = {}
    for _ in uploads:
        how, _ = results.get(timeout=300)
        ends[how] = ends.get(how, 0) + 1
    took = time.time() - t0
    for p in uploads:
        p.join()
    time.sleep(max(0.0, 5 - took))  # at least 5 s of probes with uploads
    page.stop()
    admin.stop()
    peak = sampler.stop()
    return {"uploads": count, "from addresses": min(count, len(addresses)) if count else 0,
            "uploads ended": ", ".join("%s: %d" % kv for kv in sorted(ends.items())) or "-",
            "seconds": round(took, 1), "GET /": page.result(), "PATCH /control/config": admin.result(),
            "RSS peak above idle MB": round((peak - idle_kb) / 1024),
            "above the round's start MB": round((peak - before_kb) / 1024)}


def part_uploads(server, control, counts=(0, 1, 10, 40)):
    """1, 10 and 40 simultaneous 16 MB PUT /playlist (from as many
    addresses, then 40 from one address); GET / and the administrator's
    PATCH /control/config timed throughout; peak RSS above idle."""
    body, entries = playlist_form(track_ids(server))
    time.sleep(2)
    idle_kb = control.rss_kb()
    out = [{"body bytes": len(body), "entries": entries, "idle RSS MB": round(idle_kb / 1024)}]
    for n in counts:
        out.append(uploads_round(server, control, body, n, ADDRESSES, idle_kb))
        time.sleep(3)
    out.append(dict(uploads_round(server, control, body, 40, ADDRESSES[:1], idle_kb), **{"from addresses": 1}))
    status, _ = control.request("GET", "/playlist?title=up0")
    out.append({"saved playlist readable": status})
    return out


def part_refusals(server, control, seconds=60):
    """One host (127.0.1.1) holds most of its share of the body budget with
    a stalled upload and sends one upload after another that the rest of
    its share cannot hold, for `seconds`: the refusals the log shows, per
    minute."""
    head = ("PUT /playlist?title=r HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n")
    holder = connect_from("127.0.1.1", control.port, timeout=30)
    holder.setblocking(True)
    holder.sendall((head % 16000000).encode() + b"x" * 15000000)
    time.sleep(1)
    before = server.log().count("Request refused")
    body = b"x" * 11000000
    sent, refused, t0 = 0, 0, time.time()
    feed = t0 + 5
    while time.time() - t0 < seconds:
        status = request_from("127.0.1.1", control.port, "PUT", "/playlist?title=r", body,
                              {"Content-Type": "application/x-www-form-urlencoded"}, timeout=5)
        sent += 1
        refused += status == 503
        if time.time() >= feed:
            feed += 5
            try:  # the held upload stays above the floor rate
                holder.send(b"x" * 20000)
            except OSError:
                pass
    took = time.time() - t0
    lines = server.log().count("Request refused") - before
    close_all([holder])
    return {"uploads sent": sent, "answered 503": refused, "seconds": round(took),
            "\"Request refused\" log lines": lines, "per minute": round(lines * 60 / took)}


# ---------------------------------------------------------------------------
# Requests cut short, uploads from one host, requests in flight, instructions


def playlist_names(control):
    status, body = control.request("GET", "/playlists")
    return set(json.loads(body.decode())) if status == 200 else set()


def send_and_close(address, port, data):
    """Sends the bytes, ends the sending side and waits until the server has
    closed (or 5 s): what it answered."""
    s = connect_from(address, port, timeout=5)
    s.setblocking(True)
    s.settimeout(5)
    answer = b""
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    return answer


def part_cutshort(server, control, count=50):
    """Requests whose client closes before they are whole, `count` of each
    kind from addresses 127.0.4.x: how many were carried out (a playlist
    deleted or stored), what they were answered, and the log lines."""
    ids = track_ids(server)
    doc = urllib.parse.urlencode({"xml": "<list>%s</list>" % "".join('<i id="%d"/>' % i for i in ids[:5])}).encode()
    for kind in ("line", "head"):
        for i in range(count):
            control.request("PUT", "/playlist?title=cut%s%d" % (kind, i), doc)
    before = playlist_names(control)
    log_before = len(server.log())
    host = "Host: 127.0.0.1:%d\r\n" % control.port
    cases = {
        "DELETE without its line end": lambda i: ("DELETE /playlist?title=cutline%d" % i).encode(),
        "DELETE without the empty line": lambda i: ("DELETE /playlist?title=cuthead%d HTTP/1.1\r\n%s"
                                                   % (i, host)).encode(),
        "PUT with half its body": lambda i: ("PUT /playlist?title=cutbody%d HTTP/1.1\r\n%sContent-Type: "
                                            "application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                                            % (i, host, len(doc))).encode() + doc[:len(doc) // 2],
    }
    answers = {}
    for name, make in cases.items():
        for i in range(count):
            first = send_and_close("127.0.4.%d" % (1 + i % 200), control.port, make(i)).split(b"\r\n", 1)[0]
            key = (name, first.decode(errors="replace") or "closed unanswered")
            answers[key] = answers.get(key, 0) + 1
    time.sleep(1)
    after = playlist_names(control)
    log = server.log()[log_before:]
    ran = {"DELETE without its line end": len([n for n in before - after if n.startswith("cutline")]),
           "DELETE without the empty line": len([n for n in before - after if n.startswith("cuthead")]),
           "PUT with half its body": len([n for n in after if n.startswith("cutbody")])}
    out = {}
    for name in cases:
        how = ", ".join("%s %d" % (k[1], v) for k, v in sorted(answers.items()) if k[0] == name)
        out[name] = "carried out %d of %d (%s)" % (ran[name], count, how)
    out["\"No matching handler\" lines"] = log.count("No matching handler found!")
    out["\"closed before the request was whole\" lines"] = log.count("the connection closed before the request was whole")
    out["\"Error during HTTP processing\" lines"] = log.count("Error during HTTP processing.")
    return out


def read_answer(sock):
    """The status of one answer read to the end its Content-Length gives
    (without waiting for the close); a text for how it failed."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return "closed" if not data else "cut"
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
        want = int(m.group(1)) if m else 0
        while len(rest) < want:
            chunk = sock.recv(65536)
            if not chunk:
                return "cut"
            rest += chunk
        return int(head.split(b" ", 2)[1])
    except ConnectionResetError:
        return "reset"
    except OSError:
        return "failed"


def upload_loop(address, port, body, seconds, cpu, out):
    """PUT /playlist of `body` over and over from `address` for `seconds`,
    each as soon as the answer to the last has been read; puts the count of
    each outcome into `out`."""
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    head = ("PUT /playlist?title=b2b HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (port, len(body))).encode()
    counts = {}
    t_end = time.time() + seconds
    while time.time() < t_end:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((address, 0))
        s.settimeout(60)
        try:
            s.connect(("127.0.0.1", port))
            try:
                s.sendall(head + body)
            except OSError:
                pass  # answered before the whole body went: the answer is read below
            status = read_answer(s)
        except OSError:
            status = "refused at connect"
        s.close()
        counts[status] = counts.get(status, 0) + 1
    out.put(counts)


def pin_all_threads(pid, cpus):
    subprocess.run(["taskset", "-a", "-cp", cpus, str(pid)], stdout=subprocess.DEVNULL, check=True)


def part_backtoback(server, control, seconds=10):
    """One host (127.0.1.5) sends 16 MB PUT /playlist one after the other,
    each as soon as it has read the answer to the last, for `seconds`: the
    answers; with the client anywhere, then with the server and the client
    on one core."""
    body, _ = playlist_form(track_ids(server))
    out = {}
    all_cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    for name, cpu in (("client anywhere", None), ("server and client on one core", 0)):
        if cpu is not None:
            pin_all_threads(server.proc.pid, str(cpu))
        q = multiprocessing.Queue()
        p = multiprocessing.Process(target=upload_loop, args=("127.0.1.5", control.port, body, seconds, cpu, q))
        p.start()
        counts = q.get(timeout=seconds + 120)
        p.join()
        if cpu is not None:
            pin_all_threads(server.proc.pid, all_cpus)
        out[name] = ", ".join("%s x %d" % kv for kv in sorted(counts.items(), key=str))
        time.sleep(2)
    return out


def expect_upload(sock, body, results, i):
    """Reads the first answer to a head that waits for 100 Continue; sends
    the body when told to; records (first answer, final answer)."""
    first = read_status_line(sock)
    final = first
    if first == "100":
        try:
            sock.sendall(body)
            final = read_status_line(sock)
        except ConnectionResetError:
            final = "reset"
        except OSError:
            final = read_status_line(sock)
    results[i] = (first, final)


def read_status_line(sock):
    """The status code of the next answer on the connection (the 100 Continue
    line and its empty line consumed), or how it ended."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(1)
            if not chunk:
                return "closed"
            data += chunk
        return data.split(b" ", 2)[1].decode()
    except ConnectionResetError:
        return "reset"
    except socket.timeout:
        return "no answer"
    except OSError:
        return "failed"


def part_expect(server, control, counts=(6, 10)):
    """6 and 10 16 MB PUT /playlist with "Expect: 100-continue" from one host
    at once: for each, how many were told 100, and how those ended."""
    return [dict({"uploads": n}, **expect_round(server, control, n, "127.0.1.%d" % (6 + i)))
            for i, n in enumerate(counts)]


def expect_round(server, control, count, address):
    """`count` 16 MB PUT /playlist with "Expect: 100-continue" from one host
    at once: how many were told 100, and how those ended."""
    body, _ = playlist_form(track_ids(server))
    head = ("PUT /playlist?title=ex%%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nExpect: 100-continue\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (control.port, len(body)))
    socks = []
    for i in range(count):
        s = connect_from(address, control.port, timeout=60)
        s.setblocking(True)
        s.settimeout(60)
        s.sendall((head % i).encode())
        socks.append(s)
    results = [None] * count
    threads = [threading.Thread(target=expect_upload, args=(s, body, results, i)) for i, s in enumerate(socks)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    close_all(socks)
    told = [r for r in results if r[0] == "100"]
    served = sum(1 for r in told if r[1] == "200")
    ends = {}
    for r in told:
        ends[r[1]] = ends.get(r[1], 0) + 1
    refused = {}
    for r in results:
        if r[0] != "100":
            refused[r[0]] = refused.get(r[0], 0) + 1
    return {"told 100": "%d of %d" % (len(told), count), "of them served 200": served,
            "of them cut": len(told) - served,
            "how those told 100 ended": ", ".join("%s x %d" % kv for kv in sorted(ends.items())) or "-",
            "answered at once": ", ".join("%s x %d" % kv for kv in sorted(refused.items())) or "-"}


def browse_metadata_request(port, cds, size=0):
    """A SOAP BrowseMetadata of the root, its body padded with white space to
    `size` bytes when given."""
    args = ("<ObjectID>0</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter>"
            "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>")
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="%s">%s'
            '</u:Browse>%%s</s:Body></s:Envelope>') % (CDS, args)
    body = body % (" " * max(0, size - len(body) + 2))
    return ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"%s#Browse\"\r\nContent-Length: %d\r\n\r\n%s" % (cds, port, CDS, len(body), body)).encode()


def inflight_loop(address, port, request, t_end, counts, lock):
    while time.time() < t_end:
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((address, 0))
            s.settimeout(10)
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            status = read_answer(s)
        except ConnectionResetError:
            status = "reset"
        except OSError:
            status = "failed"
        s.close()
        with lock:
            counts[status] = counts.get(status, 0) + 1


def part_inflight(server, seconds=10, count=32):
    """One host keeps `count` SOAP Browse requests in flight for `seconds`,
    each on a connection its answer closes, connecting again as soon as it
    has read an answer: the answers. With wrk (-c count, from 127.0.0.1)
    when it is installed, else from Python threads (127.0.1.7)."""
    if shutil.which("wrk"):
        lua = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare", "browse.lua")
        out = subprocess.run(["wrk", "-t", "4", "-c", str(count), "-d", "%ds" % seconds, "-s", lua,
                              server.url(control_url(server)), "--", "0", "BrowseMetadata"],
                             capture_output=True, text=True).stdout
        m = re.search(r"KR_RESULT requests=(\d+) seconds=[\d.]+ errors=(\d+) non2xx=(\d+)", out)
        if not m:
            raise RuntimeError("wrk said:\n" + out)
        total, errors, non2xx = (int(g) for g in m.groups())
        return {"client": "wrk -c%d" % count, "requests": total, "socket errors": errors, "non-2xx": non2xx,
                "failed %": round(100.0 * (errors + non2xx) / total, 3) if total else "-",
                "\"holds 32 connections\" lines": server.log().count("connections already;")}
    request = browse_metadata_request(server.port, control_url(server))
    counts, lock = {}, threading.Lock()
    t_end = time.time() + seconds
    threads = [threading.Thread(target=inflight_loop, args=("127.0.1.7", server.port, request, t_end, counts, lock))
               for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = sum(counts.values())
    failed = total - counts.get(200, 0)
    return {"requests": total, "failed": failed, "failed %": round(100.0 * failed / total, 2) if total else "-",
            "answers": ", ".join("%s x %d" % kv for kv in sorted(counts.items(), key=str)),
            "\"holds 32 connections\" lines": server.log().count("connections already;")}


def part_callgrind(program, requests=200):
    """The server under callgrind (instrumentation on only around the
    requests): instructions per SOAP BrowseMetadata with a 1 KB body, each on
    a connection of its own, one after the other."""
    with server_in_new_folder(program, "flood_bench_cg_") as server:
        make_tracks(server, 20)
        out_file = os.path.join(server.folder, "callgrind.out")
        server.wrapper = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + out_file]
        server.start_seconds = 900
        server.start()
        request = browse_metadata_request(server.port, control_url(server), 1024)
        body_bytes = len(request.split(b"\r\n\r\n", 1)[1])

        def one():
            s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
            s.sendall(request)
            status = read_answer(s)
            s.close()
            return status

        for _ in range(20):  # warm: the database, the caches
            one()
        subprocess.run(["callgrind_control", "-i", "on", str(server.proc.pid)], stdout=subprocess.DEVNULL, check=True)
        statuses = [one() for _ in range(requests)]
        subprocess.run(["callgrind_control", "-i", "off", str(server.proc.pid)], stdout=subprocess.DEVNULL,
                       check=True)
        server.stop(timeout=600)
        total = 0
        for line in open(out_file):
            if line.startswith("totals:"):
                total = int(line.split()[1])
        return {"requests": requests, "body bytes": body_bytes, "answered 200": statuses.count(200),
                "instructions per request": total // requests}


# ---- room for bodies: what is announced and not sent --------------------

def room_upload(address, port, body, title="room"):
    """One PUT /playlist of `body` from the address, sent as fast as the
    connection takes it: (status or how it ended, seconds)."""
    t0 = time.time()
    head = ("PUT /playlist?title=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (title, port, len(body))).encode()
    try:
        s = connect_from(address, port, timeout=60)
    except OSError:
        return "refused at connect", 0.0
    s.setblocking(True)
    s.settimeout(60)
    try:
        s.sendall(head + body)
    except OSError:
        pass  # answered before the whole body went: the answer is read below
    status = read_status_line(s)
    s.close()
    return status, time.time() - t0


def room_uploads(port, body, until, address=OTHER, pause=1.0):
    """Uploads of `body` from the address one after the other until
    `until`: a summary of their answers and seconds."""
    ends, seconds = {}, []
    while time.time() < until:
        status, took = room_upload(address, port, body)
        ends[status] = ends.get(status, 0) + 1
        seconds.append(took)
        time.sleep(pause)
    seconds.sort()
    return {"answers": ", ".join("%s x %d" % kv for kv in sorted(ends.items())) or "-",
            "seconds (median, max)": "%.1f, %.1f" % (seconds[len(seconds) // 2], seconds[-1]) if seconds else "-"}


def trickle_upload(port, address, head, rate, until, ended):
    """Sends the head, then `rate` bytes a second until `until`; records
    how the connection ended."""
    try:
        s = connect_from(address, port, timeout=30)
    except OSError:
        ended.append("refused at connect")
        return
    s.setblocking(True)
    how = "held to the end"
    try:
        s.sendall(head)
        while time.time() < until:
            s.settimeout(1.0)
            try:
                answer = s.recv(64)
                how = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "closed"
                break
            except socket.timeout:
                s.settimeout(30)
                s.sendall(b"x" * rate)
    except OSError:
        how = "reset"
    s.close()
    ended.append(how)


def part_trickle(server, control, seconds, hosts=3, rate=1229):
    """`hosts` hosts announce a 16 MiB PUT /playlist and send 1.2 KB/s
    (above the floor rate); meanwhile another host uploads a 9 MiB playlist
    one after the other, and the administrator saves the settings once a
    second."""
    body, _ = playlist_form(track_ids(server), 9 * 1024 * 1024)
    head = ("PUT /playlist?title=trickle HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (control.port, 16 * 1024 * 1024)).encode()
    until = time.time() + seconds
    ended = []
    tricklers = [threading.Thread(target=trickle_upload,
                                  args=(control.port, "127.0.1.%d" % (1 + i), head, rate, until, ended), daemon=True)
                 for i in range(hosts)]
    for t in tricklers:
        t.start()
    time.sleep(2)
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    config = urllib.parse.urlencode({"xml": "<configuration/>"}).encode()
    admin = RepeatedRequest(lambda: request_from("127.0.0.1", control.port, "PATCH", "/control/config", config, form))
    admin.start()
    uploads = room_uploads(control.port, body, until)
    admin.stop_event.set()
    admin.join()
    for t in tricklers:
        t.join()
    counts = {}
    for how in ended:
        counts[how] = counts.get(how, 0) + 1
    return {"9 MiB uploads from another host": uploads["answers"],
            "their seconds (median, max)": uploads["seconds (median, max)"],
            "settings saves served": admin.result(),
            "tricklers ended": ", ".join("%s: %d" % kv for kv in sorted(counts.items()))}


class ExpectHeads(threading.Thread):
    """Heads that wait for "100 Continue" and never send their body: each
    connection stays open when told to continue, and is opened again when
    the server answers it otherwise or closes it."""

    def __init__(self, port, head, addresses, per):
        super().__init__(daemon=True)
        self.port = port
        self.head = head
        self.keys = [(a, i) for a in addresses for i in range(per)]
        self.stop_event = threading.Event()
        self.connects = 0
        self.answers = {}

    def run(self):
        conns = dict.fromkeys(self.keys)
        while not self.stop_event.is_set():
            for key, s in conns.items():
                if s is not None:
                    try:
                        data = s.recv(4096)
                        if data.startswith(b"HTTP/1.1 100") and data.count(b"HTTP/1.1 ") == 1:
                            self.answers["100"] = self.answers.get("100", 0) + 1
                            continue
                        status = data.split(b" ", 2)[1].decode() if data else "closed"
                        if data.startswith(b"HTTP/1.1 100"):
                            status = data.split(b"HTTP/1.1 ")[2].split(b" ", 1)[0].decode()
                        self.answers[status] = self.answers.get(status, 0) + 1
                    except BlockingIOError:
                        continue
                    except OSError:
                        self.answers["reset"] = self.answers.get("reset", 0) + 1
                    s.close()
                    conns[key] = None
                try:
                    s = connect_from(key[0], self.port, 0.2)
                    s.send(self.head)
                    s.setblocking(False)
                    conns[key] = s
                    self.connects += 1
                except OSError:
                    conns[key] = None
            self.stop_event.wait(0.5)
        close_all(s for s in conns.values() if s is not None)


def part_expectheads(server, control, seconds):
    """Six heads (3 hosts x 2) of a 16 MiB PUT /playlist with "Expect:
    100-continue" that never send the body (sent again when answered
    otherwise or closed); meanwhile another host uploads a 9 MiB playlist
    one after the other."""
    body, _ = playlist_form(track_ids(server), 9 * 1024 * 1024)
    head = ("PUT /playlist?title=exh HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nExpect: 100-continue\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (control.port, 16 * 1024 * 1024)).encode()
    attack = ExpectHeads(control.port, head, ["127.0.1.%d" % i for i in (1, 2, 3)], 2)
    attack.start()
    time.sleep(1)
    uploads = room_uploads(control.port, body, time.time() + seconds)
    attack.stop_event.set()
    attack.join()
    return {"9 MiB uploads from another host": uploads["answers"],
            "their seconds (median, max)": uploads["seconds (median, max)"], "heads sent": attack.connects,
            "what the heads were answered": ", ".join("%s x %d" % kv for kv in sorted(attack.answers.items())) or "-"}


def part_longpollbody(server, control, seconds, hosts=3):
    """`hosts` hosts each send GET /player/subscribe with a 16 MiB body and
    wait on the long poll; meanwhile another host uploads a 9 MiB playlist
    one after the other."""
    body, _ = playlist_form(track_ids(server), 9 * 1024 * 1024)
    length = 16 * 1024 * 1024
    request = (b"GET /player/subscribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % length
               + b"x" * length)
    polls = []
    for i in range(hosts):
        try:
            s = connect_from("127.0.1.%d" % (1 + i), control.port, timeout=60)
            s.setblocking(True)
            s.settimeout(60)
            s.sendall(request)
            polls.append(s)
        except OSError:
            pass
    time.sleep(1)
    uploads = room_uploads(control.port, body, time.time() + seconds)
    waiting = 0
    for s in polls:
        s.setblocking(False)
        try:
            s.recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            waiting += 1
        except OSError:
            pass
    close_all(polls)
    return {"9 MiB uploads from another host": uploads["answers"],
            "their seconds (median, max)": uploads["seconds (median, max)"],
            "long polls still waiting": "%d of %d" % (waiting, hosts)}


def settings_save(control):
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    config = urllib.parse.urlencode({"xml": "<configuration/>"}).encode()
    return request_from("127.0.0.1", control.port, "PATCH", "/control/config", config, form, timeout=3.0)


def part_smallbodies(server, control, seconds, addresses=20):
    """`addresses` x 32 connections that send a SOAP POST head announcing
    64 KiB and one byte of it (sent again when closed); meanwhile a TV's
    SOAP Browse every 0.5 s and the page's settings save every second."""
    cds = control_url(server)
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"%s#Browse\"\r\nContent-Length: 65536\r\n\r\n<" % (cds, server.port, CDS)).encode()
    attack = BodylessFlood(server.port, head, ADDRESSES[:addresses], PER_ADDRESS)
    attack.start()
    time.sleep(3)
    browse = RepeatedRequest(lambda: browse_status(server, cds), every=0.5)
    save = RepeatedRequest(lambda: settings_save(control), every=1.0)
    for t in (browse, save):
        t.start()
    time.sleep(seconds)
    for t in (browse, save):
        t.stop_event.set()
    for t in (browse, save):
        t.join()
    attack.stop_event.set()
    attack.join()
    return {"SOAP Browse served": browse.result(), "settings saves served": save.result(),
            "attack connections open": attack.open}



# ---- the body path: what a body costs, and what it holds -----------------

def form_put_head(port, length):
    """The head of a PUT /playlist whose form body of `length` bytes holds
    no field xml (the handler refuses it at once)."""
    return ("PUT /playlist?title=in HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (port, length)).encode()


def intake_upload(address, port, head, body):
    """Sends the request and reads the answer's status; seconds taken."""
    t0 = time.time()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.settimeout(60)
    s.connect(("127.0.0.1", port))
    try:
        s.sendall(head + body)
    except OSError:
        pass
    status = read_answer(s)
    s.close()
    return status, time.time() - t0


def part_intake(server, control, pairs=6, sequential=6):
    """What taking in a 16 MB body costs the server: its CPU (user + system)
    for one PUT /playlist of 16 000 000 bytes that its handler refuses at
    once (a form without the field xml: the body is read whole and parsed
    once), in `pairs` rounds of five; the seconds of `sequential` valid 16 MB
    playlist uploads one after the other; and the server's RSS once ten
    valid uploads from ten addresses at once have ended (3 and 10 s
    later)."""
    out = {}
    junk = b"x" * 16000000
    head = form_put_head(control.port, len(junk))
    cpu, statuses = [], set()
    for _ in range(pairs):
        time.sleep(0.5)
        before = cpu_seconds(server)
        for _ in range(5):  # five a round: the CPU clock ticks in 10 ms
            status, _ = intake_upload("127.0.1.7", control.port, head, junk)
            statuses.add(str(status))
        time.sleep(0.3)  # the worker's last ticks
        cpu.append((cpu_seconds(server) - before) / 5)
    out["16 MB intake CPU ms (rounds of 5)"] = " ".join("%.0f" % (c * 1000) for c in cpu)
    out["median"] = "%.0f" % (sorted(cpu)[len(cpu) // 2] * 1000)
    out["answers"] = ", ".join(sorted(statuses))
    body, _ = playlist_form(track_ids(server))
    head = ("PUT /playlist?title=seq HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (control.port, len(body))).encode()
    took, answers = [], {}
    c0 = cpu_seconds(server)
    for _ in range(sequential):
        status, t = intake_upload("127.0.1.8", control.port, head, body)
        took.append(t)
        answers[status] = answers.get(status, 0) + 1
    out["sequential 16 MB uploads s (median)"] = "%.2f" % sorted(took)[len(took) // 2]
    out["their CPU s each"] = "%.2f" % ((cpu_seconds(server) - c0) / sequential)
    out["their answers"] = ", ".join("%s x %d" % kv for kv in sorted(answers.items(), key=str))
    time.sleep(2)
    idle_kb = control.rss_kb()
    results = multiprocessing.Queue()
    uploads = [multiprocessing.Process(target=upload_once, daemon=True,
                                       args=(ADDRESSES[i], control.port, "par%d" % i, body, results))
               for i in range(10)]
    for p in uploads:
        p.start()
    ends = {}
    for _ in uploads:
        how, _ = results.get(timeout=300)
        ends[how] = ends.get(how, 0) + 1
    for p in uploads:
        p.join()
    time.sleep(3)
    out["10 parallel uploads"] = ", ".join("%s: %d" % kv for kv in sorted(ends.items()))
    out["RSS before MB"] = round(idle_kb / 1024, 1)
    out["RSS 3 s after MB"] = round(control.rss_kb() / 1024, 1)
    time.sleep(7)  # the workers' threads idle
    out["10 s after MB"] = round(control.rss_kb() / 1024, 1)
    return out


class HalfSentFlood(KeptConnections):
    """`per` connections from each of the addresses to each port, each
    sending a head that announces 64 KiB, `first` bytes of the body at once
    and then `rate` bytes a second; dropped or answered connections are
    opened again."""

    def __init__(self, targets, addresses, per, first=32769, rate=1100):
        super().__init__([(t, a, i) for t in range(len(targets)) for a in addresses for i in range(per)])
        self.targets = targets  # (port, head) pairs
        self.first = first
        self.chunk = b"x" * rate
        self.sent = 0

    def feed(self, key, s):
        self.sent += s.send(self.chunk)

    def connect(self, key):
        port, head = self.targets[key[0]]
        s = connect_from(key[1], port, 0.2)
        try:
            s.setblocking(True)
            s.settimeout(2)
            s.sendall(head + b"x" * self.first)
            s.setblocking(False)
        except OSError:
            s.close()
            raise
        self.sent += len(head) + self.first
        return s


def part_halfsmall(server, control, seconds, rounds=2, counts=(10, 16, 20)):
    """10, 16 and 20 addresses x 32 connections on each port (a SOAP POST to
    the ContentDirectory, a PUT /playlist to the web control port), each
    announcing 64 KiB, sending 32 769 bytes of it at once and then 1.1 KB a
    second: a TV's SOAP Browse (every 0.5 s), the settings save (every
    second) and another host's 9 MB playlist uploads (one after the other)
    served meanwhile, `rounds` rounds of `seconds` each."""
    cds = control_url(server)
    soap = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"%s#Browse\"\r\nContent-Length: 65536\r\n\r\n" % (cds, server.port, CDS)).encode()
    put = ("PUT /playlist?title=half HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 65536\r\n\r\n" % control.port).encode()
    body, _ = playlist_form(track_ids(server), 9 * 1024 * 1024)
    rows = []
    for n in counts:
        for r in range(rounds if n > 10 else 1):
            attack = HalfSentFlood([(server.port, soap), (control.port, put)], ADDRESSES[:n], PER_ADDRESS)
            attack.start()
            time.sleep(3)
            rss0 = control.rss_kb()
            sent0 = attack.sent
            browse = RepeatedRequest(lambda: browse_status(server, cds), every=0.5)
            save = RepeatedRequest(lambda: settings_save(control), every=1.0)
            for t in (browse, save):
                t.start()
            uploads = room_uploads(control.port, body, time.time() + seconds, pause=0.5)
            for t in (browse, save):
                t.stop_event.set()
            for t in (browse, save):
                t.join()
            rate = (attack.sent - sent0) / seconds / 1e6
            rss = control.rss_kb()
            attack.stop_event.set()
            attack.join()
            rows.append({"addresses": n, "round": r + 1, "attack connections open": attack.open,
                         "attack MB/s": "%.1f" % rate, "server RSS growth MB": round((rss - rss0) / 1024),
                         "SOAP Browse served": browse.result(), "settings saves served": save.result(),
                         "9 MB uploads": uploads["answers"], "their s (median, max)": uploads["seconds (median, max)"]})
            time.sleep(12)  # the attack's connections gone
    return rows


def paused_upload(port, address, length, first, hold, ended):
    """A PUT /playlist announcing `length` bytes: `first` of them at once,
    the rest after `hold` seconds; records how it ended."""
    head = ("PUT /playlist?title=paused HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % (port, length)).encode()
    try:
        s = connect_from(address, port, timeout=60)
        s.setblocking(True)
        s.settimeout(60)
        s.sendall(head + b"x" * first)
        time.sleep(hold)
        try:
            s.sendall(b"x" * (length - first))
        except OSError:
            pass
        ended.append(str(read_status_line(s)))
        s.close()
    except OSError:
        ended.append("failed")


def part_paused(server, control, rounds=4):
    """Four addresses each send 16 MiB less one byte of a 16 MiB PUT
    /playlist and hold it 10.5 s; six addresses send 16 MiB less 1 MiB and
    finish 10.2 s later: each round, another host's 9 MB playlist upload
    sent right after they started, and how the paused bodies ended."""
    body, _ = playlist_form(track_ids(server), 9 * 1024 * 1024)
    size = 16 * 1024 * 1024
    rows = []
    for name, hosts, first, hold in (("4 x 16 MiB less a byte, held 10.5 s", 4, size - 1, 10.5),
                                     ("6 x 16 MiB finishing after 10.2 s", 6, size - 1024 * 1024, 10.2)):
        served, ends, took = 0, {}, []
        for r in range(rounds):
            ended = []
            paused = [threading.Thread(target=paused_upload, daemon=True,
                                       args=(control.port, "127.0.3.%d" % (1 + i + 10 * r), size, first, hold, ended))
                      for i in range(hosts)]
            for t in paused:
                t.start()
            time.sleep(1.5)  # their bytes are in
            status, t = room_upload(OTHER, control.port, body)
            served += status == "200"
            took.append(t)
            for t in paused:
                t.join()
            for how in ended:
                ends[how] = ends.get(how, 0) + 1
            time.sleep(1)
        took.sort()
        rows.append({"case": name, "other host's 9 MB upload served": "%d of %d" % (served, rounds),
                     "its s (median, max)": "%.1f, %.1f" % (took[len(took) // 2], took[-1]),
                     "paused bodies ended": ", ".join("%s x %d" % kv for kv in sorted(ends.items()))})
    return rows

# ---- Room that bodies hold (parts roomhold, roomone, continueflood,
# intakesmall; run only when named in --only) ----

class RoomHolders(threading.Thread):
    """`per` connections from each of the addresses, each sending the head
    of a PUT /playlist announcing 16 MiB and then nothing (rate 0) or `rate`
    bytes a second; a connection answered or closed is opened again at
    once. Counts how they ended."""

    def __init__(self, port, addresses, per, rate, length=16 * 1024 * 1024):
        super().__init__(daemon=True)
        self.head = ("PUT /playlist?title=hold HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                     % (port, length)).encode()
        self.port = port
        self.keys = [(a, i) for a in addresses for i in range(per)]
        self.rate = rate
        self.stop_event = threading.Event()
        self.connects = 0
        self.ends = {}

    def end(self, how):
        self.ends[how] = self.ends.get(how, 0) + 1

    def run(self):
        conns = dict.fromkeys(self.keys)
        step = 0.1
        chunk = b"x" * max(1, int(self.rate * step)) if self.rate else b""
        while not self.stop_event.is_set():
            t = time.time()
            for key, s in conns.items():
                if s is not None:
                    try:
                        data = s.recv(64)
                        self.end(data.split(b" ", 2)[1].decode(errors="replace") if data else "closed")
                    except BlockingIOError:
                        try:
                            if chunk:
                                s.send(chunk)
                            continue
                        except OSError:
                            self.end("reset")
                    except OSError:
                        self.end("reset")
                    s.close()
                    conns[key] = None
                try:
                    s = connect_from(key[0], self.port, 0.5)
                    s.send(self.head)
                    conns[key] = s
                    self.connects += 1
                except OSError:
                    conns[key] = None
            self.stop_event.wait(max(0.0, step - (time.time() - t)))
        close_all(s for s in conns.values() if s is not None)


def room_try_upload(address, port, body, expect, timeout=60):
    """One PUT /playlist of `body` from the address, with "Expect:
    100-continue" (the body sent once told to continue) or sent whole at
    once: (status or how it failed, seconds until the answer, seconds
    until "100 Continue" or None)."""
    t0 = time.time()
    head = ("PUT /playlist?title=room HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n%sContent-Length: %d\r\n\r\n"
            % (port, "Expect: 100-continue\r\n" if expect else "", len(body))).encode()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.settimeout(timeout)
    continued = None
    try:
        s.connect(("127.0.0.1", port))
        if expect:
            s.sendall(head)
            first = s.recv(25)
            if first.startswith(b"HTTP/1.1 100"):
                continued = time.time() - t0
                s.sendall(body)
                status = read_answer(s)
            else:
                status = first.split(b" ", 2)[1].decode() if first else "closed"
        else:
            try:
                s.sendall(head + body)
            except OSError:
                pass
            status = read_answer(s)
    except ConnectionResetError:
        status = "reset"
    except OSError as e:
        status = "failed (%s)" % e.__class__.__name__
    s.close()
    return status, time.time() - t0, continued


def part_roomhold(server, control, tries=3, shapes=(8, 16, 40), rates=(0, 1100), settle=3.0):
    """`shapes` addresses (127.0.1.x) x 4 connections each hold the head
    of a 16 MiB PUT /playlist that sends nothing, or 1.1 KB/s (`rates`),
    opened again when answered or closed; after `settle` seconds, another
    host (127.0.0.3) uploads 100 KB, 9 MB and 16 MB playlists, `tries` of
    each with and without Expect: their answers, seconds (median, max),
    and with Expect the seconds until "100 Continue" (the wait for room)."""
    ids = track_ids(server)
    bodies = [("100 KB", playlist_form(ids, 100000)[0]), ("9 MB", playlist_form(ids, 9000000)[0]),
              ("16 MB", playlist_form(ids, 16000000)[0])]
    rows = []
    for count in shapes:
        for rate in rates:
            holders = RoomHolders(control.port, ADDRESSES[:count], 4, rate)
            holders.start()
            time.sleep(settle)
            row = {"holders": "%d x 4 %s" % (count, "bodiless" if rate == 0 else "at %d B/s" % rate)}
            for name, body in bodies:
                for expect in (False, True):
                    answers, took, waits = {}, [], []
                    for _ in range(tries):
                        status, t, continued = room_try_upload("127.0.0.3", control.port, body, expect)
                        answers[str(status)] = answers.get(str(status), 0) + 1
                        took.append(t)
                        if continued is not None:
                            waits.append(continued)
                    key = "%s %s" % (name, "Expect" if expect else "no Expect")
                    took.sort()
                    row[key] = "%s; s %.2f/%.2f" % (", ".join("%s x %d" % kv for kv in sorted(answers.items())),
                                                    took[len(took) // 2], took[-1])
                    if expect and waits:
                        row[key] += "; to continue max %.2f" % max(waits)
            holders.stop_event.set()
            holders.join()
            row["holders' ends"] = ", ".join("%s: %d" % kv for kv in sorted(holders.ends.items()))
            row["holders' connects"] = holders.connects
            rows.append(row)
            time.sleep(2)
    return rows


def uploads_with_expect(port, body, tries, address="127.0.0.3"):
    """`tries` uploads of `body` with Expect from the address, a second
    apart: their answers counted, and the seconds until "100 Continue" of
    those told to continue."""
    waits, answers = [], {}
    for _ in range(tries):
        status, _, continued = room_try_upload(address, port, body, True)
        answers[str(status)] = answers.get(str(status), 0) + 1
        if continued is not None:
            waits.append(continued)
        time.sleep(1)
    return answers, waits


def part_roomone(server, control, tries=5, settle=3.0):
    """How long one address can keep another's upload waiting: 32
    addresses x 4 bodiless 16 MiB heads hold the whole disk budget, and
    127.0.1.1 among them opens new ones as fast as it can (20 at once,
    each again when answered); another host's 9 MB upload with Expect,
    `tries` times: seconds until "100 Continue" and its answer."""
    body = playlist_form(track_ids(server), 9000000)[0]
    holders = RoomHolders(control.port, ADDRESSES[:32], 4, 0)
    churn = RoomHolders(control.port, ["127.0.1.1"], 20, 0)
    holders.start()
    churn.start()
    time.sleep(settle)
    answers, waits = uploads_with_expect(control.port, body, tries)
    for h in (holders, churn):
        h.stop_event.set()
        h.join()
    return {"answers": ", ".join("%s x %d" % kv for kv in sorted(answers.items())),
            "seconds to continue (median, max)": "%.2f, %.2f" % (sorted(waits)[len(waits) // 2], max(waits))
            if waits else "never",
            "churning address's connects": churn.connects,
            "its ends": ", ".join("%s: %d" % kv for kv in sorted(churn.ends.items()))}


class SlowHeadFlood(KeptConnections):
    """`per` connections from each of `count` addresses (127.0.2.x) that
    send a request head a byte every second, opened again when closed."""

    line = b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 4000

    def __init__(self, port, count, per):
        super().__init__([("127.0.2.%d" % (1 + a), i) for a in range(count) for i in range(per)])
        self.port = port
        self.sent_on = dict.fromkeys(self.keys, 0)

    def feed(self, key, s):
        at = self.sent_on[key] % len(self.line)
        s.send(self.line[at:at + 1])
        self.sent_on[key] += 1

    def connect(self, key):
        s = connect_from(key[0], self.port, 0.2)
        self.sent_on[key] = 0
        return s


def paced_upload(address, port, body, rate, expect=True):
    """A PUT /playlist with "Expect: 100-continue" whose body is sent at
    `rate` bytes a second once told to continue: (how it ended, body bytes
    sent)."""
    head = ("PUT /playlist?title=paced HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n%sContent-Length: %d\r\n\r\n"
            % (port, "Expect: 100-continue\r\n" if expect else "", len(body))).encode()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.settimeout(30)
    sent = 0
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(head)
        if expect:
            first = s.recv(25)
            if not first.startswith(b"HTTP/1.1 100"):
                return (first.split(b" ", 2)[1].decode() if first else "closed before continue"), 0
        step = max(1, rate // 20)
        t0 = time.time()
        while sent < len(body):
            s.sendall(body[sent:sent + step])
            sent += min(step, len(body) - sent)
            time.sleep(max(0.0, sent / rate - (time.time() - t0)))
        status = read_answer(s)
        return str(status), sent
    except ConnectionResetError:
        return "reset", sent
    except BrokenPipeError:
        return "broken pipe", sent
    except OSError as e:
        return "failed (%s)" % e.__class__.__name__, sent
    finally:
        s.close()


def part_continueflood(server, control, tries=3, addresses=150, per=6, rate=1000000):
    """Under a descriptor limit of 1024, `addresses` addresses x `per`
    connections hold slow heads (a byte a second, opened again when
    closed); one 16 MB upload told "100 Continue" sends its body at `rate`
    bytes a second (and one without Expect): how each ended and the bytes
    it had sent."""
    body = playlist_form(track_ids(server), 16000000)[0]
    flood = SlowHeadFlood(control.port, addresses, per)
    flood.start()
    time.sleep(5)
    out = {}
    for expect in (True, False):
        ends = []
        for _ in range(tries):
            how, sent = paced_upload("127.0.0.3", control.port, body, rate, expect)
            ends.append("%s after %d KB" % (how, sent // 1000))
        out["16 MB at %d KB/s %s" % (rate // 1000, "told to continue" if expect else "without Expect")] = \
            "; ".join(ends)
    flood.stop_event.set()
    flood.join()
    out["flood connects"] = flood.connects
    return out


class NewHeads(threading.Thread):
    """Every `every` seconds a connection from an address that has not
    connected before (127.0.3.1 on), sending the head of a 16 MiB PUT
    /playlist and nothing more, kept until the server answers or closes
    it; counts how they ended."""

    def __init__(self, port, every=0.025, length=16 * 1024 * 1024):
        super().__init__(daemon=True)
        self.head = ("PUT /playlist?title=new HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                     % (port, length)).encode()
        self.port = port
        self.every = every
        self.stop_event = threading.Event()
        self.opened = 0
        self.ends = {}

    def address(self, n):
        return "127.0.%d.%d" % (3 + n // 250, 1 + n % 250)

    def run(self):
        conns = []
        t_next = time.time()
        while not self.stop_event.is_set():
            if time.time() >= t_next:
                t_next += self.every
                try:
                    s = connect_from(self.address(self.opened), self.port, 0.5)
                    s.send(self.head)
                    conns.append(s)
                except OSError:
                    self.ends["failed to connect"] = self.ends.get("failed to connect", 0) + 1
                self.opened += 1
            kept = []
            for s in conns:
                try:
                    data = s.recv(64)
                    how = data.split(b" ", 2)[1].decode(errors="replace") if data else "closed"
                except BlockingIOError:
                    kept.append(s)
                    continue
                except OSError:
                    how = "reset"
                self.ends[how] = self.ends.get(how, 0) + 1
                s.close()
            conns = kept
            self.stop_event.wait(max(0.0, min(0.005, t_next - time.time())))
        close_all(conns)


class UploadUnderWay(threading.Thread):
    """One PUT /playlist of `body` with "Expect: 100-continue" from the
    address, its body sent at `rate` bytes a second once told to continue,
    until it is done, the server answers, or it is stopped: how it ended
    ("under way" when stopped first)."""

    def __init__(self, address, port, body, rate):
        super().__init__(daemon=True)
        self.address, self.port, self.body, self.rate = address, port, body, rate
        self.stop_event = threading.Event()
        self.how = None
        self.sent = 0

    def run(self):
        head = ("PUT /playlist?title=underway HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\n"
                "Content-Length: %d\r\n\r\n" % (self.port, len(self.body))).encode()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((self.address, 0))
        s.settimeout(30)
        try:
            s.connect(("127.0.0.1", self.port))
            s.sendall(head)
            first = s.recv(25)
            if not first.startswith(b"HTTP/1.1 100"):
                self.how = first.split(b" ", 2)[1].decode() if first else "closed before continue"
                return
            step = max(1, self.rate // 20)
            t0 = time.time()
            while self.sent < len(self.body) and not self.stop_event.is_set():
                s.sendall(self.body[self.sent:self.sent + step])
                self.sent += min(step, len(self.body) - self.sent)
                try:
                    s.setblocking(False)
                    if s.recv(1, socket.MSG_PEEK):
                        break  # answered before its end
                except BlockingIOError:
                    pass
                finally:
                    s.setblocking(True)
                    s.settimeout(30)
                self.stop_event.wait(max(0.0, self.sent / self.rate - (time.time() - t0)))
            if self.stop_event.is_set() and self.sent < len(self.body):
                self.how = "under way"
            else:
                self.how = str(read_answer(s))
        except OSError as e:
            self.how = "failed (%s)" % e.__class__.__name__
        finally:
            s.close()


def part_roomnew(server, control, tries=4, settle=3.0):
    """Host 127.0.0.3 keeps one 16 MB upload at 300 KB/s under way (or
    none), 31 (32) addresses each hold the bodiless head of a 16 MiB PUT
    /playlist (opened again when answered), and a head from a new address
    every 25 ms asks for room; after `settle` seconds, 127.0.0.3 uploads a
    16 MB playlist with Expect `tries` times: its answers and the seconds
    until "100 Continue"; how its upload under way and the new heads ended."""
    body = playlist_form(track_ids(server), 16000000)[0]
    rows = []
    for under_way in (True, False):
        for new_heads in (True, False):
            upload = UploadUnderWay("127.0.0.3", control.port, body, 300000) if under_way else None
            if upload:
                upload.start()
                time.sleep(0.5)
            holders = RoomHolders(control.port, ["127.0.2.%d" % (1 + i) for i in range(31 if under_way else 32)],
                                  1, 0)
            holders.start()
            heads = NewHeads(control.port) if new_heads else None
            if heads:
                heads.start()
            time.sleep(settle)
            answers, waits = uploads_with_expect(control.port, body, tries)
            for t in [h for h in (heads, holders, upload) if h]:
                t.stop_event.set()
                t.join()
            waits.sort()
            row = {"case": "%s, %s" % ("beside an upload under way" if under_way else "no upload under way",
                                       "a new head every 25 ms" if new_heads else "no new heads"),
                   "answers": ", ".join("%s x %d" % kv for kv in sorted(answers.items())),
                   "seconds to continue (median, max)": "%.2f, %.2f" % (waits[len(waits) // 2], waits[-1])
                   if waits else "never"}
            if upload:
                row["upload under way"] = "%s after %d KB" % (upload.how, upload.sent // 1000)
            if heads:
                row["new heads"] = "%d, ended %s" % (heads.opened, ", ".join("%s: %d" % kv
                                                                            for kv in sorted(heads.ends.items())))
            rows.append(row)
            time.sleep(2)
    return rows


def part_fifthupload(server, control, tries=7, addresses=150, per=6):
    """Under a descriptor limit of 1024, `addresses` addresses x `per`
    connections hold slow heads (a byte a second, opened again when
    closed); host 127.0.0.3 has four 9 MB uploads under way at 500 KB/s
    (two told to continue, two without Expect) and opens a fifth
    connection whose head comes 0.2 s after it connected (a 9 MB upload,
    with Expect and, as a script sends it, without: its whole body sent
    before it reads), `tries` times each: how each fifth upload and the
    four ended (an answer read, or how the client failed)."""
    body = playlist_form(track_ids(server), 9000000)[0]
    flood = SlowHeadFlood(control.port, addresses, per)
    flood.start()
    time.sleep(5)
    fifth = {True: {}, False: {}}
    four = []
    for expect in (True, False):
        for _ in range(tries):
            out = {}

            def run(i):
                out[i] = paced_upload("127.0.0.3", control.port, body, 500000, i % 2 == 0)
            threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(4)]
            for t in threads:
                t.start()
            time.sleep(1)
            head = ("PUT /playlist?title=fifth HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n%sContent-Length: %d\r\n\r\n"
                    % (control.port, "Expect: 100-continue\r\n" if expect else "", len(body))).encode()
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.3", 0))
            s.settimeout(30)
            try:
                s.connect(("127.0.0.1", control.port))
                time.sleep(0.2)
                s.sendall(head)
                if expect:
                    first = s.recv(25)
                    if first.startswith(b"HTTP/1.1 100"):
                        s.sendall(body)
                        how = str(read_answer(s))
                    else:
                        how = first.split(b" ", 2)[1].decode() if first else "closed without an answer"
                else:
                    failed = ""
                    try:
                        s.sendall(body)
                    except OSError as e:
                        failed = e.__class__.__name__
                    # Whatever the send met, the answer is read if it came.
                    read = read_answer(s)
                    how = "%s while sending, then %s" % (failed, read) if failed else str(read)
            except ConnectionResetError:
                how = "reset"
            except OSError as e:
                how = "failed (%s)" % e.__class__.__name__
            s.close()
            fifth[expect][how] = fifth[expect].get(how, 0) + 1
            for t in threads:
                t.join()
            four.extend(how for how, _ in out.values())
    flood.stop_event.set()
    flood.join()
    return {"fifth upload with Expect": ", ".join("%s x %d" % kv for kv in sorted(fifth[True].items())),
            "fifth upload without Expect": ", ".join("%s x %d" % kv for kv in sorted(fifth[False].items())),
            "the four under way": ", ".join("%s x %d" % (h, four.count(h)) for h in sorted(set(four))),
            "flood connects": flood.connects}


def part_intakesmall(server, control, sizes=(128 * 1024, 512 * 1024, 1024 * 1024), count=200, rounds=3):
    """The server's CPU (user + system) per PUT /playlist of 128 KiB, 512
    KiB and 1 MiB that its handler refuses at once (a form without the
    field xml), sent one after the other from one address, `count` a
    round: milliseconds per body, each round, and the median."""
    out = {}
    for size in sizes:
        junk = b"x" * size
        head = form_put_head(control.port, len(junk))
        per, statuses = [], set()
        for _ in range(rounds):
            time.sleep(0.5)
            before = cpu_seconds(server)
            for _ in range(count):
                status, _ = intake_upload("127.0.1.7", control.port, head, junk)
                statuses.add(str(status))
            time.sleep(0.3)
            per.append((cpu_seconds(server) - before) / count)
        key = "%d KiB" % (size // 1024)
        out[key + " CPU ms each"] = " ".join("%.3f" % (c * 1000) for c in per)
        out[key + " median"] = "%.3f" % (sorted(per)[len(per) // 2] * 1000)
        out[key + " answers"] = ", ".join(sorted(statuses))
    return out


# ---------------------------------------------------------------------------
# Forged floods beside the home network's control points: from scattered
# senders at full speed (50 000 addresses over 10.0.0.0/8, and 5 000 drawn
# anew every second), from the unused addresses of the server's own /24, and
# from a new address for every datagram; what a quiet searcher, a TV, two PCs
# and miniupnpc get during each, how soon they are answered after it, and the
# server's memory over floods in turn.


def scatter_routes():
    """The forged senders' network 10.0.0.0/8, behind a gateway whose
    neighbour entry is fixed (their answers leave at once)."""
    commands = ["neigh replace 10.99.0.254 lladdr 02:00:00:00:00:fe dev v0 nud permanent",
                "route replace 10.0.0.0/8 via 10.99.0.254 dev v0"]
    subprocess.run(["ip", "-batch", "-"], input="\n".join(commands) + "\n", text=True, check=True)


def scattered_addresses(count, rng):
    """`count` distinct addresses drawn over 10.0.0.0/8, none in the home
    network 10.99.0.0/16."""
    out = set()
    while len(out) < count:
        a = rng.randrange(1 << 24)
        if (a >> 16) != 99:
            out.add(a)
    return ["10.%d.%d.%d" % (a >> 16, (a >> 8) & 255, a & 255) for a in out]


def scatter_flood_process(count, changing, seed, stop, sent):
    """M-SEARCH ssdp:all MX 5 forged from `count` addresses in turn as fast
    as it goes; with `changing`, `count` new addresses every second."""
    import random
    rng = random.Random(seed)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind(("v1", 0))
    payload = msearch("ssdp:all", 5)

    def frames():
        return [forged_frame(a, 40000 + i % 20000, payload) for i, a in enumerate(scattered_addresses(count, rng))]

    batch = frames()
    renew = time.time() + 1.0
    while not stop.is_set():
        if changing and time.time() >= renew:
            batch = frames()
            renew = time.time() + 1.0
        for f in batch:
            try:
                s.send(f)
            except OSError:
                pass
        with sent.get_lock():
            sent.value += len(batch)
    s.close()


def scatter_frames(count, changing, seed):
    """Frames of M-SEARCH ssdp:all MX 5 from `count` scattered addresses in
    turn, over and over; with `changing`, `count` new addresses every
    second."""
    rng = random.Random(seed)
    while True:
        renew = time.time() + 1.0
        for f in itertools.cycle([forged_frame(a, 40000 + i % 20000, msearch("ssdp:all", 5))
                                  for i, a in enumerate(scattered_addresses(count, rng))]):
            yield f
            if changing and time.time() >= renew:
                break


class ScatterFlood(ProcessFlood):
    """The scattered flood: as fast as one process sends it, or `rate` a
    second."""

    def __init__(self, count, changing, seed, rate=None):
        if rate:
            super().__init__(paced_frames_process,
                             lambda stop, counter: (scatter_frames, (count, changing, seed), rate, stop, counter))
        else:
            super().__init__(scatter_flood_process, lambda stop, counter: (count, changing, seed, stop, counter))


def fresh_frames(seed):
    """Frames of M-SEARCH ssdp:all MX 5, each from an address over
    10.0.0.0/8 (outside 10.99.0.0/16) that none before it had: a walk over
    the 2^24 addresses by an odd step, a bijection, from a start the seed
    picks."""
    start = (seed * 2654435761) & 0xffffff
    payload = msearch("ssdp:all", 5)
    i = 0
    while True:
        a = (start + i * 0x9e3779) & 0xffffff
        i += 1
        if (a >> 16) != 99 and a not in (0, 0xffffff):
            yield forged_frame("10.%d.%d.%d" % (a >> 16, (a >> 8) & 255, a & 255), 40000 + i % 20000, payload)


class FreshFlood(ProcessFlood):
    """M-SEARCH forged from a new address for every datagram, `rate` a
    second, until stopped."""

    def __init__(self, rate, seed):
        super().__init__(paced_frames_process, lambda stop, counter: (fresh_frames, (seed,), rate, stop, counter))


def thread_cpu_seconds(server, name="ssdp_server"):
    """The CPU time of the server's thread of that name (0 when none)."""
    task = "/proc/%d/task" % server.proc.pid
    for tid in os.listdir(task):
        if Server.read("%s/%s/comm" % (task, tid)).strip() == name:
            fields = Server.read("%s/%s/stat" % (task, tid)).rsplit(")", 1)[-1].split()
            if len(fields) > 12:
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return 0.0


class TvSearches(threading.Thread):
    """A TV searching (ssdp:all, MX 3, one datagram from a new port) every
    2 s; `results` holds the delays of each search's answers."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop_event = threading.Event()
        self.results = []
        self.lock = threading.Lock()
        self.searches = []

    def one(self):
        d = ssdp_search(3, 4.0, TV)
        with self.lock:
            self.results.append(d)

    def run(self):
        while not self.stop_event.is_set():
            t = threading.Thread(target=self.one, daemon=True)
            t.start()
            self.searches.append(t)
            self.stop_event.wait(2.0)

    def stop(self):
        self.stop_event.set()
        self.join()
        for t in self.searches:
            t.join()
        return self.results


# What a PC's control point looks for, and the letters of the summary.
PC_TARGETS = (("ssdp:all", "A"), ("upnp:rootdevice", "R"), ("urn:schemas-upnp-org:device:MediaServer:1", "M"),
              (CDS, "C"))


class PcClient:
    """A PC's control point: one socket of its address that sends each of
    PC_TARGETS (MX 3), then all four again at once, as many control points
    do. Only ssdp:all yields an answer whose ST is the device's uuid, so its
    answers are told from those of the single targets by that count."""

    def __init__(self, address):
        self.address = address
        self.sock = group_socket(address)

    def search(self, mx=3):
        """The targets answered within MX of the first datagram: their
        letters, '.' for each one that was not."""
        t0 = time.time()
        for _ in range(2):
            for st, _ in PC_TARGETS:
                self.sock.sendto(msearch(st, mx), SSDP_GROUP)
        seen = {}
        while True:
            left = t0 + mx - time.time()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except (socket.timeout, OSError):
                break
            m = re.search(rb"\r\nST: *([^\r]*)\r\n", data, re.IGNORECASE)
            if m:
                st = m.group(1).decode(errors="replace")
                st = "uuid" if st.startswith("uuid:") else st
                seen[st] = seen.get(st, 0) + 1
        self.sock.settimeout(None)  # blocking again (a time-out would make drain() wait)
        every = seen.get("uuid", 0)
        return "".join(letter if (every if st == "ssdp:all" else seen.get(st, 0) - every) > 0 else "."
                       for st, letter in PC_TARGETS)

    def close(self):
        self.sock.close()


def answered_after(since, sock=None, address=None, cap=90.0, every=0.5):
    """Seconds from `since` until a search (ssdp:all, MX 1, so answered at
    once) sent every `every` s is first answered: from `sock`, else from one
    new socket of `address`, else each from a new searcher's address; None
    when not within `cap` s."""
    own = []
    if sock is None and address is not None:
        own.append(group_socket(address))
    listening = [sock] if sock is not None else list(own)
    next_at = [time.time()]

    def send_due():
        if time.time() >= next_at[0]:
            if sock is None and address is None:
                own.append(group_socket(new_searcher()))
                listening.append(own[-1])
            listening[-1].sendto(msearch("ssdp:all", 1), SSDP_GROUP)
            next_at[0] += every
        return next_at[0]

    try:
        return first_answer_seconds(since, cap, listening, send_due)
    finally:
        close_all(own)


def first_answer_seconds(since, cap, sockets, send_due):
    """Seconds from `since` until one of `sockets` reads an answer, calling
    send_due() (which sends what is due, may add to `sockets`, and gives
    the time of its next send) meanwhile; None when not within `cap` s."""
    while time.time() < since + cap:
        next_at = send_due()
        ready, _, _ = select.select(sockets, [], [], max(0.0, min(next_at, since + cap) - time.time()))
        for s in ready:
            try:
                s.recv(4096)
                return time.time() - since
            except OSError:
                pass
    return None


def seconds_or_not(value, cap=90):
    return "not within %d s" % cap if value is None else "%.1f s" % value


# Every case of the home parts below, for the summary at the end.
HOME_CASES = []


def home_case(server, flood, name, rounds, warmup=5.0, real_client_rounds=3, tv=None):
    """A flood beside the home network's control points, the flood and the
    server on one core with --core: a TV searching every 2 s from its start;
    after `warmup` s, new searchers search once each (ssdp:all, MX 3,
    `rounds` of them, a second apart), miniupnpc discovers
    `real_client_rounds` times as MINIUPNPC_ONE and as MINIUPNPC_THREE, and
    then two PCs search their four targets (PcClient), the flood ending as
    their answers' time is up. The server's and its listener's CPU,
    RcvbufErrors and the flood's rate are taken from the end of the warm-up
    until then (the flood's steady part). When the flood has stopped: the
    seconds until the first PC is answered again from the socket it searched
    from, the second from a new socket, and a new searcher's address
    (answered_after, all three at once). `tv`: a TV that searches already
    (its searches before the flood are not counted)."""
    row = {"load": "%.2f" % os.getloadavg()[0]}
    if tv is None:
        tv = TvSearches()
        tv.start()
    else:
        with tv.lock:
            tv.results = []
    pcs = [PcClient(a) for a in PCS]
    pin_to_flood_core(server, flood)
    time.sleep(warmup)
    errors, sent = rcvbuf_errors(), flood.sent()
    cpu, listener = cpu_seconds(server), thread_cpu_seconds(server)
    t0 = time.time()
    results = []
    for _ in range(rounds):
        results.append(ssdp_search(3, 4.0, new_searcher()))
        time.sleep(1.0)
    found = [[miniupnpc_discovery(new_searcher(), *way) for _ in range(real_client_rounds)]
             for way in (MINIUPNPC_ONE, MINIUPNPC_THREE)]
    # The TV starts no more searches (those under way end within the flood).
    tv.stop_event.set()
    pc_targets = [None] * len(pcs)

    def pc_search(i):
        pc_targets[i] = pcs[i].search()

    pc_threads = [threading.Thread(target=pc_search, args=(i,), daemon=True) for i in range(len(pcs))]
    for t in pc_threads:
        t.start()
    for t in pc_threads:
        t.join()
    took = time.time() - t0
    lost = rcvbuf_errors() - errors
    rate = (flood.sent() - sent) / took
    load = (100.0 * (cpu_seconds(server) - cpu) / took, 100.0 * (thread_cpu_seconds(server) - listener) / took)
    flood.stop()
    stopped = time.time()
    tv_results = tv.stop()
    drain([pcs[0].sock])
    pcs[1].close()
    after = [None] * 3
    probes = [lambda: answered_after(stopped, sock=pcs[0].sock), lambda: answered_after(stopped, address=PCS[1]),
              lambda: answered_after(stopped)]

    def probe(i):
        after[i] = probes[i]()

    threads = [threading.Thread(target=probe, args=(i,), daemon=True) for i in range(len(probes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    pcs[0].close()
    row.update({"quiet": fully_answered(results), "TV": fully_answered(tv_results), "PCs": pc_targets,
                "miniupnpc": [None if None in f else (f.count(True), len(f)) for f in found],
                "server CPU": load[0], "listener CPU": load[1], "RcvbufErrors": lost, "rate": rate, "after": after})
    HOME_CASES.append((name, row))
    return home_case_text(row)


def home_case_text(row):
    quiet, tv = row["quiet"], row["TV"]
    text = ("quiet searchers %d of %d fully answered within MX 3; TV every 2 s %d of %d; PCs' targets within MX %s "
            "(A ssdp:all, R rootdevice, M MediaServer:1, C ContentDirectory:1)" %
            (quiet[0], quiet[1], tv[0], tv[1], " ".join(row["PCs"])))
    for found, way in zip(row["miniupnpc"], ("one target, 3 s", "three targets in turn, 2 s each")):
        if found and found[1]:
            text += "; miniupnpc (%s) found the MediaServer %d of %d times" % ((way,) + found)
    text += ("; server CPU %.1f %%, listener %.1f %% of a core; RcvbufErrors %d; flood %.0f datagrams/s; after the "
             "flood answered: the PC's socket %s, a new socket of a PC %s, a new address %s; load %s" %
             (row["server CPU"], row["listener CPU"], row["RcvbufErrors"], row["rate"],
              seconds_or_not(row["after"][0]), seconds_or_not(row["after"][1]), seconds_or_not(row["after"][2]),
              row["load"]))
    return text


def home_summary():
    """One line a case: the home cases' figures in columns."""
    if not HOME_CASES:
        return
    print("\nsummary (quiet searchers and TV fully answered within MX; PCs: targets answered within MX, A ssdp:all R "
          "rootdevice M MediaServer:1 C ContentDirectory:1, '.' not; mini: the times of 3 miniupnpc found it, one "
          "target 3 s / three targets in turn 2 s each; CPU % of a core, "
          "server/listener; after: seconds until answered after the flood, PC socket / PC new socket / new address, "
          "'-' not within 90 s; load: 1-minute load average at the start)")
    width = max(len(name) for name, _ in HOME_CASES)
    print("%-*s %6s %6s %9s %7s %11s %8s %7s %17s %5s" % (width, "case", "quiet", "TV", "PCs", "mini", "CPU", "RcvbufE",
                                                        "flood/s", "after", "load"))

    def after(v):
        return "-" if v is None else "%.1f" % v

    for name, r in HOME_CASES:
        print("%-*s %6s %6s %9s %7s %11s %8d %7.0f %17s %5s" %
              (width, name, "%d/%d" % r["quiet"], "%d/%d" % r["TV"], " ".join(r["PCs"]),
               "/".join("%d" % m[0] if m and m[1] else "-" for m in r["miniupnpc"]),
               "%.1f/%.1f" % (r["server CPU"], r["listener CPU"]), r["RcvbufErrors"], r["rate"],
               "/".join(after(v) for v in r["after"]), r["load"]), flush=True)


class _UpnpDev(ctypes.Structure):
    pass


_UpnpDev._fields_ = [("pNext", ctypes.POINTER(_UpnpDev)), ("descURL", ctypes.c_char_p), ("st", ctypes.c_char_p),
                     ("usn", ctypes.c_char_p), ("scope_id", ctypes.c_uint)]


# The ways miniupnpc discovers below: the targets, and how long it waits for
# answers to each (its MX is that in whole seconds).
MINIUPNPC_ONE = ((b"urn:schemas-upnp-org:device:MediaServer:1",), 3)
MINIUPNPC_THREE = ((b"urn:schemas-upnp-org:device:MediaServer:1", CDS.encode(), b"upnp:rootdevice"), 2)


def miniupnpc_discovery(address, targets=MINIUPNPC_ONE[0], seconds=MINIUPNPC_ONE[1]):
    """A real control point's discovery: miniupnpc (Debian's libminiupnpc17,
    when installed) searches from one socket of `address` (its multicast
    interface, which it sends from) for each of `targets` in turn until one
    is answered, each time waiting until `seconds` pass without an answer:
    True when it found this server's description, None without the
    library."""
    try:
        lib = ctypes.CDLL("libminiupnpc.so.17")
    except OSError:
        return None
    lib.upnpDiscoverDevices.restype = ctypes.POINTER(_UpnpDev)
    lib.upnpDiscoverDevices.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int, ctypes.c_char_p,
                                        ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_ubyte,
                                        ctypes.POINTER(ctypes.c_int), ctypes.c_int]
    lib.freeUPNPDevlist.argtypes = [ctypes.POINTER(_UpnpDev)]
    types = (ctypes.c_char_p * (len(targets) + 1))(*targets, None)
    error = ctypes.c_int(0)
    devices = lib.upnpDiscoverDevices(types, seconds * 1000, address.encode(), None, 0, 0, 2, ctypes.byref(error), 0)
    found = False
    d = devices
    while d:
        if d.contents.descURL and HOME_SERVER.encode() in d.contents.descURL:
            found = True
        d = d.contents.pNext
    if devices:
        lib.freeUPNPDevlist(devices)
    return found


def home_runs(part, control, allowed, cases, runs, restore="subnet"):
    """Each of `cases` (name, a function of the name of the run and its
    number that gives the result) `runs` times, each after a restart of the
    UPnP server with the allowed list `allowed` (None: as it is), reported
    as a line of `part` as it ends; the list `restore` again at the end
    (None: as it is)."""
    try:
        for name, case in cases:
            for run in range(runs):
                restart_upnp(control, allowed)
                key = "%s, run %d" % (name, run + 1)
                report(part, {key: case(key, run)})
                time.sleep(2)
    finally:
        if restore is not None:
            restart_upnp(control, restore)


def part_ssdp_scatter(server, control, rounds, runs=3, rate=None, tv_before=0):
    """M-SEARCH forged at full speed (or `rate` a second) from 50 000
    addresses scattered over 10.0.0.0/8, and from 5 000 drawn anew every
    second, with the UPnP allowed list "*" (home_case, `runs` runs each);
    with `tv_before`, the TV searches that many seconds before the flood
    starts (a TV that was on)."""
    scatter_routes()

    def case(key, run, count, changing):
        tv = None
        if tv_before:
            tv = TvSearches()
            tv.start()
            time.sleep(tv_before)
        return home_case(server, ScatterFlood(count, changing, run, rate), key, rounds, tv=tv)

    suffix = (", %d/s" % rate if rate else "") + (", the TV on %d s before" % tv_before if tv_before else "")
    cases = [(name + suffix, lambda key, run, count=count, changing=changing: case(key, run, count, changing))
             for name, count, changing in (("50000 scattered addresses", 50000, False),
                                           ("5000 addresses drawn anew every second", 5000, True))]
    home_runs("ssdpscatter", control, "*", cases, runs)


def part_ssdp_own(server, control, rounds, runs=3, rates=(100, 2000)):
    """M-SEARCH forged from the 235 unused addresses of the server's own /24
    in turn, 100 and 2000 a second (`rates`), under the default allowed list
    "subnet" (home_case, `runs` runs each)."""
    cases = [("235 unused own /24 addresses, %d/s" % rate,
              lambda key, run, rate=rate: home_case(server, ForgedFlood(UNUSED_OWN, rate), key, rounds))
             for rate in rates]
    home_runs("ssdpown", control, "subnet", cases, runs)


def part_ssdp_fresh(server, control, rounds, runs=3, rates=(40, 100, 500, 2000)):
    """M-SEARCH forged from a new address for every datagram (FreshFlood),
    40, 100, 500 and 2000 a second (`rates`), with the allowed list "*"
    (home_case, `runs` runs each)."""
    scatter_routes()
    cases = [("a new address per datagram, %d/s" % rate,
              lambda key, run, rate=rate: home_case(server, FreshFlood(rate, run), key, rounds))
             for rate in rates]
    home_runs("ssdpfresh", control, "*", cases, runs)


def pc_start_seconds(address, cap=60.0):
    """Seconds until a PC that starts is first answered: ssdp:all (MX 3)
    from one socket, 20 ms later upnp:rootdevice from a second, then
    ssdp:all from a new socket every 2 s; None when not within `cap` s."""
    plan = [(0.0, "ssdp:all"), (0.02, "upnp:rootdevice")] + [(2.02 + 2 * i, "ssdp:all") for i in range(int(cap / 2))]
    socks = []
    t0 = time.time()

    def send_due():
        while plan and time.time() >= t0 + plan[0][0]:
            socks.append(group_socket(address))
            socks[-1].sendto(msearch(plan.pop(0)[1], 3), SSDP_GROUP)
        return t0 + plan[0][0] if plan else t0 + cap

    try:
        return first_answer_seconds(t0, cap, socks, send_due)
    finally:
        close_all(socks)


def part_ssdp_aftermath(server, control, flood_seconds=120, rate=40000, count=20000, gaps=(90,), processes=4):
    """With the allowed list "subnet;10.*.*.*": 20 000 (`count`) forged
    allowed senders scattered over 10.0.0.0/8 searching 40 000 (`rate`) a
    second from `processes` processes for 120 s (`flood_seconds`), then 90 s
    later (each of `gaps`, a flood each) 150 new searchers in 50 ms, then a
    PC that starts (pc_start_seconds); the same without the flood. With
    --core, the server on that CPU, the flood's processes elsewhere."""
    scatter_routes()
    addresses = scattered_addresses(count, random.Random(80))
    out = {"load": "%.2f" % os.getloadavg()[0]}
    try:
        for gap in [None] + list(gaps):
            restart_upnp(control, "subnet;10.*.*.*")
            sent = 0
            if gap is not None:
                # The flood's processes on other CPUs: one could not send
                # the rate beside the server.
                flood = ForgedFlood(addresses, rate, processes=processes)
                pin_to_flood_core(server, None)
                time.sleep(flood_seconds)
                sent = flood.stop()
                time.sleep(gap)
            newcomers = [group_socket(new_searcher()) for _ in range(150)]
            for sock in newcomers:
                sock.sendto(msearch("ssdp:all", 3), SSDP_GROUP)
                time.sleep(0.05 / len(newcomers))
            seconds = pc_start_seconds(PCS[1])
            close_all(newcomers)
            key = ("after %d s of %d senders (%d datagrams/s sent), %d s later" %
                   (flood_seconds, count, sent // flood_seconds, gap)) if gap is not None else "without a flood"
            out[key] = "PC answered after " + seconds_or_not(seconds, 60)
            time.sleep(12)
    finally:
        restart_upnp(control, "subnet")
    return out


def part_ssdp_one_host(runs=5):
    """One host (the starter) sends 12 ssdp:all MX 1 in 120 ms from one
    socket; then, from 0.2 s on, a new searcher (an address the server has
    not heard from for a while) every 0.4 s for 2 s at MX 1 and another at
    MX 3: the delay of the first answer of each, and the same without the
    burst (`runs` runs each)."""
    out = {"load": "%.2f" % os.getloadavg()[0]}
    for burst in (False, True):
        firsts = {1: [], 3: []}

        def search(mx, address):
            delays = ssdp_search(mx, mx + 0.5, address)
            firsts[mx].append(delays[0] if delays else None)

        for _ in range(runs):
            t0 = time.time()
            if burst:
                sock = group_socket(STARTER)
                for _ in range(12):
                    sock.sendto(msearch("ssdp:all", 1), SSDP_GROUP)
                    time.sleep(0.01)
                close_all([sock])
            threads = []
            for k in range(5):
                time.sleep(max(0.0, t0 + 0.2 + 0.4 * k - time.time()))
                for mx in (1, 3):
                    threads.append(threading.Thread(target=search, args=(mx, new_searcher())))
                    threads[-1].start()
            for t in threads:
                t.join()
            time.sleep(12)  # every host quiet again
        out["after a burst" if burst else "without a burst"] = "; ".join(
            "MX %d: first answer after %s s (median %s, %d of %d at once, under 0.1 s)" % (
                mx, " ".join("%.2f" % d if d is not None else "-" for d in ds), median_text(ds),
                len([d for d in ds if d is not None and d < 0.1]), len(ds))
            for mx, ds in firsts.items())
    return out


def median_text(values):
    known = sorted(v for v in values if v is not None)
    return "%.2f s" % known[len(known) // 2] if known else "-"


def part_ssdp_rss(server, control, minutes=10.0):
    """The server's VmRSS over floods in turn, a minute each (`minutes` in
    all; shorter floods when fewer than one a minute): 50 000 scattered
    addresses, 5 000 drawn anew every second, the 235 unused addresses of
    the own /24 at 2000/s, a new address per datagram at 2000/s, with the
    allowed list "*" throughout (no restart between floods): before, at the
    end of each flood, and 30 s and 120 s after the last."""
    scatter_routes()
    floods = [("scattered", lambda i: ScatterFlood(50000, False, i)),
              ("drawn anew", lambda i: ScatterFlood(5000, True, i)),
              ("own /24 2000/s", lambda i: ForgedFlood(UNUSED_OWN, 2000)),
              ("new address per datagram 2000/s", lambda i: FreshFlood(2000, i))]
    count = max(1, int(round(minutes)))
    each = minutes * 60.0 / count

    def mb():
        return "%.1f MB" % (control.rss_kb() / 1024.0)

    restart_upnp(control, "*")
    try:
        time.sleep(5)
        out = {"VmRSS before": mb()}
        for i in range(count):
            name, make = floods[i % len(floods)]
            flood = make(i)
            pin_to_flood_core(server, flood)
            time.sleep(each)
            out["after flood %d (%s, %.0f s)" % (i + 1, name, each)] = mb()
            flood.stop()
        time.sleep(30)
        out["30 s after the last"] = mb()
        time.sleep(90)
        out["120 s after the last"] = mb()
        return out
    finally:
        restart_upnp(control, "subnet")


# ---------------------------------------------------------------------------
# Refusals read by clients that send the whole body first, and the log's
# count of time-outs (run when named in --only: wholebodies, timeouts).
#
#   wholebodies  ten 16 MB PUT /playlist (a valid playlist) at once from one
#                host (127.0.5.1) at 10 MB/s each, --whole-rounds rounds:
#                by curl without Expect (-H 'Expect:' --limit-rate 10M), and
#                by a script that sends head and body whole (sendall, paced
#                to 10 MB/s) and then reads: how many read a status, the
#                statuses, and how the others failed;
#   timeouts     50 connections (127.0.6.x) that send part of a request head
#                and nothing more, opened ten at once every second, and 32
#                PUT /playlist announcing 16 MiB that send 100 KB and stall
#                (eight at once every second, each from its own address):
#                how many the server closed and answered 408, and how many
#                the log's lines count (their own numbers, the ones "more
#                refused since the last report", and the counts written
#                alone).

WHOLE_HOST = "127.0.5.1"
WHOLE_RATE = 10 * 1024 * 1024


def whole_by_curl(port, path, index, results):
    """One upload by curl without Expect at 10 MB/s: (status or failure)."""
    os.nice(10)
    r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "--limit-rate",
                        "10M", "--interface", WHOLE_HOST, "-X", "PUT", "-H",
                        "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@" + path,
                        "http://127.0.0.1:%d/playlist?title=whole%d" % (port, index)],
                       capture_output=True, text=True, timeout=600)
    code = r.stdout.strip()
    if r.returncode == 0 and code not in ("", "000"):
        results.put(code)
    else:
        why = r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "exit %d" % r.returncode
        results.put("failed: " + re.sub(r"^curl: \(\d+\) ", "", why))


def whole_by_script(port, body, index, results):
    """One upload as a script sends it: head and body whole (paced to 10
    MB/s), then the answer read: its status, or how it failed."""
    os.nice(10)
    head = ("PUT /playlist?title=whole%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (index, port, len(body))).encode()
    data = head + body
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((WHOLE_HOST, 0))
    s.settimeout(120)
    try:
        s.connect(("127.0.0.1", port))
        t0, sent, block = time.time(), 0, 64 * 1024
        while sent < len(data):
            wait = t0 + sent / WHOLE_RATE - time.time()
            if wait > 0:
                time.sleep(wait)
            s.sendall(data[sent:sent + block])
            sent += block
    except BrokenPipeError:
        results.put("failed: broken pipe while sending")
        s.close()
        return
    except ConnectionResetError:
        results.put("failed: reset while sending")
        s.close()
        return
    except OSError as e:
        results.put("failed: %s while sending" % e.__class__.__name__)
        s.close()
        return
    status = read_answer(s)
    s.close()
    results.put(str(status) if isinstance(status, int) else "failed: %s" % status)


def part_wholebodies(server, control, rounds=3, count=10):
    body, _ = playlist_form(track_ids(server))
    path = os.path.join(server.folder, "whole_body.txt")
    with open(path, "wb") as f:
        f.write(body)
    rows = []
    for client in ("curl without Expect", "script, whole body then read"):
        ends = {}
        for r in range(rounds):
            results = multiprocessing.Queue()
            if client.startswith("curl"):
                procs = [multiprocessing.Process(target=whole_by_curl, daemon=True,
                                                 args=(control.port, path, r * count + i, results))
                         for i in range(count)]
            else:
                procs = [multiprocessing.Process(target=whole_by_script, daemon=True,
                                                 args=(control.port, body, r * count + i, results))
                         for i in range(count)]
            for p in procs:
                p.start()
            for _ in procs:
                how = results.get(timeout=600)
                ends[how] = ends.get(how, 0) + 1
            for p in procs:
                p.join()
            time.sleep(2)
        read = sum(v for k, v in ends.items() if not k.startswith("failed"))
        rows.append({"client": client, "read a status": "%d of %d" % (read, rounds * count),
                     "ends": ", ".join("%s x %d" % kv for kv in sorted(ends.items()))})
    os.unlink(path)
    return rows


def logged_connections(log, part):
    """The connections the log lines containing `part` say the server
    closed: each line's own number, those it adds from meanwhile ("(n more
    refused since the last report)") and counts written alone ("(n refused
    since the last report)")."""
    total = 0
    for line in log.splitlines():
        if part not in line:
            continue
        m = re.search(r"\((\d+) refused since the last report\)", line)
        if m:
            total += int(m.group(1))
            continue
        m = re.search(r"(?:closed|408 to) (\d+) connection", line)
        total += int(m.group(1)) if m else 1
        m = re.search(r"\((\d+) more refused since the last report\)", line)
        total += int(m.group(1)) if m else 0
    return total


def timeout_client(address, port, data, wait, out, lock):
    """Sends `data` and waits up to `wait` s for the server to end the
    connection: counts "closed" or the answer's status."""
    try:
        s = connect_from(address, port, timeout=10)
        s.setblocking(True)
        s.sendall(data)
        s.settimeout(wait)
        first = s.recv(64)
        how = first.split(b"\r\n", 1)[0].decode(errors="replace") if first else "closed"
    except socket.timeout:
        how = "still open"
    except OSError as e:
        how = "reset" if isinstance(e, ConnectionResetError) else "failed"
    with lock:
        out[how] = out.get(how, 0) + 1


def timeout_round(server, port, make, count, burst, every, wait, marker):
    """`count` connections, `burst` at once every `every` s."""
    log_before = len(server.log())
    out, lock, threads = {}, threading.Lock(), []
    for i in range(count):
        t = threading.Thread(target=timeout_client, daemon=True,
                             args=("127.0.6.%d" % (1 + i), port, make(i), wait, out, lock))
        t.start()
        threads.append(t)
        if (i + 1) % burst == 0:
            time.sleep(every)
    for t in threads:
        t.join()
    time.sleep(12)  # the interval of the log's lines is over: the count written alone is there
    logged = logged_connections(server.log()[log_before:], marker)
    return ", ".join("%s x %d" % kv for kv in sorted(out.items())), logged


def part_timeouts(server, control):
    host = "Host: 127.0.0.1:%d\r\n" % control.port
    ends, logged = timeout_round(server, control.port,
                                 lambda i: ("GET /control/status HTTP/1.1\r\n%sX-Part: %d" % (host, i)).encode(),
                                 50, 10, 1.0, 60, "whose request head did not come in time")
    out = {"heads not in time": ends, "heads logged": logged}
    ends, logged = timeout_round(server, control.port,
                                 lambda i: ("PUT /playlist?title=slow%d HTTP/1.1\r\n%sContent-Type: "
                                            "application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                                            % (i, host, 16 * 1024 * 1024)).encode() + b"x" * 100000,
                                 32, 8, 1.0, 60, "whose request body came too slowly")
    out.update({"bodies below the floor": ends, "bodies logged": logged})
    return out


def under_nofile(server, nofile, part):
    """part(control server) with the server restarted under that descriptor
    limit; the server is started again under 8192 afterwards."""
    server.stop()
    server.nofile = nofile
    server.start()
    try:
        return part(ControlServer(server))
    finally:
        server.stop()
        server.nofile = 8192
        server.start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--only", default="body,slowloris,longpoll,push,ssdp,bodyshare,bodyless,stop,uploads,refusals,"
                                      "cutshort,backtoback,expect,inflight,callgrind,ssdpburst,ssdpmany,ssdprepeat,ssdpoutside,"
                                      "ssdpforged,ssdpspread,ssdplonglist")
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--stops", type=int, default=10)
    ap.add_argument("--attack-seconds", type=int, default=95)
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--burst-last", type=int, default=30)
    ap.add_argument("--rounds-outside", type=int, default=30)
    ap.add_argument("--forged-rate", type=int, default=2000)
    ap.add_argument("--spread-rate", type=int, default=8000)
    ap.add_argument("--long-list", type=int, default=600)
    ap.add_argument("--spread-counts", default="400,8000")
    ap.add_argument("--spread-lists", default="*,10.99.*.*")
    ap.add_argument("--spread-stride", type=int, default=1)
    ap.add_argument("--core", type=int, default=None)
    # Runs of each case of ssdpown, ssdpfresh, ssdpscatter, ssdpspread and
    # ssdplonglist, each after a restart of the UPnP server.
    ap.add_argument("--runs", "--scatter-runs", type=int, default=3)
    ap.add_argument("--own-rates", default="100,2000")
    ap.add_argument("--fresh-rates", default="40,100,500,2000")
    # The scattered floods' rate (0: as fast as one process sends), and the
    # seconds between the end of the aftermath part's flood and its PC.
    ap.add_argument("--scatter-rate", type=int, default=0)
    ap.add_argument("--aftermath-gaps", default="90")
    # Seconds the TV of the ssdpscatter part searches before its floods.
    ap.add_argument("--tv-before", type=int, default=0)
    ap.add_argument("--rss-minutes", type=float, default=10.0)
    # The parts about the room for bodies (run when named in --only:
    # trickle, expectheads, longpollbody, smallbodies), each this long.
    ap.add_argument("--room-seconds", type=int, default=30)
    # Rounds of the paused part (also run only when named).
    ap.add_argument("--body-rounds", type=int, default=4)
    # The numbers of holding addresses of the roomhold part.
    ap.add_argument("--room-shapes", default="8,16,40")
    # Rounds of the wholebodies part (run only when named, as timeouts).
    ap.add_argument("--whole-rounds", type=int, default=3)
    args = ap.parse_args()
    FLOOD_CORE[0] = args.core
    require_netns(sys.argv[0])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(16384, hard), hard))
    parts = args.only.split(",")
    if "ssdpfloods" in parts:
        parts += ["ssdpown", "ssdpfresh", "ssdpscatter", "ssdpspread", "ssdplonglist", "ssdprss"]
    with server_in_new_folder(args.program, "flood_bench_") as server:
        make_tracks(server, 200)
        server.start()
        control = ControlServer(server)
        if "body" in parts:
            report("body", part_body(control))
        if "slowloris" in parts:
            report("slowloris", part_slowloris(server, control, args.seconds))
        if "push" in parts:
            report("push", part_push(server, control))
        if "longpoll" in parts:
            report("longpoll", under_nofile(server, 1024, lambda c: part_longpoll(server, c)))
        if "ssdp" in parts:
            report("ssdp", part_ssdp(args.rounds, args.seconds))
        if "bodyshare" in parts:
            report("bodyshare", part_bodyshare(server, control, args.attack_seconds))
        if "bodyless" in parts:
            for nofile in (8192, 1024):
                server.stop()
                server.nofile = nofile
                server.start()
                report("bodyless", dict({"descriptor limit": nofile},
                                        **bodyless_attack(server, ControlServer(server), args.seconds)))
            server.stop()
            server.nofile = 8192
            server.start()
        if "uploads" in parts:
            for row in part_uploads(server, control):
                report("uploads", row)
        if "refusals" in parts:
            report("refusals", part_refusals(server, control))
        if "cutshort" in parts:
            report("cutshort", part_cutshort(server, control))
        if "backtoback" in parts:
            report("backtoback", part_backtoback(server, control))
        if "expect" in parts:
            for row in part_expect(server, control):
                report("expect", row)
        if "inflight" in parts:
            report("inflight", part_inflight(server))
        if "stop" in parts:
            report("stop", part_stop(server, args.stops))
        if "trickle" in parts:
            report("trickle", part_trickle(server, control, args.room_seconds))
        if "expectheads" in parts:
            report("expectheads", part_expectheads(server, control, args.room_seconds))
        if "longpollbody" in parts:
            report("longpollbody", part_longpollbody(server, control, args.room_seconds))
        if "smallbodies" in parts:
            report("smallbodies", part_smallbodies(server, control, args.room_seconds))
        if "intake" in parts:
            report("intake", part_intake(server, control))
        if "halfsmall" in parts:
            for row in part_halfsmall(server, control, args.room_seconds):
                report("halfsmall", row)
        if "paused" in parts:
            for row in part_paused(server, control, args.body_rounds):
                report("paused", row)
        if "roomhold" in parts:
            for row in part_roomhold(server, control, shapes=[int(c) for c in args.room_shapes.split(",")]):
                report("roomhold", row)
        if "roomone" in parts:
            report("roomone", part_roomone(server, control))
        if "intakesmall" in parts:
            report("intakesmall", part_intakesmall(server, control))
        if "continueflood" in parts:
            report("continueflood", under_nofile(server, 1024, lambda c: part_continueflood(server, c)))
        if "roomnew" in parts:
            for row in part_roomnew(server, control):
                report("roomnew", row)
        if "roompace" in parts:
            for row in part_roomhold(server, control, shapes=[int(c) for c in args.room_shapes.split(",")],
                                     rates=(150000,)):
                report("roompace", row)
        if "fifthupload" in parts:
            report("fifthupload", under_nofile(server, 1024, lambda c: part_fifthupload(server, c)))
        if "wholebodies" in parts:
            for row in part_wholebodies(server, control, args.whole_rounds):
                report("wholebodies", row)
        if "timeouts" in parts:
            report("timeouts", part_timeouts(server, control))
        home = [p for p in ("ssdpburst", "ssdpmany", "ssdprepeat", "ssdpoutside", "ssdpforged", "ssdpspread",
                            "ssdplonglist", "ssdpscatter", "ssdpown", "ssdpfresh", "ssdprss", "ssdpaftermath",
                            "ssdponehost") if p in parts]
        if home:
            # The server on the address of a network interface, as at home.
            server.stop()
            home_network()
            server.start()
            if "ssdpburst" in parts:
                report("ssdpburst", part_ssdp_burst(args.burst_last))
            if "ssdpmany" in parts:
                report("ssdpmany", part_ssdp_many(args.rounds))
            if "ssdprepeat" in parts:
                report("ssdprepeat", part_ssdp_repeat(args.rounds))
            if "ssdpoutside" in parts:
                report("ssdpoutside", part_ssdp_outside(server, ControlServer(server), args.rounds_outside))
            if "ssdpforged" in parts:
                report("ssdpforged", part_ssdp_forged(server, args.forged_rate, args.rounds))
            if "ssdpown" in parts:
                part_ssdp_own(server, ControlServer(server), args.rounds, args.runs,
                              [int(r) for r in args.own_rates.split(",")])
            if "ssdpfresh" in parts:
                part_ssdp_fresh(server, ControlServer(server), args.rounds, args.runs,
                                [int(r) for r in args.fresh_rates.split(",")])
            if "ssdpscatter" in parts:
                part_ssdp_scatter(server, ControlServer(server), args.rounds, args.runs, args.scatter_rate,
                                  args.tv_before)
            if "ssdpspread" in parts:
                part_ssdp_spread(server, ControlServer(server), args.spread_rate, args.rounds,
                                 [int(c) for c in args.spread_counts.split(",")], args.spread_lists.split(","),
                                 args.spread_stride, args.runs)
            if "ssdplonglist" in parts:
                part_ssdp_long_list(server, args.rounds, args.long_list, runs=args.runs)
            if "ssdprss" in parts:
                report("ssdprss", part_ssdp_rss(server, ControlServer(server), args.rss_minutes))
            if "ssdpaftermath" in parts:
                report("ssdpaftermath", part_ssdp_aftermath(server, ControlServer(server),
                                                            gaps=[int(g) for g in args.aftermath_gaps.split(",")]))
            if "ssdponehost" in parts:
                report("ssdponehost", part_ssdp_one_host(args.runs))
            home_summary()
    if "callgrind" in parts:
        report("callgrind", part_callgrind(args.program))


if __name__ == "__main__":
    main()
