#pragma once
// handler_route: one entry of a server's route list (method, path relative
// to the handler's root, target operation, registering handler, and what
// the route needs: http/route_access.h).
//
//   "*"            kind any: the handler's whole root (match_root)
//   "/download/*"  kind prefix, stored as "/download/" (match_prefix)
//   anything else  kind exact (match_exact)
//
// Method 0 matches every method; a GET route also takes HEAD, answered as
// the GET without its body (http/http_request_context.h). HEAD only reads:
// the HTTP core never runs a route that changes state for it
// (http/http_server_state.h, admit: 405).
//
// max_body_bytes: the largest request body the route takes, when it is
// smaller than the server's limits (0: the limits'): a request announcing
// more is answered 413 from its Content-Length, before "100 Continue" and
// before a byte of the body is kept (http/body_admission.h).
//
// from_memory: the target answers from memory at once (a document kept in
// memory; no database, no file, no lock held for long, nothing that waits
// for a client), so the server may run it on its accept thread
// (http/memory_answer.h).
#include <cstdint>
#include <functional>
#include <string>

#include "http/http_method.h"
#include "http/route_access.h"

class handler;
class http_request_context;

class handler_route {
public:
    enum kind_t { exact = 0, prefix = 1, any = 2 };
    using target_fn = std::function<void(http_request_context&)>;

    handler_route(http_method method, const std::string& path, target_fn target, handler* owner, route_access access);

    // Whether this route takes the request (method, then the path test
    // through the owning handler).
    bool matches(const class http_request& request) const;
    // Whether the route's path takes the request's path, whatever its
    // method.
    bool matches_path(const class http_request& request) const;

    kind_t kind;
    http_method method;
    std::string path;
    target_fn target;
    handler* owner;  // not owned
    route_access access;
    int64_t max_body_bytes = 0;
    bool from_memory = false;
};
