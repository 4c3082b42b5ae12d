#!/usr/bin/python3
"""What the SSDP listener costs per search, for one or more builds side by
side.

Starts every program given (korvelandine --program, each with a data folder
of its own) at once on the home network of flood_bench.py (the server's
address 10.99.0.1 on v0, the UPnP allowed list "10.99.*.*"): they share the
SSDP port, so each reads every search. Then, case after case, M-SEARCH
ssdp:all MX 5 forged as frames on v1 (so that they come from the network, and
the answers leave through a gateway whose neighbour entry is fixed), paced:

  one      one sender (10.99.32.1) at --one-rate (2 000) a second: beyond
           its own bounds, it is held off (and its datagrams dropped by the
           kernel) but for about one datagram each time its hold ends;
  answered 100 senders (10.99.33.0 on), each once every 1.2 s from a new
           port, --answered-rate (80) a second in all: within every bound,
           each search answered;
  spread   8 000 senders (10.99.32.0 on), each once a second, --spread-rate
           (8 000) a second in all;

for --seconds (30) each, --runs (2) rounds of the cases, a pause of 15 s
after each (every sender quiet again), and before them "idle": no search
for --seconds. For each program and case: the user and system CPU of the
server and of its listener thread ("ssdp_server") per 1 000 searches sent
(idle: per second; the server's other threads take their share of the
figures of the cases too), each run, the threads that took the most, and
the RcvbufErrors of the namespace. (The kernel counts CPU time in ticks of
10 ms: a case of 30 s at 80 searches a second gives the listener's about
eighty; its system time holds what the kernel does for each answer sent.)

With --callgrind, each program runs under valgrind's callgrind, collecting
the listener thread alone (from ssdp_server::execute on), at --callgrind-rate
(1 000) a second for --seconds, one case per start of the servers: the
instructions the listener ran per datagram it read (the calls of
ssdp_policy::held, which each datagram read meets first), per search it
handed to the policy (ssdp_policy::search), and the functions that cost the
most (inclusive), with the output files kept in --keep (a folder).

    scripts/in-netns.sh /usr/bin/python3 bench/upnp/ssdp_cpu_bench.py \\
        /work/wt/old/build/bin/korvelandine build/bin/korvelandine --names old,new
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from abuse_bench import Server, require_netns, server_in_new_folder  # noqa: E402
from flood_bench import ForgedFlood, home_network, rcvbuf_errors, spread_addresses, spread_routes  # noqa: E402

CASES = ("idle", "one", "answered", "spread")


def stat_times(path):
    """(user, system) CPU seconds of a /proc stat file (0, 0 when gone)."""
    fields = Server.read(path).rsplit(")", 1)[-1].split()
    if len(fields) <= 12:
        return 0.0, 0.0
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def thread_times(server):
    """(user, system) CPU seconds of each of the server's threads, by name
    and id."""
    out = {}
    task = "/proc/%d/task" % server.proc.pid
    for tid in os.listdir(task):
        name = Server.read("%s/%s/comm" % (task, tid)).strip()
        out[(name, tid)] = stat_times("%s/%s/stat" % (task, tid))
    return out


def times(server):
    """(user, system) of the server and of its listener thread."""
    threads = thread_times(server)
    listener = [t for (name, _), t in threads.items() if name == "ssdp_server"]
    return stat_times("/proc/%d/stat" % server.proc.pid), listener[0] if listener else (0.0, 0.0), threads


def flood_of(case, args, callgrind=False):
    if case == "idle":
        return None
    if case == "one":
        return ForgedFlood(["10.99.32.1"], args.callgrind_rate if callgrind else args.one_rate)
    if case == "answered":
        # A new port for each search: ForgedFlood gives the i-th address of
        # its cycle the port 40000 + i, so the list repeats each address.
        senders = ["10.99.33.%d" % (i % 100) for i in range(100 * 50)]
        return ForgedFlood(senders, args.answered_rate)
    return ForgedFlood(spread_addresses(8000), args.callgrind_rate if callgrind else args.spread_rate)


def measure(servers, case, args):
    """Each server's CPU (whole, listener) in ms per 1 000 searches sent
    (idle: per second), over --seconds of the case's flood, and its threads
    that took the most."""
    flood = flood_of(case, args)
    time.sleep(2)  # the flood's pace settled
    sent0, lost0 = flood.sent() if flood else 0, rcvbuf_errors()
    before = [times(s) for s in servers]
    time.sleep(args.seconds)
    after = [times(s) for s in servers]
    sent, lost = (flood.sent() - sent0 if flood else 0), rcvbuf_errors() - lost0
    if flood:
        flood.stop()
    per = 1e6 / sent if sent else 1000.0 / args.seconds
    out = []
    threads = []
    for a, b in zip(after, before):
        # ms (per 1 000 searches, or a second): server user, system;
        # listener user, system
        out.append((per * (a[0][0] - b[0][0]), per * (a[0][1] - b[0][1]), per * (a[1][0] - b[1][0]),
                    per * (a[1][1] - b[1][1])))
        took = sorted(((sum(t) - sum(b[2].get(k, (0.0, 0.0))), k[0]) for k, t in a[2].items()), reverse=True)
        threads.append(", ".join("%s %.0f ms" % (name, 1000 * t) for t, name in took[:4] if t > 0))
    return out, sent, lost, threads


def start_all(servers, wrappers):
    for server, wrapper in zip(servers, wrappers):
        server.wrapper = wrapper
        server.start_seconds = 600
        os.makedirs(os.path.join(server.home, "Music"), exist_ok=True)
        # The forged senders are of the home network, not of the server's
        # own /24s: the UPnP allowed list admits them.
        os.makedirs(server.data, exist_ok=True)
        with open(os.path.join(server.data, "korvelandine.xml"), "w") as f:
            f.write("<?xml version='1.0' encoding='UTF-8'?>\n<configuration><security><upnp_allowed_ips>"
                    "10.99.*.*</upnp_allowed_ips></security></configuration>\n")
        server.start()


def cpu_runs(programs, names, args):
    with multi_servers(programs) as servers:
        start_all(servers, [[] for _ in servers])
        time.sleep(5)
        results = {(n, c): [] for n in names for c in CASES}
        for run in range(args.runs):
            for case in args.cases.split(","):
                per, sent, lost, threads = measure(servers, case, args)
                print("run %d, %s: %d searches sent (%.0f a second), RcvbufErrors %d" %
                      (run + 1, case, sent, sent / args.seconds, lost), flush=True)
                for name, t, busy in zip(names, per, threads):
                    results[(name, case)].append(t)
                    print("  %-12s server %.1f ms (user %.1f, system %.1f), listener %.1f ms (user %.1f, system %.1f) "
                          "%s; threads: %s" % (name, t[0] + t[1], t[0], t[1], t[2] + t[3], t[2], t[3],
                                               "a second" if case == "idle" else "per 1 000 searches", busy),
                          flush=True)
                time.sleep(15)
        print("\nCPU per 1 000 searches sent (idle: per second), ms, each run: server user+system "
              "(listener user+system)")
        for case in args.cases.split(","):
            for name in names:
                runs = results[(name, case)]
                print("  %-9s %-12s %s" % (case, name, "  ".join("%.1f+%.1f (%.1f+%.1f)" % r for r in runs)))


class multi_servers:
    """Servers of the programs, each with a data folder of its own."""

    def __init__(self, programs):
        self.contexts = [server_in_new_folder(p, "ssdp_cpu_bench_") for p in programs]

    def __enter__(self):
        return [c.__enter__() for c in self.contexts]

    def __exit__(self, *exc):
        for c in self.contexts:
            c.__exit__(*exc)


def read_callgrind(path):
    """(instructions collected, calls by function name, inclusive cost by
    function name) of a callgrind output file."""
    names, calls, inclusive = {}, {}, {}
    total = 0
    fn = None
    pending_call = None
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
            if m:
                if m.group(3):
                    names[m.group(2)] = m.group(3)
                name = names.get(m.group(2), m.group(2))
                if m.group(1) == "fn":
                    fn = name
                else:
                    pending_call = name
                continue
            if line.startswith("calls="):
                n = int(line[6:].split()[0])
                calls[pending_call] = calls.get(pending_call, 0) + n
                continue
            if line.startswith("totals:") or line.startswith("summary:"):
                total = max(total, int(line.split()[1]))
                continue
            if pending_call is not None and line and (line[0].isdigit() or line[0] in "+-*"):
                # The cost line of a call: inclusive cost of the callee.
                parts = line.split()
                if len(parts) >= 2:
                    inclusive[pending_call] = inclusive.get(pending_call, 0) + int(parts[1])
                pending_call = None
    return total, calls, inclusive


def callgrind_runs(programs, names, args):
    keep = os.path.abspath(args.keep) if args.keep else None
    if keep:
        os.makedirs(keep, exist_ok=True)
    for case in args.cases.split(","):
        with multi_servers(programs) as servers:
            outs = [os.path.join(s.folder, "callgrind.out.%p") for s in servers]
            start_all(servers, [["valgrind", "--tool=callgrind", "--collect-atstart=no",
                                 "--toggle-collect=ssdp_server::execute()", "--separate-threads=yes",
                                 "--callgrind-out-file=" + o] for o in outs])
            time.sleep(10)
            flood = flood_of(case, args, callgrind=True)
            time.sleep(args.seconds)
            sent, lost = flood.stop(), rcvbuf_errors()
            time.sleep(5)
            for s in servers:
                s.stop(timeout=300)
            print("%s: %d searches sent at %d a second, RcvbufErrors %d so far" %
                  (case, sent, args.callgrind_rate if case != "answered" else args.answered_rate, lost), flush=True)
            for name, server in zip(names, servers):
                files = [os.path.join(server.folder, f) for f in os.listdir(server.folder)
                         if f.startswith("callgrind.out.")]
                best = None
                for path in files:
                    total, calls, inclusive = read_callgrind(path)
                    if total and (best is None or total > best[0]):
                        best = (total, calls, inclusive, path)
                if best is None:
                    print("  %-12s no listener profile" % name)
                    continue
                total, calls, inclusive, path = best
                held = sum(n for f, n in calls.items() if f.startswith("ssdp_policy::held("))
                searched = sum(n for f, n in calls.items() if f.startswith("ssdp_policy::search("))
                print("  %-12s %d instructions; %d datagrams read: %.0f each; %d searches to the policy: %.0f each" %
                      (name, total, held, total / max(1, held), searched, total / max(1, searched)))
                top = sorted(inclusive.items(), key=lambda kv: -kv[1])[:args.top]
                for f, cost in top:
                    print("      %5.1f %%  %s" % (100.0 * cost / total, f[:150]))
                if keep:
                    shutil.copy(path, os.path.join(keep, "callgrind.%s.%s" % (case, name)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("programs", nargs="+")
    ap.add_argument("--names", default="")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--one-rate", type=int, default=2000)
    ap.add_argument("--answered-rate", type=int, default=80)
    ap.add_argument("--spread-rate", type=int, default=8000)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--callgrind-rate", type=int, default=1000)
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--keep", default="")
    args = ap.parse_args()
    require_netns(sys.argv[0])
    names = args.names.split(",") if args.names else [os.path.basename(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(p))))) for p in args.programs]
    home_network()
    spread_routes()
    if args.callgrind:
        callgrind_runs(args.programs, names, args)
    else:
        cpu_runs(args.programs, names, args)


if __name__ == "__main__":
    main()
