/*
 * Parses a request head straight from the bytes a connection has already delivered, without
 * waiting for more, and stores the parsed request with its length on the socket so later callers
 * reuse it.
 */
#include "http/kept_head_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "http/http_request.h"
#include "http/http_socket.h"
#include "runtime/estream.h"

// The buffer is one byte larger than the kept bytes, capped at 4096, so an empty string still
// gives a size of 1.
kept_head_stream::kept_head_stream(const std::string& bytes)
    : pt::instm(static_cast<int>(std::min<std::size_t>(bytes.size() + 1, 4096))), bytes_(bytes) {
    open();
}

kept_head_stream::~kept_head_stream() { close(); }

int kept_head_stream::dorawread(char* buf, int count) {
    // Once every kept byte is read, this returns 0, so the stream ends there.
    const std::size_t n = std::min(bytes_.size() - pos_, static_cast<std::size_t>(count));
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
}

http_request* read_kept_head(http_socket& socket, const http_limits& limits) {
    if (http_request* kept = socket.kept_request()) return kept;
    const std::string& bytes = socket.received();
    auto request = std::make_unique<http_request>();
    std::size_t head_bytes = 0;
    try {
        kept_head_stream head(bytes);
        request->read_head(head, limits);
        head_bytes = static_cast<std::size_t>(head.tellx());
    } catch (pt::estream* e) {
        delete e;
        return nullptr;
    } catch (...) {
        return nullptr;
    }
    // The head's length is held to the number of bytes actually kept.
    socket.keep_request(std::move(request), std::min(head_bytes, bytes.size()));
    return socket.kept_request();
}
