#pragma once
// http_korvelandine_server: the web control server, an http_server named
// "Browsing". Its workers (korvelandine_client_thread) write the product
// token "Korvelandine" in the Server header of their own answers (errors,
// the 404 of an unmatched request) and log each request at verbose level;
// the JSON and file answers of the handlers carry no Server header.
//
// Its handlers, made by the constructor in this order (the order in which
// their routes are tried), each with the context the server is built with
// (web/web_context.h):
//   1. handler_control  "/control"
//   2. handler_browse   "/browse"
//   3. handler_playlist ""  (/playlists, /playlist)
//   4. handler_contents ""  (downloads, thumbnails, object edits)
//   5. handler_player   "/player", with the server's local audio player
//   6. handler_moviedb  "/moviedb"
//   7. handler_sonos    "/sonos"
//   8. handler_utils    "/utils"
//   9. handler_files    mount "/", default document "index.html": the web
//                       interface's files, for requests no route took
// Each route declares its rights; the server's access policy is web_access
// (web/web_access.h).
//
// No page of another site may show its answers in a frame (where a click
// on a decoy would press one of its buttons): every answer of the server,
// whoever writes it, carries "Content-Security-Policy: frame-ancestors
// 'self'" and "X-Frame-Options: SAMEORIGIN" (the server's answer_headers,
// http/http_server_settings.h). A relayed body keeps its own sandboxing
// policy beside it (http/request_proxy.h): a browser applies both.
//
// The local audio player (web/audio_player.h) belongs to the player
// handler; its thread is started by the first player request. Its playlist
// items come from the server operation get_playlist_item, its sound engine
// from make_engine (null: the machine's sound device, else silence).
//
// The host binds it to the first free port of network/http_config_ports
// (a failed bind is fatal), then starts its thread; the bound port is
// get_port(). Stopping it (signal and wait, or the destructor) ends its
// workers in bounded time and then stops the local audio player, which
// saves its volume and closes the long-poll connections it holds.
#include "http/http_server.h"
#include "web/audio_player.h"

class web_context;

class http_korvelandine_server : public http_server {
public:
    // The context outlives the server.
    explicit http_korvelandine_server(web_context& context,
                                      const http_server_settings& settings = http_server_settings(),
                                      audio_player::engine_factory make_engine = nullptr);
    ~http_korvelandine_server() override;

    audio_player& player() { return *player_; }

protected:
    void cleanup() override;
    void create_client_thread(std::unique_ptr<http_socket> socket) override;
    // Requests are logged at verbose level, as korvelandine_client_thread does.
    bool quiet_requests() const override { return false; }

private:
    void stop_player();

    // Owned by the player handler, which lives as long as the server.
    audio_player* player_ = nullptr;
};
