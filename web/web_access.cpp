#include "web/web_access.h"

#include <functional>

#include "http/access_control.h"
#include "http/http_exception.h"
#include "http/http_invalid_ip_exception.h"
#include "http/http_method.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "sdk/config_values.h"
#include "sdk/configuration.h"
#include "sdk/object_id.h"
#include "sdk/server_constants.h"
#include "web/access_tokens.h"
#include "web/handler_browsing.h"
#include "web/web_context.h"

std::vector<std::string> web_access::configured_host_names() const {
    const std::string forced = context_.config.values()->network.forced_local_ip;
    if (forced.empty()) return {};
    return {forced};
}

bool web_access::passwords_open_any_host() const { return true; }

void web_access::check_rights(http_request_context& ctx, const route_access& access) {
    switch (access.right) {
        case route_right::open:
            return;
        case route_right::address:
            check_address(ctx);
            return;
        case route_right::browsing:
        case route_right::player:
            check_browsing(ctx, access.password && !(access.token && has_valid_token(ctx)));
            if (access.right == route_right::player) check_allowed_ip(ctx, {"subnet"});
            return;
        case route_right::administrator:
            check_control(ctx, access.password);
            return;
    }
    throw http_invalid_ip_exception();
}

void web_access::check_lists(http_request_context& ctx, const route_access& access) {
    const auto cfg = context_.config.values();
    switch (access.right) {
        case route_right::open:
            return;
        case route_right::address:
            check_address(ctx);
            return;
        case route_right::browsing:
        case route_right::player:
            check_allowed_ip(ctx, cfg->security.browsing_allowed_ips);
            if (access.right == route_right::player) check_allowed_ip(ctx, {"subnet"});
            return;
        case route_right::administrator:
            check_allowed_ip(ctx, cfg->security.config_allowed_ips);
            return;
    }
    throw http_invalid_ip_exception();
}

bool web_access::admits_other_name(http_request_context& ctx, const route_access& access) {
    // A refused address is refused under any name, before anything it
    // sends is looked at: its passwords are neither checked nor counted.
    check_lists(ctx, access);
    const auto cfg = context_.config.values();
    const config_security& s = cfg->security;
    const bool browsing_password = s.browsing_enabled && s.browsing_protected != browsing_protected_never;
    const bool config_password = s.config_protected;
    switch (access.right) {
        case route_right::browsing:
        case route_right::player:
            if (!browsing_password) return false;
            // A token was issued to a request that passed this check, for
            // its one object: it opens that object here too.
            if (access.token && has_valid_token(ctx)) return true;
            require_password(ctx, password_area::library);
            return true;
        case route_right::administrator:
            if (!config_password) return false;
            require_password(ctx, password_area::administration);
            return true;
        case route_right::open:
            // The pages and the language file are the same for everybody:
            // the page loads and asks in itself for the password it needs.
            return browsing_password || config_password;
        case route_right::address:
            break;
    }
    // Either password the server has.
    if (!browsing_password && !config_password) return false;
    require_password(ctx, password_area::either);
    return true;
}

void web_access::require_password(http_request_context& ctx, password_area area) {
    const auto cfg = context_.config.values();
    const config_security& s = cfg->security;
    const client_address& client = ctx.client();
    const pt::datetime now = context_.clock();
    const bool library_area = area == password_area::library || (area == password_area::either && s.browsing_enabled &&
                                                                 s.browsing_protected != browsing_protected_never);
    const bool administration_area =
        area == password_area::administration || (area == password_area::either && s.config_protected);
    // What a wrong password here is a guess at, and limited as: where the
    // administrator's password is tried, the administrator's.
    const guessing_limit::area guessed =
        administration_area ? guessing_limit::area::administration : guessing_limit::area::library;
    const guessing_limit::hold held = guesses_.hold_of(client, guessed, now);
    if (held.ms > 0) {
        const int64_t whole = (held.ms + 999) / 1000;
        const std::string seconds = std::to_string(whole);
        const std::string why = held.shared ? "many addresses that have not signed in here are trying passwords"
                                            : "too many wrong passwords came from this address";
        // Logged once for the episode (guessing_limit), not for each request.
        throw http_exception(
            429, why + ". Wait " + seconds + (whole == 1 ? " second" : " seconds") + ", then sign in again.")
            .add_header("Retry-After", seconds)
            .unlogged();
    }
    // The library's password is recognised on the administration's routes
    // too (a browser that keeps it sends it there: no guess); the
    // administrator's is tried only where it opens the route, so that the
    // library's routes tell nothing about it.
    const credentials_check library = check_credentials(ctx, s.browsing_username, s.browsing_password);
    const credentials_check administration =
        administration_area ? check_credentials(ctx, s.config_username, s.config_password) : credentials_check::wrong;
    if (library == credentials_check::right) guesses_.note_right(client, guessing_limit::area::library, now);
    if (administration == credentials_check::right) {
        guesses_.note_right(client, guessing_limit::area::administration, now);
    }
    if (library_area && library == credentials_check::right) return;
    if (administration_area && administration == credentials_check::right) return;
    const std::string realm = administration_area && area != password_area::library ? admin_auth_realm : auth_realm;
    const std::string* sent = ctx.request().find_header("authorization");
    // Without credentials, or with the right ones of the other area: no
    // guess.
    if (sent == nullptr || library == credentials_check::right) ask_for_password(realm);
    guesses_.note_wrong(client, guessed, std::hash<std::string>()(*sent), now);
    ask_for_password(realm);
}

bool web_access::has_valid_token(http_request_context& ctx) {
    http_request& request = ctx.request();
    if (request.method != http_method_get && request.method != http_method_head) return false;
    const std::string token = web_handler::query_param(ctx, "token");
    if (token.empty()) return false;
    std::string object = handler_browsing::get_object_id(ctx);
    if (object.empty()) object = object_id::make_string(object_id::kind_media, 0);
    return context_.tokens.valid(token, object, ctx.client());
}

void web_access::check_browsing(http_request_context& ctx, bool require_auth) {
    const auto cfg = context_.config.values();
    const config_security& s = cfg->security;
    if (!s.browsing_enabled) throw http_exception(404);
    check_allowed_ip(ctx, s.browsing_allowed_ips);
    if (!require_auth) return;
    switch (s.browsing_protected) {
        case browsing_protected_never:
            return;
        case browsing_protected_outside:
            if (is_local_subnet(ctx.get_client_ip()) && !ctx.request().has_header("x-forwarded-for")) return;
            break;
        default:
            break;
    }
    require_password(ctx, password_area::library);
}

void web_access::check_control(http_request_context& ctx, bool with_password) {
    const auto cfg = context_.config.values();
    const config_security& s = cfg->security;
    check_allowed_ip(ctx, s.config_allowed_ips);
    if (!with_password || !s.config_protected) return;
    require_password(ctx, password_area::administration);
}

void web_access::check_address(http_request_context& ctx) {
    const auto cfg = context_.config.values();
    try {
        check_allowed_ip(ctx, cfg->security.browsing_allowed_ips);
    } catch (const http_invalid_ip_exception&) {
        check_allowed_ip(ctx, cfg->security.config_allowed_ips);
    }
}
