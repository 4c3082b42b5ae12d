#pragma once
// http_header: the header block of an HTTP answer. Built with its status
// line "HTTP/1.1 <status> <text>", "Date" (now) and "Connection: close":
// every connection carries one request.
#include "http/header.h"

class http_header : public header {
public:
    // status must have a status text (http/status_text.h), else
    // std::invalid_argument.
    explicit http_header(int status);
    ~http_header() override;

    bool accepts_headers() const override { return version > 0; }

    int version = 2;  // 0 HTTP/0.9, 1 1.0, 2 1.1
};
