#pragma once
// kept_head_stream: the bytes the head collector kept of a connection
// (http_socket::received), read as a stream: the end of them is the end of
// data, so reading never waits for the client. The accept thread reads a
// request head from it (http/memory_answer.h, http/body_admission.h);
// tellx() then tells how many bytes the head took.
#include <string>

#include "http/http_limits.h"
#include "runtime/instm.h"

class http_request;
class http_socket;

class kept_head_stream : public pt::instm {
public:
    // The bytes must outlive the stream.
    explicit kept_head_stream(const std::string& bytes);
    ~kept_head_stream() override;

    pt::string get_streamname() override { return "request head"; }

protected:
    void doopen() override {}
    int dorawread(char* buf, int count) override;

private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

// The request head of the bytes kept of a connection whose head the
// collector found whole, read once: the one read already, else read now
// and kept with the connection for its worker (http_socket::keep_request).
// Null when it cannot be read there (malformed, or beyond the limits): the
// worker reads it again and refuses it.
http_request* read_kept_head(http_socket& socket, const http_limits& limits);
