#pragma once
// route_access: what a route declares about itself, so that the HTTP core
// can check every request in one place before the route runs (see
// http/access_policy.h):
//
//   right          who may use it; the server's access policy says what
//                  each right means on that server:
//                    open           everybody
//                    address        an address check only
//                    browsing       the library's rules
//                    player         the library's rules, from the local
//                                   subnet
//                    administrator  the configuration's rules
//   changes_state  the route changes something or acts on the client's
//                  behalf: a request for it from a page of another site is
//                  refused (403)
//   password       false: the right's address rules apply without its
//                  password
//   token          an access token of the object the request names may
//                  stand in for the password (GET and HEAD only)
//
//   add_route(routes, http_method_get, "/status", &h::status, reading(route_right::browsing));
//   add_route(routes, http_method_get, "/stop", &h::stop, changing(route_right::administrator));
//   add_route(routes, http_method_get, "/thumb", &h::thumb, reading(route_right::browsing).without_password());

enum class route_right { open, address, browsing, player, administrator };

struct route_access {
    route_right right = route_right::administrator;
    bool changes_state = true;
    bool password = true;
    bool token = false;

    constexpr route_access without_password() const { return {right, changes_state, false, token}; }
    constexpr route_access with_token() const { return {right, changes_state, password, true}; }
};

constexpr route_access reading(route_right right) { return {right, false, true, false}; }
constexpr route_access changing(route_right right) { return {right, true, true, false}; }

// The name of a right as the route tables of the documentation write it.
const char* route_right_name(route_right right);
