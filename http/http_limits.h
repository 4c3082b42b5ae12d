#pragma once
// Bounds on what one request may hold. A request beyond them is answered
// 400 and the connection closed (nothing of it is kept in memory first).
#include <cstdint>

struct http_limits {
    int max_request_line = 8192;                // bytes of the request line
    int max_header_count = 100;                 // header lines (continuations not counted)
    int max_header_bytes = 64 * 1024;           // names and values of all headers together
    int64_t max_body_bytes = 16 * 1024 * 1024;  // Content-Length
    int max_empty_lines = 16;                   // empty lines before the request line
};

// The seconds a client refused for want of room (503: the memory for
// bodies, its connections, the descriptors) is asked to wait before it
// tries again (Retry-After).
constexpr int retry_after_seconds = 5;
