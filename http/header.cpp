/*
 * Builds the header lines of outgoing messages. Every adder goes through add, which appends one
 * "name: value" line ending in CR LF to text_. The Server value's operating-system part is
 * computed once and reused.
 */
#include "http/header.h"

#include "http/http_utils.h"
#include "platform/os_version.h"

namespace {

bool is_token_char(unsigned char c) {
    // Control bytes, space, DEL and every byte of 0x80 or more are never token characters; the
    // switch then rules out the separators.
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
        case '{':
        case '}':
            return false;
        default:
            return true;
    }
}

// The operating-system part of the Server value, read once.
const std::string& os_token() {
    // A function-local static is initialised once, on first call, and that start-up is thread-safe
    // in C++11.
    static const std::string token = os_version::server_os_token();
    return token;
}

}  // namespace

std::string make_content_type(const std::string& mime_type, int charset_kind) {
    if (charset_kind == 0) return mime_type + ";charset=iso-8859-1";
    if (charset_kind == 1) return mime_type + ";charset=utf-8";
    return mime_type;
}

header::~header() = default;

void header::add(const std::string& name, const std::string& value) {
    // An empty name, or one with any non-token byte, drops the whole line, value included, rather
    // than writing part of it.
    if (!accepts_headers() || name.empty()) return;
    for (unsigned char c : name) {
        if (!is_token_char(c)) return;
    }
    // The 4 extra bytes are ": " and CR LF.
    text_.reserve(text_.size() + name.size() + value.size() + 4);
    text_ += name;
    text_ += ": ";
    const std::size_t start = text_.size();
    text_ += value;
    for (std::size_t i = start; i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        // Tab is kept, but CR and LF become spaces, so "a\r\nb" is written as "a  b" and cannot
        // start a new line.
        if ((c < 0x20 && c != '\t') || c == 0x7f) text_[i] = ' ';
    }
    text_ += "\r\n";
}

std::string header::server_value(const std::string& product_token) { return os_token() + " UPnP/1.0 " + product_token; }

void header::add_server(const std::string& product_token) { add("Server", server_value(product_token)); }

void header::add_content_disposition(const std::string& file_name) {
    std::string quoted;
    bool needs_extended = false;
    for (unsigned char c : file_name) {
        if (c < 0x20 || c == 0x7f) {
            needs_extended = true;  // dropped from both forms
        } else if (c >= 0x80) {
            needs_extended = true;
            // Each byte of a multi-byte character becomes an underscore, so a two-byte "é" gives
            // "__" here, while the filename* form keeps it percent-encoded.
            quoted += '_';
        } else {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += static_cast<char>(c);
        }
    }
    std::string value = "attachment; filename=\"" + quoted + "\"";
    if (needs_extended) {
        std::string clean;
        for (unsigned char c : file_name) {
            if (c >= 0x20 && c != 0x7f) clean += static_cast<char>(c);
        }
        value += "; filename*=UTF-8''" + url_encode(clean);
    }
    add("Content-Disposition", value);
}

void header::add_host(const std::string& host) { add("Host", host); }

void header::add_location(const std::string& url) { add("Location", url); }

void header::add_cache_max_age(int seconds) {
    add("Cache-Control", "private, max-age=" + std::to_string(seconds));
    // With seconds of 0 or less, only Cache-Control is written and no Expires line.
    if (seconds >= 1) add("Expires", format_http_date(current_time() + seconds));
}

void header::add_last_modified(int64_t seconds_since_1970) {
    add("Last-Modified", format_http_date(seconds_since_1970));
}

void header::add_no_cache() {
    add("Cache-Control", "no-cache, no-store");
    add("Pragma", "no-cache");
    add("Expires", "0");
}
