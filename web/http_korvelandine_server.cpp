/*
 * Builds the web control server. The given settings are copied and the anti-framing headers are
 * added to them. A local audio player is created whose playlist lookups and JSON lists go through
 * the server operations. The handlers are registered in the order their routes are tried, and the
 * file handler comes last as the catch-all. The player itself is handed to its handler, but a raw
 * pointer is kept so that shutdown can stop it after the workers. Each accepted connection gets
 * its own korvelandine_client_thread.
 */
#include "web/http_korvelandine_server.h"

#include "http/http_socket.h"
#include "server/server_operations.h"
#include "web/handler_browse.h"
#include "web/handler_contents.h"
#include "web/handler_control.h"
#include "web/handler_files.h"
#include "web/handler_moviedb.h"
#include "web/handler_player.h"
#include "web/handler_playlist.h"
#include "web/handler_sonos.h"
#include "web/handler_utils.h"
#include "web/korvelandine_client_thread.h"
#include "web/media_item_json.h"
#include "web/web_access.h"
#include "web/web_context.h"

namespace {

// The settings, with the headers that keep every answer out of other
// sites' frames.
http_server_settings framed_by_own_pages_only(http_server_settings settings) {
    // The two headers are appended after whatever answer_headers the caller already set; the
    // settings are taken by value, so the caller's copy stays unchanged.
    settings.answer_headers.emplace_back("Content-Security-Policy", "frame-ancestors 'self'");
    settings.answer_headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    return settings;
}

}  // namespace

http_korvelandine_server::http_korvelandine_server(web_context& context, const http_server_settings& settings,
                                                   audio_player::engine_factory make_engine)
    : http_server("Browsing", framed_by_own_pages_only(settings)) {
    server_context& server = context.server;
    // The lambdas capture the server context by reference, so the player relies on the context
    // outliving it.
    auto player = std::make_unique<audio_player>(
        context.config,
        [&server](const std::string& id, media_item& item) { return get_playlist_item(server, id, item); },
        [&server](const std::vector<media_item>& items) { return media_items_to_json(items, server); },
        std::move(make_engine));
    // The pointer is taken before the unique_ptr is moved into the player handler; afterwards
    // `player` is empty.
    player_ = player.get();
    add_handler(std::make_unique<handler_control>(context));
    add_handler(std::make_unique<handler_browse>(context));
    add_handler(std::make_unique<handler_playlist>(context));
    add_handler(std::make_unique<handler_contents>(context));
    add_handler(std::make_unique<handler_player>(context, std::move(player)));
    add_handler(std::make_unique<handler_moviedb>(context));
    add_handler(std::make_unique<handler_sonos>(context));
    add_handler(std::make_unique<handler_utils>(context));
    // Registered last, so it only serves requests that no earlier route matched.
    add_handler(std::make_unique<handler_files>(context.config, "/", "index.html"));
    set_access_policy(std::make_unique<web_access>(context));
}

http_korvelandine_server::~http_korvelandine_server() {
    // The server thread and its workers are stopped before the player, so no request can reach the
    // player while it shuts down.
    signal();
    waitfor();
    stop_player();  // also for a server whose thread never ran
}

void http_korvelandine_server::stop_player() {
    player_->signal();
    player_->waitfor();
}

void http_korvelandine_server::cleanup() {
    // The base cleanup runs first, and only then is the player stopped, keeping the same order as
    // the destructor.
    http_server::cleanup();
    stop_player();
}

void http_korvelandine_server::create_client_thread(std::unique_ptr<http_socket> socket) {
    // The worker gets the shared server state and the socket; this method keeps no pointer to it
    // after starting it.
    auto* worker = new korvelandine_client_thread(state(), std::move(socket));
    worker->start();
}
