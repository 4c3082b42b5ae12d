/*
 * Writes a response's header block at most once, adding the connection's answer headers and the
 * closing empty line; send_headers also flushes.
 */
#include "http/response.h"

#include "http/http_socket.h"

response::response(std::unique_ptr<header> block, http_socket& socket) : header_(std::move(block)), socket_(socket) {}

response::~response() = default;

void response::write_headers() {
    if (headers_sent_) return;
    // Marked first, so every later call returns at once.
    headers_sent_ = true;
    std::string text = header_->text();
    if (header_->accepts_headers()) {
        text += socket_.answer_headers();
        text += "\r\n";
    }
    socket_.write(text.data(), static_cast<int>(text.size()));
    socket_.end_of_head();
}

void response::send_headers() {
    if (headers_sent_) return;
    write_headers();
    socket_.flush();
}
