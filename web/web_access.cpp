#include "web/web_access.h"

#include "http/access_control.h"
#include "http/http_exception.h"
#include "http/http_invalid_ip_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "sdk/config_values.h"
#include "sdk/configuration.h"
#include "sdk/server_constants.h"

namespace {

// "host:80" -> "host" for the given default port.
std::string without_port(const std::string& authority, const char* port) {
    const std::string suffix = std::string(":") + port;
    if (str_utils::ends_with(authority, suffix)) return authority.substr(0, authority.size() - suffix.size());
    return authority;
}

}  // namespace

void web_access::check_browsing(http_request_context& ctx, bool require_auth) {
    const auto cfg = configuration::get();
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
    check_authentication(ctx, auth_realm, s.browsing_username, s.browsing_password);
}

void web_access::check_control(http_request_context& ctx, bool exempt_from_all, bool exempt_from_password) {
    if (exempt_from_all) return;
    const auto cfg = configuration::get();
    const config_security& s = cfg->security;
    check_allowed_ip(ctx, s.config_allowed_ips);
    if (exempt_from_password || !s.config_protected) return;
    check_authentication(ctx, auth_realm, s.config_username, s.config_password);
}

void web_access::check_address(http_request_context& ctx) {
    const auto cfg = configuration::get();
    try {
        check_allowed_ip(ctx, cfg->security.browsing_allowed_ips);
    } catch (const http_invalid_ip_exception&) {
        check_allowed_ip(ctx, cfg->security.config_allowed_ips);
    }
}

std::string web_access::origin_authority(const std::string& value) {
    const std::size_t scheme_end = value.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return std::string();
    const std::string scheme = str_utils::to_lower(value.substr(0, scheme_end));
    const std::size_t begin = scheme_end + 3;
    std::size_t end = value.find_first_of("/?#", begin);
    if (end == std::string::npos) end = value.size();
    std::string authority = str_utils::to_lower(value.substr(begin, end - begin));
    const std::size_t at = authority.rfind('@');  // user information is no part of the host
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (scheme == "http") return without_port(authority, "80");
    if (scheme == "https") return without_port(authority, "443");
    return authority;
}

std::string web_access::host_authority(const std::string& host) {
    return without_port(str_utils::to_lower(str_utils::trim(host, ' ')), "80");
}

void web_access::check_same_origin(const http_request_context& ctx) {
    const http_request& request = ctx.request();
    // An empty value names no site: the same as no header.
    const std::string* source = request.find_header("origin");
    if (source == nullptr || source->empty()) source = request.find_header("referer");
    if (source == nullptr || source->empty()) return;
    const std::string from = origin_authority(*source);
    if (from.empty() || from != host_authority(ctx.get_host())) throw http_exception(403);
}
