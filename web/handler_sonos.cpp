/*
 * Relays any request under /sonos to the speaker service whose address is configured at
 * player/sonos_url. forward cuts the root off the request path and target_address joins the
 * remainder to that address. It then compares the scheme and authority of the joined address with
 * those of the configured one, and relays only when they match, copying headers and appending the
 * query.
 */
#include "web/handler_sonos.h"

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/request_proxy.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "utils/str_utils.h"

namespace {

constexpr const char* sonos_root = "/sonos";

// The scheme (lower case) and the authority of an address, as an HTTP client
// reads them: the authority runs to the first "/", "?", "#" or "\" after
// "://" and includes any user information. "" without "://".
std::string origin_of(const std::string& address) {
    // A missing "://" or one at position 0 (no scheme) gives "", which target_address takes as an
    // unusable address.
    const std::size_t scheme_end = address.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return std::string();
    const std::size_t begin = scheme_end + 3;
    std::size_t end = address.find_first_of("/?#\\", begin);
    if (end == std::string::npos) end = address.size();
    return str_utils::to_lower(address.substr(0, scheme_end)) + "://" +
           str_utils::to_lower(address.substr(begin, end - begin));
}

}  // namespace

std::string handler_sonos::root() const { return sonos_root; }

void handler_sonos::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_any, "*", &handler_sonos::forward, changing(route_right::browsing));
}

std::string handler_sonos::target_address(const std::string& base, const std::string& rest) {
    const std::string origin = origin_of(base);
    // A configured address without a scheme is refused like one that would leave the service.
    if (origin.empty()) return std::string();
    std::string target = base;
    std::string tail = rest;
    while (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
    if (!tail.empty()) {
        while (!target.empty() && target.back() == '/') target.pop_back();
        target += "/" + tail;
    }
    // Any join whose scheme, host or port no longer equals the configured one's is refused as a
    // whole, never trimmed.
    if (origin_of(target) != origin) return std::string();
    return target;
}

void handler_sonos::forward(http_request_context& ctx) {
    const std::string base = context().config.values()->player.sonos_url;
    // No address configured answers 500 before any path is looked at.
    if (base.empty()) throw http_exception(500);
    const std::string& path = ctx.request().path;
    // A path that does not start with the root leaves an empty rest, so the configured address
    // itself is the target.
    const std::string rest =
        str_utils::starts_with(path, sonos_root) ? path.substr(std::string(sonos_root).size()) : std::string();
    const std::string target = target_address(base, rest);
    if (target.empty()) {
        LOG_WARN << "Refused to relay " << path << ": the address leaves the speaker service";
        throw http_exception(404);
    }
    proxy_options options;
    options.copy_headers = true;
    options.append_query = true;
    relay_to_service(ctx, target, options);
}
