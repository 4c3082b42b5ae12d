#pragma once
// The request that a registered route takes, for tests that walk every route
// of a server (taken from the server itself, so that no route is left out).
#include <string>
#include <utility>

#include "http/handler.h"
#include "http/handler_route.h"
#include "http/http_method.h"

namespace kr_test {

// Method and target of a request for the route: its own method (for "any
// method": POST when it changes state, else GET), and root + path, with
// "x" after a prefix; a route of the whole root gets "<root>/x", or
// "/index.html" for a handler without a root (the web folder's files).
inline std::pair<std::string, std::string> route_request(const handler_route& route) {
    std::string method = http_method_text(route.method);
    if (method.empty()) method = route.access.changes_state ? "POST" : "GET";
    const std::string root = route.owner->has_root() ? route.owner->root() : std::string();
    switch (route.kind) {
        case handler_route::prefix:
            return {method, root + route.path + "x"};
        case handler_route::any:
            return {method, route.owner->has_root() ? root + "/x" : std::string("/index.html")};
        case handler_route::exact:
            break;
    }
    return {method, root + route.path};
}

}  // namespace kr_test
