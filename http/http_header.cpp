/*
 * Builds the answer's status line from the code and its text, then adds the Date and Connection:
 * close headers.
 */
#include "http/http_header.h"

#include "http/http_utils.h"
#include "http/status_text.h"

http_header::http_header(int status) {
    const char* text = status_text(status);
    text_.reserve(256);
    text_ += "HTTP/1.1 ";
    text_ += std::to_string(status);
    text_ += ' ';
    text_ += text;
    text_ += "\r\n";
    add("Date", format_http_date(current_time()));
    add("Connection", "close");
}

http_header::~http_header() = default;
