/*
 * Answers the movie database routes by building a version 3 API address from the configured
 * service address, the server's key and a checked language, then relaying the request there. Each
 * relaying route settles the language first (request_language). The info, credits and videos
 * routes also settle the reference (request_moviedb_id, then request_reference) and shape the API
 * path with moviedb_api_path. The language and ids are checked before api_url splices them into
 * the address. set_id instead writes the reference to the library and answers with the re-read
 * item.
 */
#include "web/handler_moviedb.h"

#include <json/value.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/request_proxy.h"
#include "online/moviedb_utils.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/server_constants.h"
#include "server/server_operations.h"
#include "utils/str_utils.h"
#include "web/media_item_json.h"

namespace {

// The mount of every route below; root() returns it, so "/search" is reached as "/moviedb/search".
constexpr const char* moviedb_root = "/moviedb";

// ASCII ranges only, so the result does not depend on the process locale the way std::isalpha can.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string handler_moviedb::root() const { return moviedb_root; }

void handler_moviedb::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/configuration", &handler_moviedb::get_configuration,
              reading(route_right::browsing));
    add_route(routes, http_method_get, "/search", &handler_moviedb::search, reading(route_right::browsing));
    add_route(routes, http_method_get, "/id/set", &handler_moviedb::set_id, changing(route_right::browsing));
    add_route(routes, http_method_get, "/info", &handler_moviedb::get_info, reading(route_right::browsing));
    add_route(routes, http_method_get, "/credits", &handler_moviedb::get_credits, reading(route_right::browsing));
    add_route(routes, http_method_get, "/videos", &handler_moviedb::get_videos, reading(route_right::browsing));
}

// Trace for "en-US": two letters leave i at 2; the '-' makes start 3, "US" moves i to 5, and a
// length of 2 passes. "e", "en-" (empty subtag), "en_US" (no '-') and the empty string all give
// false.
bool handler_moviedb::valid_language_tag(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_alpha(text[i])) ++i;
    if (i < 2 || i > 3) return false;
    while (i < text.size()) {
        if (text[i] != '-') return false;
        const std::size_t start = ++i;
        while (i < text.size() && is_alnum(text[i])) ++i;
        if (i - start < 2 || i - start > 8) return false;
    }
    return true;
}

std::string handler_moviedb::request_language(http_request_context& ctx) const {
    // An empty or absent "lang" falls back to the configuration, and that configured value is
    // checked too, so a bad setting answers 400 on every route.
    std::string language = query_param(ctx, "lang");
    if (language.empty()) language = context().config.moviedb_language();
    if (!valid_language_tag(language)) throw http_exception(400);
    return language;
}

// path and language are put into the address unescaped, which is why callers validate them first.
// An example result: <base>/3/search/multi?api_key=<key>&language=fr.
std::string handler_moviedb::api_url(const std::string& path, const std::string& language) {
    const std::string base = moviedb_service_address();
    const std::string key = moviedb_api_key();
    if (base.empty() || key.empty()) {
        LOG_WARN << "The movie database cannot be asked: "
                 << (base.empty() ? "network/moviedb_address is no http or https address" : "no API key");
        throw http_exception(404);
    }
    return base + "/3/" + path + "?api_key=" + key + "&language=" + language;
}

std::string handler_moviedb::request_moviedb_id(http_request_context& ctx) {
    // An explicit "moviedb_id" wins. Only without one is the video named by id_param looked up,
    // which needs the language for the lookup.
    std::string id = query_param(ctx, "moviedb_id");
    if (id.empty()) {
        const std::string object = query_param(ctx, id_param);
        if (!object.empty()) id = get_moviedb_id(object, request_language(ctx));
    }
    if (id.empty()) throw http_exception(404);
    return id;
}

moviedb_media_id handler_moviedb::request_reference(http_request_context& ctx) {
    const moviedb_media_id ref = moviedb_decode_id(request_moviedb_id(ctx));
    // A reference whose decoded id is empty cannot name anything at the service, so it is refused
    // before any address is built.
    if (ref.id.empty()) throw http_exception(400);
    return ref;
}

void handler_moviedb::relay(http_request_context& ctx, const std::string& target, bool append_query) {
    // Only search passes append_query, so the client's own search terms follow the server's
    // parameters. The other routes send nothing of the client's query on.
    proxy_options options;
    options.copy_headers = true;
    options.append_query = append_query;
    relay_to_service(ctx, target, options);
}

void handler_moviedb::get_configuration(http_request_context& ctx) {
    relay(ctx, api_url("configuration", request_language(ctx)), false);
}

void handler_moviedb::search(http_request_context& ctx) {
    relay(ctx, api_url("search/multi", request_language(ctx)), true);
}

void handler_moviedb::set_id(http_request_context& ctx) {
    const std::string object = query_param(ctx, id_param);
    const std::string moviedb_id = query_param(ctx, "moviedb_id");
    // The id is checked before the language and before anything is written, so a malformed id
    // never reaches the library.
    if (!moviedb_valid_id(moviedb_id)) throw http_exception(400);
    const std::string language = request_language(ctx);
    if (!set_moviedb_id(context().server, object, query_param(ctx, "moviedb_type"), moviedb_id,
                        str_utils::leading_int(query_param(ctx, "season")),
                        str_utils::leading_int(query_param(ctx, "episode")), language)) {
        throw http_exception(500);
    }
    // The item is read back after the store, so the answer shows what was stored; an item without
    // a path counts as not found.
    media_item item;
    if (!get_media_object(context().server, object, item) || item.path.empty()) throw http_exception(404);
    send_json_answer(ctx, media_item_to_json(item, context().server), json_of::change);
}

void handler_moviedb::get_info(http_request_context& ctx) {
    moviedb_media_id ref = request_reference(ctx);
    const std::string level = query_param(ctx, "level");
    // Any other level, including none, keeps the season and episode as decoded, so the episode's
    // own details are asked for.
    if (level == "root" || level == "show") {
        ref.season = -1;
        ref.episode = -1;
    } else if (level == "season") {
        ref.episode = -1;
    }
    relay(ctx, api_url(moviedb_api_path(ref), request_language(ctx)), false);
}

void handler_moviedb::get_credits(http_request_context& ctx) {
    moviedb_media_id ref = request_reference(ctx);
    ref.episode = -1;
    // With the episode dropped, a reference with season 2 yields the season's path plus
    // "/aggregate_credits"; a film, or a show without a season, gets "/credits".
    const std::string path = moviedb_api_path(ref) + (ref.season >= 1 ? "/aggregate_credits" : "/credits");
    relay(ctx, api_url(path, request_language(ctx)), false);
}

void handler_moviedb::get_videos(http_request_context& ctx) {
    moviedb_media_id ref = request_reference(ctx);
    // Videos are asked at season level at most: a reference to an episode yields its season's
    // videos.
    ref.episode = -1;
    relay(ctx, api_url(moviedb_api_path(ref) + "/videos", request_language(ctx)), false);
}
