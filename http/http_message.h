#pragma once
// http_message: the header collection of an HTTP message. The request reader
// (http/http_request.h) fills it; the HTTP client and the SSDP listener feed
// it lines they read themselves through parse_header_line.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class http_message {
public:
    // 0 "0.9", 1 "1.0", 2 "1.1", 3 any other version text.
    enum { version_09 = 0, version_10 = 1, version_11 = 2, version_other = 3 };

    // Removes trailing LF then CR bytes and appends the line to the raw
    // lines. When it holds ":", the part before the first ":" is the name
    // and the rest the value, both trimmed of spaces: headers[lower(name)] =
    // value (a repeated header keeps the last value).
    void parse_header_line(std::string line);

    // The name is lower-cased first. get_header gives "" when absent.
    bool has_header(const std::string& name) const;
    std::string get_header(const std::string& name) const;
    // The value for a name that is already lower case, or null: no copy.
    const std::string* find_header(const std::string& lower_name) const;

    // "If-Modified-Since" in seconds since 1970; 0 when the header is absent
    // or is not a valid HTTP date (an invalid date counts as no header).
    int64_t get_if_modified_since() const;
    // Raises http_exception 304 (with Last-Modified, and for max_age > 0
    // "Cache-Control: max-age=N" and Expires) when last_modified > 0 and the
    // client's If-Modified-Since is equal to it or later.
    void check_not_modified(int64_t last_modified, int max_age) const;

    // The request line (requests) and one "name: value" CR LF per header.
    std::vector<std::string> raw_lines;
    int version = version_09;
    std::map<std::string, std::string> headers;
};
