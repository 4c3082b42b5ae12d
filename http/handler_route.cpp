/*
 * Builds a route, sorting its path into exact, prefix or whole-root kinds, then tests a request
 * against it: the method first, then the path through the owning handler's matcher for that kind.
 */
#include "http/handler_route.h"

#include "http/handler.h"
#include "http/http_request.h"

handler_route::handler_route(http_method method_, const std::string& path_, target_fn target_, handler* owner_,
                             route_access access_)
    : kind(exact), method(method_), path(path_), target(std::move(target_)), owner(owner_), access(access_) {
    if (path == "*") {
        kind = any;
    } else if (!path.empty() && path.back() == '*') {
        kind = prefix;
        path.pop_back();
    }
}

bool handler_route::matches(const http_request& request) const {
    // A GET route answers HEAD too (the worker's connection drops the body).
    if (method != http_method_any && method != request.method &&
        !(method == http_method_get && request.method == http_method_head)) {
        return false;
    }
    return matches_path(request);
}

bool handler_route::matches_path(const http_request& request) const {
    switch (kind) {
        case exact:
            return owner->match_exact(request, path);
        case prefix:
            return owner->match_prefix(request, path);
        case any:
            return owner->match_root(request);
    }
    // Reached only if kind holds a value outside the enum.
    return false;
}
