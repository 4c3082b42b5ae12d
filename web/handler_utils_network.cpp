// handler_utils: the routes about the network and outside services.
#include <map>

#include <json/value.h>

#include "http/access_control.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/request_proxy.h"
#include "http/url.h"
#include "media_types/file_type.h"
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

// Whether the query of the request URI names the parameter (any case), also
// without a value.
bool has_raw_query_name(const std::string& uri, const std::string& name) {
    // Only the text after the first '?' is examined; a URI without '?' has no query and names
    // nothing.
    const std::size_t q = uri.find('?');
    if (q == std::string::npos) return false;
    for (const std::string& piece : str_utils::split(uri.substr(q + 1), "&")) {
        // Each '&' piece is compared up to its first '='. Without one, find gives npos and the
        // whole piece is used, so "url" alone matches just as "URL=x" does. The names are compared
        // undecoded.
        if (str_utils::iequals(piece.substr(0, piece.find('=')), name)) return true;
    }
    return false;
}

}  // namespace

// --- where the client stands ---------------------------------------------------------

void handler_utils::is_remote_control_allowed(http_request_context& ctx) {
    // The answer depends only on the client's address, and the type comes from the ".txt"
    // extension.
    const std::string body = is_local_subnet(ctx.get_client_ip()) ? "yes" : "disabled";
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_body(get_mime_type("answer.txt"), body);
    response.send();
}

void handler_utils::is_subnet(http_request_context& ctx) {
    // Either status ends the request through the exception, so nothing is written here.
    throw http_exception(is_local_subnet(ctx.get_client_ip()) ? 200 : 404);
}

void handler_utils::get_external_ip(http_request_context& ctx) {
    Json::Value answer(Json::objectValue);
    // This may be empty while the external address is unknown, giving {"external_ip": ""}.
    answer["external_ip"] = context().external_ip();
    send_json_answer(ctx, answer);
}

// --- the router's port mapping ---------------------------------------------------------

int handler_utils::parse_port(const std::string& text) {
    // Texts longer than five characters are refused before the loop, so the sum stays at most
    // 99999. Leading zeros count towards the limit: "08080" gives 8080, but "008080" gives 0.
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (char c : text) {
        // Any sign, space or other character gives 0, for example "+80" or "80 ".
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    // "0" and "65536" also give 0; 0 can mark a bad value because it is not a valid port.
    return port >= 1 && port <= 65535 ? port : 0;
}

void handler_utils::open_port(http_request_context& ctx) {
    const std::string text = query_param(ctx, "port");
    if (text.empty()) fail("No port to open on the router");
    // The port becomes the control server's only port at the next start: a
    // value it could not bind would keep the server from starting.
    const int port = parse_port(text);
    // The value is checked before the router is contacted, so a bad one costs no discovery wait.
    if (port == 0) throw http_exception(400);
    std::string error;
    // This blocks for the discovery time and the SOAP exchange, and the product name becomes the
    // mapping's description.
    if (!context().router.add_port_mapping(port, product_name, error)) {
        fail("Port " + std::to_string(port) + " cannot be opened on the router: " + error);
    }
    // The whole port list is replaced with this one port, written as text.
    const config_saved saved =
        context().config.update([port](config_values& v) { v.network.http_config_ports = {std::to_string(port)}; });
    if (!saved) {
        // The router keeps the mapping (nothing here takes one back); the
        // answer says what was done.
        change_not_saved(saved.error,
                         "The server's disk is full; port " + std::to_string(port) +
                             " was opened on the router, but the settings were not saved: the control server "
                             "keeps its ports",
                         "The configuration cannot be saved");
    }
    http_response response(ctx.socket(), 200);
    response.send_body(std::string(), std::string());
    response.send();
}

// --- relays ------------------------------------------------------------------------------

void handler_utils::artist_thumb_lastfm(http_request_context& ctx) {
    const std::string target =
        artist_search_url(str_utils::utf8_to_ansi(query_param(ctx, "artist")), query_param(ctx, "exact") == "true");
    relay_to_service(ctx, target, proxy_options());
}

void handler_utils::movie_thumb_allocine(http_request_context& ctx) {
    // The address is read on every request, so a changed setting applies to the next relay.
    std::string base = context().config.values()->network.film_search_address;
    while (!base.empty() && base.back() == '/') base.pop_back();
    proxy_options options;
    // The request's own query string is appended to the search address.
    options.append_query = true;
    options.extra_headers = {{"User-Agent", film_search_user_agent}};
    relay_to_service(ctx, base + film_search_path, options);
}

bool handler_utils::proxy_target_allowed(const std::string& address) {
    const url target(address);
    return (target.is_http() || target.is_https()) && !target.host.empty();
}

void handler_utils::proxy(http_request_context& ctx) {
    const auto& params = ctx.request().get_query_params();
    auto it = params.find("url");
    // "url=" with nothing after it names an address too (an empty one).
    if (it == params.end() && !has_raw_query_name(ctx.request().uri, "url")) throw http_exception(400);
    const std::string target = it == params.end() ? std::string() : it->second;
    if (!proxy_target_allowed(target)) {
        // Only the part before '?' is logged, so the refused address's query stays out of the log.
        LOG_WARN << "Refused to relay to \"" << target.substr(0, target.find('?')) << "\"";
        throw http_exception(404);
    }
    proxy_options options;
    // The target's status is passed to the client instead of being replaced by this server's own.
    options.pass_status = true;
    proxy_request(ctx, target, options);
}
