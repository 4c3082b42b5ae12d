#!/usr/bin/python3
"""How long the built program takes to list a shared folder's new contents
after a link on the way to it is pointed elsewhere.

Runs in a private network namespace (the server announces itself):

    scripts/in-netns.sh /usr/bin/python3 bench/crawler/link_bench.py \
        build/bin/korvelandine [--shape chain] [--way rename] [--timeout 60]

The program runs over a home of its own whose Music folder (its default
share) is reached through links (--shape):

  own    Music -> disks/a                       (Music is pointed at disks/b)
  chain  Music -> disks/current -> disks/a      (disks/current is pointed at disks/b)
  above  Music -> mnt/current/Music, mnt/current -> disks/a
                                                (mnt/current is pointed at disks/b)

disks/a holds a song titled "Oldtrack", disks/b one titled "Newtrack". Once
the first crawl is done and "Oldtrack" is listed, the link is pointed
elsewhere (--way): "rename" (a new link renamed over it), "ln" (ln -sfn) or
"remove" (removed and made again). The script then asks GET /browse/search
every 50 ms and reports, in seconds from the change, when "Newtrack" is
listed and when "Oldtrack" is no longer listed (null: not within
--timeout).
"""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upnp"))
from abuse_bench import report, require_netns, server_in_new_folder  # noqa: E402
from large_request_bench import ControlServer  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "library"))
from lock_start_bench import make_song  # noqa: E402


def listed(control, title):
    try:
        with urllib.request.urlopen(control.url("/browse/search?type=audio&find=" + title), timeout=5) as r:
            return len(json.loads(r.read())) > 0
    except (OSError, ValueError):
        return False


def point(link, target, way):
    if way == "rename":
        made = link + ".new"
        os.symlink(target, made)
        os.rename(made, link)
    elif way == "ln":
        subprocess.run(["ln", "-sfn", target, link], check=True)
    else:
        os.unlink(link)
        os.symlink(target, link)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--shape", choices=["own", "chain", "above"], default="chain")
    ap.add_argument("--way", choices=["rename", "ln", "remove"], default="rename")
    ap.add_argument("--timeout", type=float, default=60.0)
    a = ap.parse_args()
    require_netns(__file__)

    with server_in_new_folder(a.program, "link_bench_") as server:
        root = server.folder
        for disk, title in (("a", "Oldtrack"), ("b", "Newtrack")):
            os.makedirs(os.path.join(root, "disks", disk, "Album"))
            make_song(os.path.join(root, "disks", disk, "Album", title + ".mp3"), title)
        os.makedirs(server.home)
        music = os.path.join(server.home, "Music")
        if a.shape == "own":
            os.symlink(os.path.join(root, "disks/a"), music)
            link, target = music, os.path.join(root, "disks/b")
        elif a.shape == "chain":
            os.symlink(os.path.join(root, "disks/current"), music)
            os.symlink("a", os.path.join(root, "disks/current"))
            link, target = os.path.join(root, "disks/current"), "b"
        else:
            os.makedirs(os.path.join(root, "mnt"))
            os.makedirs(os.path.join(root, "disks/a/Music"))
            os.makedirs(os.path.join(root, "disks/b/Music"))
            for disk in ("a", "b"):
                os.rename(os.path.join(root, "disks", disk, "Album"), os.path.join(root, "disks", disk, "Music/Album"))
            os.symlink(os.path.join(root, "mnt/current/Music"), music)
            os.symlink("../disks/a", os.path.join(root, "mnt/current"))
            link, target = os.path.join(root, "mnt/current"), "../disks/b"
        server.start()
        control = ControlServer(server)
        deadline = time.monotonic() + 30
        while not listed(control, "Oldtrack") and time.monotonic() < deadline:
            time.sleep(0.05)
        if not listed(control, "Oldtrack"):
            sys.exit("the first crawl did not list Oldtrack")

        point(link, target, a.way)
        t0 = time.monotonic()
        at = {"new_listed": None, "old_gone": None}
        while time.monotonic() < t0 + a.timeout and None in at.values():
            t = round(time.monotonic() - t0, 2)
            if at["new_listed"] is None and listed(control, "Newtrack"):
                at["new_listed"] = t
            if at["old_gone"] is None and not listed(control, "Oldtrack"):
                at["old_gone"] = t
            time.sleep(0.05)
        report(a.shape + "/" + a.way, dict(program=a.program, **at))


if __name__ == "__main__":
    main()
