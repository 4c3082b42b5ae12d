#pragma once
// Where the DIDL-Lite writer gets the addresses of an object's resources on
// the UPnP HTTP server, and where it hands the finished text for the DIDL
// log. The UPnP server answers these (its URL builders: the host text of its
// HTTP server, "/download/file|thumb|subtitles/", the device uuid, the client
// profile, the percent-encoded object id and file name); tests give fixed
// addresses. Called on worker threads, several at once.
#include <string>

#include "sdk/didl_object.h"

class didl_links {
public:
    virtual ~didl_links() = default;

    // The main resource (kind 0) of the object.
    virtual std::string get_resource_url(const std::string& uuid, const std::string& profile,
                                         const didl_object& object) const = 0;
    // The thumbnail (kind 1, and upnp:albumArtURI).
    virtual std::string get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                          const didl_object& object) const = 0;
    // Any other resource kind (2: the subtitle file).
    virtual std::string get_subtitle_url(const std::string& uuid, const std::string& profile, int kind,
                                         const didl_object& object) const = 0;
    // The finished DIDL-Lite text (logged at debug level when the DIDL log
    // is switched on).
    virtual void log_didl(const std::string& text) const = 0;
    // Whether log_didl keeps the text at all (a writer that does not make
    // the plain text otherwise makes it only then).
    virtual bool logs_didl() const { return true; }
};
