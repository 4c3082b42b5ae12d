#pragma once
// header: the header lines of one outgoing message (HTTP answers, SSDP
// datagrams). A derived class writes its first line (status or start line)
// at construction and sends the text later (http/http_header.h).
//
// Every adder goes through add(), which writes nothing when the block does
// not accept headers (an HTTP/0.9 answer). add() never lets a line break
// into the text: CR, LF and other control bytes of a value become spaces,
// and a name that is not a plain token is not written at all, so no caller
// text (a file name, a URL, a host) can split the message.
#include <cstdint>
#include <string>

// The MIME type with ";charset=iso-8859-1" (kind 0), ";charset=utf-8"
// (kind 1), or alone (any other kind).
std::string make_content_type(const std::string& mime_type, int charset_kind);

class header {
public:
    header() = default;
    virtual ~header();
    header(const header&) = delete;
    header& operator=(const header&) = delete;

    virtual bool accepts_headers() const = 0;

    // Appends "name: value" CR LF (see above).
    void add(const std::string& name, const std::string& value);

    // "Server: Linux/<major>.<minor> UPnP/1.0 <token>".
    void add_server(const std::string& product_token);
    // "Content-Disposition: attachment; filename="<name>"". Quotes and
    // backslashes of the name are escaped and control bytes dropped; a name
    // with other than printable ASCII also gets the RFC 6266 form
    // filename*=UTF-8''<percent-encoded name>, and its quoted form has "_"
    // for each such byte.
    void add_content_disposition(const std::string& file_name);
    void add_host(const std::string& host);
    void add_location(const std::string& url);
    // "Cache-Control: private, max-age=<seconds>", and "Expires" that many
    // seconds ahead when seconds >= 1.
    void add_cache_max_age(int seconds);
    // "Last-Modified" as an RFC 1123 date of the time (seconds since 1970).
    void add_last_modified(int64_t seconds_since_1970);
    // "Cache-Control: no-cache, no-store", "Pragma: no-cache", "Expires: 0".
    void add_no_cache();

    const std::string& text() const { return text_; }

    // The value of the Server header for a product token.
    static std::string server_value(const std::string& product_token);

protected:
    std::string text_;
};
