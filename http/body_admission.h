#pragma once
// What the accept thread does with a connection whose request head has
// come and that announces a body (Content-Length): the head is read from
// the bytes the head collector kept and checked right there
// (http_server_state::admit_ahead: Host, route, same-site rule, rights; the
// outcome and the head itself are kept with the connection for its
// worker, which reads no head again), before a byte of the body is kept.
// Only a request admitted to a route, with a length within the limits and
// within the route's own bound (handler_route::max_body_bytes), has its
// body collected on the accept thread (http/head_collector.h); everything
// else goes to a worker as it came, which answers it as always (a refusal
// without reading the body: 413 with the bound beyond the server's or the
// route's bound).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class body_budget;
class http_server_state;
class http_socket;

struct announced_body {
    std::size_t head_bytes = 0;     // of the kept bytes, those of the head
    int64_t length = 0;             // the Content-Length
    bool expects_continue = false;  // the client waits for "100 Continue"
};

// True when the body is to be collected (`body` then tells where it
// starts and how long it is).
bool body_to_collect(http_server_state& state, std::unique_ptr<http_socket>& socket, announced_body& body);

// On a worker, before the request reads its body: a body that its
// collector kept in a temporary file is read whole into memory for its
// handler, within `budget` (the memory of the bodies being handled, per
// client address). Waits for that room, as long as it takes, rather than
// refusing a body that has come: bodies being handled give it back as
// their answers go out. The share is kept with the connection for the
// request (http_request::read_body). False only when `stop` said so
// meanwhile (asked every 100 ms).
bool wait_for_body_room(http_socket& socket, const std::shared_ptr<body_budget>& budget,
                        const std::function<bool()>& stop);
