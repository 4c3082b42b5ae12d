#pragma once
// response: one answer on a connection: a header block sent at most once,
// then a body sent at most once. http_response adds the typed writers.
#include <memory>

#include "http/header.h"

class http_socket;

class response {
public:
    response(std::unique_ptr<header> block, http_socket& socket);
    virtual ~response();
    response(const response&) = delete;
    response& operator=(const response&) = delete;

    header& get_header() { return *header_; }
    http_socket& socket() { return socket_; }

    // When not yet sent: ends the block with the connection's answer
    // headers (http_socket::answer_headers) and an empty line (when it
    // accepts headers), writes it and flushes. Later calls do nothing. Headers added
    // afterwards are lost. The answer to a HEAD request ends here: what is
    // written after the block is dropped (http_socket::end_of_head).
    void send_headers();

    bool headers_sent() const { return headers_sent_; }
    bool body_sent() const { return body_sent_; }
    // Whether send_body deflates (the caller decides, e.g. from
    // http_request_context::accepts_deflate).
    bool compress = false;

protected:
    // send_headers without the flush: the body follows in the same buffer.
    void write_headers();

    std::unique_ptr<header> header_;
    http_socket& socket_;
    bool headers_sent_ = false;
    bool body_sent_ = false;
};
