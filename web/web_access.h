#pragma once
// web_access: the access rules of the web control server, in one place.
// Every web handler's before_request and every state-changing route go
// through these checks; none of them decides on its own.
//
// Client address: http_request_context::get_client_ip (the peer, or
// "X-Real-IP" only when the peer is on loopback, i.e. a reverse proxy on
// this machine). The address lists are those of the configuration
// (security/browsing_allowed_ips, config_allowed_ips); "subnet" also admits
// the server's external address, looked up only when a client is not
// already admitted otherwise (http/access_control.h). A refused address gets
// no answer at all (http_invalid_ip_exception).
//
// Passwords: Basic authentication against the configured user name and the
// stored MD5 digest (realm "Korvelandine"); failures answer 401 with the
// challenge.
//
//   browsing  (browse, playlists, contents, player)
//     1. security/browsing_enabled false: 404, nothing else looked at;
//     2. the address against browsing_allowed_ips;
//     3. unless the caller waives the password (a contents thumbnail or a
//        valid access token), by browsing_protected: never: no password;
//        outside: a password unless the client is on the local subnet and
//        the request has no "X-Forwarded-For" header (any value); always:
//        a password.
//   control   (/control)
//     1. GET /control/locale: no check (the page needs its language before
//        anyone logged in; it only reads language files);
//     2. the address against config_allowed_ips;
//     3. a password when security/config_protected is set, except for
//        /control/status.
//   address   (the utility routes that pages ask before anyone logged in:
//             is_subnet, is_remote_control_allowed, external_ip)
//     the address against browsing_allowed_ips or config_allowed_ips
//     (either admits); no password.
//
// Requests from other sites: a state-changing request (every method other
// than GET and HEAD, and the GET commands that change something) whose
// "Origin" header, or without one its "Referer", names another host than
// the request's "Host" gets 403. A browser always sends Origin with such
// requests from a page of another site, so a page the user happens to open
// cannot stop the server or empty the library through the user's browser;
// programs that send neither header are not affected.
#include <string>

#include "utils/str_utils.h"

class http_request_context;

class web_access {
public:
    // The browsing rules (above); require_auth false skips step 3.
    static void check_browsing(http_request_context& ctx, bool require_auth);
    // The control rules (above), for a request below "/control". The root
    // and the paths are those of the control handler.
    static void check_control(http_request_context& ctx, bool exempt_from_all, bool exempt_from_password);
    // The address rule (above).
    static void check_address(http_request_context& ctx);
    // 403 when the request comes from a page of another site (above).
    static void check_same_origin(const http_request_context& ctx);

    // The host and port that an Origin or Referer value names, lower-cased
    // and without the scheme's default port ("http://Box:80/x" -> "box");
    // "" when the value names none ("null", not an address).
    static std::string origin_authority(const std::string& value);
    // The Host header value compared with it: lower-cased, without ":80".
    static std::string host_authority(const std::string& host);
};
