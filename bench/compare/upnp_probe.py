#!/usr/bin/python3
"""Finds the objects that bench/compare/side_by_side.sh loads on one server
(ours or the peer): it walks the ContentDirectory by titles with SOAP Browse
over loopback and prints shell assignments:

    upnp_probe.py ids NAME DESCRIPTION_URL
        NAME_CONTROL   control URL of the ContentDirectory
        NAME_BIG       id of a container of 1000 children (the Camera folder)
        NAME_SMALL     id of a container of 10 children (an album below its artist)
        NAME_ITEM      id of the first track of that album
        NAME_MONTH     id of the month (by date taken) of the 1000 photos:
                       Years > 2015 > 06 (ours), Date Taken > 2015-06-15
                       (MiniDLNA, whose view groups by day)
        NAME_ALBUM100  id of the album of 100 tracks below its artist
        NAME_ARTISTS   id of the Artists level (Music > Artist(s))
        NAME_HUGE      id of the album of 60 000 tracks below its artist
                       ("" when the library has none)
        NAME_DOWNLOAD  URL of the big video's resource
        NAME_SCPD      URL of the ContentDirectory's service description
    upnp_probe.py browse CONTROL_URL ID START COUNT [metadata]
        prints NumberReturned, TotalMatches and the size of the answer

Only the standard library; every address is the loopback one given.
"""
import re
import sys
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
NS = {
    "d": "urn:schemas-upnp-org:device-1-0",
    "didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/",
}


def soap_browse(control, object_id, flag="BrowseDirectChildren", start=0, count=0):
    body = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>%s</BrowseFlag>'
        "<Filter>*</Filter><StartingIndex>%d</StartingIndex><RequestedCount>%d</RequestedCount>"
        "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>"
    ) % (CDS, escape(object_id), flag, start, count)
    req = urllib.request.Request(
        control,
        data=body.encode(),
        headers={"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % CDS},
    )
    with urllib.request.urlopen(req, timeout=30) as r:
        raw = r.read()
    env = ET.fromstring(raw)
    out = {}
    for name in ("Result", "NumberReturned", "TotalMatches"):
        e = env.find(".//" + name)
        out[name] = e.text if e is not None and e.text else ""
    out["bytes"] = len(raw)
    return out


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def children(control, object_id):
    """Every child: (id, title, is_container, resource url or None)."""
    result, start = [], 0
    while True:
        answer = soap_browse(control, object_id, start=start, count=500)
        didl = ET.fromstring(answer["Result"])
        got = 0
        for e in didl:
            got += 1
            tag = e.tag.split("}")[1]
            title = e.findtext("dc:title", "", NS)
            res = e.find("didl:res", NS)
            result.append((e.get("id"), title, tag == "container", res.text.strip() if res is not None else None))
        total = int(answer["TotalMatches"] or 0)
        start += got
        if got == 0 or start >= total:
            return result


def walk(control, titles):
    """The id reached from the root by the title patterns, one per level."""
    current = "0"
    for pattern in titles:
        match = [c for c in children(control, current) if re.fullmatch(pattern, c[1])]
        if not match:
            raise SystemExit("no child matching %r below %r" % (pattern, current))
        current = match[0][0]
    return current


def find_item(control, start, pattern, depth=4):
    for object_id, title, container, url in children(control, start):
        if not container and re.fullmatch(pattern, title):
            return object_id, url
    if depth == 0:
        return None
    for object_id, title, container, url in children(control, start):
        if container:
            found = find_item(control, object_id, pattern, depth - 1)
            if found:
                return found
    return None


def service_urls(description_url):
    """The control and SCPD URLs of the ContentDirectory."""
    with urllib.request.urlopen(description_url, timeout=30) as r:
        doc = ET.fromstring(r.read())
    base = doc.findtext("d:URLBase", "", NS) or description_url
    for service in doc.iter("{%s}service" % NS["d"]):
        if service.findtext("d:serviceType", "", NS) == CDS:
            return (
                urllib.parse.urljoin(base, service.findtext("d:controlURL", "", NS)),
                urllib.parse.urljoin(base, service.findtext("d:SCPDURL", "", NS)),
            )
    raise SystemExit("no ContentDirectory in " + description_url)


def child_id(control, parent, pattern):
    """The first child whose title matches, or None (also for no parent)."""
    if not parent:
        return None
    return next((c[0] for c in children(control, parent) if re.fullmatch(pattern, c[1])), None)


def ids(name, description_url):
    control, scpd = service_urls(description_url)
    top = {c[1]: c[0] for c in children(control, "0")}
    music = next(i for t, i in top.items() if re.fullmatch("Music", t))
    photos = next(i for t, i in top.items() if re.fullmatch("Photos?|Pictures", t))
    video = next(i for t, i in top.items() if re.fullmatch("Videos?", t))
    # Music by artist, then the artist's album.
    artists = next(c[0] for c in children(control, music) if re.fullmatch("Artists?", c[1]))
    artist = next(c[0] for c in children(control, artists) if c[1] == "Artist 07")
    album = next(c[0] for c in children(control, artist) if c[1] == "Album 07-3")
    tracks = children(control, album)
    # The picture folder of 1000, by the folder view.
    folders = next(c[0] for c in children(control, photos) if re.fullmatch("(Browse )?Folders?", c[1]))
    camera = find_container(control, folders, "Camera")
    big = find_item(control, video, r"big(\.mp4)?")
    # The month of the 1000 photos by date taken.
    month = child_id(control, child_id(control, photos, "Years?|Date Taken"), "2015.*")
    if month and child_id(control, month, "06"):
        month = child_id(control, month, "06")
    hundred = child_id(control, child_id(control, artists, "Hundred"), "Album of 100")
    huge_artist = child_id(control, artists, "Huge Artist")
    huge = child_id(control, huge_artist, "Huge Album") or ""
    if not tracks or not big or not camera or not month or not hundred:
        raise SystemExit("objects not found on " + name)
    print("%s_CONTROL='%s'" % (name, control))
    print("%s_BIG='%s'" % (name, camera))
    print("%s_SMALL='%s'" % (name, album))
    print("%s_ITEM='%s'" % (name, tracks[0][0]))
    print("%s_MONTH='%s'" % (name, month))
    print("%s_ALBUM100='%s'" % (name, hundred))
    print("%s_ARTISTS='%s'" % (name, artists))
    print("%s_HUGE='%s'" % (name, huge))
    print("%s_DOWNLOAD='%s'" % (name, big[1]))
    print("%s_SCPD='%s'" % (name, scpd))


def find_container(control, start, title, depth=3):
    kids = children(control, start)
    for object_id, t, container, _ in kids:
        if container and t == title:
            return object_id
    if depth == 0:
        return None
    for object_id, t, container, _ in kids:
        if container:
            found = find_container(control, object_id, title, depth - 1)
            if found:
                return found
    return None


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "ids":
        ids(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 6 and sys.argv[1] == "browse":
        flag = "BrowseMetadata" if len(sys.argv) > 6 else "BrowseDirectChildren"
        a = soap_browse(sys.argv[2], sys.argv[3], flag, int(sys.argv[4]), int(sys.argv[5]))
        print("returned=%s total=%s bytes=%d" % (a["NumberReturned"], a["TotalMatches"], a["bytes"]))
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
