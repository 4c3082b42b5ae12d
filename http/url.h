#pragma once
// A URL split into scheme, host, port and path.
//
//   "http://h:8080/a?b"  -> http, h, 8080, "/a?b"
//   "https://h/x"        -> https, h, 443, "/x"
//   "http://h?x"         -> http, h, 80, "?x"
//   "http://h"           -> http, h, 80, "/"   (no path: "/", never an error)
//
// The path runs from the first "/" after the host (or, without one, the
// first "?") to the end, query included. The port is the number after the
// host's ":", else 443 for https, 80 for http and 0 for other schemes.
#include <string>

class url {
public:
    url() = default;
    explicit url(const std::string& text);

    bool is_http() const;
    bool is_https() const;
    // scheme + "://" (when there is a scheme) + host + ":" + port (unless the
    // default port of http or https) + path.
    std::string to_string() const;

    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
};
