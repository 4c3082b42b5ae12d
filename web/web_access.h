#pragma once
// web_access: the access policy of the web control server
// (http/access_policy.h): what the rights its routes declare mean here. The
// HTTP core applies it to every request before the route runs; no handler
// decides access on its own.
//
// Client address: http_request_context::client (the peer, or the client of
// a reverse proxy on this machine: a peer that is loopback or an address of
// this computer and sends proxy headers; named by "X-Real-IP", IPv4 or
// IPv6, else unknown and outside). The address lists are those of the configuration
// (security/browsing_allowed_ips, config_allowed_ips); "subnet" also admits
// the server's external address, looked up only when a client is not
// already admitted otherwise (http/access_control.h). A refused address gets
// 403 with a sentence naming it (http_invalid_ip_exception).
//
// Passwords: Basic authentication against the configured user name and the
// stored MD5 digest; failures answer 401 with the challenge of the area's
// realm: "Korvelandine" for the library (browsing and player),
// "Korvelandine administration" for the administration. A browser keeps
// what was typed for one realm apart from the other, and asks for the
// password of the area a request needs. The administrator's password does
// not open the library: each area has its own.
//
//   open           nothing is checked (the pages and the language file: the
//                  page needs them before anyone signed in)
//   address        the address against browsing_allowed_ips or
//                  config_allowed_ips (either admits); no password
//   browsing       1. security/browsing_enabled false: 404, nothing else
//                     looked at;
//                  2. the address against browsing_allowed_ips;
//                  3. unless the route waives the password, or it accepts
//                     a token and the GET or HEAD request carries a valid
//                     access token ("token", web/access_tokens.h) of
//                     exactly its object id ("0" when it names none) from
//                     the address the token was issued to, by
//                     browsing_protected: never: no password; outside: a
//                     password unless the client is on the local subnet
//                     (an IPv6 client never is) and the request has no
//                     "X-Forwarded-For" header (any value); always: a
//                     password.
//   player         browsing, then the client must be on the local subnet
//                  (or be the server's external address); others get
//                  403
//   administrator  1. the address against config_allowed_ips;
//                  2. a password when security/config_protected is set,
//                     unless the route waives it. A token never stands in.
//
// Guessing: every password check above goes through one step
// (require_password) that first asks the guessing limit
// (web/guessing_limit.h) about the client address (an IPv6 one by its
// /64) and the area whose password the route tries (the administration's
// wherever the administrator's password opens the route): an address held
// off for sending too many wrong passwords (of either area), or one that
// has not signed in to that area while the rate shared by all such
// addresses is spent, gets 429 with Retry-After and a sentence saying
// which, its credentials unchecked (also right ones); no thread waits for
// it. A wrong password counts against the address in that area unless it
// is the library's right one (a browser that keeps the library's password
// sends it to the administration's routes too); the administrator's
// password is looked at only where it opens the route, so a library route
// takes it for any wrong password. A right password tells the limit that
// the address signed in to its area. A request without credentials is
// asked for them (401) and counts for nothing.
//
// Host names: besides the built-in ones, network/forced_local_ip (the
// address or name the server is told to be reached by). Under any other
// name (remote access through a dynamic DNS name, a reverse proxy that
// keeps the public name) the address lists of the route come first, as
// under the server's own names (a refused address gets 403 whatever it
// sends: nothing of it is checked or counted); then a request passes only
// with a password (admits_other_name), asked whatever the route would
// waive: browsing and player routes the browsing password (when
// browsing_protected is not never), or, where the route takes one, a valid
// access token of its object (issued only to a request that passed these
// rules); administrator routes the administrator's (when
// config_protected); address routes either. Without or with a wrong one:
// the 401 challenge; where no password guards the route: 421. The open
// routes (the pages, the language file) pass under any name once a
// password is set, so that the page can show its sign-in there; with no
// password set, 421 as well.
#include <string>
#include <vector>

#include "http/access_policy.h"
#include "web/guessing_limit.h"

class http_request_context;
class web_context;

class web_access : public access_policy {
public:
    // The settings and the tokens of the context.
    explicit web_access(web_context& context) : context_(context) {}

    std::vector<std::string> configured_host_names() const override;
    void check_rights(http_request_context& ctx, const route_access& access) override;
    bool passwords_open_any_host() const override;
    bool admits_other_name(http_request_context& ctx, const route_access& access) override;

    // The browsing rules; require_auth false skips step 3.
    void check_browsing(http_request_context& ctx, bool require_auth);
    // The administrator's rules; with_password false skips step 2.
    void check_control(http_request_context& ctx, bool with_password);
    // The address rule.
    void check_address(http_request_context& ctx);
    // Whether a GET or HEAD request carries a valid access token of its
    // object (above).
    bool has_valid_token(http_request_context& ctx);

private:
    enum class password_area { library, administration, either };
    // The password of the area (either: of the areas that have one, the
    // library's tried first): returns when the request carries it; else
    // 429 for a held address, or the 401 challenge (of the administration's
    // realm for `either` when it has a password).
    void require_password(http_request_context& ctx, password_area area);
    // The address lists of the right (the first steps above); raises
    // http_invalid_ip_exception for a refused address.
    void check_lists(http_request_context& ctx, const route_access& access);

    web_context& context_;
    guessing_limit guesses_;
};
