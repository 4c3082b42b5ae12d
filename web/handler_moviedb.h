#pragma once
// handler_moviedb: "/moviedb", the web interface's way to the online movie
// database (REST API version 3): details, cast and trailers of a film or a
// series for a video of the library, a title search, and the route that
// stores the chosen movie database id on a video.
//
// Access: the browsing rules (web/web_access.h) with a password as
// configured, on every route: the relays spend the server's API key and
// /id/set writes to the library and fetches a poster.
//
// Routes (GET, tried in this order):
//   /configuration  relays "configuration"
//   /search         relays "search/multi"; the client's own query string
//                   follows the server's parameters after "&"
//   /id/set         ?id=<object>&moviedb_type=<tv|movie>&moviedb_id=<n>
//                   [&season=<n>&episode=<n>]: stores the reference (season
//                   and episode below 1 come from the file name) and takes
//                   its poster as the video's thumbnail; answers the item's
//                   JSON. The store failing answers 500, an item that cannot
//                   be read back 404
//   /info           the reference's own path; ?level=root or show drops
//                   season and episode, level=season the episode
//   /credits        ".../credits" of a film or show, ".../aggregate_credits"
//                   of a season
//   /videos         ".../videos"
// info, credits and videos take the reference from "moviedb_id" (m603,
// t1399s2 ...) or, without one, from the video named by "id" (its stored
// reference, or one found by a title search, then stored); none: 404.
//
// Relayed address: <network/moviedb_address>/3/<path>?api_key=<key>&
// language=<language>. The language is "lang" or else the configured one
// (general/moviedb_lang, "locale" meaning the interface's locale). Outside
// input never shapes the request beyond its values: the language must be a
// language tag ("fr", "en-US", "zh-Hant-TW") and ids decimal digits after
// their "m"/"t" prefix; anything else answers 400. Without an API key or a
// usable service address the request cannot be performed: 404.
//
// The relay (http/request_proxy.h) copies only the harmless request headers
// (never the browser's credentials or cookies) and passes the movie
// database's status on, so that the page can tell a result from an error
// (a rejected key, an unknown id, a rate limit); a transfer failure is 404.
#include <string>
#include <vector>

#include "online/moviedb_media_id.h"
#include "web/web_handler.h"

class handler_moviedb : public web_handler {
public:
    explicit handler_moviedb(web_context& context) : web_handler(context) {}

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void get_configuration(http_request_context& ctx);
    void search(http_request_context& ctx);
    void set_id(http_request_context& ctx);
    void get_info(http_request_context& ctx);
    void get_credits(http_request_context& ctx);
    void get_videos(http_request_context& ctx);

    // "lang", else the configured language; 400 unless it is a language tag.
    std::string request_language(http_request_context& ctx) const;
    // The full API address of the path; 404 without a key or a service address.
    static std::string api_url(const std::string& path, const std::string& language);
    // The reference text of the request (see above); 404 when there is none.
    std::string request_moviedb_id(http_request_context& ctx);

    // A language tag: 2 or 3 letters, then any number of "-" and 2 to 8
    // letters or digits.
    static bool valid_language_tag(const std::string& text);

private:
    // request_moviedb_id decoded; 400 when its id is not decimal digits.
    moviedb_media_id request_reference(http_request_context& ctx);
    static void relay(http_request_context& ctx, const std::string& target, bool append_query);
};
