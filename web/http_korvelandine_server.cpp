#include "web/http_korvelandine_server.h"

#include "http/http_socket.h"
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
#include "web/web_operations.h"

http_korvelandine_server::http_korvelandine_server(web_operations& ops, const http_server_settings& settings,
                                                   audio_player::engine_factory make_engine)
    : http_server("Browsing", settings) {
    auto player = std::make_unique<audio_player>(
        [&ops](const std::string& id, media_item& item) { return ops.get_playlist_item(id, item); },
        [&ops](const std::vector<media_item>& items) { return media_items_to_json(items, ops); },
        std::move(make_engine));
    player_ = player.get();
    add_handler(std::make_unique<handler_control>(ops));
    add_handler(std::make_unique<handler_browse>(ops));
    add_handler(std::make_unique<handler_playlist>(ops));
    add_handler(std::make_unique<handler_contents>(ops));
    add_handler(std::make_unique<handler_player>(ops, std::move(player)));
    add_handler(std::make_unique<handler_moviedb>(ops));
    add_handler(std::make_unique<handler_sonos>(ops));
    add_handler(std::make_unique<handler_utils>(ops));
    add_handler(std::make_unique<handler_files>("/", "index.html"));
    set_access_policy(std::make_unique<web_access>());
}

http_korvelandine_server::~http_korvelandine_server() {
    signal();
    waitfor();
    stop_player();  // also for a server whose thread never ran
}

void http_korvelandine_server::stop_player() {
    player_->signal();
    player_->waitfor();
}

void http_korvelandine_server::cleanup() {
    http_server::cleanup();
    stop_player();
}

void http_korvelandine_server::create_client_thread(std::unique_ptr<http_socket> socket) {
    auto* worker = new korvelandine_client_thread(state(), std::move(socket));
    worker->start();
}
