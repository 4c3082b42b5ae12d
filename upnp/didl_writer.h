#pragma once
// The DIDL-Lite text of a Browse or Search answer (its Result argument):
// the objects of a list within a paging window, each with the properties the
// client's filter allows, its resources with DLNA protocol information and
// their addresses on the UPnP HTTP server.
//
// The document: root "DIDL-Lite" declaring the namespaces DIDL-Lite, dc
// (Dublin Core elements 1.1), upnp, dlna (DLNA metadata), av (Sony), sec
// (Samsung) and pv (PacketVideo); one "item" (types 1, 2, 3, 11) or
// "container" (4 to 10) per written object, with the attributes id,
// parentID, restricted and (filtered) childCount, then dc:title, dc:date,
// the audio properties (dc:creator, upnp:artist, upnp:album, upnp:genre,
// sec:year, upnp:originalTrackNumber), upnp:albumArtURI, the res elements
// of items and upnp:class. No XML declaration, no indentation or line
// breaks, except in a document without objects: "<DIDL-Lite ...>", a line
// end, "</DIDL-Lite>" (GUPnP-AV refuses a root with no content at all). Every text and attribute value is escaped
// (utils/xml_escape.h), so any title gives a well-formed UTF-8 document.
//
// Any thread; the list is only read.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/didl_object.h"
#include "sdk/didl_resource.h"

class didl_links;

// Raised for an object whose type is outside 1 to 11 within the written
// window; a general error, not a UPnP one (the request ends with HTTP 500).
class didl_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the list from position `start` (a negative start skips nothing),
// at most `count` objects (0 or negative: no limit). `written` is set to the
// number of objects written. The text is also handed to links.log_didl.
std::string write_didl(const didl_links& links, const std::string& uuid, const std::string& profile,
                       const std::vector<didl_object>& list, const std::string& filter, int64_t start, int64_t count,
                       int64_t& written);
// The same document as it stands in a SOAP answer that carries it as a
// value (the bytes xml_escape_soap_value makes of write_didl's text),
// appended to `out` in one pass. The log gets the document itself, made
// only when links.logs_didl().
void append_didl_for_soap(std::string& out, const didl_links& links, const std::string& uuid,
                          const std::string& profile, const std::vector<didl_object>& list, const std::string& filter,
                          int64_t start, int64_t count, int64_t& written);

// "http-get:*:" + MIME type + ":" + the fourth field: for the file and its
// thumbnail (kinds 0 and 1) [DLNA.ORG_PN=<name>;]DLNA.ORG_OP=<00 when
// produced on the fly, else 01>;DLNA.ORG_CI=<1 when produced on the fly or a
// thumbnail, else 0>, the DLNA profile name coming from the client's
// renderer profile (the thumbnail entry for kind 1); "*" for other kinds.
std::string didl_protocol_info(const std::string& profile, const didl_resource& resource);

// "HH:MM:SS.000" (hours not limited to two digits).
std::string didl_duration(int64_t seconds);
