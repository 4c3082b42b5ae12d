#!/usr/bin/python3
"""What the running server writes to its log for floods of expected
outcomes, and whether the counts of its refusals reach the log.

Starts the built program (korvelandine --program, the server of
abuse_bench.py) over a small library in a data folder of its own, then:

  playlist  one 16 MB PUT /playlist (the form field xml, URL-encoded, as the
            page sends it; the document of flood_bench.py's uploads) whose
            items are not in the library: the log lines and bytes it added,
            its answer, and the fcntl calls of the server meanwhile (SQLite's
            file locks; strace -f -c -e trace=fcntl attached to the server
            for the upload, when strace is installed);
  missing   300 GET of paths that are not there on the UPnP port, then
            SIGTERM: how many of them the log counts ("No matching handler
            found!" lines, each one plus the number it reports);
  flood     the same, 40 a second for 12 s (480), then SIGTERM;
  ended     the same, 40 a second for 3 s (120), then nothing for 12 s:
            how many the log counts before the stop.

Run it inside a private network namespace:

    scripts/in-netns.sh /usr/bin/python3 bench/web/log_counts_bench.py build/bin/korvelandine

Options: --only playlist,missing,flood,ended.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upnp"))
from abuse_bench import Server, report, require_netns, server_in_new_folder  # noqa: E402
from flood_bench import playlist_form  # noqa: E402
from large_request_bench import ControlServer, track_ids  # noqa: E402

UNMATCHED = "No matching handler found!"


def log_size(server):
    return len(server.log().encode(errors="replace"))


def refusals_counted(log, part):
    """The refusals the lines containing `part` stand for: a line of a
    refusal one, plus the number it reports meanwhile; a line of a count
    alone that count."""
    total = 0
    for line in log.splitlines():
        if part not in line:
            continue
        alone = re.search(r"\((\d+) refused since the last report\)", line)
        more = re.search(r"\((\d+) more refused since the last report\)", line)
        total += int(alone.group(1)) if alone else 1 + (int(more.group(1)) if more else 0)
    return total


def part_playlist(server):
    control = ControlServer(server)
    missing = max(track_ids(server) or [0]) + 1000000
    body, items = playlist_form([missing + k for k in range(100000)])
    lines0, bytes0 = server.log().count("\n"), log_size(server)
    trace = None
    counts = os.path.join(server.folder, "fcntl.txt")
    if shutil.which("strace"):
        trace = subprocess.Popen(["strace", "-f", "-c", "-e", "trace=fcntl", "-o", counts, "-p",
                                  str(server.proc.pid)], stderr=subprocess.DEVNULL)
        time.sleep(1.0)  # attached to every thread
    status, _ = control.request("PUT", "/playlist?title=missing", body)
    time.sleep(0.5)  # the log lines of the request written
    calls = "no strace"
    if trace:
        trace.send_signal(signal.SIGINT)
        trace.wait(30)
        m = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?fcntl$", Server.read(counts), re.M)
        calls = int(m.group(1)) if m else Server.read(counts)
    report("playlist upload", {"body MB": round(len(body) / 1e6, 1), "items": items, "answer": status,
                               "log lines": server.log().count("\n") - lines0,
                               "log bytes": log_size(server) - bytes0, "fcntl calls": calls})


def get_missing(port, n):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        s.sendall(("GET /missing/%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (n, port)).encode())
        answer = s.recv(64)
        return answer.split(b"\r\n", 1)[0].decode(errors="replace")
    finally:
        s.close()


def missing_paths(server, count, per_second):
    answers = {}
    t0 = time.time()
    for n in range(count):
        if per_second:
            time.sleep(max(0.0, t0 + n / per_second - time.time()))
        status = get_missing(server.port, n)
        answers[status] = answers.get(status, 0) + 1
    return answers


def part_refusals(server, name, count, per_second, quiet):
    answers = missing_paths(server, count, per_second)
    time.sleep(quiet)
    before_stop = refusals_counted(server.log(), UNMATCHED)
    server.stop()
    report(name, {"sent": count, "answers": answers, "counted before the stop": before_stop,
                  "counted": refusals_counted(server.log(), UNMATCHED),
                  "lines": server.log().count(UNMATCHED)})


def main():
    require_netns("bench/web/log_counts_bench.py")
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--only", default="playlist,missing,flood,ended")
    args = parser.parse_args()
    parts = args.only.split(",")
    cases = [("missing", "300 missing paths, then SIGTERM", 300, 0, 0.0),
             ("flood", "12 s flood of missing paths, then SIGTERM", 480, 40, 0.0),
             ("ended", "3 s flood of missing paths, then 12 s of nothing", 120, 40, 12.0)]
    if "playlist" in parts:
        with server_in_new_folder(args.program, "kr-logs-") as server:
            server.prepare()
            server.start()
            part_playlist(server)
    for key, name, count, per_second, quiet in cases:
        if key not in parts:
            continue
        with server_in_new_folder(args.program, "kr-logs-") as server:
            server.prepare()
            server.start()
            part_refusals(server, name, count, per_second, quiet)


if __name__ == "__main__":
    main()
