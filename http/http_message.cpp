/*
 * Parses header lines into a map keyed by lower-cased name while keeping every raw line. Lookups
 * are answered by lower-cased name. When the client's If-Modified-Since is not older than a
 * resource's time, the check throws a 304 exception that carries cache headers.
 */
#include "http/http_message.h"

#include "http/http_exception.h"
#include "http/http_utils.h"
#include "utils/str_utils.h"

void http_message::parse_header_line(std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first colon splits, so "Host: host:8080" gives the value "host:8080". A line
    // without a colon is kept in the raw lines only.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        headers[str_utils::to_lower(str_utils::trim(line.substr(0, colon)))] = str_utils::trim(line.substr(colon + 1));
    }
    raw_lines.push_back(std::move(line));
}

bool http_message::has_header(const std::string& name) const {
    return headers.find(str_utils::to_lower(name)) != headers.end();
}

std::string http_message::get_header(const std::string& name) const {
    auto it = headers.find(str_utils::to_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

const std::string* http_message::find_header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

int64_t http_message::get_if_modified_since() const {
    const std::string* text = find_header("if-modified-since");
    if (text == nullptr) return 0;
    int64_t seconds = 0;
    if (!parse_http_date(*text, seconds)) return 0;
    return seconds;
}

void http_message::check_not_modified(int64_t last_modified, int max_age) const {
    if (last_modified <= 0) return;
    const int64_t since = get_if_modified_since();
    // Equal times count as unchanged. With since 1000 and last_modified 1000, a 304 is thrown;
    // with since 999 the call returns and the resource is sent.
    if (since <= 0 || since < last_modified) return;
    http_exception e(304);
    e.add_header("Last-Modified", format_http_date(last_modified));
    if (max_age > 0) {
        e.add_header("Cache-Control", "max-age=" + std::to_string(max_age));
        e.add_header("Expires", format_http_date(current_time() + max_age));
    }
    throw e;
}
