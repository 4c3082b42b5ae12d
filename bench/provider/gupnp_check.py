#!/usr/bin/python3
"""Checks the MediaServer with a real control point: GUPnP (Debian's
gir1.2-gupnp-1.6, gir1.2-gupnp-av-1.0, python3-gi; not needed by the build or
the tests).

Discovers the MediaServer by SSDP on loopback, reads its description, walks
the ContentDirectory with Browse from "0" down to an item (GUPnP-AV parses the
DIDL-Lite) and fetches the item's resource whole and by a range.

    scripts/in-netns.sh bash -c 'build/bin/bench_provider --serve 60 & sleep 3; \
        /usr/bin/python3 bench/provider/gupnp_check.py; kill %1'

It serves as well against the server itself (korvelandine --program) over
a library that has at least one tagged track.
"""
import sys
import urllib.request

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


def browse(cds, object_id, flag="BrowseDirectChildren", start=0, count=0):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [GObject.Value(GObject.TYPE_STRING, object_id), GObject.Value(GObject.TYPE_STRING, flag),
              GObject.Value(GObject.TYPE_STRING, "*"), GObject.Value(GObject.TYPE_UINT, start),
              GObject.Value(GObject.TYPE_UINT, count), GObject.Value(GObject.TYPE_STRING, "")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    cds.call_action(action, None)
    ok, values = action.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                        [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        raise RuntimeError("Browse failed")
    objects = []
    parser = GUPnPAV.DIDLLiteParser()
    parser.connect("object-available", lambda p, o: objects.append(o))
    parser.parse_didl(values[0])
    return objects, values[1], values[2]


def describe(o):
    kind = "container" if isinstance(o, GUPnPAV.DIDLLiteContainer) else "item"
    return "%s id=%s parent=%s class=%s title=%r" % (kind, o.get_id(), o.get_parent_id(), o.get_upnp_class(),
                                                     o.get_title())


def check(device):
    print("found:", device.get_friendly_name(), "|", device.get_manufacturer(), "|", device.get_model_name(),
          device.get_model_number(), "|", device.get_udn())
    print("icon url:", device.get_icon_url(None, -1, -1, -1, True))
    cds = device.get_service(CDS)
    objects, returned, total = browse(cds, "0", "BrowseMetadata")
    print("metadata of 0:", describe(objects[0]))
    path = ["0"]
    item = None
    while item is None:
        objects, returned, total = browse(cds, path[-1])
        print("Browse %s: %d of %d" % (path[-1], returned, total))
        for o in objects[:4]:
            print("   ", describe(o))
        if not objects:
            raise RuntimeError("empty container " + path[-1])
        items = [o for o in objects if isinstance(o, GUPnPAV.DIDLLiteItem)]
        if items:
            item = items[0]
        else:
            # the music root, then the first node, then the last of each level
            pick = objects[1] if path[-1] == "0" else objects[0] if len(path) == 2 else objects[-1]
            path.append(pick.get_id())
    start = 1 if total > 1 else 0  # GUPnP-AV refuses an empty DIDL-Lite page
    page, returned, total = browse(cds, path[-1], start=start, count=2)
    print("page start %d count 2: %d of %d: %s" % (start, returned, total, [o.get_title() for o in page]))
    res = item.get_resources()[0]
    uri = res.get_uri()
    print("resource:", uri, res.get_protocol_info().to_string(), "size", res.get_size64())
    whole = urllib.request.urlopen(uri).read()
    req = urllib.request.Request(uri, headers={"Range": "bytes=-100"})
    with urllib.request.urlopen(req) as r:
        tail = r.read()
        print("range bytes=-100:", r.status, r.headers.get("Content-Range"), len(tail), "bytes")
    print("whole:", len(whole), "bytes; tail matches:", tail == whole[-100:])
    return len(whole) == res.get_size64() and tail == whole[-100:]


def main():
    context = GUPnP.Context.new_for_address(Gio.InetAddress.new_from_string("127.0.0.1"), 0,
                                            GSSDP.UDAVersion.VERSION_1_0)
    cp = GUPnP.ControlPoint.new(context, MEDIA_SERVER)
    loop = GLib.MainLoop()
    result = {"ok": False}

    def available(_cp, device):
        try:
            result["ok"] = check(device)
        except Exception as e:  # report and stop
            print("error:", e)
        loop.quit()

    cp.connect("device-proxy-available", available)
    cp.set_active(True)
    GLib.timeout_add_seconds(20, loop.quit)
    loop.run()
    print("RESULT:", "ok" if result["ok"] else "FAILED")
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
