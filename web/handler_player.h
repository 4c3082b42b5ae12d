#pragma once
// handler_player: "/player", the players of the web interface: the
// server's own audio player (web/audio_player.h) and the remote players
// that registered themselves (web/remote_players.h).
//
// Access: every route declares the player rights (web/web_access.h: the
// browsing rules with a password as configured, then the client must be on
// the local subnet or be the server's external address; others get no
// answer). The first request that passes starts the local player's thread
// (before_request).
//
// Which player a command is for: the "player" parameter, else
// player/uid of the configuration. The server's own uuid (general/uuid),
// no uid at all, or a uid that is not registered: the local player.
// Otherwise the command is forwarded to the remote player at
// "http://<its address>:<port><path>?<query>" (request_proxy: the client's
// credentials, cookies and Host are never passed on; the remote answer is
// relayed as 200), and the local player is not touched.
//
// Routes (GET; the three that carry an id list or a status in their body
// also POST, since browsers send no body with a GET):
//   /play            with "index": the body's form field "xml" holds the
//                    ids (<list><item id="..."/>...</list>: the "id" of
//                    every child of the root, in order; empty ones
//                    skipped; no or a broken document: 400); the local
//                    player plays them from that index (leading digits;
//                    outside the list: the first). A remote player gets
//                    the items themselves (forward_play). Without
//                    "index": resume (a posted "xml" is not used then,
//                    but one that does not read still answers 400).
//   /playlist/set    the same list replaces the playlist (the current item
//                    keeps playing when the list holds it).
//   /pause, /stop, /next, /prev, /volume/up, /volume/down
//   /seek            "position" in seconds; none: 400
//   /volume/set      "volume" 0..1; none or not a number: 400
//   /status/get      the status JSON (web/player_status.h)
//   /subscribe       the browser waits for the next status (long poll:
//                    200, JSON, no-cache, no Content-Length, then close)
//   /status/push     the form field "status" goes to every waiting browser;
//                    it must be JSON (else 400); it counts as UTF-8 when
//                    Content-Type holds "utf-8" or Content-Encoding is
//                    "utf-8" (any case), else it is converted. 200, empty.
//   /register        uid, name (default: the uid), ip, port: the remote
//                    player's entry; 200 with an empty body. 400 for an
//                    empty uid, a port outside 1..65535, or an address that
//                    does not resolve, is a network address (".0") or is
//                    not on the local subnet, or that is this computer's
//                    own (loopback or one of its addresses) while the
//                    client is not on this computer (neither loopback nor
//                    one of its addresses): commands are only ever
//                    forwarded inside the home network, and never to this
//                    computer's own services for another host. The
//                    address is resolved once, here, and kept as a dotted
//                    address.
//   /unregister      uid: the entry goes; always 200 with an empty body.
//   /list            [{"default","name","uid"}]: the local player first
//                    (when player/local is on; name: the friendly name),
//                    then the remote players in uid order; "default" is
//                    true for the player named by player/uid.
// Local commands answer "Error 200 - OK" (200) when the player could act.
// A command that makes no sense in the player's present state (stop, pause,
// resume, seek or volume with nothing loaded; next or previous with an
// empty playlist) answers 409 with a page that says why: the request was
// pointless, the server did not fail. A player without an engine (switched
// off, no sound device) answers 500. Commands, /register, /unregister and /status/push change
// something: a request for them from a page of another site gets 403.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/audio_player.h"
#include "web/handler_browsing.h"
#include "web/remote_player.h"
#include "web/remote_players.h"

class handler_player : public handler_browsing {
public:
    handler_player(web_context& context, std::unique_ptr<audio_player> player);
    ~handler_player() override;

    void before_request(http_request_context& ctx) override;
    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    audio_player& player() { return *player_; }
    remote_players& remotes() { return remotes_; }

    // The ids of the request's id list document (400 without one).
    virtual std::vector<std::string> read_id_list(http_request_context& ctx);
    // The remote player the request is for; none for the local player.
    virtual std::optional<remote_player> find_remote_player(http_request_context& ctx);
    // Forwards the request to its remote player and relays the answer;
    // false (nothing sent) when it is for the local player.
    virtual bool forward_to_player(http_request_context& ctx);
    // Sends the items of the ids to the remote player (a POST of their JSON).
    void forward_play(http_request_context& ctx, const std::vector<std::string>& ids, const remote_player& remote);

    void play(http_request_context& ctx);
    void set_playlist(http_request_context& ctx);
    void pause(http_request_context& ctx);
    void stop(http_request_context& ctx);
    void next(http_request_context& ctx);
    void previous(http_request_context& ctx);
    void seek(http_request_context& ctx);
    void volume_up(http_request_context& ctx);
    void volume_down(http_request_context& ctx);
    void set_volume(http_request_context& ctx);
    void subscribe(http_request_context& ctx);
    void get_status(http_request_context& ctx);
    void push_status(http_request_context& ctx);
    void register_player(http_request_context& ctx);
    void unregister_player(http_request_context& ctx);
    void list_players(http_request_context& ctx);

private:
    // The answer to a local command (see above); why_not: the detail of 409.
    [[noreturn]] void command_answer(bool carried_out, const char* why_not);

    std::unique_ptr<audio_player> player_;
    remote_players remotes_;
};
