// handler_utils: the routes about the network and outside services.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <stdexcept>

#include <json/value.h>

#include "http/access_control.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/request_proxy.h"
#include "media_types/file_type.h"
#include "online/external_ip.h"
#include "online/image_finder.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/product.h"
#include "utils/str_utils.h"
#include "web/handler_utils.h"
#include "web/igd_client.h"

namespace {

constexpr const char* film_search_path = "/rest/v3/search";
constexpr const char* film_search_user_agent = "Dalvik/1.6.0 (Linux; U; Android 4.2.2; Nexus 4 Build/JDQ39E)";

std::atomic<bool> g_proxy_loopback_allowed{false};

// The host part of an http or https address as an HTTP client reads it
// (user information and port dropped, IPv6 brackets removed); "" for any
// other address.
std::string address_host(const std::string& address) {
    const std::size_t scheme_end = address.find("://");
    if (scheme_end == std::string::npos) return std::string();
    const std::string scheme = str_utils::to_lower(address.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return std::string();
    const std::size_t begin = scheme_end + 3;
    std::size_t end = address.find_first_of("/?#\\", begin);
    if (end == std::string::npos) end = address.size();
    std::string authority = address.substr(begin, end - begin);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool blocked_ipv4(uint32_t host_order, bool loopback_allowed) {
    const uint32_t a = host_order >> 24;
    if (a == 127) return !loopback_allowed;
    if (a == 0) return true;                                     // "this network", unspecified
    if ((host_order & 0xffff0000u) == 0xa9fe0000u) return true;  // 169.254/16 link-local
    if (a >= 224) return true;                                   // multicast, reserved, broadcast
    if (!loopback_allowed && is_own_address(pt::ipaddress(htonl(host_order)))) return true;
    return false;
}

bool blocked_address(const sockaddr* sa, bool loopback_allowed) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return blocked_ipv4(ntohl(in->sin_addr.s_addr), loopback_allowed);
    }
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
            const uint32_t v4 = uint32_t(a.s6_addr[12]) << 24 | uint32_t(a.s6_addr[13]) << 16 |
                                uint32_t(a.s6_addr[14]) << 8 | a.s6_addr[15];
            return blocked_ipv4(v4, loopback_allowed);
        }
        if (IN6_IS_ADDR_LOOPBACK(&a)) return !loopback_allowed;
        return IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
               IN6_IS_ADDR_SITELOCAL(&a);
    }
    return true;
}

// Whether the query of the request URI names the parameter (any case), also
// without a value.
bool has_raw_query_name(const std::string& uri, const std::string& name) {
    const std::size_t q = uri.find('?');
    if (q == std::string::npos) return false;
    for (const std::string& piece : str_utils::split(uri.substr(q + 1), "&")) {
        if (str_utils::iequals(piece.substr(0, piece.find('=')), name)) return true;
    }
    return false;
}

}  // namespace

// --- where the client stands ---------------------------------------------------------

void handler_utils::is_remote_control_allowed(http_request_context& ctx) {
    const std::string body = is_local_subnet(ctx.get_client_ip()) ? "yes" : "disabled";
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_body(get_mime_type("answer.txt"), body);
    response.send();
}

void handler_utils::is_subnet(http_request_context& ctx) {
    throw http_exception(is_local_subnet(ctx.get_client_ip()) ? 200 : 404);
}

void handler_utils::get_external_ip(http_request_context& ctx) {
    Json::Value answer(Json::objectValue);
    answer["external_ip"] = external_ip::get();
    const std::string text = json_to_string(answer);
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_json(text);
    response.send();
}

// --- the router's port mapping ---------------------------------------------------------

int handler_utils::parse_port(const std::string& text) {
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

void handler_utils::open_port(http_request_context& ctx) {
    const auto& params = ctx.request().get_query_params();
    auto it = params.find("port");
    const std::string text = it == params.end() ? std::string() : it->second;
    if (text.empty()) throw std::runtime_error("no port to open");
    // The port becomes the control server's only port at the next start: a
    // value it could not bind would keep the server from starting.
    const int port = parse_port(text);
    if (port == 0) throw http_exception(400);
    std::string error;
    if (!igd_client::add_port_mapping(port, product_name, error)) {
        LOG_WARN << "Port " << port << " cannot be opened on the router: " << error;
        throw std::runtime_error(error);
    }
    const bool saved = configuration::instance().update(
        [port](config_values& v) { v.network.http_config_ports = {std::to_string(port)}; });
    if (!saved) throw std::runtime_error("the configuration cannot be saved");
    http_response response(ctx.socket(), 200);
    response.send_body(std::string(), std::string());
    response.send();
}

// --- relays ------------------------------------------------------------------------------

void handler_utils::artist_thumb_lastfm(http_request_context& ctx) {
    const auto& params = ctx.request().get_query_params();
    auto exact = params.find("exact");
    auto artist = params.find("artist");
    const std::string target =
        artist_search_url(str_utils::utf8_to_ansi(artist == params.end() ? std::string() : artist->second),
                          exact != params.end() && exact->second == "true");
    proxy_request(ctx, target, false, false, std::string(), 0, {}, true);
}

void handler_utils::movie_thumb_allocine(http_request_context& ctx) {
    std::string base = configuration::get()->network.film_search_address;
    while (!base.empty() && base.back() == '/') base.pop_back();
    proxy_request(ctx, base + film_search_path, false, true, std::string(), 0, {{"User-Agent", film_search_user_agent}},
                  true);
}

void handler_utils::set_proxy_loopback_allowed(bool allowed) { g_proxy_loopback_allowed = allowed; }

bool handler_utils::proxy_target_allowed(const std::string& address) {
    const std::string host = address_host(address);
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool allowed = true;
    const bool loopback_allowed = g_proxy_loopback_allowed.load();
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (blocked_address(a->ai_addr, loopback_allowed)) allowed = false;
    }
    ::freeaddrinfo(found);
    return allowed;
}

void handler_utils::proxy(http_request_context& ctx) {
    const auto& params = ctx.request().get_query_params();
    auto it = params.find("url");
    // "url=" with nothing after it names an address too (an empty one).
    if (it == params.end() && !has_raw_query_name(ctx.request().uri, "url")) throw http_exception(400);
    const std::string target = it == params.end() ? std::string() : it->second;
    if (!proxy_target_allowed(target)) {
        LOG_WARN << "Refused to relay to \"" << target.substr(0, target.find('?')) << "\"";
        throw http_exception(404);
    }
    proxy_request(ctx, target, false, false, std::string(), 0, {}, true);
}
