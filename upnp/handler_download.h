#pragma once
// handler_download: GET and HEAD under "/download/" on the UPnP HTTP
// server: device icons, media files and thumbnails.
//
// URL forms (pieces split at "/", empty pieces dropped, then
// percent-decoded: the URL builders encode the "$" of object ids. The
// pieces are lookup keys only, never paths):
//   /download/icon/<uuid>/<name>                       the device's icon
//   /download/file/<uuid>/<profile>/<object id>/<file name>
//   /download/thumb/<uuid>/<profile>/<object id>
// A profile of exactly "default" is replaced by the profile found from the
// request headers. Any other form, or fewer pieces, is 404.
// The file name (decoded as a path is: "+" stays a plus sign) goes to the
// ContentDirectory, which serves the object only under the name its
// resource URLs carry; a URL that stops at the object id (the "folder" a
// player looks into for subtitles), another name beside it, or a piece
// after the name is 404.
//
// The device (icons) or its ContentDirectory (files, thumbnails) fills an
// upnp_download_info; a 304 raised by the thumbnail lookup passes through,
// and so does a 503 (the library is unavailable for now: its sentence and
// Retry-After reach the client); any other error of the lookup is logged ("Error occured when querying
// device/service for download info. Returning 404 error.") and the record
// is sent as far as it was filled (normally nothing: 404).
//
// send_download (also used by the web interface's content routes):
//   nothing   204 for a thumbnail (404 when the request has
//             "X-No-204-Support"), else 404;
//   redirect  307 with Location (and "Content-Length: 0") only;
//   file      a missing or unreadable file is 404; a file that is not a
//             temporary copy answers 304 when the client's If-Modified-Since
//             is not older than its modification time;
//   file and memory block: 200, or 206 for a satisfiable Range (see
//             http/byte_range.h; 416 with "Content-Range: bytes */size"
//             for one past the end). Headers in this order: status line,
//             Date, Connection, Server, Accept-Ranges, Last-Modified, cache
//             headers, Content-Range, Content-Type, Content-Length. HEAD
//             gets the same headers and no body. File bodies go out by
//             sendfile().
// A failure once the answer has started ends the connection without
// another byte (logged verbose for a client that went away, else warning).
// The record deletes its temporary file whatever happened.
#include <string>

#include "upnp/upnp_handler.h"

struct upnp_download_info;

class handler_download : public upnp_handler {
public:
    explicit handler_download(upnp_server* server);
    ~handler_download() override;

    // GET and HEAD below "/download/", the address right, reading.
    void register_routes(std::vector<handler_route>& routes) override;
    void process(http_request_context& ctx) override;

    // Sends the answer the record describes (see above); the error and
    // empty answers are thrown as http_exception for the worker to write.
    static void send_download(http_request_context& ctx, const std::string& product_token, upnp_download_info& info,
                              bool thumbnail);
};
