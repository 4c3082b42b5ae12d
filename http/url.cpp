/*
 * Parses a URL string into scheme, host, port and path by plain searches for "://", "/", "?" and
 * ":", with no validation, and writes the parts back out as one string.
 */
#include "http/url.h"

#include "utils/str_utils.h"

url::url(const std::string& text) {
    std::string rest;
    std::size_t sep = text.find("://");
    if (sep != std::string::npos) {
        scheme = text.substr(0, sep);
        rest = text.substr(sep + 3);
    } else {
        rest = text;
    }
    std::size_t b = rest.find('/');
    if (b == std::string::npos) b = rest.find('?');
    std::size_t c = rest.find(':');
    std::string authority = b == std::string::npos ? rest : rest.substr(0, b);
    // A colon at or after the end of the authority belongs to the path or query, so "h/a:b" keeps
    // the scheme's default port.
    if (c == std::string::npos || (b != std::string::npos && c >= b)) {
        host = authority;
        port = str_utils::iequals(scheme, "https") ? 443 : str_utils::iequals(scheme, "http") ? 80 : 0;
    } else {
        host = rest.substr(0, c);
        port = 0;
        // Reads digits only up to the first non-digit: "h:8080/a" gives 8080 and "h:x" gives 0; a
        // value past 65535 also gives 0.
        for (std::size_t i = c + 1; i < authority.size() && authority[i] >= '0' && authority[i] <= '9'; ++i) {
            port = port * 10 + (authority[i] - '0');
            if (port > 65535) {
                port = 0;
                break;
            }
        }
    }
    path = b == std::string::npos ? std::string("/") : rest.substr(b);
}

bool url::is_http() const { return str_utils::iequals(scheme, "http"); }

bool url::is_https() const { return str_utils::iequals(scheme, "https"); }

std::string url::to_string() const {
    std::string out;
    if (!scheme.empty()) out = scheme + "://";
    out += host;
    bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    if (!default_port) out += ":" + std::to_string(port);
    return out + path;
}
