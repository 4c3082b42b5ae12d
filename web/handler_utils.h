#pragma once
// handler_utils: "/utils", the small services of the web interface besides
// browsing.
//
// Routes, tried in this order (paths below "/utils", all exact):
//   GET /folders/list        the server's folder browser (XML, below)
//   GET /latest              videos changed in the last ?delay=<s> seconds
//                            (none, 0, a negative or non-numeric value: eight
//                            weeks), newest first, as an item list (format
//                            by "format", web/handler_browsing.h)
//   GET /randpic             a random picture of the library (?year=2019,
//                            ?orientation=portrait|p|landscape|l), sent as
//                            the media provider serves it; 404 when none
//                            matches. A file ".noslideshow" in the picture's
//                            folder or any folder above keeps it out (logged
//                            at debug level); ten such pictures in a row: 500
//   GET /is_remote_control_allowed  "yes" for a client on the local subnet,
//                            else "disabled" (text/plain)
//   GET /is_subnet           200 on the local subnet, else 404
//   GET /port/open           ?port=<1-65535>: maps the port on the home
//                            router (web/igd_client.h) and saves it as the
//                            only control port (network/http_config_ports,
//                            in force at the next start); 200 without body.
//                            No port: 500; another value: 400, before the
//                            router is asked; no router or a refusal: 500,
//                            configuration unchanged
//   GET /external_ip         {"external_ip": "<address>"} ("" when unknown)
//   GET /lyrics              ?id=<track>: {"album","artist","editable",
//                            "found","id","lyrics","modified","origin",
//                            "title"}; no id, an unknown object or any
//                            error: 404
//   PUT /lyrics              ?id=<track>, the body is the new text, saved as
//                            general/save_lyrics_type says; 200, or 500 (no
//                            id, no such audio track, the save failed); 413
//                            for a text over max_lyrics_bytes (1 MiB), from
//                            its Content-Length before a byte is read
//   GET /check_update        one update check now; when done, what it found
//                            (web/update_check_result.h) as JSON: {"outcome":
//                            "current" | "newer" | "unreachable" |
//                            "unreadable" | "off", "sentence": for a person,
//                            and for "newer" "release" ("2.1.6.0") and
//                            "channel" ("stable", "beta")}
//   GET /log                 the log file as the attachment "korvelandine.log";
//                            500 when the log goes to the console or cannot
//                            be read
//   GET /video/info          ?id=<video>: the video's stream description
//                            (JSON, media_parser::parse_video); 404 on error
//   GET /artist/thumb/lastfm ?artist=<name>&exact=true: relays the artist
//                            picture search (online/image_finder.h); only
//                            "true" exactly makes an exact search
//   GET /movie/thumb/allocine relays network/film_search_address +
//                            "/rest/v3/search" with the request's query
//                            string and the film service's User-Agent
//   any /proxy               ?url=<address>: relays a GET of the address
//                            (400 without "url"; 404 for an empty, non-http
//                            or refused address or a failed request)
// The relays copy no request headers, send no body, and pass the target's
// status on (http/request_proxy.h).
//
// Access (web/web_access.h):
//   - folders/list, port/open, check_update and log are administrative:
//     the control rules (config_allowed_ips and, when config_protected, the
//     configuration password);
//   - is_remote_control_allowed, is_subnet and external_ip answer pages that
//     have not logged in yet and tell only what the client can learn
//     anyway: an address check without password (the browsing or the
//     control address list);
//   - every other route: the browsing rules with a password as configured.
// port/open, check_update, PUT lyrics and the proxy change something or act
// on the client's behalf: a request from a page of another site gets 403.
//
// The relays never reach this computer itself or its link for a client that
// is not on this computer: the address actually connected to is checked at
// every redirect hop (http/outbound_target.h), and a loopback, link-local,
// unspecified, multicast or own address fails the request (404), so that
// they cannot be turned against services that trust local callers. Only
// http and https are relayed (http/http_query.h). Relayed bodies carry
// nosniff and a sandboxing Content-Security-Policy (http/request_proxy.h).
//
// Folder browser (GET /folders/list?path=<p>, the path decoded once more):
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <paths><path label="<name>"><path text></path>...</paths>
//   - no path: the desktop folder (XDG_DESKTOP_DIR), or the computer entry
//     ("[COMPUTER]", labelled with the "my_computer" label) when the server
//     runs as a system service or has no desktop;
//   - the desktop folder: the computer entry, then (not as a service) the
//     documents, pictures, music and videos folders that exist, then the
//     desktop's sub-folders;
//   - "[COMPUTER]": "/" and the mount points of disk and network file
//     systems (computer_folders), each labelled with itself;
//   - any other folder: its sub-folders (hidden ones too, symbolic links to
//     folders too), sorted by byte order, labelled with their last
//     component. A folder that cannot be read gives the entries found so
//     far (none for a missing one), with 200.
#include <cstddef>
#include <string>
#include <vector>

#include "web/handler_browsing.h"

class handler_utils : public handler_browsing {
public:
    // The longest lyrics text PUT /lyrics saves.
    static constexpr std::size_t max_lyrics_bytes = 1024 * 1024;

    explicit handler_utils(web_context& context) : handler_browsing(context) {}

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void list_folders(http_request_context& ctx);
    void latest(http_request_context& ctx);
    void random_picture(http_request_context& ctx);
    void is_remote_control_allowed(http_request_context& ctx);
    void is_subnet(http_request_context& ctx);
    void open_port(http_request_context& ctx);
    void get_external_ip(http_request_context& ctx);
    void get_lyrics(http_request_context& ctx);
    void put_lyrics(http_request_context& ctx);
    void check_update(http_request_context& ctx);
    void get_log(http_request_context& ctx);
    void video_info(http_request_context& ctx);
    void artist_thumb_lastfm(http_request_context& ctx);
    void movie_thumb_allocine(http_request_context& ctx);
    void proxy(http_request_context& ctx);

    // The "[COMPUTER]" folders for the text of /proc/self/mountinfo: "/"
    // first, then the mount points of disk and network file systems in byte
    // order (pseudo file systems, overlays, squashfs images and optical
    // discs left out).
    static std::vector<std::string> computer_folders(const std::string& mountinfo);
    // The port text of /port/open as a number, 0 unless it is a decimal
    // integer of 1 to 65535.
    static int parse_port(const std::string& text);
    // Whether the proxy relays this address at all: an http or https
    // address with a host (where it may connect is checked as it connects).
    static bool proxy_target_allowed(const std::string& address);

private:
    // The folder browser's entries for a path: (text, label) pairs.
    std::vector<std::pair<std::string, std::string>> folder_entries(const std::string& path);
};
