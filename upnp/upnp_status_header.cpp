/*
 * Builds the status line from the code and its reason phrase, taking 405, 412 and 503 from its own
 * switch and every other code from the HTTP table, then adds the Date and Connection headers.
 */
#include "upnp/upnp_status_header.h"

#include <stdexcept>
#include <string>

#include "http/http_utils.h"
#include "http/status_text.h"

const char* upnp_status_header::text_of(int status) {
    switch (status) {
        case 405:
            return "Method Not Allowed";
        case 412:
            return "Precondition Failed";
        case 503:
            return "Service Unavailable";
        default:
            return status_text(status);
    }
}

upnp_status_header::upnp_status_header(int status) {
    text_ = "HTTP/1.1 " + std::to_string(status) + " " + text_of(status) + "\r\n";
    add("Date", format_http_date(current_time()));
    add("Connection", "close");
}

upnp_status_header::~upnp_status_header() = default;
